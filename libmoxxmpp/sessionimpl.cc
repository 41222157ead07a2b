#include "libmoxxmpp/sessionimpl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "libmoxxmpp/adhoccommandtasks.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/chatmgrimpl.h"
#include "libmoxxmpp/debuglog.h"
#include "libmoxxmpp/featurediscoverytask.h"
#include "libmoxxmpp/filesharemgrimpl.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/jingleinfoallocatorconfig.h"
#include "libmoxxmpp/moxturnportallocator.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/presenceouttask.h"
#include "libmoxxmpp/queryhandlers.h"
#include "libmoxxmpp/resourceimpl.h"
#include "libmoxxmpp/rosterimpl.h"
#include "libmoxxmpp/sessionsendtask.h"
#include "libmoxxmpp/srvlookup.h"
#include "libmoxxmpp/testportallocator.h"
#include "libmoxxmpp/threadbarrier.h"
#include "libmoxxmpp/versioninfo.h"
#include "libmoxxmpp/xmppnames.h"
#include "libmoxxmpp/xmpppingtask.h"
#include "net/base/helpers.h"
#include "net/base/sehexception.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmppsocket.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppclient.h"
#include "net/xmpp/xmppclientsettings.h"

namespace mox {

const char kLibMoxXmppCategory[] = "LibMoxXmpp";

namespace {

const uint16_t kDefaultXmppPort = 5222;
const uint16_t kPortNotSet = 65535;
const unsigned kMaxPingTimeouts = 3;
const int kConnectionAborted = 10053;
const char kVoiceCapability[] = "voice-v1";
const char kShareCapability[] = "share-v1";

// The close code and sub-code carried to the notification thread.
class LogoutData : public netbase::MessageData {
 public:
  LogoutData(int32_t code, int32_t subcode) : code_(code), subcode_(subcode) {}
  int32_t code() const { return code_; }
  int32_t subcode() const { return subcode_; }

 private:
  int32_t code_;
  int32_t subcode_;
};

typedef netbase::TypedMessageData<SessionState::Type> StateData;

bool PortNotSet(uint16_t port) { return port == 0 || port == kPortNotSet; }

bool Holds(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void AddOnce(std::vector<std::string>* list, const std::string& text) {
  if (!Holds(*list, text)) list->push_back(text);
}

void RemoveFirst(std::vector<std::string>* list, const std::string& text) {
  auto it = std::find(list->begin(), list->end(), text);
  if (it != list->end()) list->erase(it);
}

// Whether a debugger (a tracer) is attached to the process; asked once.
bool DebuggerAttached() {
  static const bool attached = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, 10, "TracerPid:") == 0) return std::stoi(line.substr(10)) != 0;
    return false;
  }();
  return attached;
}

// The joiners of threads that could not join themselves; the process joins
// them on its way out, so no thread of a session outlives main. A session
// whose last pointer went on one of its own threads may still be ending
// there when main returns: the way out waits for it too, or the objects it
// had yet to free would be torn down under it (and reported as leaks).
class ThreadReaper {
 public:
  // Made by the first session and never destroyed: a session may end on one
  // of its threads while the process is already on its way out.
  static ThreadReaper& Instance() {
    static ThreadReaper* reaper = [] {
      ThreadReaper* r = new ThreadReaper();
      std::atexit(JoinAllAtExit);
      return r;
    }();
    return *reaper;
  }
  void Add(std::thread joiner) {
    std::lock_guard<std::mutex> hold(mu_);
    if (exiting_) {
      joiner.detach();
      return;
    }
    joiners_.push_back(std::move(joiner));
    WaitBeforeLaterStatics();
  }
  // Brackets a message of a session on one of its threads; false once the
  // process is on its way out, when the message must not run (what it would
  // touch, down to the library's constant strings, may already be gone).
  bool BeginMessage() {
    std::lock_guard<std::mutex> hold(mu_);
    if (exiting_) return false;
    ++busy_;
    return true;
  }
  // Brackets a session's destruction on one of its own threads. Counted
  // even on the way out: a destructor that began must finish.
  void BeginEnding() {
    std::lock_guard<std::mutex> hold(mu_);
    ++busy_;
  }
  void End() {
    std::lock_guard<std::mutex> hold(mu_);
    --busy_;
    ended_.notify_all();
  }
  // Runs |deletion| on a new thread, counted as busy until it is done, so
  // the way out waits for it. Never here, not even on the way out: the
  // caller may be deep inside a callback of the objects |deletion| frees (a
  // task of the pump that took the session for a moment). On the way out
  // the wait registered now runs after the handlers still to come.
  void DeleteLater(std::function<void()> deletion) {
    std::lock_guard<std::mutex> hold(mu_);
    ++busy_;
    WaitBeforeLaterStatics();
    // Detached: the count, not a join, is what the way out waits for, and a
    // finished thread keeps nothing once it is gone.
    std::thread([this, deletion] {
      deletion();
      End();
    }).detach();
  }

 private:
  // How long the way out waits for messages and destructions in progress.
  static constexpr std::chrono::seconds kEndingWait{10};

  static void JoinAllAtExit() { Instance().JoinAll(); }
  // The way out runs its handlers in the reverse order of registration, the
  // destructors of function-local statics among them: a wait registered
  // only by the first session would run after the statics first used since
  // (a stanza's namespaces, a handler's names) were gone, while what it
  // waits for may still use them. Registered again for each thing left to
  // wait for; the later runs find nothing left.
  void WaitBeforeLaterStatics() { std::atexit(JoinAllAtExit); }

  void JoinAll() {
    std::vector<std::thread> joiners;
    {
      std::unique_lock<std::mutex> hold(mu_);
      ended_.wait_for(hold, kEndingWait, [this] { return busy_ == 0; });
      exiting_ = true;
      joiners.swap(joiners_);
    }
    for (std::thread& t : joiners) t.join();
  }

  std::mutex mu_;  // Guards joiners_, busy_ and exiting_.
  std::condition_variable ended_;
  std::vector<std::thread> joiners_;
  // Session messages running, and sessions being destroyed on their own
  // threads.
  int busy_ = 0;
  bool exiting_ = false;
};

// Stops |thread|, joins it and deletes it. A thread cannot join itself: when
// the caller runs on it (the session's last pointer went inside one of its
// own notifications), its loop is told to stop and a joiner waits for it to
// unwind.
void ReleaseThread(netbase::Thread* thread) {
  if (!thread) return;
  if (!thread->IsCurrent()) {
    thread->Stop();
    delete thread;
    return;
  }
  thread->netbase::MessageQueue::Stop();
  ThreadReaper::Instance().Add(std::thread([thread] {
    thread->Join();
    delete thread;
  }));
}

