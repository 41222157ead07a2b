/*
 * Runs the one desktop policy of the process, from its making through the start of the media
 * engine to its shutdown, and passes robot commands from the UI to the components that carry them
 * out. Control enters from three sides: Create and Release on the user-interface thread, call and
 * session news on other threads, and the UI commands. CallState records the far end and the
 * accepted call under jid_mutex_, and most camera commands read both back through CameraTarget
 * before they go out. Motion, status and remote-audio commands need only their component to be
 * there. Init must have run before commands have any effect, and after ReleaseComponents they do
 * nothing again.
 */
#include "Desktop/policy/desktoppolicy.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

#include "Desktop/policy/dsmmenginewrapper.h"
#include "Desktop/policy/motioncontrolchannel.h"
#include "Desktop/policy/robotcontrol.h"
#include "Desktop/policy/windowsmessagehandler.h"
#include "basepolicy/guardedcall.h"
#include "basepolicy/loopbackengine.h"
#include "basepolicy/policymanagers.h"
#include "libmoxxmpp/jid.h"
#include "logger/logmessage.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

#define DESKTOPLOG(level) MOX_LOG("DesktopPolicy", (level))
#define DESKTOP_SITE POLICY_CALL_SITE("DesktopPolicy")

using mox::policy::GuardedCall;

const char DesktopPolicy::kReceivedFilesFolder[] = "Mox Desktop Received Files";

namespace {

std::mutex g_instance_mutex;  // Guards g_instance.
// Never destroyed: a library that calls exit() while the program runs (Qt
// WebEngine does) would otherwise destroy the policy among the statics,
// without its shutdown, while a call's threads still use it and after the
// constant strings its services name have gone. Released in order, it is
// empty by the end.
std::shared_ptr<DesktopPolicy>& g_instance = *new std::shared_ptr<DesktopPolicy>;

}  // namespace

// The pointer is published under the mutex before Init runs, so a second caller gets null even
// while the first is still starting up. The local shared pointer ends with this function; the
// plain pointer handed back stays good because g_instance keeps its own reference.
DesktopPolicy* CreateDesktopPolicy(const PolicyStartParams& params) {
  std::shared_ptr<DesktopPolicy> policy;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance) return nullptr;
    policy = std::make_shared<DesktopPolicy>(params);
    g_instance = policy;
  }
  // Called after construction, not from the constructor, because a virtual call made while the
  // base class is being built would not reach the overrides here, such as CreateComponents. The
  // mutex is free by now, so a slow start does not hold up others that need it.
  policy->Init(params);
  return policy.get();
}

// Takes the mutex twice, around the check and around the reset, and leaves it free while Shutdown
// runs. Until the reset, g_instance is still set, so CreateDesktopPolicy keeps returning null
// during the shutdown and two policies never overlap. The local reference outlives the second
// locked block; if it is the last one, the destructor runs at the end of this function with the
// mutex free.
void ReleaseDesktopPolicy(DesktopPolicy*& policy) {
  std::shared_ptr<DesktopPolicy> instance;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (!policy || g_instance.get() != policy) return;
    instance = g_instance;
  }
  instance->Shutdown();
  policy = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    g_instance.reset();
  }
}

DesktopPolicy::DesktopPolicy(const PolicyStartParams& params) : BasePolicy(params) {
  // Robot calls carry drive commands in their video channels.
  SetMotionControlChannelFactory(std::make_shared<MotionControlChannelMaker>());
}

// The components should have been let go by ReleaseComponents by now. The checks look at this
// object's own references, so a component that someone else keeps alive through a shared pointer
// from a getter is not reported.
DesktopPolicy::~DesktopPolicy() {
  if (m_motionControl) mox::policy::LogAssertion(DESKTOP_SITE, "!m_motionControl");
  if (m_cameraControl) mox::policy::LogAssertion(DESKTOP_SITE, "!m_cameraControl");
  if (m_remoteStatusManager) mox::policy::LogAssertion(DESKTOP_SITE, "!m_remoteStatusManager");
  if (m_windowsHandler) mox::policy::LogAssertion(DESKTOP_SITE, "!m_windowsHandler");
}

