/*
 * Keeps the session's phone-session client in step with its connection and wraps each library call
 * in a CallImpl. The client is made when the session opens and dropped when it closes, both on the
 * XMPP thread; its create and destroy signals fill and empty the map of calls. Outgoing calls are
 * made synchronously on that thread, then initiated by a posted message. Subscribers hear of calls
 * through messages posted to the notifier thread. One lock guards the client pointer, calls,
 * engines and subscribers, and it is released before the client is built or deleted and before
 * subscribers are called.
 */
#include "libmoxxmpp/callmgrimpl.h"

#include "libmoxxmpp/callimpl.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/mediaenginewrapper.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/call.h"
#include "net/session/phone/channelmanager.h"
#include "net/xmpp/jingleconstants.h"
#include "net/xmpp/xmppclient.h"

namespace mox {

namespace {

// What a sent MSG_MAKE_CALL carries: where the new call goes. The handler
// deletes it; a send the thread drops leaves the call null.
struct MakeCallData : public netbase::MessageData {
  explicit MakeCallData(p2p::Call** out) : out(out) {}
  p2p::Call** out;
};

// The switches travel as values already read, so the XMPP thread has no text to parse and no
// failure to handle.
struct CapsData : public netbase::MessageData {
  CapsData(bool enabled, bool required) : enabled(enabled), required(required) {}
  const bool enabled, required;
};

// Holds a reference to the wrapper, so a closed call stays alive until its subscribers have been
// told, even though the map has dropped it.
struct CallData : public netbase::MessageData {
  explicit CallData(std::shared_ptr<CallImpl> call) : call(std::move(call)) {}
  std::shared_ptr<CallImpl> call;
};

// Both switches; false, logged, when one is no boolean text (the client's
// flags then stay as they are).
bool ReadEncryptionCaps(const tovo::propmgr::EncryptionCaps& caps, bool* enabled, bool* required) {
  // When the second read throws, |enabled| may already be written; callers must therefore ignore
  // both outputs after false.
  try {
    *enabled = caps.IsEnabled();
    *required = caps.IsRequired();
    return true;
  } catch (const std::exception& e) {
    MOXLOG(4) << "Encryption capability is neither true nor false, flags unchanged: " << e.what();
    return false;
  }
}

}  // namespace

CallMgrImpl::CallMgrImpl(const std::shared_ptr<Session>& session)
    : session_(std::dynamic_pointer_cast<SessionImpl>(session)) {
  // The thread pointer is set only when the session exists, so methods that use it check session()
  // first.
  std::shared_ptr<SessionImpl> impl = session_.lock();
  if (impl) {
    xmpp_thread_ = impl->GetXmppThread();
    // Registered before the connection is tested, so an opening in between is not missed. If both
    // paths then ask for a client, the second finds one in AttachClient and returns.
    impl->AddService(this);
    if (impl->IsConnected()) {
      netbase::Thread* thread = impl->GetXmppThread();
      if (thread->IsCurrent()) {
        CreateClient();
      } else {
        thread->Post(this, MSG_OPEN);
      }
    }
  }
  // Last: no capability change reaches a manager under construction.
  StartListening();
}

// The order matters: first the sources of new events are cut off, then the client goes, and the
// calls last, because a client ending its calls reaches OnCallDestroy, which looks them up in the
// map.
CallMgrImpl::~CallMgrImpl() {
  StopListening();
  std::shared_ptr<SessionImpl> session = session_.lock();
  if (session) session->RemoveService(this);
  // The client goes only where it lives, and only while the manager it is
  // registered on is still the session's.
  std::unique_ptr<p2p::PhoneSessionClient> client;
  {
    CritScope hold(&crit_);
    client.swap(client_);
  }
  if (client && !(session && session->GetXmppThread()->IsCurrent() &&
                  session->session_manager() == client_manager_)) {
    MOXLOG(3) << "The phone-session client outlives its session manager; it is "
                 "left behind";
    client.release();
  }
  client.reset();
  // Declared outside the locked block, so wrappers whose last reference is here are destroyed
  // after the lock is released.
  std::map<p2p::Call*, std::shared_ptr<CallImpl>> calls;
  {
    CritScope hold(&crit_);
    calls.swap(calls_);
  }
}

std::shared_ptr<SessionImpl> CallMgrImpl::session() { return session_.lock(); }

// Subscribers and reads
// --------------------------------------------------------

void CallMgrImpl::Subscribe(const std::shared_ptr<CallMgrNotifications>& subscriber) {
  CritScope hold(&crit_);
  subscribers_.push_back(subscriber);
}

// Takes away the first matching entry only; a subscriber added twice needs two calls.
void CallMgrImpl::Unsubscribe(const std::shared_ptr<CallMgrNotifications>& subscriber) {
  CritScope hold(&crit_);
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    if (it->lock() == subscriber) {
      subscribers_.erase(it);
      return;
    }
  }
}