// A thread of the session. The TLS state it gathered goes with its loop:
// the XMPP thread runs every handshake, and whichever thread ends the session
// frees its sockets.
class SessionThread : public netbase::Thread {
 public:
  explicit SessionThread(const char* name) : netbase::Thread(nullptr, name) {}
  void Run() override {
    netbase::Thread::Run();
    netbase::CleanupSSLThread();
  }
  // Every message here is one the way out waits for, not only the
  // session's own: a task of the pump may hold the session for a moment
  // while its owner lets go, and the session then ends at the task's close.
  // Once on the way out the message is dropped with its data.
  void Dispatch(netbase::Message* msg) override {
    ThreadReaper& reaper = ThreadReaper::Instance();
    if (!reaper.BeginMessage()) {
      delete msg->pdata;
      msg->pdata = nullptr;
      return;
    }
    netbase::Thread::Dispatch(msg);
    reaper.End();
  }
};

// The allocator flags every user gets: no TCP port, no relay over TCP or
// SSL-TCP, and bit 0x08; test users also get no relay at all.
// "Session Notifications": a bounded queue. A peer fills it (presences,
// vCards, messages) faster than a slow subscriber may take them; past the
// bound further notifications are dropped, with a log line when dropping
// starts and one when it ends. The messages of |exempt| (the session's
// own: its state notifications and the close) always go.
class NotifierThread : public SessionThread {
 public:
  NotifierThread(const char* name, netbase::MessageHandler* exempt, size_t max_pending)
      : SessionThread(name), exempt_(exempt), max_pending_(max_pending) {}
  void Post(netbase::MessageHandler* handler, uint32_t id, netbase::MessageData* data,
            bool time_sensitive) override {
    if (handler && handler != exempt_) {
      size_t waiting;
      {
        netbase::CritScope hold(&crit_);
        waiting = msgq_.size();
      }
      if (waiting >= max_pending_) {
        if (dropped_++ == 0)
          MOXLOG(3) << "Session Notifications: " << waiting
                    << " notifications wait already; dropping the next ones";
        delete data;
        return;
      }
      if (size_t dropped = dropped_.exchange(0))
        MOXLOG(3) << "Session Notifications: " << dropped
                  << " notifications were dropped while the queue was full";
    }
    SessionThread::Post(handler, id, data, time_sensitive);
  }

 private:
  netbase::MessageHandler* const exempt_;  // Not owned: the session.
  const size_t max_pending_;
  std::atomic<size_t> dropped_{0};
};

const uint32_t kAllocatorFlags = 0x6c;
const uint32_t kTestAllocatorFlags = 0x70;
// The test allocator's user agent.
const char kTestAllocatorAgent[] = "durorur";

}  // namespace

SessionImpl::SessionImpl(const std::string& resource)
    : resource_(resource),
      state_(SessionState::IDLE),
      port_(kPortNotSet),
      priority_(100),
      initial_presence_sent_(false),
      show_(0),
      m_xmppThread(nullptr),
      m_notifierThread(nullptr),
      caller_thread_(nullptr),
      m_pump(nullptr),
      error_code_(-1),
      error_subcode_(0),
      have_client_(false),
      client_error_(0),
      client_subcode_(0),
      m_serverPingTimeouts(0),
      test_domain_marker_(kDefaultTestDomainMarker) {
  // The TLS library's process-wide set-up runs here, on the creating thread,
  // so that it is not tied to the life of a thread the session ends.
  netbase::InitializeSSL();
  m_xmppThread = new SessionThread("XMPP");
  m_notifierThread = new NotifierThread("Session Notifications", this, kMaxPendingNotifications);
  if (!netbase::Thread::Current()) caller_thread_ = new netbase::AutoThread();
  // The way out of the process must know of sessions before any ends.
  ThreadReaper::Instance();
  m_xmppThread->Start();
  m_notifierThread->Start();
  m_pump = new XmppPump(this);
  // A pump starts with a client that has never connected: no error.
  have_client_ = true;
}

SessionImpl::~SessionImpl() {
  const bool on_own_thread = m_xmppThread->IsCurrent() || m_notifierThread->IsCurrent();
  if (on_own_thread) ThreadReaper::Instance().BeginEnding();
  // The roster is held until the XMPP thread has stopped: until then its
  // tasks may be inside the roster's handlers (a roster result being read).
  RosterPtr roster;
  GuardedCall([&] { roster = EndSession(); });
  // The XMPP thread's objects go while their thread is stopped but its
  // socket server still exists.
  if (!m_xmppThread->IsCurrent()) m_xmppThread->Stop();
  if (!m_notifierThread->IsCurrent()) m_notifierThread->Stop();
  roster.reset();
  // A session deleted while signed in still has the call manager's phone
  // client on its session manager: it leaves before the manager goes.
  CallMgrPtr call_mgr;
  {
    CritScope hold(&crit_);
    call_mgr = call_mgr_;
  }
  if (Service* calls = dynamic_cast<CallMgrImpl*>(call_mgr.get()))
    GuardedCall([&] { calls->StopMoxService(); });
  call_mgr.reset();
  // So do Jingle sessions that a session deleted while signed in left, and
  // then the worker of their channels.
  ReleaseSessionManager();
  ReleaseThread(worker_thread_);
  worker_thread_ = nullptr;
  {
    CritScope hold(&crit_);
    client_ = nullptr;
  }
  // The pump ran on the XMPP thread; once that has stopped, the thread that
  // ends the session owns what it left (a session released signed out ends
  // on the UI thread).
  if (!m_xmppThread->IsCurrent()) m_pump->DetachFromThread();
  delete m_pump;
  m_pump = nullptr;
  ReleaseThread(m_xmppThread);
  ReleaseThread(m_notifierThread);
  if (caller_thread_ && caller_thread_->IsCurrent()) delete caller_thread_;
  MOXLOG(1) << "Session ended";
  if (on_own_thread) ThreadReaper::Instance().End();
}

SessionPtr SessionImpl::Self() { return weak_from_this().lock(); }

void SessionImpl::Subscribe(const std::shared_ptr<SessionNotifications>& subscriber) {
  subscribers_.Add(subscriber);
}

void SessionImpl::Unsubscribe(const std::shared_ptr<SessionNotifications>& subscriber) {
  subscribers_.Remove(subscriber);
}

std::string SessionImpl::GetResource() {
  CritScope hold(&crit_);
  return resource_;
}

void SessionImpl::RefreshClientError() {
  if (!m_xmppThread->IsCurrent()) return;
  CritScope hold(&crit_);
  jabber::XmppClient* client = m_pump ? m_pump->client() : nullptr;
  have_client_ = client != nullptr;
  if (client) {
    int subcode = 0;
    client_error_ = client->GetError(&subcode);
    client_subcode_ = subcode;
  }
}

int SessionImpl::GetError(int* subcode) {
  // The client is read only on its own thread; elsewhere the error it had
  // when the XMPP thread last looked is answered.
  RefreshClientError();
  CritScope hold(&crit_);
  if (error_code_ == -1) {
    if (have_client_) {
      error_code_ = client_error_;
      error_subcode_ = client_subcode_;
    } else {
      MOXLOG(3) << "pump/client have been destroyed. Can't get the error code!";
    }
  }
  if (subcode) *subcode = error_subcode_;
  return error_code_;
}

void SessionImpl::SetError(int code, int subcode) {
  CritScope hold(&crit_);
  error_code_ = code;
  error_subcode_ = subcode;
}

