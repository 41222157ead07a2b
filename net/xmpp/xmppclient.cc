#include "net/xmpp/xmppclient.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/plainsaslhandler.h"
#include "net/xmpp/prexmppauth.h"

namespace jabber {

namespace {
const size_t kReadChunk = 4096;
// What one read event hands to the engine before the thread's other work
// (timers, other sockets) gets a turn; the rest is read on the next turn.
// A turn also ends after a chunk that left stanzas waiting for a task's
// step: the task runs first, so what waits for it never passes what one
// chunk holds.
const size_t kReadBudget = 64 * 1024;
const uint16_t kDefaultMtu = 1400;
// The message that goes on reading after a turn was given.
const uint32_t MSG_READ_MORE = 1;

// A status of the TLS layer (SEC_E_* 0x8009xxxx, SEC_I_* 0x0009xxxx), as
// opposed to a socket error number.
bool IsSecurityStatus(int error) {
  return (static_cast<uint32_t>(error) & 0x7FFF0000u) == 0x00090000u;
}
}  // namespace

class XmppClient::Private : public sigs::has_slots<>,
                            public netbase::MessageHandler,
                            public XmppSessionHandler,
                            public XmppOutputHandler {
 public:
  explicit Private(XmppClient* client)
      : client_(client),
        proxy_port_(0),
        pre_engine_error_(XmppEngine::ERROR_NONE),
        pre_engine_subcode_(0),
        signal_closed_(false),
        allow_plain_(false),
        read_more_posted_(nullptr) {}

  ~Private() override {
    // The socket still raises its signals while it goes (its destructor
    // closes an open connection), after the engine is gone: hear none of
    // them.
    disconnect_all();
    if (read_more_posted_) read_more_posted_->Clear(this, MSG_READ_MORE);
    pre_auth_.reset();
    engine_.reset();
    socket_.reset();
  }

  // XmppSessionHandler
  void OnStateChange(int state) override {
    if (state == XmppEngine::STATE_CLOSED) {
      client_->EnsureClosed();
    } else {
      client_->SignalStateChange(static_cast<XmppEngine::State>(state));
    }
    client_->Wake();
  }

  // XmppOutputHandler
  void WriteOutput(const char* bytes, size_t len) override {
    client_->SignalLogOutput(bytes, static_cast<int>(len));
    socket_->Write(bytes, len);
  }

  void StartTls(const std::string& domain) override {
    if (!socket_->StartTls(domain)) {
      // The socket cannot secure the stream: the login ends here, fail
      // closed, before anything else is sent.
      LOG(LS_ERROR) << "XmppClient: StartTls failed for " << domain;
      engine_->TlsFailed(socket_->GetError());
    }
  }

  void CloseConnection() override { socket_->Close(); }

  // Socket events.
  void OnSocketConnected() {
    uint16_t mtu = 0;
    socket_->EstimateMTU(&mtu);
    if (mtu == 0) mtu = kDefaultMtu;
    LOG(LS_INFO) << "MTU to server estimated to be " << mtu;
    engine_->Connect();
  }

  void OnSocketSSLConnected() { engine_->TlsEstablished(); }

  void OnSocketRead() {
    char bytes[kReadChunk];
    size_t bytes_read;
    size_t budget = kReadBudget;
    const size_t queued_before = client_->queued_stanzas_;
    for (;;) {
      if (!socket_ || !socket_->Read(bytes, sizeof(bytes), &bytes_read)) return;
      if (bytes_read == 0) return;
      client_->SignalLogInput(bytes, static_cast<int>(bytes_read));
      engine_->HandleInput(bytes, bytes_read);
      if (bytes_read >= budget) break;
      budget -= bytes_read;
      if (client_->queued_stanzas_ > queued_before) break;
    }
    // A server that sends faster than the engine parses, or than the tasks
    // take its stanzas, would otherwise keep this loop, and the thread, to
    // itself. The socket may hold the rest where no new read event
    // announces it (a TLS adapter's decrypted bytes), so a message goes on
    // reading; delayed, so that the socket server polls the other sockets
    // first.
    netbase::Thread* thread = netbase::Thread::Current();
    if (!thread) return;
    if (!read_more_posted_) thread->PostDelayed(1, this, MSG_READ_MORE);
    read_more_posted_ = thread;
  }

  void OnMessage(netbase::Message* msg) override {
    if (msg->message_id != MSG_READ_MORE) return;
    read_more_posted_ = nullptr;
    OnSocketRead();
  }

  void OnSocketClosed() { engine_->ConnectionClosed(socket_->GetError()); }

  void OnSocketError() { engine_->ConnectionError(socket_->GetError()); }

  // The connection ended by itself (refused, reset, or its TLS handshake
  // failed): act now rather than at the next write or a time-out.
  void OnSocketCloseEvent(int error) {
    if (!engine_) return;
    XmppEngine::State state = engine_->GetState();
    if (state == XmppEngine::STATE_CLOSED) return;
    if (IsSecurityStatus(error)) {
      // TLS itself failed (a certificate that did not verify, a protocol
      // refused, a server that wanted a client certificate): fail closed,
      // no reconnection around it. A reset or close of the connection while
      // the handshake ran is a socket error like any other, below.
      engine_->TlsFailed(error);
      return;
    }
    if (state == XmppEngine::STATE_RECONNECT) {
      // A reconnection attempt could not connect: the pump counts it.
      client_->SignalStateChange(XmppEngine::STATE_RECONNECT);
      return;
    }
    if (engine_->FullJid().IsValid()) {
      // A session existed on this client: try to get it back.
      engine_->ConnectionError(error);
      client_->SignalStateChange(XmppEngine::STATE_RECONNECT);
      return;
    }
    // The first login never got through: it ends with the connection error.
    engine_->ConnectionClosed(error != 0 ? error : 0);
  }

  XmppClient* const client_;
  std::unique_ptr<AsyncSocket> socket_;
  std::unique_ptr<XmppEngine> engine_;
  std::unique_ptr<PreXmppAuth> pre_auth_;
  netbase::CryptString pass_;
  std::string auth_cookie_;
  netbase::SocketAddress server_;
  std::string proxy_host_;
  int proxy_port_;
  XmppEngine::Error pre_engine_error_;
  int pre_engine_subcode_;
  CaptchaChallenge captcha_challenge_;
  bool signal_closed_;
  bool allow_plain_;
  netbase::Thread* read_more_posted_;  // Where MSG_READ_MORE waits, or null.
  // Tasks made before Connect made the engine; registered there.
  std::vector<std::pair<XmppStanzaHandler*, XmppEngine::HandlerLevel>> early_tasks_;
};

XmppClient::XmppClient(netbase::Task* parent)
    : netbase::Task(parent), d_(new Private(this)), delivering_signal_(false) {}

XmppClient::~XmppClient() {}

XmppReturnStatus XmppClient::Connect(const XmppClientSettings& settings, const std::string& lang,
                                     AsyncSocket* socket, PreXmppAuth* pre_auth) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (socket == nullptr) return RETURN_BAD_ARGUMENT;
  if (d_->socket_) {
    delete socket;
    delete pre_auth;
    return RETURN_BAD_STATE;
  }

