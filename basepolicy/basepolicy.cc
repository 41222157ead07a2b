#include "basepolicy/basepolicy.h"

#include <strings.h>

#include <sstream>

#include "basepolicy/baseadhoccommands.h"
#include "basepolicy/guardedcall.h"
#include "basepolicy/policycomponent.h"
#include "basepolicy/motioncontrolfactory.h"
#include "basepolicy/policymanagers.h"
#include "basepolicy/stacklogger.h"
#include "basepolicy/versioninfomanager.h"
#include "libmoxxmpp/jid.h"
#include "logger/logmessage.h"
#include "net/base/osthread.h"
#include "net/base/sehexception.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/hostnames.h"
#include "net/xmpp/moxconstants.h"
#include "tovo/propmgr/properties.h"

#define POLICYLOG(level) MOX_LOG("BasePolicy", (level))

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";

// Logs a processor fault with the faulting thread's stack, then lets the
// fault go on to be handled.
bool logException(const SehFilterInfo* info) {
  if (!info) return false;
  StackLogger stack;
  stack.ShowCallstack(info->pointers ? info->pointers->ContextRecord : nullptr);
  if (logger::get().IsLevelEnabled(logger::LEVEL_ERROR)) {
    netbase::Thread* current = netbase::Thread::Current();
    logger::LogMessage(__FILE__, __LINE__, "`anonymous-namespace'::logException",
                       logger::LEVEL_ERROR, kCategory)
            .stream()
        << "\n\tStructured Exception thrown: " << SehCodeName(info->code)
        << "\n\tCurrent thread: " << netbase::CurrentOsThreadId() << " "
        << (current ? current->name() : std::string()) << "\n"
        << stack.text();
  }
  return false;
}

// The hook stays registered while any policy lives.
std::mutex g_hook_mutex;
int g_hook_users = 0;

void RegisterFaultHook() {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  if (g_hook_users++ == 0) SehFilterList::Instance().Add(&logException);
}

void UnregisterFaultHook() {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  if (--g_hook_users == 0) SehFilterList::Instance().Remove(&logException);
}

// The log text of a session close code.
const char* CloseCodeText(int code) {
  static const char* const kTexts[] = {
      "ERROR_NONE",         "ERROR_XML",           "ERROR_STREAM",
      "ERROR_VERSION",      "ERROR_UNAUTHORIZED",  "ERROR_TLS",
      "ERROR_AUTH",         "ERROR_BIND",          "ERROR_CONNECTION_CLOSED",
      "ERROR_DOCUMENT_CLOSED", "ERROR_SOCKET",     "ERROR_NETWORK_TIMEOUT",
      "ERROR_MISSING_USERNAME", "ERROR_INVALID_SERVER_INFO",
  };
  if (code < 0 || code > 13) return "UNKNOWN";
  return kTexts[code];
}

bool ForbidsReconnect(int code) { return code == 3 || code == 4 || code == 6 || code == 12; }

}  // namespace

BasePolicy::BasePolicy(const PolicyStartParams& params)
    : session_(CreateSession(params.sessionFactory)),
      default_domain_(tovo::hostnames::kServiceDomain),
      worker_thread_(new netbase::Thread(nullptr, "BasePolicy Worker")),
      m_components(new PolicyComponentList("mox::policy::BasePolicy", kCategory)) {
  RegisterFaultHook();
  worker_thread_->Start();
}

BasePolicy::~BasePolicy() {
  // Without Shutdown the command manager would keep a pointer to what goes.
  AdHocCommandManager::instance().ReleasePolicy(this);
  if (session_ && session_->GetXmppThread()) session_->GetXmppThread()->Clear(this);
  worker_thread_->Clear(this);
  worker_thread_->Stop();
  // Turning the hold off writes what is still held.
  mox::logger::get().SetHold(false);
  StopDeferredLogging();
  UnregisterFaultHook();
  avatar_requests_.clear();
  avatar_running_.reset();
  stats_manager_.reset();
  m_components.reset();
  call_manager_.reset();
  ft_manager_.reset();
  mm_manager_.reset();
  deferred_logging_thread_.reset();
  worker_thread_.reset();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    m_currentCall.reset();
  }
  SetMultimediaEngine(nullptr);
  UnsubscribeFromSession();
  session_.reset();
}