std::vector<std::string> SessionImpl::GetServerFeatures() {
  CritScope hold(&crit_);
  return server_features_;
}

void SessionImpl::AddFeature(const std::string& feature) {
  CritScope hold(&crit_);
  AddOnce(&features_, feature);
  known_features_.Update(features_);
}

void SessionImpl::RemoveFeature(const std::string& feature) {
  CritScope hold(&crit_);
  RemoveFirst(&features_, feature);
  known_features_.Update(features_);
}

void SessionImpl::AddCapability(const std::string& capability) {
  CritScope hold(&crit_);
  AddOnce(&capabilities_, capability);
}

void SessionImpl::RemoveCapability(const std::string& capability) {
  CritScope hold(&crit_);
  RemoveFirst(&capabilities_, capability);
}

std::vector<std::string> SessionImpl::GetFeatures() {
  CritScope hold(&crit_);
  return features_;
}

uint32_t SessionImpl::HasFeatures(std::initializer_list<const std::string*> features) {
  uint32_t found = 0;
  if (known_features_.Answer(features, &found)) return found;
  CritScope hold(&crit_);
  return HoldsEach(features_, features);
}

uint32_t SessionImpl::OwnResourceHasFeatures(std::initializer_list<const std::string*> features) {
  // The own resource's features are the session's (LocalResource::HasFeatures).
  if (!has_local_resource_.load(std::memory_order_acquire)) return 0;
  return HasFeatures(features);
}

std::string SessionImpl::GetStatusText() {
  CritScope hold(&crit_);
  return status_text_;
}

std::string SessionImpl::GetBoundJid() {
  CritScope hold(&crit_);
  return bound_jid_;
}

std::string SessionImpl::GetAccountJid() {
  CritScope hold(&crit_);
  return user_jid_.IsValid() ? user_jid_.BareJid().Str() : std::string();
}

void SessionImpl::SetLoginInfo(const std::string& jid, const std::string& server, uint16_t port,
                               const std::string& password) {
  CritScope hold(&crit_);
  if (state_ != SessionState::IDLE && state_ != SessionState::CLOSED) return;
  user_jid_ = jabber::Jid(jid);
  server_ = server;
  port_ = port;
  password_ = netbase::CryptString(netbase::InsecureCryptStringImpl(password));
}

std::string SessionImpl::GetServer() {
  CritScope hold(&crit_);
  return server_;
}

ResourcePtr SessionImpl::GetLocalResource() {
  CritScope hold(&crit_);
  return local_resource_;
}

void SessionImpl::SetConnectivityCheckHost(const std::string& host) {
  CritScope hold(&crit_);
  connectivity_host_ = host;
}

void SessionImpl::SetTimers(const SessionTimers& timers) {
  CritScope hold(&crit_);
  timers_ = timers;
}

void SessionImpl::SetSessionManagerFactory(SessionManagerFactory factory) {
  CritScope hold(&crit_);
  session_manager_factory_ = std::move(factory);
}

const char SessionImpl::kDefaultTestDomainMarker[] = "tovo-local-test";

void SessionImpl::SetTestDomainMarker(const std::string& marker) {
  CritScope hold(&crit_);
  test_domain_marker_ = marker;
}

std::string SessionImpl::GetTestDomainMarker() {
  CritScope hold(&crit_);
  return test_domain_marker_;
}

void SessionImpl::CreateSessionManager() {
  SessionManagerFactory factory;
  int send_timeout_ms;
  std::string marker;
  {
    CritScope hold(&crit_);
    factory = session_manager_factory_;
    send_timeout_ms = timers_.session_send_timeout_ms;
    marker = test_domain_marker_;
  }
  jabber::XmppClient* client = GetClient();
  if (!client) return;
  ReleaseSessionManager();
  p2p::SeedRandomFromBytes(client->jid().Str());
  const std::string domain = client->jid().domain();
  network_manager_.ResetMaxNetworkCount();
  std::vector<netbase::Network*> networks;
  network_manager_.GetNetworks(networks);
  MOXLOG(2) << "Found the following network adapters:";
  for (size_t i = 0; i < networks.size(); ++i)
    MOXLOG(2) << "Network[" << i << "] = " << networks[i]->description();
  // The channels of this connection's sessions get a worker of their own;
  // the last connection's goes now.
  ReleaseThread(worker_thread_);
  worker_thread_ = new SessionThread("SessionImpl Worker");
  std::unique_ptr<p2p::PortAllocator> allocator;
  uint32_t flags = kAllocatorFlags;
  if (!marker.empty() && domain.find(marker) != std::string::npos) {
    MOXLOG(2) << "Using test port allocator (no relay support yet)";
    allocator.reset(new TestPortAllocator(
        &network_manager_, new JingleInfoAllocatorConfigFactory(this, worker_thread_),
        kTestAllocatorAgent));
    flags |= kTestAllocatorFlags;
  } else {
    MOXLOG(2) << "Using mox turn port allocator";
    allocator.reset(new MoxTurnPortAllocator(this, &network_manager_));
  }
  allocator->set_flags(allocator->flags() | flags);
  p2p::PortAllocator* allocator_ptr = allocator.get();
  {
    CritScope hold(&crit_);
    port_allocator_ = std::move(allocator);
  }
  if (factory) session_manager_ = factory(allocator_ptr, worker_thread_);
  if (!session_manager_)
    session_manager_.reset(new p2p::SessionManager(allocator_ptr, worker_thread_));
  p2p::SessionManager* manager = session_manager_.get();
  // Calls run over the p2p transport and its real channels; a manager from
  // the factory may bring transports of its own.
  if (!manager->has_transport_factory())
    manager->set_transport_factory(p2p::P2PTransportFactory(p2p::P2PTransportChannelFactory()));
  manager->SignalSessionCreate.connect(this, &SessionImpl::OnJingleSessionCreate);
  manager->SignalSessionDestroy.connect(this, &SessionImpl::OnJingleSessionDestroy);
  // Each request reaches the sessions twice: once through the guarded
  // handler, once directly; sessions and transports take both.
  manager->SignalRequestSignaling.connect(this, &SessionImpl::OnRequestSignaling);
  manager->SignalRequestSignaling.connect(manager, &p2p::SessionManager::OnSignalingReady);
  p2p::SessionManagerTask* task =
      new p2p::SessionManagerTask(client, manager, std::max(1, send_timeout_ms / 1000));
  manager->SignalOutgoingMessage.connect(task, &p2p::SessionManagerTask::OnOutgoingMessage);
  task->Start();
  worker_thread_->Start();
}

void SessionImpl::ReleaseSessionManager() {
  if (session_manager_) {
    // The stream that carried them is gone: the sessions cannot go on, and
    // the manager must not be deleted with sessions left.
    std::set<p2p::Session*> left;
    left.swap(jingle_sessions_);
    for (p2p::Session* session : left) session_manager_->DestroySession(session);
    jingle_sessions_.clear();
    session_manager_.reset();
  }
  std::unique_ptr<p2p::PortAllocator> allocator;
  {
    CritScope hold(&crit_);
    allocator.swap(port_allocator_);
  }
  if (!allocator) return;
  // Channels end their allocator sessions on the worker: those queued there
  // run before the allocator goes.
  WaitForHandler(worker_thread_);
  allocator.reset();
}