mox::MultimediaEnginePtr DesktopPolicy::MakeMultimediaEngine(bool loopback) {
  if (loopback) return std::make_shared<mox::LoopbackEngine>();
  return std::make_shared<DSMMEngineWrapper>();
}

void DesktopPolicy::Init(const PolicyStartParams& params) {
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  // The base Init has to come first, since the session used on the next lines must exist by then.
  BasePolicy::Init(params);
  GetSession()->AddFeature(jabber::NS_MOX_DESKTOP.str());
  GetSession()->AddFeature(jabber::NS_COMMANDS.str());

  mox::MultimediaEnginePtr engine;
  // The engine is declared outside the lambda and stays null unless the assignment is reached. In
  // that case the policy goes on without media: null is stored as the engine and Init returns
  // early, with the features already advertised.
  GuardedCall(DESKTOP_SITE, [&] { engine = MakeMultimediaEngine(params.useLoopbackEngine); });
  SetMultimediaEngine(engine);
  if (!engine) return;
  HandEngineToCalls(engine);
  // Asks for the actual type of the engine, not for the loopback parameter, because an override of
  // MakeMultimediaEngine may return a kind of its own. Any engine that is not the wrapper is
  // started with a null parameter block.
  if (dynamic_cast<DSMMEngineWrapper*>(engine.get())) {
    GuardedCall(DESKTOP_SITE, [&] {
      // No window of the desktop is handed down: the engines make their own.
      DSMMEngineWrapper::AudioInitParams audio;
      DSMMEngineWrapper::VideoInitParams video;
      mox::MultimediaEngineInitParams block;
      // The block holds the addresses of two locals that end with the lambda, so they may be used
      // during engine->Init but not after it.
      block.audio = &audio;
      block.video = &video;
      engine->Init(&block);
      mox::AudioEnginePtr audioEngine = engine->GetAudioEngine();
      if (audioEngine) audioEngine->Subscribe(GetMultimediaManager().get());
    });
  } else {
    GuardedCall(DESKTOP_SITE, [&] { engine->Init(nullptr); });
  }
  // Done for both kinds of engine, and only after their Init. An engine without a video part is
  // left alone.
  GuardedCall(DESKTOP_SITE, [&] {
    mox::VideoEnginePtr video = engine->GetVideoEngine();
    if (video) video->SetCaptureDevice(std::string());
  });
}

void DesktopPolicy::HandEngineToCalls(const mox::MultimediaEnginePtr& engine) {
  mox::CallMgrPtr calls = GetSession()->GetCallMgr();
  if (calls) calls->SetMultimediaEngine(engine);
}

// Four of the components are made through CreatePolicyComponent; the camera component is a plain
// shared object. Each one added here needs its reset in ReleaseComponents too.
void DesktopPolicy::CreateComponents(const PolicyStartParams& params) {
  BasePolicy::CreateComponents(params);
  m_remoteAudioControl =
      mox::policy::CreatePolicyComponent<mox::policy::d::RemoteAudioControl>(this);
  m_windowsHandler = mox::policy::CreatePolicyComponent<WindowsMessageHandler>(this);
  m_remoteStatusManager = mox::policy::CreatePolicyComponent<RemoteStatusManager>(this);
  m_motionControl = mox::policy::CreatePolicyComponent<DesktopMotionControl>(this);
  m_cameraControl = std::make_shared<mox::policy::d::RemoteCameraControl>(this);
}

// The engine goes down before the base class stops the components. The multimedia manager is taken
// off the audio engine ahead of Terminate, so it is no longer a subscriber while the engine is
// being ended.
void DesktopPolicy::ShutdownComonents() {
  GuardedCall(DESKTOP_SITE, [&] {
    mox::MultimediaEnginePtr engine = GetMultimediaEngine();
    // Leaves the lambda only: without an engine the base shutdown below still runs.
    if (!engine) return;
    mox::AudioEnginePtr audio = engine->GetAudioEngine();
    if (audio) audio->Unsubscribe(GetMultimediaManager().get());
    engine->Terminate();
  });
  BasePolicy::ShutdownComonents();
}