// Components.

void BasePolicy::AddComponent(PolicyComponentInterface* component) {
  if (m_components) m_components->Add(component);
}

void BasePolicy::RemoveComponent(PolicyComponentInterface* component) {
  if (m_components) m_components->Remove(component);
}

void BasePolicy::CreateComponents(const PolicyStartParams&) {
  mm_manager_ = CreatePolicyComponent<MultimediaManagerBase>(this);
  ft_manager_ = CreatePolicyComponent<FileTransferManager>(this);
  call_manager_ = CreatePolicyComponent<CallManager>(this);
  stats_manager_ = CreatePolicyComponent<StatsManager>(this);
}

void BasePolicy::InitComponents(const PolicyStartParams&) { m_components->InitAll(); }

void BasePolicy::ShutdownComonents() { m_components->ShutdownAll(); }

void BasePolicy::ReleaseComponents() {
  mm_manager_.reset();
  ft_manager_.reset();
  call_manager_.reset();
  stats_manager_.reset();
}

void BasePolicy::Init(const PolicyStartParams& params) {
  logout_requested_ = false;
  reconnecting_ = false;
  reconnect_countdown_ms_ = 0;
  VersionInfoManager::instance();
  CreateComponents(params);
  InitComponents(params);
  const std::string features[] = {
      jabber::NS_NICKNAME + "+notify",
      "urn:xmpp:avatar:data+notify",
      "urn:xmpp:avatar:metadata+notify",
      "jabber:iq:version",
      "jabber:iq:time",
      "urn:xmpp:time",
      jabber::NS_CAPS_AUDIO_MUTE.str(),
      jabber::NS_CAPS_SRTP.str(),
  };
  for (const std::string& feature : features) session_->AddFeature(feature);
  AdHocCommandManager& commands = AdHocCommandManager::instance();
  commands.setPolicy(this);
  commands.registerCommand(CallCommand::instance().getNode(), &CallCommand::instance());
  commands.registerCommand(HangupCommand::instance().getNode(), &HangupCommand::instance());
  commands.registerCommand(AnswerCommand::instance().getNode(), &AnswerCommand::instance());
  commands.registerCommand(LogoutCommand::instance().getNode(), &LogoutCommand::instance());
  // The logger's deferred mode is its hold mode: records wait until
  // flushed. A program that starts holding has them written every 100 ms
  // from a thread of their own.
  if (mox::logger::get().GetHold()) {
    if (deferred_logging_thread_) {
      deferred_logging_thread_->Clear(this);
      deferred_logging_thread_->Stop();
    }
    deferred_logging_thread_.reset(new netbase::Thread(nullptr, "Deferred logging"));
    deferred_logging_thread_->Start();
    deferred_logging_thread_->PostDelayed(kDeferredLogFlushMs, this, MSG_FLUSH_LOG);
  }
}

void BasePolicy::Shutdown() {
  AdHocCommandManager::instance().ReleasePolicy(this);
  ShutdownComonents();
  ReleaseComponents();
  // The worker stops here, not only in the destructor: by the time a
  // destructor body runs, the object is already partly gone, and a message
  // the worker dispatched meanwhile would run on what is left. Stop waits
  // for a message being handled; later posts are dropped.
  if (session_ && session_->GetXmppThread()) session_->GetXmppThread()->Clear(this);
  worker_thread_->Clear(this);
  worker_thread_->Stop();
  StopDeferredLogging();
}

void BasePolicy::StopDeferredLogging() {
  if (!deferred_logging_thread_) return;
  deferred_logging_thread_->Clear(this);
  deferred_logging_thread_->Stop();
}

bool BasePolicy::ShouldAutoAnswer(const std::string&) { return m_autoAnswerMode != 0; }

// Calls.