// A snapshot: the caller may walk it while calls come and go. Library calls come first, then those
// given to AddCall.
std::vector<CallPtr> CallMgrImpl::GetCalls() {
  std::vector<CallPtr> out;
  CritScope hold(&crit_);
  for (const auto& entry : calls_) out.push_back(entry.second);
  out.insert(out.end(), added_.begin(), added_.end());
  return out;
}

// These calls have no library call behind them in the map, so FindCall does not see them; GetCalls
// does.
void CallMgrImpl::AddCall(const CallPtr& call) {
  CritScope hold(&crit_);
  added_.push_back(call);
}

std::map<p2p::Call*, std::shared_ptr<CallImpl>> CallMgrImpl::CallMap() {
  CritScope hold(&crit_);
  return calls_;
}

// Searches a copy of the map, so the lock is free again on return and the result holds its own
// reference. Null for a call not recorded or already erased.
std::shared_ptr<CallImpl> CallMgrImpl::FindCall(p2p::Call* call) {
  std::map<p2p::Call*, std::shared_ptr<CallImpl>> calls = CallMap();
  auto it = calls.find(call);
  return it == calls.end() ? nullptr : it->second;
}

CallPtr CallMgrImpl::GetFirstCurrentCall() {
  for (const CallPtr& call : GetCalls()) {
    if (call) return call;
  }
  return nullptr;
}

std::shared_ptr<MultimediaEngine> CallMgrImpl::GetMultimediaEngine() {
  CritScope hold(&crit_);
  return engine_;
}

// The pointer is not protected once the lock is released. Use it on the XMPP thread, where the
// client is also deleted, and take it anew after anything that may end the session.
p2p::PhoneSessionClient* CallMgrImpl::phone_client() {
  CritScope hold(&crit_);
  return client_.get();
}

// The roster is searched by bare JID, so every resource of a contact counts as that contact.
// Without a session or roster the answer is false.
bool CallMgrImpl::IsInRoster(const jabber::Jid& jid) {
  std::shared_ptr<SessionImpl> s = session();
  RosterPtr roster = s ? s->GetRoster() : RosterPtr();
  return roster && roster->GetContact(jid.BareJid().Str()) != nullptr;
}

// The phone-session client
// -------------------------------------------------------

void CallMgrImpl::SessionOpened(SessionPtr) { CreateClient(); }

void CallMgrImpl::SessionClosed(SessionPtr, int, int) { RemoveClient(); }

// Does nothing until the session has both an XMPP client and a session manager.
void CallMgrImpl::CreateClient() {
  std::shared_ptr<SessionImpl> s = session();
  if (!s) return;
  jabber::XmppClient* client = s->GetClient();
  p2p::SessionManager* manager = s->session_manager();
  if (!client || !manager) return;
  AttachClient(client->jid(), manager);
}

void CallMgrImpl::AttachClient(const jabber::Jid& self, p2p::SessionManager* manager) {
  std::shared_ptr<SessionImpl> s = session();
  if (!s || !manager) return;
  std::shared_ptr<p2p::MultimediaEngine> engine;
  {
    CritScope hold(&crit_);
    // Only the XMPP thread makes and drops the client.
    if (client_) return;
    // Remembered so that a change made while the client is being built can be noticed below.
    engine = combined_;
  }
  // Set up before it is published, with no lock of the manager held: the
  // client's signals take their own locks, also while calling in here.
  std::unique_ptr<p2p::PhoneSessionClient> client(
      new p2p::PhoneSessionClient(self, manager, engine));
  bool enabled = false;
  bool required = false;
  // Unreadable switches leave the new client with its own defaults.
  if (ReadEncryptionCaps(tovo::propmgr::EncryptionCaps(), &enabled, &required)) {
    client->SetEncryptionEnabled(enabled);
    client->SetEncryptionRequired(required);
  }
  // The manager itself serves as the client's roster, through IsInRoster.
  client->set_roster(this);
  client->SignalCallCreate.connect(this, &CallMgrImpl::OnCallCreate);
  client->SignalCallDestroy.connect(this, &CallMgrImpl::OnCallDestroy);
  {
    CritScope hold(&crit_);
    client_ = std::move(client);
    client_manager_ = manager;
    // An engine set meanwhile.
    if (combined_ != engine) client_->SetMediaEngine(combined_);
  }
  // The session's lock is never taken under this one.
  s->AddFeature(p2p::NS_PHONE);
  s->AddCapability(p2p::STR_VOICE_V1);
}