void SessionImpl::OnRequestSignaling() {
  GuardedCall([this] {
    if (session_manager_) session_manager_->OnSignalingReady();
  });
}

void SessionImpl::OnJingleSessionCreate(p2p::Session* session, bool received) {
  jingle_sessions_.insert(session);
}

void SessionImpl::OnJingleSessionDestroy(p2p::Session* session) {
  jingle_sessions_.erase(session);
}

netbase::Thread* SessionImpl::GetXmppThread() {
  CritScope hold(&crit_);
  return m_xmppThread;
}

netbase::Task* SessionImpl::GetTaskParent() { return GetClient(); }

bool SessionImpl::IsConnected() {
  CritScope hold(&crit_);
  return state_ == SessionState::OPEN && client_;
}

jabber::XmppClient* SessionImpl::GetClient() {
  CritScope hold(&crit_);
  return IsConnected() ? client_ : nullptr;
}

void SessionImpl::Sync() { CritScope hold(&crit_); }

void SessionImpl::PausePortAllocator(bool paused) {
  CritScope hold(&crit_);
  // Only the TURN allocator pauses; the test allocator goes on.
  if (MoxTurnPortAllocator* turn = dynamic_cast<MoxTurnPortAllocator*>(port_allocator_.get()))
    turn->set_paused(paused);
}

void SessionImpl::ClearXmppMessage(uint32_t id) { m_xmppThread->Clear(this, id); }

void SessionImpl::SignIn() {
  MOXLOG(2) << "SignIn()";
  SessionState::Type state = state_;
  if (state == SessionState::STARTING || state == SessionState::OPENING ||
      state == SessionState::OPEN) {
    MOXLOG(3) << "Already signing/ed in - Nothing to do";
    return;
  }
  ClearXmppMessage(MSG_LOGIN_TIMEOUT);
  PrepareSignIn();
  m_xmppThread->Post(this, MSG_LOGIN);
}

void SessionImpl::PrepareSignIn() {
  CritScope hold(&crit_);
  initial_presence_sent_ = false;
  error_code_ = -1;
  error_subcode_ = 0;
}

void SessionImpl::SignOut() {
  MOXLOG(2) << "SignOut()";
  ClearXmppMessage(MSG_LOGIN_TIMEOUT);
  {
    // The password goes now: a sign-out ends its use, and new login info
    // is only taken once the session has closed.
    CritScope hold(&crit_);
    password_.Clear();
  }
  switch (state_) {
    case SessionState::STARTING:
    case SessionState::OPENING:
      MOXLOG(2) << "Canceling login";
      SetError(kErrorLoginCancelled, 0);
      m_xmppThread->Post(this, MSG_LOGOUT);
      break;
    case SessionState::OPEN:
      m_xmppThread->Post(this, MSG_FINAL_PRESENCE);
      break;
    default: {
      MOXLOG(3) << "SignOut - Nothing to do";
      int subcode = 0;
      int code = GetError(&subcode);
      m_notifierThread->Post(this, MSG_POST_NOTIFY_LOGOUT, new LogoutData(code, subcode));
      break;
    }
  }
}

void SessionImpl::SetPresence(int show, const std::string& status) {
  bool send = false;
  PresenceChoice choice;
  {
    CritScope hold(&crit_);
    show_ = show;
    status_text_ = status;
    send = state_ == SessionState::OPEN && initial_presence_sent_;
    choice = PresenceChoice{show, status, priority_};
  }
  if (send)
    m_xmppThread->Post(this, MSG_SET_PRESENCE,
                       new netbase::TypedMessageData<PresenceChoice>(choice));
}

// What a presence of ours says to the contacts, as one text.
std::string SessionImpl::PresenceKey(const jabber::Status& s) {
  return std::to_string(s.available()) + '/' + std::to_string(s.show()) + '/' +
         std::to_string(s.priority()) + '/' + std::to_string(s.voice_capability()) + '/' +
         std::to_string(s.share_capability()) + '/' + s.version() + '/' + s.status();
}

jabber::Status SessionImpl::BuildStatus(int show, const std::string& status) {
  jabber::Status s;
  s.set_available(true);
  s.set_show(show);
  s.set_status(status);
  {
    CritScope hold(&crit_);
    s.set_voice_capability(Holds(capabilities_, kVoiceCapability));
    s.set_share_capability(Holds(capabilities_, kShareCapability));
  }
  s.set_caps_element(true);
  s.set_know_capabilities(true);
  s.set_version(GetVersionInfoSource()->GetVersion());
  return s;
}

void SessionImpl::doSetPresence(const PresenceChoice& choice) {
  {
    CritScope hold(&crit_);
    if (!m_pump) {
      MOXLOG(3) << "Pump is NULL";
      return;
    }
    if (!m_pump->client()) {
      MOXLOG(3) << "Client is NULL";
      return;
    }
  }
  MOX_ASSERT(m_xmppThread->IsCurrent());
  jabber::Status status = BuildStatus(choice.show, choice.status);
  status.set_priority(choice.priority);
  status.set_jid(m_pump->client()->jid());
  // The same presence again tells the contacts nothing, yet the server
  // passes it to every online contact and, for each contact of the roster,
  // asks the client's features again: with a large roster that is a burst
  // of work on both ends that holds up what the user sends next.
  const std::string key = PresenceKey(status);
  if (key == presence_sent_) {
    MOXLOG(1) << "The presence is the one sent last; not sent again";
    return;
  }
  presence_sent_ = key;
  jabber::PresenceOutTask* task = new jabber::PresenceOutTask(m_pump->client());
  if (task->GetState() == netbase::Task::STATE_INIT) task->Send(status);
  task->Start();
}

RosterPtr SessionImpl::GetRoster() {
  CritScope hold(&crit_);
  if (!roster_) {
    std::shared_ptr<RosterImpl> roster = std::make_shared<RosterImpl>(Self());
    roster_ = roster;
    if (IsConnected()) roster->StartMoxService();
  }
  return roster_;
}

ChatMgrPtr SessionImpl::GetChatMgr() {
  CritScope hold(&crit_);
  if (!chat_mgr_) {
    std::shared_ptr<ChatMgrImpl> chat = std::make_shared<ChatMgrImpl>(Self());
    chat_mgr_ = chat;
    if (IsConnected()) chat->StartMoxService();
  }
  return chat_mgr_;
}

void SessionImpl::SetCallMgr(const CallMgrPtr& call_mgr) {
  CritScope hold(&crit_);
  call_mgr_ = call_mgr;
}

void SessionImpl::SetFileShareMgr(const FileShareMgrPtr& file_share_mgr) {
  CritScope hold(&crit_);
  file_share_mgr_ = file_share_mgr;
}

int SessionImpl::presence() {
  CritScope hold(&crit_);
  return show_;
}