  d_->socket_.reset(socket);
  d_->socket_->SignalConnected.connect(d_.get(), &Private::OnSocketConnected);
  d_->socket_->SignalSSLConnected.connect(d_.get(), &Private::OnSocketSSLConnected);
  d_->socket_->SignalRead.connect(d_.get(), &Private::OnSocketRead);
  d_->socket_->SignalClosed.connect(d_.get(), &Private::OnSocketClosed);
  d_->socket_->SignalError.connect(d_.get(), &Private::OnSocketError);
  d_->socket_->SignalCloseEvent.connect(d_.get(), &Private::OnSocketCloseEvent);

  d_->engine_.reset(XmppEngine::Create());
  d_->engine_->SetSessionHandler(d_.get());
  d_->engine_->SetOutputHandler(d_.get());
  if (!settings.resource().empty()) d_->engine_->SetRequestedResource(settings.resource());
  d_->engine_->SetUseTls(settings.use_tls());
  d_->engine_->SetStanzaLimits(settings.max_stanza_bytes(), settings.max_stanza_elements());

  d_->engine_->SetLanguage(lang);
  d_->engine_->SetUser(Jid(settings.user(), settings.host(), STR_EMPTY));
  for (const auto& task : d_->early_tasks_) d_->engine_->AddStanzaHandler(task.first, task.second);
  d_->early_tasks_.clear();