// Drops this policy's references, which destroys a component only if nobody else holds it. From
// here on FORWARD finds null members and Validate answers false, so late commands end quietly.
void DesktopPolicy::ReleaseComponents() {
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  BasePolicy::ReleaseComponents();
  m_windowsHandler.reset();
  m_motionControl.reset();
  m_remoteStatusManager.reset();
  m_cameraControl.reset();
  m_remoteAudioControl.reset();
}

// False without a session or when the roster has no such contact. The server's features decide
// which group name is looked for, and the name must match exactly: with meta-contacts, a contact
// in "Friends" and "<mydevices>" counts as the user's device, one in "mydevices" does not.
bool DesktopPolicy::IsMyDevice(const std::string& jid) {
  mox::SessionPtr session = GetSession();
  if (!session) return false;
  mox::ContactPtr contact = session->GetRoster()->GetContact(jid);
  if (!contact) return false;
  std::vector<std::string> features = session->GetServerFeatures();
  std::vector<std::string> groups = contact->groups();
  bool meta = std::find(features.begin(), features.end(), jabber::NS_METACONTACTS_V0.str()) !=
              features.end();
  const std::string target = meta ? "<mydevices>" : "";
  return std::find(groups.begin(), groups.end(), target) != groups.end();
}

// A true result also tells the caller that m_cameraControl is set, which is why FORWARD_CAMERA and
// RemoteSnapshot use that pointer without a test of their own.
bool DesktopPolicy::Validate(const std::string& callId) {
  if (!m_cameraControl) {
    DESKTOPLOG(3) << "No camera control available";
    return false;
  }
  mox::CallPtr call = GetCurrentCall();
  if (!call) {
    DESKTOPLOG(4) << "Not currently in a call";
    return false;
  }
  std::string current = call->GetId();
  if (current == callId) return true;
  DESKTOPLOG(3) << "Call ID " << callId << " does not match current Call ID " << current;
  return false;
}

// Returns a copy made under the lock, because CallState may replace the string on the signalling
// thread at the same moment.
std::string DesktopPolicy::GetRemoteFullJid() const {
  std::lock_guard<std::mutex> lock(jid_mutex_);
  return remoteFullJid;
}

void DesktopPolicy::SetRemoteFullJid(const std::string& jid) {
  std::lock_guard<std::mutex> lock(jid_mutex_);
  remoteFullJid = jid;
}

void DesktopPolicy::HangUpForSuspend(const mox::CallPtr& call) {
  if (call) call->HangUp(0);
}

// Say call A is accepted and current: remoteFullJid is A's far end and accepted_call_ is A's id.
// Call B rings, is not current and changes neither. When B is rejected, its id differs from
// accepted_call_, so A keeps the camera. When A terminates, accepted_call_ is cleared and camera
// commands stop.
void DesktopPolicy::CallState(mox::CallPtr call, int state) {
  using S = mox::CallSessionState::Type;
  if (!call) return;
  mox::ResourcePtr remote;
  if (state == S::STATE_SENTINITIATE || state == S::STATE_RECEIVEDINITIATE) {
    remote = call->Remote();
    // The base handling still sees the state: it refuses such a call.
    if (!remote) {
      DESKTOPLOG(3) << "resource no longer valid?!?!";
    }
  }
  BasePolicy::CallState(call, state);
  const std::string id = call->GetId();
  switch (state) {
    case S::STATE_SENTINITIATE:
    case S::STATE_RECEIVEDINITIATE:
    case S::STATE_SENTACCEPT:
    case S::STATE_RECEIVEDACCEPT:
    case S::STATE_INPROGRESS: {
      // Only a call the base policy let through and holds as its current
      // one takes the camera: a call the checks refused was dropped by now,
      // and one that rings during another call is not current.
      if (call != GetCurrentCall()) break;
      // Still unset for the accepting states, which skip the lookup at the top, and for an
      // initiate state whose lookup found nothing.
      if (!remote) remote = call->Remote();
      mox::JidPtr jid = remote ? remote->jid() : mox::JidPtr();
      // One lock covers both fields, so CameraTarget cannot read the accepted id between the two
      // changes.
      std::lock_guard<std::mutex> lock(jid_mutex_);
      if (jid) remoteFullJid = jid->Str();
      // The initiate states set the target but not the accepted id, so a call that is still
      // ringing has a known far end while CameraTarget refuses its commands.
      if (state != S::STATE_SENTINITIATE && state != S::STATE_RECEIVEDINITIATE)
        accepted_call_ = id;
      break;
    }
    case S::STATE_SENTREJECT:
    case S::STATE_RECEIVEDREJECT:
    case S::STATE_SENTTERMINATE:
    case S::STATE_RECEIVEDTERMINATE:
    case S::STATE_DEINIT: {
      std::lock_guard<std::mutex> lock(jid_mutex_);
      // Only the end of the accepted call clears the id. remoteFullJid is kept, so
      // GetRemoteFullJid goes on naming the last far end after the call is over.
      if (accepted_call_ == id) accepted_call_.clear();
      break;
    }
    default:
      break;
  }
}