CallPtr BasePolicy::GetCurrentCall() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return m_currentCall;
}

void BasePolicy::SetCurrentCall(const CallPtr& call) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  m_currentCall = call;
}

void BasePolicy::HoldEngine() const {
  while (engine_busy_.exchange(true, std::memory_order_acquire)) {
    // Held for a pointer copy: wait without writing the flag, giving the
    // processor up, so that a holder that lost its processor gets it back.
    while (engine_busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

MultimediaEnginePtr BasePolicy::GetMultimediaEngine() const {
  HoldEngine();
  MultimediaEnginePtr engine = m_mmEngine;
  ReleaseEngine();
  return engine;
}

void BasePolicy::SetMultimediaEngine(const MultimediaEnginePtr& engine) {
  MultimediaEnginePtr replaced = engine;
  HoldEngine();
  m_mmEngine.swap(replaced);
  ReleaseEngine();
  // |replaced| (the engine before) goes here, outside the hold.
}

std::shared_ptr<MotionControlChannelFactory> BasePolicy::GetMotionControlChannelFactory() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return motion_factory_;
}

void BasePolicy::SetMotionControlChannelFactory(
    const std::shared_ptr<MotionControlChannelFactory>& factory) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  motion_factory_ = factory;
}

CallPtr BasePolicy::FindCall(const std::string& callId) {
  CallMgrPtr calls = session_ ? session_->GetCallMgr() : CallMgrPtr();
  if (!calls) return CallPtr();
  for (const CallPtr& call : calls->GetCalls()) {
    if (call && call->GetId() == callId) return call;
  }
  return CallPtr();
}

std::string BasePolicy::GetCallRemoteJid(const std::string& callId) {
  CallPtr call = FindCall(callId);
  return CallRemoteJid(call);
}

std::string BasePolicy::FindCallIdByRemoteJid(const std::string& fullJid) {
  CallMgrPtr calls = session_ ? session_->GetCallMgr() : CallMgrPtr();
  if (!calls) return std::string();
  for (const CallPtr& call : calls->GetCalls()) {
    if (call && CallRemoteJid(call) == fullJid) return call->GetId();
  }
  return std::string();
}

// Settings of sign-in.

void BasePolicy::SetDefaultDomain(const std::string& domain) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  default_domain_ = domain;
}

std::string BasePolicy::GetDefaultDomain() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return default_domain_;
}

void BasePolicy::SetReconnectTimers(const ReconnectTimers& timers) {
  retry_ms_ = timers.retry_ms;
  tick_ms_ = timers.tick_ms;
}

// mox::UiPolicySessionManager

void BasePolicy::Subscribe(UiPolicySessionNotifications* subscriber) {
  SubscriptionManager<UiPolicySessionNotifications*>::Subscribe(subscriber);
}

void BasePolicy::Unsubscribe(UiPolicySessionNotifications* subscriber) {
  SubscriptionManager<UiPolicySessionNotifications*>::Unsubscribe(subscriber);
}

std::shared_ptr<SessionNotifications> BasePolicy::SelfAsSessionNotifications() {
  std::shared_ptr<BasePolicy> me = weak_from_this().lock();
  if (!me) {
    LogAssertion(POLICY_CALL_SITE(kCategory), "me");
    return nullptr;
  }
  std::shared_ptr<SessionNotifications> nfy = me;
  if (!nfy) LogAssertion(POLICY_CALL_SITE(kCategory), "nfy");
  return nfy;
}

void BasePolicy::SubscribeToSession() {
  std::shared_ptr<SessionNotifications> nfy = SelfAsSessionNotifications();
  if (!nfy) return;
  // The session's list takes a subscriber twice: each close would then be
  // handled twice, the second time as one nobody asked for.
  if (subscribed_to_session_.exchange(true)) return;
  session_->Subscribe(nfy);
}

void BasePolicy::UnsubscribeFromSession() {
  if (!subscribed_to_session_.exchange(false) || !session_) return;
  // The policy may be going: the session's list keeps weak pointers and
  // drops expired ones, so an aliasing pointer with no owner names it.
  std::shared_ptr<SessionNotifications> nfy(std::shared_ptr<void>(),
                                            static_cast<SessionNotifications*>(this));
  session_->Unsubscribe(nfy);
}