  d_->pass_ = settings.pass();
  d_->auth_cookie_ = settings.auth_cookie();
  d_->server_ = settings.server();
  d_->proxy_host_ = settings.proxy_host();
  d_->proxy_port_ = settings.proxy_port();
  d_->allow_plain_ = settings.allow_plain();
  d_->pre_auth_.reset(pre_auth);
  return RETURN_OK;
}

XmppEngine::State XmppClient::GetState() const {
  if (!d_->engine_) return XmppEngine::STATE_NONE;
  return d_->engine_->GetState();
}

XmppEngine::Error XmppClient::GetError(int* subcode) {
  if (subcode) *subcode = 0;
  if (!d_->engine_) return XmppEngine::ERROR_NONE;
  if (d_->pre_engine_error_ != XmppEngine::ERROR_NONE) {
    if (subcode) *subcode = d_->pre_engine_subcode_;
    return d_->pre_engine_error_;
  }
  return d_->engine_->GetError(subcode);
}

const XmlElement* XmppClient::GetStreamError() {
  if (!d_->engine_) return nullptr;
  return d_->engine_->GetStreamError();
}

CaptchaChallenge XmppClient::GetCaptchaChallenge() {
  if (!d_->engine_) return CaptchaChallenge();
  return d_->captcha_challenge_;
}

std::string XmppClient::GetAuthCookie() {
  if (!d_->engine_) return STR_EMPTY;
  return d_->auth_cookie_;
}

std::string XmppClient::GetStateName(int state) const {
  switch (state) {
    case STATE_PRE_XMPP_LOGIN:
      return "PRE_XMPP_LOGIN";
    case STATE_START_XMPP_LOGIN:
      return "START_XMPP_LOGIN";
    default:
      return Task::GetStateName(state);
  }
}

int XmppClient::Process(int state) {
  switch (state) {
    case STATE_PRE_XMPP_LOGIN:
      return ProcessPreXmppLogin();
    case STATE_START_XMPP_LOGIN:
      return ProcessStartXmppLogin();
    default:
      return Task::Process(state);
  }
}

int XmppClient::ProcessStart() {
  if (!d_->engine_) {
    EnsureClosed();
    return STATE_ERROR;
  }
  if (d_->pre_auth_) {
    d_->pre_auth_->SignalAuthDone.connect(this, &XmppClient::OnAuthDone);
    d_->pre_auth_->StartPreXmppAuth(d_->engine_->GetUser(), d_->server_, d_->pass_,
                                    d_->auth_cookie_);
    d_->pass_.Clear();
    return STATE_PRE_XMPP_LOGIN;
  }
  // On a restarted task the engine is in STATE_RECONNECT and keeps the
  // handler of the first login; the new one is refused and deleted here.
  PlainSaslHandler* handler =
      new PlainSaslHandler(d_->engine_->GetUser(), d_->pass_, d_->allow_plain_);
  if (d_->engine_->SetSaslHandler(handler) != RETURN_OK) delete handler;
  d_->pass_.Clear();
  return STATE_START_XMPP_LOGIN;
}

void XmppClient::OnAuthDone() { Wake(); }

int XmppClient::ProcessPreXmppLogin() {
  if (!d_->pre_auth_) {
    d_->pre_engine_error_ = XmppEngine::ERROR_AUTH;
    EnsureClosed();
    return STATE_ERROR;
  }
  if (!d_->pre_auth_->IsAuthDone()) return STATE_BLOCKED;
  if (!d_->pre_auth_->IsAuthorized()) {
    if (d_->pre_auth_->HadError()) {
      d_->pre_engine_error_ = XmppEngine::ERROR_AUTH;
      d_->pre_engine_subcode_ = d_->pre_auth_->GetError();
    } else {
      d_->pre_engine_error_ = XmppEngine::ERROR_UNAUTHORIZED;
      d_->pre_engine_subcode_ = 0;
      d_->captcha_challenge_ = d_->pre_auth_->GetCaptchaChallenge();
    }
    d_->pre_auth_.reset();
    EnsureClosed();
    return STATE_ERROR;
  }
  d_->auth_cookie_ = d_->pre_auth_->GetAuthCookie();
  d_->engine_->SetSaslHandler(d_->pre_auth_.release());
  return STATE_START_XMPP_LOGIN;
}