// Session news.

void DesktopPolicy::SessionStarted(mox::SessionPtr session) {
  mox::MultimediaEnginePtr engine = GetMultimediaEngine();
  mox::AudioEnginePtr audio = engine ? engine->GetAudioEngine() : nullptr;
  if (audio) audio->Subscribe(GetMultimediaManager().get());
  BasePolicy::SessionStarted(session);
  EnsureReceivedFilesFolder();
}

void DesktopPolicy::SessionOpened(mox::SessionPtr session) {
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  BasePolicy::SessionOpened(session);
  // Comes after the base handling of the opened session; SessionClosed goes the other way round
  // and takes the session from the status component before the base class handles the close.
  if (m_remoteStatusManager) m_remoteStatusManager->SetSession(session);
  // Signed in: a suspend now signs out first.
  if (m_windowsHandler) m_windowsHandler->SignedIn();
}

void DesktopPolicy::SessionClosed(mox::SessionPtr session, int code, int subcode) {
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  if (m_remoteStatusManager) m_remoteStatusManager->ClearSession();
  BasePolicy::SessionClosed(session, code, subcode);
  if (m_windowsHandler) m_windowsHandler->SignedOut();
}

void DesktopPolicy::EnsureReceivedFilesFolder() {
  std::shared_ptr<mox::policy::FileTransferManager> files = GetFileTransferManager();
  // A folder that is already set is kept, so repeated session starts do not override it.
  if (!files || !files->GetDefaultTransferFolder().empty()) return;
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // mkpath creates missing parents and succeeds if the folder exists. It is needed because the
  // mkdir below makes a single level only.
  if (documents.isEmpty() || !QDir().mkpath(documents)) {
    DESKTOPLOG(3) << "No documents folder: received files have no default folder";
    return;
  }
  // With "/home/user/Documents" as the documents folder this gives "/home/user/Documents/Mox
  // Desktop Received Files".
  std::string folder =
      QDir::toNativeSeparators(QDir(documents).filePath(kReceivedFilesFolder)).toUtf8().toStdString();
  // Only the user reads what others sent.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    DESKTOPLOG(3) << "Cannot make the received-files folder " << folder;
    return;
  }
  // mkdir reports EEXIST for anything that has this name, a plain file included, so the type is
  // checked before the path is used. stat follows symbolic links, so a link to a folder is
  // accepted.
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    DESKTOPLOG(3) << "The received-files folder " << folder << " is not a folder";
    return;
  }
  files->SetDefaultTransferFolder(folder);
}

// Motion: to the motion component.

#define FORWARD(member, call)                                     \
  do {                                                            \
    if (!(member)) return;                                        \
    GuardedCall(DESKTOP_SITE, [&] { (member)->call; });           \
  } while (0)