// The client is taken out of the member first, so that from then on phone_client() gives null and
// no new call starts on a client that is going. A second call finds none and returns.
void CallMgrImpl::RemoveClient() {
  std::shared_ptr<SessionImpl> s = session();
  std::unique_ptr<p2p::PhoneSessionClient> client;
  {
    CritScope hold(&crit_);
    if (!client_) return;
    client.swap(client_);
    client_manager_ = nullptr;
  }
  if (s) {
    // Must come before the reset below, as the session type is read from the client.
    s->RemoveFeature(client->session_type());
    s->RemoveCapability(p2p::STR_VOICE_V1);
  }
  // Not under the lock: the client ends its calls as it goes, which reaches
  // OnCallDestroy, and ending a channel waits for the worker thread.
  client.reset();
}

void CallMgrImpl::EncryptionCapsChanged(const tovo::propmgr::EncryptionCaps& caps) {
  // Level 6 is the debug level, written only when it is enabled.
  if (::mox::logger::get().IsLevelEnabled(6)) {
    ::mox::logger::LogMessage message(__FILE__, __LINE__, __PRETTY_FUNCTION__, 6,
                                      kLibMoxXmppCategory);
    message.SetForceLocation(true).SetForceConsole(true).SetForceStream(true);
    message.stream() << "Encryption caps changed. Need to update client manager(s)";
  }
  // The client reads its flags on the XMPP thread: they change there.
  bool enabled = false;
  bool required = false;
  if (!ReadEncryptionCaps(caps, &enabled, &required)) return;
  std::shared_ptr<SessionImpl> s = session();
  // If no client exists when the message is handled, nothing is lost: AttachClient reads the
  // switches again for the next one.
  if (s) xmpp_thread_->Post(this, MSG_CAPS, new CapsData(enabled, required));
}

// Wrappers are rebuilt for each engine, and a living client gets the new combination at once. An
// empty engine clears all three and passes the client an empty pointer.
void CallMgrImpl::SetMultimediaEngine(std::shared_ptr<MultimediaEngine> engine) {
  CritScope hold(&crit_);
  engine_ = engine;
  if (engine) {
    audio_wrapper_ = std::make_shared<AudioEngineWrapper>(this, engine->GetAudioEngine());
    video_wrapper_ = std::make_shared<VideoEngineWrapper>(this, engine->GetVideoEngine());
    combined_ = std::make_shared<p2p::MMEngineWrapper>(audio_wrapper_, video_wrapper_);
  } else {
    audio_wrapper_.reset();
    video_wrapper_.reset();
    combined_.reset();
  }
  if (client_) client_->SetMediaEngine(std::static_pointer_cast<p2p::MultimediaEngine>(combined_));
}

// Calls
// ----------------------------------------------------------------------------

void CallMgrImpl::OnCallCreate(p2p::Call* call) {
  if (FindCall(call)) MOXLOG(4) << "ASSERTION FAILED!: (!(FindCall(call)))";
  std::shared_ptr<CallImpl> impl = std::make_shared<CallImpl>(this, call, session());
  call->SignalSessionState.connect(this, &CallMgrImpl::OnSessionState);
  MOXLOG(2) << "[CallMgrImpl] Call " << impl->GetId() << " (" << call << ") created";
  // The map entry and the post are made under one lock, so the call is already listed when a
  // subscriber asks for it in CallCreated.
  CritScope hold(&crit_);
  calls_[call] = impl;
  PostNotification(true, impl);
}