void BasePolicy::Login(const std::string& username, const std::string& password,
                       const std::string& server, uint16_t port) {
  // A sign-in ends a pending reconnection; with none, there is nothing to
  // cancel and nothing to log.
  if (reconnecting_) CancelLogin();
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (username.empty()) {
    Notify(site, [](UiPolicySessionNotifications* s) {
      s->SessionClosed(UiPolicySessionNotifications::ERROR_MISSING_USERNAME, 0);
    });
    return;
  }
  if (password.empty()) {
    Notify(site, [](UiPolicySessionNotifications* s) {
      s->SessionClosed(UiPolicySessionNotifications::ERROR_MISSING_PASSWORD, 0);
    });
    return;
  }

  JidPtr jid = ParseJid(username);
  std::string domain = jid ? jid->domain() : std::string();
  std::string node = jid ? jid->node() : std::string();
  if (strcasecmp(domain.c_str(), username.c_str()) == 0 || (domain.empty() && node.empty())) {
    jid = CreateJid(username, GetDefaultDomain(), std::string());
  }
  std::string jid_text = jid ? jid->Str() : std::string();

  if (std::shared_ptr<tovo::propmgr::PropertiesManager> manager =
          tovo::propmgr::GetPropertiesManager()) {
    if (std::shared_ptr<tovo::propmgr::Properties> info = manager->GetProperties("DomainInfo")) {
      info->SetProperty("DomainName", jid ? jid->domain() : std::string());
      POLICYLOG(2) << "BasePolicy::Login() domain: " << info->GetProperty("DomainName");
    }
  }

  PendingLogin login;
  login.jid = jid_text;
  login.server = server;
  login.port = port;
  login.password = netbase::CryptString(netbase::InsecureCryptStringImpl(password));
  {
    // A sign-out that CancelLogin or an earlier Logout asked for has not
    // been reported yet: the new credentials wait for that close, which
    // stays a requested one (no reconnection), and would otherwise be
    // refused by the session or wiped by its sign-out.
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Subscribed under the lock: a close reported meanwhile either sees the
    // pending login or unsubscribes before this, never after it.
    SubscribeToSession();
    if (signout_outstanding_) {
      pending_login_.reset(new PendingLogin(login));
      return;
    }
  }
  StartSignIn(login);
}

void BasePolicy::StartSignIn(const PendingLogin& login) {
  {
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    logout_requested_ = false;
  }
  // Commands are trusted from this account alone, whoever signed in before.
  JidPtr account = ParseJid(login.jid);
  AdHocCommandManager::instance().SetTrustedSenders(
      {account ? account->BareJid()->Str() : std::string()});
  // The session keeps its own CryptString: the plain copy lives only for
  // this call.
  std::string password = login.password.CopyToString();
  session_->SetLoginInfo(login.jid, login.server, login.port, password);
  if (!password.empty()) netbase::SecureZero(&password[0], password.size());
  session_->SignIn();
}

void BasePolicy::CancelLogin() {
  POLICYLOG(2) << "Login canceled";
  if (reconnecting_) {
    POLICYLOG(2) << "Canceling any reconnects and logging out";
    StopReconnecting();
    Logout();
  } else {
    POLICYLOG(2) << "and not reconnecting";
  }
}

void BasePolicy::Logout() {
  POLICYLOG(2) << "Logout()";
  {
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    if (reconnecting_) {
      POLICYLOG(2) << "Canceling any reconnects";
      reconnecting_ = false;
      worker_thread_->Clear(this, MSG_RECONNECT_TICK);
    }
    logout_requested_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    signout_outstanding_ = true;
    pending_login_.reset();  // A Logout after a deferred Login cancels it.
  }
  session_->SignOut();
}

std::vector<std::string> BasePolicy::GetServerFeatures() { return session_->GetServerFeatures(); }

// mox::SessionNotifications