// FORWARD holds a return that leaves the whole method when the component is missing, so code
// placed after it would be skipped in that case. The call id goes on to the component as given;
// Validate and accepted_call_ play no part in motion commands.
void DesktopPolicy::RequestMotionControl(const std::string& callId, bool request) {
  FORWARD(m_motionControl, RequestMotionControl(callId, request));
}
void DesktopPolicy::Drive(const std::string& callId, float speed, float turn, bool first,
                          bool second) {
  FORWARD(m_motionControl, Drive(callId, speed, turn, first, second));
}
void DesktopPolicy::Move(const std::string& callId, float amount) {
  FORWARD(m_motionControl, Move(callId, amount));
}
void DesktopPolicy::Turn(const std::string& callId, float amount) {
  FORWARD(m_motionControl, Turn(callId, amount));
}
void DesktopPolicy::Stop(const std::string& callId) { FORWARD(m_motionControl, Stop(callId)); }
void DesktopPolicy::Halt(const std::string& callId) { FORWARD(m_motionControl, Halt(callId)); }
void DesktopPolicy::EnableIrObstacleAvoidance(const std::string& callId, bool enable) {
  FORWARD(m_motionControl, EnableIrObstacleAvoidance(callId, enable));
}
void DesktopPolicy::EnableAutoDocking(const std::string& callId, bool enable) {
  FORWARD(m_motionControl, EnableAutoDocking(callId, enable));
}
void DesktopPolicy::StartTurnInPlace(const std::string& callId, float amount) {
  FORWARD(m_motionControl, StartTurnInPlace(callId, amount));
}
// The subscriber's type alone picks the overload, here and for the status, camera and audio
// subscriptions. The using declarations in the class keep the base class's overloads from being
// hidden by these.
void DesktopPolicy::Subscribe(mox::UiPolicyMotionNotifications* subscriber) {
  FORWARD(m_motionControl, Subscribe(subscriber));
}
void DesktopPolicy::Unsubscribe(mox::UiPolicyMotionNotifications* subscriber) {
  FORWARD(m_motionControl, Unsubscribe(subscriber));
}

// Robot status: to the status component, under the policy lock.

void DesktopPolicy::Subscribe(mox::UiPolicyRemoteStatusNotifications* subscriber) {
  // Taken before FORWARD tests the member. ReleaseComponents resets it under the same lock, so it
  // cannot become null between the test and the call.
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  FORWARD(m_remoteStatusManager, Subscribe(subscriber));
}
void DesktopPolicy::Unsubscribe(mox::UiPolicyRemoteStatusNotifications* subscriber) {
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  FORWARD(m_remoteStatusManager, Unsubscribe(subscriber));
}
void DesktopPolicy::SubscribeStatus(const std::string& fullJid, bool subscribe) {
  std::lock_guard<std::recursive_mutex> lock(policy_lock());
  FORWARD(m_remoteStatusManager, SubscribeStatus(fullJid, subscribe));
}

// Camera: to the camera component, addressed to the far end of the
// accepted current call that the command names.

std::string DesktopPolicy::CameraTarget(const std::string& callId) {
  // Validate runs before jid_mutex_ is taken, so that mutex is not held during the calls into the
  // base policy. An empty result means that nothing may be sent: for a current call "7" that is
  // still ringing Validate passes, but accepted_call_ is not "7" and the command is dropped.
  if (!Validate(callId)) return std::string();
  std::lock_guard<std::mutex> lock(jid_mutex_);
  if (accepted_call_ != callId) {
    DESKTOPLOG(3) << "Call ID " << callId << " is not accepted yet: no camera command";
    return std::string();
  }
  return remoteFullJid;
}

#define FORWARD_CAMERA(callId, call)                                    \
  do {                                                                  \
    const std::string jid = CameraTarget(callId);                       \
    if (jid.empty()) return;                                            \
    GuardedCall(DESKTOP_SITE, [&] { m_cameraControl->call; });          \
  } while (0)