std::string SessionImpl::presenceStatus() {
  CritScope hold(&crit_);
  return status_text_;
}

CallMgrPtr SessionImpl::GetCallMgr() {
  CritScope hold(&crit_);
  if (!call_mgr_) call_mgr_ = std::make_shared<CallMgrImpl>(Self());
  return call_mgr_;
}

FileShareMgrPtr SessionImpl::GetFileShareMgr() {
  // Under the lock too: two first requests on two threads make one manager.
  CritScope hold(&crit_);
  if (!file_share_mgr_)
    file_share_mgr_ = std::make_shared<FileShareClientMgrImpl>(weak_from_this().lock());
  return file_share_mgr_;
}

void SessionImpl::AddService(Service* service) {
  CritScope hold(&crit_);
  services_.push_back(service);
  std::string ns = service->GetFeatureNamespace();
  if (!ns.empty()) AddFeature(ns);
}

void SessionImpl::RemoveService(Service* service) {
  {
    CritScope hold(&crit_);
    services_.erase(std::remove(services_.begin(), services_.end(), service), services_.end());
    RemoveFeature(service->GetFeatureNamespace());
  }
  // The close stops its services with no lock held; a service going on
  // another thread waits for its stop to return, or it would be destroyed
  // under it. On the XMPP thread the stop under way may be this very call's.
  if (m_xmppThread->IsCurrent()) return;
  std::unique_lock<std::mutex> stop(service_stop_mutex_);
  service_stopped_.wait(stop, [&] { return service_in_stop_ != service; });
}

void SessionImpl::NewRoster(RosterPtr roster) {
  bool sent;
  {
    CritScope hold(&crit_);
    sent = initial_presence_sent_;
  }
  if (!sent) m_xmppThread->Post(this, MSG_SEND_INITIAL_PRESENCE);
}

// The message loop ------------------------------------------------------

void SessionImpl::OnMessage(netbase::Message* msg) {
  // The owner may drop its last reference on another thread while a message
  // runs here, and whatever this thread holds for a moment (the roster's
  // sign-out takes the session) then ends it in the middle of the handler.
  // Holding a reference for the whole message moves the destructor to its end.
  // A message that arrives while the destructor already runs elsewhere is
  // dropped with its data: the destructor ends the session itself.
  // The way out of the process waits for a message that runs, and the
  // session it may end at its close; later messages are dropped.
  ThreadReaper& reaper = ThreadReaper::Instance();
  if (!reaper.BeginMessage()) {
    delete msg->pdata;
    msg->pdata = nullptr;
    return;
  }
  std::weak_ptr<SessionImpl> self = weak_from_this();
  const bool shared = self.owner_before(std::weak_ptr<SessionImpl>()) ||
                      std::weak_ptr<SessionImpl>().owner_before(self);
  std::shared_ptr<SessionImpl> keep = self.lock();
  if (shared && !keep) {
    delete msg->pdata;
    msg->pdata = nullptr;
    reaper.End();
    return;
  }
  try {
    Win32_SEH_Handler guard;
    HandleMessage(msg);
  } catch (const std::exception& e) {
    MOXLOG(4) << "threw exception: " << e.what() << " - " << "message id is "
              << msg->message_id;
  } catch (...) {
    MOXLOG(4) << "threw unknown exception" << " - " << "message id is " << msg->message_id;
  }
  // Every handler's data goes here, except what MSG_POST_ENDSESSION passed on.
  delete msg->pdata;
  msg->pdata = nullptr;
  keep.reset();  // The session may end here, still counted as busy.
  reaper.End();
}

void SessionImpl::HandleMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_POST_NOTIFY_LOGOUT:
    case MSG_NOTIFY_STATE:
      MOX_ASSERT(m_notifierThread->IsCurrent());
      MOX_ASSERT(msg->pdata);
      if (!msg->pdata) return;
      break;
    default:
      MOX_ASSERT(m_xmppThread->IsCurrent());
      MOX_ASSERT(m_pump);
      break;
  }
  switch (msg->message_id) {
    case MSG_LOGIN:
      DoLogin();
      break;
    case MSG_LOGIN_TIMEOUT:
      OnLoginTimeout();
      break;
    case MSG_LOGIN_NEXT:
      ConnectCandidate();
      break;
    case MSG_LOGOUT:
      MOXLOG(1) << "MSG_LOGOUT";
      m_pump->DoDisconnect();
      break;
    case MSG_FINAL_PRESENCE:
      DoFinalPresence();
      break;
    case MSG_POST_ENDSESSION: {
      MOXLOG(1) << "MSG_POST_ENDSESSION";
      EndSession();
      m_notifierThread->Post(this, MSG_POST_NOTIFY_LOGOUT, msg->pdata);
      msg->pdata = nullptr;
      break;
    }
    case MSG_POST_NOTIFY_LOGOUT: {
      MOXLOG(1) << "MSG_POST_NOTIFY_LOGOUT";
      LogoutData* data = static_cast<LogoutData*>(msg->pdata);
      NotifySessionClosed(data->code(), data->subcode());
      break;
    }
    case MSG_SERVER_PING:
      OnServerPing();
      break;
    case MSG_SERVER_PING_TIMEOUT:
      OnServerPingTimeout();
      break;
    case MSG_SET_PRESENCE:
      doSetPresence(static_cast<netbase::TypedMessageData<PresenceChoice>*>(msg->pdata)->data());
      break;
    case MSG_SEND_INITIAL_PRESENCE:
      SendInitialPresence();
      break;
    case MSG_DISCOVER_SERVER_FEATURES:
      DiscoverServerFeatures();
      break;
    case MSG_NOTIFY_STATE:
      NotifyState(static_cast<StateData*>(msg->pdata)->data());
      break;
    default:
      MOX_ASSERT(false);
      break;
  }
}

void SessionImpl::FailLogin(int code, int subcode) {
  SetError(code, subcode);
  m_notifierThread->Post(this, MSG_NOTIFY_STATE, new StateData(SessionState::STARTING));
  int sub = 0;
  int err = GetError(&sub);
  m_notifierThread->Post(this, MSG_POST_NOTIFY_LOGOUT, new LogoutData(err, sub));
}