int XmppClient::ProcessStartXmppLogin() {
  if (!d_->socket_->Connect(d_->server_)) {
    EnsureClosed();
    return STATE_ERROR;
  }
  return STATE_RESPONSE;
}

void XmppClient::ForceReconnect() {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (!d_->engine_) return;
  d_->engine_->ConnectionError(d_->socket_ ? d_->socket_->GetError() : 0);
  SignalStateChange(XmppEngine::STATE_RECONNECT);
}

void XmppClient::ForceClose() {
  if (d_->socket_) d_->socket_->ForceClose();
}

XmppEngine* XmppClient::engine() { return d_->engine_.get(); }

int XmppClient::ProcessResponse() {
  if (delivering_signal_) return STATE_BLOCKED;
  if (!d_->engine_ || d_->engine_->GetState() == XmppEngine::STATE_CLOSED) return STATE_DONE;
  return STATE_BLOCKED;
}

XmppReturnStatus XmppClient::Disconnect() {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (!d_->socket_) return RETURN_BAD_STATE;
  d_->engine_->Disconnect();
  return RETURN_OK;
}

void XmppClient::EnsureClosed() {
  if (!d_->signal_closed_) {
    d_->signal_closed_ = true;
    delivering_signal_ = true;
    SignalStateChange(XmppEngine::STATE_CLOSED);
    delivering_signal_ = false;
  }
}

// Until Connect has made the engine there is no stream: what would go to it
// is refused, and tasks made that early wait in a list for it.
const Jid& XmppClient::jid() const {
  static const Jid kNone;
  return d_->engine_ ? d_->engine_->FullJid() : kNone;
}

std::string XmppClient::NextId() { return d_->engine_ ? d_->engine_->NextId() : std::string(); }

XmppReturnStatus XmppClient::SendStanza(const XmlElement* stanza) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (!d_->engine_) return RETURN_BAD_STATE;
  return d_->engine_->SendStanza(stanza);
}

XmppReturnStatus XmppClient::SendStanzaError(const XmlElement* old_stanza, StanzaError code,
                                             const std::string& text) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (!d_->engine_) return RETURN_BAD_STATE;
  return d_->engine_->SendStanzaError(old_stanza, code, text);
}

XmppReturnStatus XmppClient::SendRaw(const std::string& text) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (!d_->engine_) return RETURN_BAD_STATE;
  return d_->engine_->SendRaw(text);
}

XmppReturnStatus XmppClient::SendIq(const XmlElement* stanza, XmppIqHandler* iq_handler,
                                    XmppIqCookie* cookie) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (!d_->engine_) return RETURN_BAD_STATE;
  return d_->engine_->SendIq(stanza, iq_handler, cookie);
}

XmppReturnStatus XmppClient::RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** iq_handler) {
  if (!d_->engine_) return RETURN_BAD_STATE;
  return d_->engine_->RemoveIqHandler(cookie, iq_handler);
}

void XmppClient::AddXmppTask(XmppStanzaHandler* task, XmppEngine::HandlerLevel level) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (d_->engine_)
    d_->engine_->AddStanzaHandler(task, level);
  else
    d_->early_tasks_.emplace_back(task, level);
}

void XmppClient::RemoveXmppTask(XmppStanzaHandler* task) {
  if (d_->engine_) {
    d_->engine_->RemoveStanzaHandler(task);
    return;
  }
  auto& early = d_->early_tasks_;
  early.erase(std::remove_if(early.begin(), early.end(),
                             [task](const std::pair<XmppStanzaHandler*, XmppEngine::HandlerLevel>& t) {
                               return t.first == task;
                             }),
              early.end());
}

}  // namespace jabber