// FORWARD_CAMERA declares the local jid that its second argument names, so the commands built on
// it must spell it exactly that way. An empty target returns from the whole method.
void DesktopPolicy::SetCameraPan(const std::string& callId, float pan) {
  FORWARD_CAMERA(callId, SetCameraPan(jid, pan));
}
void DesktopPolicy::SetCameraTilt(const std::string& callId, float tilt) {
  FORWARD_CAMERA(callId, SetCameraTilt(jid, tilt));
}
void DesktopPolicy::SetCameraZoom(const std::string& callId, float zoom) {
  // Logged ahead of the check, so the log also shows zoom requests that are then dropped.
  DESKTOPLOG(1) << "SetCameraZoom called, Value: " << zoom;
  FORWARD_CAMERA(callId, SetCameraZoom(jid, zoom));
}
void DesktopPolicy::SelectCamera(const std::string& callId, const std::string& camera) {
  FORWARD_CAMERA(callId, SelectCamera(jid, camera));
}
void DesktopPolicy::CameraUp(const std::string& callId) { FORWARD_CAMERA(callId, CameraUp(jid)); }
void DesktopPolicy::CameraDown(const std::string& callId) {
  FORWARD_CAMERA(callId, CameraDown(jid));
}
void DesktopPolicy::EnableAutoCamera(const std::string& callId, bool enable) {
  FORWARD_CAMERA(callId, EnableAutoCamera(jid, enable));
}
// Uses FORWARD, not FORWARD_CAMERA: a subscription belongs to no call and can be made before there
// is one.
void DesktopPolicy::Subscribe(mox::UiPolicyCameraNotifications* subscriber) {
  FORWARD(m_cameraControl, Subscribe(subscriber));
}
void DesktopPolicy::Unsubscribe(mox::UiPolicyCameraNotifications* subscriber) {
  FORWARD(m_cameraControl, Unsubscribe(subscriber));
}
void DesktopPolicy::RequestCameraNotifications(const std::string& callId, bool request) {
  FORWARD_CAMERA(callId, RequestCameraNotifications(jid, request));
}
void DesktopPolicy::SetLights(const std::string& callId, LightLevel level) {
  FORWARD_CAMERA(callId, SetLights(jid, level));
}
// Does not go through CameraTarget: the call has to be the current one but need not be accepted,
// and the address is read from the call itself instead of remoteFullJid. Nothing is sent when that
// address is empty.
void DesktopPolicy::RemoteSnapshot(const std::string& callId) {
  if (!Validate(callId)) return;
  const std::string jid = mox::CallRemoteJid(FindCall(callId));
  if (jid.empty()) return;
  GuardedCall(DESKTOP_SITE, [&] { m_cameraControl->RemoteSnapshot(jid); });
}

// Remote audio: to the remote-audio component.

void DesktopPolicy::RequestRemoteAudioControl(const std::string& fullJid, bool request,
                                              bool second) {
  // The remote-audio commands are addressed by full JID, not by call id, so nothing here ties them
  // to a current or accepted call.
  FORWARD(m_remoteAudioControl, RequestRemoteAudioControl(fullJid, request, second));
}
// The level is passed on as given; no range is applied at this point.
void DesktopPolicy::SetRemoteSpeakerLevel(const std::string& fullJid, float level) {
  FORWARD(m_remoteAudioControl, SetRemoteSpeakerLevel(fullJid, level));
}
void DesktopPolicy::RequestRemoteSpeakerLevel(const std::string& fullJid) {
  FORWARD(m_remoteAudioControl, RequestRemoteSpeakerLevel(fullJid));
}
void DesktopPolicy::SetRemoteMicSelection(const std::string& fullJid,
                                          mox::MicSelection::Enum selection) {
  FORWARD(m_remoteAudioControl, SetRemoteMicSelection(fullJid, selection));
}
void DesktopPolicy::RequestRemoteMicSelection(const std::string& fullJid) {
  FORWARD(m_remoteAudioControl, RequestRemoteMicSelection(fullJid));
}
void DesktopPolicy::Subscribe(mox::UiPolicyRemoteAudioNotifications* subscriber) {
  FORWARD(m_remoteAudioControl, Subscribe(subscriber));
}
// Once the components are released this returns without doing anything, so a subscriber may still
// take itself off late, as long as the policy itself exists.
void DesktopPolicy::Unsubscribe(mox::UiPolicyRemoteAudioNotifications* subscriber) {
  FORWARD(m_remoteAudioControl, Unsubscribe(subscriber));
}