void SessionImpl::DoLogin() {
  MOXLOG(1) << "MSG_LOGIN";
  if (!netbase::InitializeSSL())
    MOXLOG(3) << "netbase::InitializeSSL() for thread returned false!";

  jabber::XmppClientSettings settings;
  std::string connectivity_host;
  std::string server;
  uint16_t port;
  {
    CritScope hold(&crit_);
    connectivity_host = connectivity_host_;
    settings.set_user(user_jid_.node());
    settings.set_host(user_jid_.domain());
    settings.set_resource(resource_);
    settings.set_use_tls(true);
    settings.set_pass(password_);
    server = server_;
    port = port_;
  }

  if (!connectivity_host.empty()) {
    netbase::SocketAddress probe(connectivity_host, 80, true);
    if (probe.IsAny()) {
      FailLogin(jabber::XmppEngine::ERROR_SOCKET, probe.GetError());
      return;
    }
  }

  std::vector<std::pair<std::string, uint16_t>> candidates;
  if (server.empty() || PortNotSet(port)) {
    std::unique_ptr<SrvLookup> lookup(CreateSrvLookup("xmpp-client", "tcp", settings.host()));
    for (const SrvRecord& r : lookup->Lookup())
      candidates.push_back({r.target, r.port ? r.port : kDefaultXmppPort});
    if (lookup->not_offered()) {
      MOXLOG(3) << "The domain " << settings.host() << " does not offer the XMPP client service";
      FailLogin(jabber::XmppEngine::ERROR_SOCKET, 0);
      return;
    }
    if (candidates.empty())
      MOXLOG(3) << "DNS records not available. Using user domain name and default XMPP port.";
  }
  if (candidates.empty())
    candidates.push_back({server.empty() ? settings.host() : server,
                          PortNotSet(port) ? kDefaultXmppPort : port});
  login_settings_ = settings;
  candidates_ = candidates;
  candidate_index_ = 0;
  opened_this_login_ = false;
  retrying_ = false;
  ConnectCandidate();
}

void SessionImpl::ConnectCandidate() {
  int login_timeout_ms;
  {
    CritScope hold(&crit_);
    login_timeout_ms = timers_.login_timeout_ms;
  }
  for (; candidate_index_ < candidates_.size(); ++candidate_index_) {
    const auto& candidate = candidates_[candidate_index_];
    netbase::SocketAddress address(candidate.first, candidate.second, true);
    if (address.IsAny()) {
      if (candidate_index_ + 1 < candidates_.size()) continue;
      login_settings_ = jabber::XmppClientSettings();
      FailLogin(jabber::XmppEngine::ERROR_SOCKET, address.GetError());
      return;
    }
    login_settings_.set_server(address);
    ClearXmppMessage(MSG_LOGIN_TIMEOUT);
    m_xmppThread->PostDelayed(login_timeout_ms, this, MSG_LOGIN_TIMEOUT);
    m_pump->DoLogin(login_settings_, new XmppSocket(login_settings_), nullptr);
    return;
  }
}

void SessionImpl::OnLoginTimeout() {
  MOXLOG(2) << "Login timed out";
  ClearXmppMessage(netbase::kAnyMessageId);
  SetError(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, 0);
  m_pump->DoDisconnect();
  MOXLOG(1) << "MSG_LOGOUT";
  m_pump->DoDisconnect();
}

void SessionImpl::DoFinalPresence() {
  MOXLOG(1) << "MSG_FINAL_PRESENCE";
  {
    CritScope hold(&crit_);
    show_ = 0;
    status_text_.clear();
    initial_presence_sent_ = false;
  }
  if (!IsConnected()) return;
  presence_sent_.clear();
  jabber::PresenceOutTask* task = new jabber::PresenceOutTask(m_pump->client());
  task->SignalSendResult.connect(this, &SessionImpl::OnPresenceComplete);
  task->SendInitialPresence(false);
  task->Start();
}

void SessionImpl::OnPresenceComplete(jabber::XmppReturnStatus result) {
  MOXLOG(1) << "OnPresenceComplete()";
  m_xmppThread->Post(this, MSG_LOGOUT);
}

void SessionImpl::OnServerPing() {
  if (!m_pump->client() || !IsConnected()) return;
  int period;
  int ping_timeout_ms;
  bool ping_feature;
  {
    CritScope hold(&crit_);
    period = timers_.keepalive_period_ms;
    ping_timeout_ms = timers_.ping_timeout_ms;
    ping_feature = Holds(server_features_, NS_PING);
  }
  m_xmppThread->PostDelayed(period, this, MSG_SERVER_PING);
  if (ping_feature) {
    XmppPingTask* ping = new XmppPingTask(this, std::max(1, ping_timeout_ms / 1000), std::string());
    ping->SignalResponse.connect(this, &SessionImpl::OnServerPongSignal);
    ping->SignalError.connect(this, &SessionImpl::OnServerPingErrorSignal);
    ping->SignalTimeout.connect(this, &SessionImpl::OnServerPingTimeoutSignal);
    ping->Start();
    return;
  }
  MOXLOG(3) << "XMPP ping not supported :-( Sending SPACE-ping";
  m_pump->client()->SendRaw(" ");
}

void SessionImpl::OnServerPingTimeoutSignal(const std::string& target) {
  m_xmppThread->Post(this, MSG_SERVER_PING_TIMEOUT);
}

void SessionImpl::OnServerPong() {
  MOXLOG(1) << "Server pong received";
  m_serverPingTimeouts = 0;
}

void SessionImpl::OnServerPingError() { MOXLOG(3) << "Server ping error received"; }

void SessionImpl::OnServerPingTimeout() {
  bool debugger = DebuggerAttached();
  MOXLOG(3) << "Server ping timeout detected - m_serverPingTimeouts: " << m_serverPingTimeouts;
  ++m_serverPingTimeouts;
  int period;
  {
    CritScope hold(&crit_);
    period = timers_.keepalive_period_ms;
  }
  if (m_serverPingTimeouts == kMaxPingTimeouts && !debugger) {
    m_serverPingTimeouts = 0;
    if (m_pump->client() && IsConnected()) {
      ClearXmppMessage(MSG_SERVER_PING);
      m_xmppThread->PostDelayed(period, this, MSG_SERVER_PING);
      m_pump->client()->ForceReconnect();
    } else {
      MOXLOG(3) << "pump or client not valid...cannot initiate recovery";
      if (state_ == SessionState::OPEN) {
        MOXLOG(3) << "Forcing server logout";
        ClearXmppMessage(netbase::kAnyMessageId);
        SetError(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, 0);
        m_xmppThread->Post(this, MSG_LOGOUT);
      }
    }
    return;
  }
  ClearXmppMessage(MSG_SERVER_PING);
  m_xmppThread->Post(this, MSG_SERVER_PING);
}

void SessionImpl::OnClientDataReceived(const char* data, int length) {
  m_serverPingTimeouts = 0;
}

// The pump's states ------------------------------------------------------

namespace {
SessionState::Type MapState(jabber::XmppEngine::State state) {
  switch (state) {
    case jabber::XmppEngine::STATE_NONE: return SessionState::NONE;
    case jabber::XmppEngine::STATE_CONNECT_ERROR: return SessionState::CONNECT_ERROR;
    case jabber::XmppEngine::STATE_RECONNECT: return SessionState::RECONNECTED;
    case jabber::XmppEngine::STATE_START: return SessionState::STARTING;
    case jabber::XmppEngine::STATE_OPENING: return SessionState::OPENING;
    case jabber::XmppEngine::STATE_OPEN: return SessionState::OPEN;
    case jabber::XmppEngine::STATE_CLOSED: return SessionState::CLOSED;
  }
  return SessionState::NONE;
}
}  // namespace