// The wrapper is brought to STATE_DEINIT before the call leaves the map, so subscribers are told
// of the closing after the wrapper has had its final state. The local reference keeps it alive
// meanwhile.
void CallMgrImpl::OnCallDestroy(p2p::Call* call) {
  if (!call) {
    MOXLOG(4) << "ASSERTION FAILED!: (call)";
    return;
  }
  std::shared_ptr<CallImpl> impl = FindCall(call);
  if (impl) {
    MOXLOG(2) << "[CallMgrImpl] Call " << impl->GetId() << " (" << call << ") destroyed";
  } else {
    MOXLOG(4) << "[CallMgrImpl] Dead call " << call << " not found!";
  }
  if (impl && !call->sessions().empty() &&
      call->sessions()[0]->state() != p2p::Session::STATE_DEINIT && impl->call()) {
    MOXLOG(3) << "Call's session-state is not STATE_DEINIT! Faking it.";
    impl->OnSessionState(call, call->sessions()[0], p2p::Session::STATE_DEINIT);
  } else if (impl && impl->call()) {
    // A call that never had a session ends here too.
    impl->OnSessionState(call, nullptr, p2p::Session::STATE_DEINIT);
  }
  // No later state of this call may reach the manager, whose map no longer knows it.
  call->SignalSessionState.disconnect(this);
  CritScope hold(&crit_);
  calls_.erase(call);
  PostNotification(false, impl);
}

// Only logs the change; the map is used to give the call's id.
void CallMgrImpl::OnSessionState(p2p::Call* call, p2p::Session*, p2p::Session::State state) {
  std::shared_ptr<CallImpl> impl = FindCall(call);
  if (impl) {
    MOXLOG(2) << "[CallMgrImpl] Call " << impl->GetId()
              << " State = " << p2p::Session::StateToString(state);
  } else {
    MOXLOG(4) << "[CallMgrImpl] call " << call << " not found!"
              << " State = " << p2p::Session::StateToString(state);
  }
}

// Without a session there is no notifier thread, and the notification is dropped.
void CallMgrImpl::PostNotification(bool created, const std::shared_ptr<CallImpl>& call) {
  std::shared_ptr<SessionImpl> s = session();
  if (!s) return;
  s->GetNotifierThread()->Post(this, created ? MSG_NOTIFY_CREATED : MSG_NOTIFY_CLOSED,
                               new CallData(call));
}

// Works on a copy of the list with the lock released, so a subscriber may subscribe, unsubscribe
// or read the calls from inside its callback.
void CallMgrImpl::Notify(bool created, const std::shared_ptr<CallImpl>& call) {
  std::vector<std::weak_ptr<CallMgrNotifications>> copy;
  {
    CritScope hold(&crit_);
    copy = subscribers_;
  }
  for (const auto& weak : copy) {
    std::shared_ptr<CallMgrNotifications> subscriber = weak.lock();
    if (!subscriber) {
      MOXLOG(3) << "Subscriber is no longer valid";
      // An expired entry is passed over, not removed, so it is logged again at the next
      // notification.
      continue;
    }
    GuardedCall([&] {
      if (created) {
        subscriber->CallCreated(call);
      } else {
        subscriber->CallClosed(call);
      }
    });
  }
}

// To be run on the XMPP thread only; null when there is no client.
p2p::Call* CallMgrImpl::NewCall() {
  p2p::PhoneSessionClient* client = phone_client();
  return client ? client->CreateCall() : nullptr;
}

CallPtr CallMgrImpl::StartCall(const std::string& jid, int mode, bool encrypted) {
  std::shared_ptr<SessionImpl> s = session();
  if (!s) return nullptr;
  netbase::Thread* xmpp = xmpp_thread_;
  // The call object is made on the XMPP thread, where the client lives and
  // goes: from another thread the client could be deleted under the call.
  p2p::Call* call = nullptr;
  if (xmpp->IsCurrent()) {
    call = NewCall();
  } else {
    // The data points at the local variable above, which is sound because Send returns only after
    // the message has been handled; a Post here would leave it dangling.
    xmpp->Send(this, MSG_MAKE_CALL, new MakeCallData(&call));
  }
  if (!call) {
    MOXLOG(3) << "No phone-session client (signed out?): no call to " << jid;
    return nullptr;
  }
  // OnCallCreate has to have recorded the call by now, since the wrapper returned to the caller
  // comes from the map.
  std::shared_ptr<CallImpl> impl = FindCall(call);
  // Posted even from the XMPP thread, so the caller has its CallPtr before the session is
  // initiated.
  xmpp->Post(this, MSG_INITIATE, new InitiateData(jid, call, mode, encrypted));
  return impl;
}