void BasePolicy::SessionStarted(SessionPtr) {
  Notify(POLICY_CALL_SITE(kCategory),
         [](UiPolicySessionNotifications* s) { s->LoginStarted(); });
}

void BasePolicy::SessionOpening(SessionPtr) {
  Notify(POLICY_CALL_SITE(kCategory),
         [](UiPolicySessionNotifications* s) { s->SessionOpening(); });
}

void BasePolicy::SessionOpened(SessionPtr session) {
  reconnecting_ = false;
  logout_requested_ = false;
  reconnect_countdown_ms_ = 0;
  reset_callable_pending_ = true;
  std::shared_ptr<BasePolicy> me = weak_from_this().lock();
  if (me && session) {
    if (RosterPtr roster = session->GetRoster()) roster->Subscribe(me);
    if (ChatMgrPtr chat = session->GetChatMgr()) chat->Subscribe(me);
    if (CallMgrPtr calls = session->GetCallMgr()) calls->Subscribe(me);
    if (ResourcePtr mine = session->GetLocalResource()) {
      if (ContactPtr contact = mine->contact()) contact->Subscribe(me);
    }
  }
  Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicySessionNotifications* s) {
    ResourcePtr mine = session ? session->GetLocalResource() : ResourcePtr();
    JidPtr jid = mine ? mine->jid() : JidPtr();
    s->SessionOpen(jid ? jid->Str() : std::string());
  });
}

void BasePolicy::SessionClosed(SessionPtr session, int code, int subcode) {
  reset_callable_pending_ = false;
  worker_thread_->Clear(this, MSG_DEFERRED_RESETCALLABLE);
  // The contacts of this sign-in are gone with it; the next roster brings
  // its own.
  ClearAvatarRequests();
  // A call cannot outlive the connection it was signalled on: it ends
  // before the UI hears of the close.
  if (CallPtr call = GetCurrentCall()) {
    call->HangUp(4);
    CallClosed(call);
  }
  std::shared_ptr<BasePolicy> me = weak_from_this().lock();
  if (me && session) {
    if (CallMgrPtr calls = session->GetCallMgr()) calls->Unsubscribe(me);
    if (ChatMgrPtr chat = session->GetChatMgr()) chat->Unsubscribe(me);
    if (RosterPtr roster = session->GetRoster()) roster->Unsubscribe(me);
  }
  const bool requested = logout_requested_;
  if (!requested) {
    POLICYLOG(3) << "Session has been closed. Reason - " << CloseCodeText(code)
                 << ", code=" << subcode;
  }
  const auto reason = static_cast<UiPolicySessionNotifications::SessionCloseReason>(
      code >= 0 && code <= 13 ? code : UiPolicySessionNotifications::ERROR_UNKNOWN);
  Notify(POLICY_CALL_SITE(kCategory),
         [&](UiPolicySessionNotifications* s) { s->SessionClosed(reason, subcode); });

  if (!requested) {
    if (ForbidsReconnect(code)) {
      POLICYLOG(2) << "We can't reconnect after this error";
    } else {
      POLICYLOG(2) << "We should try to reconnect";
      // Decided under the lock again: a Logout made while this close was
      // being reported wins, and leaves no cycle behind.
      std::lock_guard<std::mutex> lock(reconnect_mutex_);
      if (!logout_requested_) {
        if (!reconnecting_) {
          reconnecting_ = true;
          reconnect_countdown_ms_ = 0;
        } else {
          reconnect_countdown_ms_ = retry_ms_.load();
        }
        if (reconnect_countdown_ms_ == 0)
          worker_thread_->Post(this, MSG_RECONNECT_TICK);
        else
          worker_thread_->PostDelayed(tick_ms_, this, MSG_RECONNECT_TICK);
      }
    }
  }

  std::unique_ptr<PendingLogin> pending;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (requested) {
      signout_outstanding_ = false;
      pending = std::move(pending_login_);
    }
    // Decided and done under the lock: a Login between the two would have
    // subscribed and started its sign-in, whose news this would then lose.
    if (!reconnecting_ && !pending) UnsubscribeFromSession();
  }
  // A requested sign-out stays requested until the next sign-in starts: a
  // close already on its way when Logout was called is followed by the
  // sign-out's own, and neither may start a reconnection.
  if (pending) StartSignIn(*pending);
}