void SessionImpl::OnStateChange(jabber::XmppEngine::State engine_state) {
  MOXLOG(1) << "SessionImpl::OnStateChange() - New state: " << engine_state;
  RefreshClientError();
  SessionState::Type state = MapState(engine_state);
  {
    // The pump drops its client right after telling of STATE_CLOSED, and
    // makes a new one before STATE_START: the copy follows both, even when
    // the state itself is no news.
    CritScope hold(&crit_);
    client_ = engine_state == jabber::XmppEngine::STATE_CLOSED ? nullptr : m_pump->client();
  }
  if (state == state_) return;
  if (state != SessionState::RECONNECTED) {
    CritScope hold(&crit_);
    state_ = state;
  }
  switch (state) {
    case SessionState::RECONNECTED:
      SetReconnectionPresence();
      break;
    case SessionState::CONNECT_ERROR:
      OnStateConnectError();
      break;
    case SessionState::STARTING:
      OnStateStart();
      break;
    case SessionState::OPENING:
      OnStateOpening();
      break;
    case SessionState::OPEN:
      OnStateOpen();
      break;
    case SessionState::CLOSED:
      OnStateClosed();
      break;
    default:
      break;
  }
}

void SessionImpl::OnStateStart() {
  jabber::XmppClient* client = m_pump->client();
  if (client) {
    client->SignalLogInput.connect(&DebugLog::Instance(), &DebugLog::Input);
    client->SignalLogOutput.connect(&DebugLog::Instance(), &DebugLog::Output);
    client->SignalLogInput.connect(this, &SessionImpl::OnClientDataReceived);
  }
  if (retrying_) {
    retrying_ = false;
    return;
  }
  m_notifierThread->Post(this, MSG_NOTIFY_STATE, new StateData(SessionState::STARTING));
}

void SessionImpl::OnStateOpening() {
  m_notifierThread->Post(this, MSG_NOTIFY_STATE, new StateData(SessionState::OPENING));
}

void SessionImpl::OnStateOpen() {
  opened_this_login_ = true;
  query_pacer_.Reset();
  presence_sent_.clear();
  // Reconnections run on the client's own copy of the settings.
  login_settings_ = jabber::XmppClientSettings();
  jabber::XmppClient* client = m_pump->client();
  jabber::Jid user;
  std::string resource;
  int period;
  {
    CritScope hold(&crit_);
    if (client) {
      resource_ = client->jid().resource();
      bound_jid_ = client->jid().Str();
    }
    user = user_jid_;
    resource = resource_;
    period = timers_.keepalive_period_ms;
  }
  ClearXmppMessage(MSG_LOGIN_TIMEOUT);
  std::shared_ptr<LocalResource> local =
      std::make_shared<LocalResource>(user, resource, shared_from_this());
  {
    // The handlers live in the client's task tree until the client goes.
    std::shared_ptr<SessionImpl> self = shared_from_this();
    (new DiscoQueryHandlerTask(self))->Start();
    (new VersionQueryHandlerTask(self))->Start();
    (new TimeQueryTask(self))->Start();
    (new AdHocCommandHandlerTask(self))->Start();
    (new AdHocCommandExecutionHandlerTask(self))->Start();
    (new XmppPingResponderTask(this))->Start();
  }
  CreateSessionManager();
  RosterPtr roster;
  CallMgrPtr call_mgr;
  ChatMgrPtr chat_mgr;
  bool have_file_share;
  {
    CritScope hold(&crit_);
    local_resource_ = local;
    has_local_resource_.store(local_resource_ != nullptr, std::memory_order_release);
    roster = roster_;
    call_mgr = call_mgr_;
    chat_mgr = chat_mgr_;
    have_file_share = file_share_mgr_ != nullptr;
  }
  if (roster) {
    if (Service* service = dynamic_cast<Service*>(roster.get())) service->StartMoxService();
  } else {
    roster = GetRoster();
  }
  roster->Subscribe(std::shared_ptr<RosterUpdate>(shared_from_this(), this));
  if (call_mgr) {
    if (SessionNotifications* n = dynamic_cast<CallMgrImpl*>(call_mgr.get()))
      n->SessionOpened(shared_from_this());
  } else {
    GetCallMgr();
  }
  if (chat_mgr) {
    if (Service* service = dynamic_cast<Service*>(chat_mgr.get())) service->StartMoxService();
  } else {
    GetChatMgr();
  }
  if (!have_file_share) GetFileShareMgr();
  {
    CritScope hold(&crit_);
    for (Service* service : services_) service->StartMoxService();
  }
  m_xmppThread->Post(this, MSG_DISCOVER_SERVER_FEATURES);
  m_notifierThread->Post(this, MSG_NOTIFY_STATE, new StateData(SessionState::OPEN));
  m_xmppThread->PostDelayed(period, this, MSG_SERVER_PING);
}

void SessionImpl::DiscoverServerFeatures() {
  if (!m_pump->client() || !IsConnected()) return;
  int timeout_ms;
  {
    CritScope hold(&crit_);
    timeout_ms = timers_.server_features_timeout_ms;
  }
  FeatureDiscoveryTask* discovery = new FeatureDiscoveryTask(this);
  discovery->set_answer_timeout_seconds(std::max(1, timeout_ms / 1000));
  discovery->SignalFeatures.connect(this, &SessionImpl::OnServerFeaturesDiscovered);
  discovery->SignalFailed.connect(this, &SessionImpl::OnServerFeaturesFailed);
  discovery->Start();
  discovery->Discover(std::string());
}

void SessionImpl::OnServerFeaturesDiscovered(const jabber::Jid& from,
                                             const std::vector<std::string>& features) {
  MOXLOG(1) << "OnServerFeaturesDiscovered()";
  {
    CritScope hold(&crit_);
    server_features_ = features;
    MOXLOG(1) << "Features:";
    for (const std::string& f : features) MOXLOG(1) << f;
  }
  RequestFirstRoster();
}

void SessionImpl::OnServerFeaturesFailed(const jabber::Jid& server) {
  // A server that refuses or ignores disco must not hold back the roster and
  // the first presence: the connection goes on with no server features (the
  // keep-alive then sends spaces).
  MOXLOG(3) << "The server's features are unknown (its disco#info query failed or was not "
               "answered); asking for the roster without them";
  RequestFirstRoster();
}

void SessionImpl::RequestFirstRoster() {
  RosterPtr roster;
  {
    CritScope hold(&crit_);
    roster = roster_;
  }
  if (roster && dynamic_cast<RosterImpl*>(roster.get()) && roster->GetContacts().empty())
    roster->RequestRoster();
}

void SessionImpl::SendInitialPresence() {
  CritScope hold(&crit_);
  if (state_ != SessionState::OPEN) return;
  MOX_ASSERT(m_xmppThread->IsCurrent());
  jabber::XmppClient* client = GetClient();
  if (!client) return;
  // The task is filled before it starts: a started task takes no stanza.
  jabber::PresenceOutTask* task = new jabber::PresenceOutTask(client);
  if (show_ == 0) {
    show_ = jabber::Status::SHOW_ONLINE;
    status_text_.clear();
    task->SendInitialPresence(true);
  } else {
    // The user chose a presence before the stream opened: it is the first
    // one the contacts see.
    jabber::Status status = BuildStatus(show_, status_text_);
    status.set_priority(priority_);
    presence_sent_ = PresenceKey(status);
    task->Send(status);
  }
  task->Start();
  initial_presence_sent_ = true;
}