CallPtr CallMgrImpl::CreateCall(ResourcePtr resource, bool audio, bool video, bool encrypted) {
  JidPtr jid = resource ? resource->jid() : JidPtr();
  if (!jid) {
    MOXLOG(4) << "ASSERTION FAILED!: (resource)";
    return nullptr;
  }
  int mode = 0;
  if (resource->HasFeature(p2p::NS_PHONE)) {
    // With the phone feature, audio and video give 3, video alone 4, audio alone 2 and neither 0,
    // which makes no call. With only the older voice capability, audio gives 1 and a request for
    // video is ignored.
    mode = video ? (audio ? 3 : 4) : (audio ? 2 : 0);
  } else if (audio && resource->HasCapability(p2p::STR_VOICE_V1)) {
    mode = 1;
  }
  if (mode == 0) return nullptr;
  return StartCall(jid->Str(), mode, encrypted);
}

CallPtr CallMgrImpl::MakeCall(ContactPtr contact) {
  JidPtr jid = contact ? contact->jid() : JidPtr();
  if (!jid) {
    MOXLOG(4) << "ASSERTION FAILED!: (contact)";
    return nullptr;
  }
  return StartCall(jid->Str(), 1, true);
}

// The phone feature counts for both kinds, but only while a client exists. The older voice
// capability can add audio alone.
void CallMgrImpl::GetCallSupport(ResourcePtr resource, bool* audio, bool* video) {
  if (!resource || (!audio && !video))
    MOXLOG(4) << "ASSERTION FAILED!: (resource && (audio || video))";
  if (audio) *audio = false;
  if (video) *video = false;
  if (!resource) return;
  bool have_client;
  {
    CritScope hold(&crit_);
    have_client = client_ != nullptr;
  }
  if (have_client && resource->HasFeature(p2p::NS_PHONE)) {
    if (audio) *audio = true;
    if (video) *video = true;
    return;
  }
  if (audio && resource->HasCapability(p2p::STR_VOICE_V1)) *audio = true;
}

void CallMgrImpl::Initiate(const InitiateData& data) {
  // The call may have gone since the post.
  if (!FindCall(data.call)) {
    MOXLOG(3) << "The call to " << data.jid << " went before it was started";
    return;
  }
  // Runs on the XMPP thread, where the client lives, so the call found above cannot be deleted by
  // the client's removal in between.
  p2p::Session* session =
      data.call->InitiateSession(jabber::Jid(data.jid), nullptr, data.mode, data.encrypted);
  if (!session) MOXLOG(4) << "NULL session is bad";
  p2p::PhoneSessionClient* client = phone_client();
  // Looked up again, because a failed initiation may have ended the call and the pointer would
  // then be stale.
  if (client && FindCall(data.call)) client->SetFocus(data.call);
}

// Serves two threads: the notify messages run on the notifier thread, the others on the XMPP
// thread. Each case with data moves it into a unique_ptr and clears pdata, so it is freed exactly
// once, also on an early break.
void CallMgrImpl::OnMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_OPEN:
      GuardedCall([&] { CreateClient(); });
      break;
    case MSG_NOTIFY_CREATED:
    case MSG_NOTIFY_CLOSED: {
      std::unique_ptr<CallData> data(static_cast<CallData*>(msg->pdata));
      msg->pdata = nullptr;
      Notify(msg->message_id == MSG_NOTIFY_CREATED, data->call);
      break;
    }
    case MSG_INITIATE: {
      std::unique_ptr<InitiateData> data(static_cast<InitiateData*>(msg->pdata));
      msg->pdata = nullptr;
      GuardedCall([&] { Initiate(*data); }, "Subscriber threw unknown exception");
      break;
    }
    case MSG_CAPS: {
      std::unique_ptr<CapsData> data(static_cast<CapsData*>(msg->pdata));
      msg->pdata = nullptr;
      p2p::PhoneSessionClient* client = phone_client();
      // The client may have gone since the post; the data is freed all the same.
      if (!client) break;
      client->SetEncryptionEnabled(data->enabled);
      client->SetEncryptionRequired(data->required);
      break;
    }
    case MSG_MAKE_CALL: {
      std::unique_ptr<MakeCallData> data(static_cast<MakeCallData*>(msg->pdata));
      msg->pdata = nullptr;
      // Writes straight into StartCall's waiting variable, which stays null if no call was made.
      GuardedCall([&] { *data->out = NewCall(); });
      break;
    }
    default:
      break;
  }
}

}  // namespace mox