// Messages.

void BasePolicy::StopReconnecting() {
  std::lock_guard<std::mutex> lock(reconnect_mutex_);
  reconnecting_ = false;
  worker_thread_->Clear(this, MSG_RECONNECT_TICK);
}

void BasePolicy::HandleReconnectTick() {
  int countdown;
  {
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    worker_thread_->Clear(this, MSG_RECONNECT_TICK);
    // A tick that was already running when the cycle was stopped.
    if (!reconnecting_) return;
    countdown = reconnect_countdown_ms_;
  }
  const unsigned seconds = countdown > 0 ? static_cast<unsigned>(countdown / 1000) : 0;
  Notify(POLICY_CALL_SITE(kCategory),
         [&](UiPolicySessionNotifications* s) { s->SessionReconnecting(seconds); });
  // Checked again under the lock: a subscriber or the UI may have stopped
  // the cycle meanwhile, and neither a sign-in nor a further tick may
  // follow a Logout.
  std::lock_guard<std::mutex> lock(reconnect_mutex_);
  if (!reconnecting_) return;
  if (countdown < 1) {
    session_->SignIn();
    return;
  }
  reconnect_countdown_ms_ = countdown > 1000 ? countdown - 1000 : 0;
  worker_thread_->PostDelayed(tick_ms_, this, MSG_RECONNECT_TICK);
}

void BasePolicy::OnMessage(netbase::Message* msg) {
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    switch (msg->message_id) {
      case MSG_AUTOANSWER:
        if (m_autoAnswerMode != 0) {
          auto* data = static_cast<netbase::TypedMessageData<std::string>*>(msg->pdata);
          if (data) Answer(data->data(), true);
        }
        break;
      case MSG_FLUSH_LOG:
        mox::logger::get().FlushHeld();
        if (deferred_logging_thread_)
          deferred_logging_thread_->PostDelayed(kDeferredLogFlushMs, this, MSG_FLUSH_LOG);
        break;
      case MSG_RECONNECT_TICK:
        HandleReconnectTick();
        break;
      case MSG_MALFORMED_STANZA:
        // A diagnostic of the design that sends a broken stanza to the
        // server; nothing here posts it, and the session offers no raw
        // stream write for it.
        POLICYLOG(3) << "Ignoring the malformed-stanza diagnostic";
        break;
      case MSG_RESETCALLABLE:
        HandleResetCallable(msg);
        break;
      case MSG_DEFERRED_RESETCALLABLE:
        if (reset_callable_pending_.exchange(false)) {
          worker_thread_->Clear(this, MSG_DEFERRED_RESETCALLABLE);
          worker_thread_->Post(this, MSG_RESETCALLABLE);
        }
        break;
      case MSG_AVATAR_TIMEOUT:
        HandleAvatarTimeout();
        break;
      default:
        break;
    }
  });
  delete msg->pdata;
  msg->pdata = nullptr;
}

// mox::UiPolicyManager

UiPolicyManager::NameValueList BasePolicy::GetNameValueList() { return NameValueList(); }

void BasePolicy::Subscribe(UiPolicyNotifications* subscriber) {
  SubscriptionManager<UiPolicyNotifications*>::Subscribe(subscriber);
}

void BasePolicy::Unsubscribe(UiPolicyNotifications* subscriber) {
  SubscriptionManager<UiPolicyNotifications*>::Unsubscribe(subscriber);
}

// Version information.

void BasePolicy::SetApplicationVersion(std::string version) {
  VersionInfoManager::instance().SetApplicationVersion(version);
}

void BasePolicy::SetComponentVersion(const std::string& name, const std::string& version) {
  VersionInfoManager::instance().SetComponentVersion(name, version);
}

}  // namespace policy
}  // namespace mox