void SessionImpl::SetReconnectionPresence() {
  jabber::Jid jid;
  int show;
  std::string text;
  CallMgrPtr call_mgr;
  // A new connection: the server knows no presence of this one yet.
  presence_sent_.clear();
  {
    CritScope hold(&crit_);
    if (m_pump->client()) jid = m_pump->client()->jid();
    show = show_;
    text = status_text_;
    call_mgr = call_mgr_;
  }
  CallMgrImpl* calls = dynamic_cast<CallMgrImpl*>(call_mgr.get());
  CallPtr call = calls ? calls->GetFirstCurrentCall() : CallPtr();
  if (call) {
    MOXLOG(1) << "Call found. Jid: " << CallRemoteJid(call)
              << ". Setting presence to Do Not Disturb";
    show = jabber::Status::SHOW_DND;
    text = "In a call.";
    MOXLOG(3) << "XMPP socket was closed during a call. Reconnection process complete.";
  } else {
    if (calls) {
      MOXLOG(1) << "No call found. Setting presence to Online.";
    } else {
      MOXLOG(1) << "No CallMgrImpl found... setting presence to Online";
    }
    // The server forgot the presence with the connection: the user's own
    // choice is restored.
    if (show == 0) {
      show = jabber::Status::SHOW_ONLINE;
      text = "Available.";
    }
    MOXLOG(3) << "XMPP socket was closed. No current calls. Reconnection process complete.";
  }
  m_xmppThread->Post(this, MSG_SET_PRESENCE,
                     new netbase::TypedMessageData<PresenceChoice>(
                         PresenceChoice{show, text, priority_}));
}

void SessionImpl::OnStateConnectError() {
  MOXLOG(4) << "A connection error occurred with the XMPP server. Forcing server logout.";
  ClearXmppMessage(netbase::kAnyMessageId);
  SetError(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, 0);
  m_xmppThread->Post(this, MSG_LOGOUT);
}

void SessionImpl::OnStateClosed() {
  ClearXmppMessage(MSG_LOGIN_TIMEOUT);
  ClearXmppMessage(MSG_SERVER_PING);
  RosterPtr roster;
  ChatMgrPtr chat_mgr;
  CallMgrPtr call_mgr;
  {
    CritScope hold(&crit_);
    initial_presence_sent_ = false;
    bound_jid_.clear();
    roster = roster_;
    chat_mgr = chat_mgr_;
    call_mgr = call_mgr_;
  }
  int subcode = 0;
  int code = GetError(&subcode);
  if (!opened_this_login_ && code == jabber::XmppEngine::ERROR_SOCKET &&
      candidate_index_ + 1 < candidates_.size()) {
    MOXLOG(3) << "Connecting to " << candidates_[candidate_index_].first << ":"
              << candidates_[candidate_index_].second << " failed; trying the next server";
    SetError(-1, 0);
    ++candidate_index_;
    retrying_ = true;
    ClearXmppMessage(MSG_LOGIN_TIMEOUT);
    m_xmppThread->Post(this, MSG_LOGIN_NEXT);
    return;
  }
  // The login has ended: its settings and their password copy go, and so
  // does the connection's session manager.
  login_settings_ = jabber::XmppClientSettings();
  // The services stop while the connection's session manager still exists:
  // they end their Jingle sessions and take their session clients off it.
  // Not under the session lock: ending a session waits for the worker
  // thread, which may be asking the session for something.
  std::vector<Service*> services;
  {
    CritScope hold(&crit_);
    services = services_;
  }
  for (Service* service : services) {
    {
      // One removed since the copy may be gone already; one still listed
      // stays until its stop returns (RemoveService waits for it).
      CritScope hold(&crit_);
      if (std::find(services_.begin(), services_.end(), service) == services_.end()) continue;
      std::lock_guard<std::mutex> stop(service_stop_mutex_);
      service_in_stop_ = service;
    }
    struct Stopped {
      SessionImpl* self;
      ~Stopped() {
        {
          std::lock_guard<std::mutex> stop(self->service_stop_mutex_);
          self->service_in_stop_ = nullptr;
        }
        self->service_stopped_.notify_all();
      }
    } stopped{this};
    service->StopMoxService();
  }
  ReleaseSessionManager();
  candidates_.clear();
  if (subcode == kConnectionAborted) {
    MOXLOG(3) << "Detected [WSA]ECONNABORTED!";
  }
  m_xmppThread->Post(this, MSG_POST_ENDSESSION, new LogoutData(code, subcode));
  if (CallMgrImpl* calls = dynamic_cast<CallMgrImpl*>(call_mgr.get()))
    static_cast<SessionNotifications*>(calls)->SessionClosed(Self(), code, subcode);
  if (roster) roster->Unsubscribe(std::shared_ptr<RosterUpdate>(Self(), this));
  if (Service* service = dynamic_cast<Service*>(chat_mgr.get())) service->StopMoxService();
}

RosterPtr SessionImpl::EndSession() {
  RosterPtr roster;
  {
    CritScope hold(&crit_);
    local_resource_.reset();
    has_local_resource_.store(false, std::memory_order_release);
    roster.swap(roster_);
    state_ = SessionState::CLOSED;
  }
  if (RosterImpl* impl = dynamic_cast<RosterImpl*>(roster.get())) impl->LoggedOut();
  return roster;
}

// Notifications ------------------------------------------------------------

void SessionImpl::NotifyState(SessionState::Type state) {
  SessionPtr self = Self();
  if (!self) return;
  for (const auto& subscriber : subscribers_.Snapshot()) {
    GuardedCall([&] {
      switch (state) {
        case SessionState::STARTING:
          subscriber->SessionStarted(self);
          break;
        case SessionState::OPENING:
          subscriber->SessionOpening(self);
          break;
        case SessionState::OPEN:
          subscriber->SessionOpened(self);
          break;
        default:
          break;
      }
    });
  }
}

void SessionImpl::NotifySessionClosed(int code, int subcode) {
  SessionPtr self = Self();
  if (!self) return;
  for (const auto& subscriber : subscribers_.Snapshot()) {
    GuardedCall([&] { subscriber->SessionClosed(self, code, subcode); },
                "Subscriber threw an exception");
  }
}

SessionPtr CreateSession(const std::string& resource) {
  // A session whose last pointer goes on one of its own threads is deleted
  // from a thread of its own: there the pointer may go inside any callback
  // of the stream (a roster handler, a task's signal), and the destructor
  // deletes the objects whose code is still running further up that stack.
  return std::shared_ptr<SessionImpl>(new SessionImpl(resource), [](SessionImpl* session) {
    if (session->GetXmppThread()->IsCurrent() || session->GetNotifierThread()->IsCurrent()) {
      ThreadReaper::Instance().DeleteLater([session] { delete session; });
    } else {
      delete session;
    }
  });
}

}  // namespace mox
