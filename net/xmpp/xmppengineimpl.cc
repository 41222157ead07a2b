/*
 * Runs the client side of an XMPP stream as a state machine between a parser, a login task and
 * registered handlers. Configuration comes first, in STATE_START; Connect then wakes the login
 * task, and received bytes pass through the stanza parser to IncomingStart, IncomingStanza and
 * IncomingEnd. While a login task is held it gets the stanzas; once it is done and put aside, they
 * go to the IQ tracker and then to the handlers by level. Output and state changes are held back
 * by the EnterExit guard, whose destructor flushes the output, closes the connection and reports
 * the new state.
 */
#include "net/xmpp/xmppengineimpl.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "net/base/logging.h"
#include "net/base/sehexception.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmpplogintask.h"

namespace jabber {

namespace {

// Used for log lines. typeid on a polymorphic object gives its dynamic type, so the log names the
// concrete handler and not the interface.
std::string ClassName(const void* object, const std::type_info& type) {
  if (!object) return "NULL handler";
  int status = 0;
  // With a null output buffer the result is allocated with malloc, hence the free below; on
  // failure it is null and there is nothing to release.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || !demangled) return "Invalid XmppStanzaHandler object";
  std::string name(demangled);
  std::free(demangled);
  return name;
}

std::string CurrentThreadName() {
  std::string name = mox::GetCurrentThreadName();
  return name.empty() ? "Unnamed" : name;
}

// Called while an exception is being logged, so a stanza that fails to print must not throw again:
// that would escape from CallHandler.
std::string StanzaText(const XmlElement* stanza) {
  if (!stanza) return "NULL stanza";
  try {
    return stanza->Str();
  } catch (...) {
    return "[ERROR PARSING XML]";
  }
}

}  // namespace

XmppEngine* XmppEngine::Create() { return new XmppEngineImpl(); }

XmppEngineImpl::XmppEngineImpl()
    : stanza_parse_handler_(this),
      stanza_parser_(&stanza_parse_handler_),
      engine_entered_(0),
      tls_needed_(true),
      login_task_(new XmppLoginTask(this)),
      next_id_(0),
      state_(STATE_START),
      encrypted_(false),
      tls_starting_(false),
      tls_proceed_end_(0),
      authenticated_(false),
      max_stanza_bytes_(kDefaultMaxStanzaBytes),
      max_stanza_elements_(kDefaultMaxStanzaElements),
      error_code_(ERROR_NONE),
      subcode_(0),
      raised_reset_(false),
      output_handler_(nullptr),
      session_handler_(nullptr) {
  ApplyStanzaLimits();
}

XmppEngineImpl::~XmppEngineImpl() { DeleteIqCookies(); }

XmppReturnStatus XmppEngineImpl::SetOutputHandler(XmppOutputHandler* output_handler) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  output_handler_ = output_handler;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetSessionHandler(XmppSessionHandler* session_handler) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  session_handler_ = session_handler;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::HandleInput(const char* bytes, size_t len) {
  ASSERT(thread_checker_.CalledOnValidThread());
  // The states are compared by number: OPENING is 4 and OPEN is 5, so RECONNECT (2), START (3) and
  // CLOSED (6) are refused before the parser sees the bytes.
  if (state_ < STATE_OPENING || state_ > STATE_OPEN) return RETURN_BAD_STATE;
  EnterExit ee(this);
  if (tls_starting_) {
    // While the handshake runs the server sends nothing but TLS records,
    // which the socket consumes: these bytes were put in the stream by
    // someone else, and read on they could draw the credentials out in clear.
    LOG(LS_ERROR) << "Received " << len << " bytes before the TLS handshake ended; closing";
    SignalError(ERROR_TLS, 0);
    return RETURN_BAD_STATE;
  }
  bool was_starting = tls_starting_;
  stanza_parser_.Parse(bytes, len, false);
  // Both values are positions in the parsed input: if the proceed element ended at 900 and 940
  // bytes are parsed, 40 came too early and the stream closes. With both at 900 the handshake goes
  // on.
  if (tls_starting_ && !was_starting && stanza_parser_.bytes_parsed() > tls_proceed_end_) {
    // Bytes in the same read as <proceed/>: the server sends nothing in
    // clear after it, so they were put in the stream by someone else.
    LOG(LS_ERROR) << "Received "
                  << (stanza_parser_.bytes_parsed() - tls_proceed_end_)
                  << " bytes after the TLS proceed, before the handshake; closing";
    SignalError(ERROR_TLS, 0);
    return RETURN_BAD_STATE;
  }
  return RETURN_OK;
}

namespace {
// A BCP 47 language tag as far as the stream header needs: subtags of 1 to 8
// letters or digits joined by '-', the first of letters only.
bool IsLanguageTag(const std::string& tag) {
  // "de-CH" passes: run reaches 2, the hyphen resets it, and it ends at 2. "en-" ends with run 0
  // and "a--b" meets a hyphen at run 0, so both fail, as does "1a" for its leading digit.
  if (tag.empty() || tag.size() > 35) return false;
  size_t run = 0;
  bool first = true;
  for (char c : tag) {
    if (c == '-') {
      if (run == 0) return false;
      run = 0;
      first = false;
      continue;
    }
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && !first)) return false;
    if (++run > 8) return false;
  }
  return run > 0;
}
}  // namespace

void XmppEngineImpl::SetLanguage(const std::string& lang) {
  if (!lang.empty() && !IsLanguageTag(lang))
    LOG(LS_WARNING) << "Not a language tag, the stream says \"en\": \"" << lang << "\"";
  // An empty lang_ makes InternalSendStreamStart write "en". Otherwise it holds just letters,
  // digits and hyphens, so it can go into the header's attribute without escaping.
  lang_ = IsLanguageTag(lang) ? lang : std::string();
}

XmppReturnStatus XmppEngineImpl::SetStanzaLimits(size_t max_bytes, size_t max_elements) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  if (max_bytes == 0 || max_elements == 0) return RETURN_BAD_ARGUMENT;
  max_stanza_bytes_ = max_bytes;
  max_stanza_elements_ = max_elements;
  ApplyStanzaLimits();
  return RETURN_OK;
}

// Must run again whenever authenticated_ or a maximum changes, or the parser keeps the old bounds.
// The defaults give min(1048576, 65536) = 65536 bytes before authentication; a maximum of 10000
// holds in both phases. The element bound does not depend on authentication.
void XmppEngineImpl::ApplyStanzaLimits() {
  // Before SASL anyone on the path can fill the stream; afterwards it is
  // the server the user chose.
  size_t bytes = authenticated_ ? max_stanza_bytes_
                                : std::min(max_stanza_bytes_, kMaxPreAuthStanzaBytes);
  stanza_parser_.SetLimits(bytes, max_stanza_elements_);
}

// Appends the error and the end tag to the output; the caller then closes with SignalError, and
// its guard sends this text before the connection is closed. When the parser reports no refusal,
// nothing is written and the result is false.
bool XmppEngineImpl::SendRefusalStreamError() {
  const char* condition = nullptr;
  switch (stanza_parser_.refusal()) {
    case XmppStanzaParser::REFUSED_RESTRICTED:
      condition = "restricted-xml";
      break;
    case XmppStanzaParser::REFUSED_BYTES:
    case XmppStanzaParser::REFUSED_ELEMENTS:
    case XmppStanzaParser::REFUSED_NAMES:
      condition = "policy-violation";
      break;
    case XmppStanzaParser::REFUSED_NONE:
      return false;
  }
  LOG(LS_ERROR) << "The server sent " << stanza_parser_.RefusalText() << "; closing the stream with "
                << condition;
  output_ << "<stream:error><" << condition << " xmlns=\"" << NS_XSTREAM.str()
          << "\"/></stream:error></stream:stream>";
  return true;
}

XmppReturnStatus XmppEngineImpl::ConnectionClosed(int subcode) {
  if (state_ != STATE_CLOSED) {
    // The guard must exist before SignalError runs: it compares the state at its start with the
    // state at its end, and made later it would see no change, so it would neither close the
    // connection nor report.
    EnterExit ee(this);
    if (subcode != 0)
      SignalError(ERROR_SOCKET, subcode);
    else
      SignalError(ERROR_CONNECTION_CLOSED, 0);
  }
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::ConnectionError(int subcode) {
  SignalErrorRetry();
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetUseTls(bool useTls) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  tls_needed_ = useTls;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetTlsServer(const std::string& tls_server_hostname,
                                              const std::string& tls_server_domain) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  tls_server_hostname_ = tls_server_hostname;
  tls_server_domain_ = tls_server_domain;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetUser(const Jid& jid) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  user_jid_ = jid;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetSaslHandler(SaslHandler* sasl_handler) {
  if (state_ != STATE_START) return RETURN_BAD_STATE;
  sasl_handler_.reset(sasl_handler);
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetRequestedResource(const std::string& resource) {
  requested_resource_ = resource;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::AddStanzaHandler(XmppStanzaHandler* stanza_handler,
                                                  HandlerLevel level) {
  if (state_ == STATE_CLOSED) return RETURN_BAD_STATE;
  if (!stanza_handler || level < LEVEL_NONE || level > LEVEL_LAST) return RETURN_BAD_ARGUMENT;
  // Within a level, handlers are asked in the order they were added. Duplicates are not looked
  // for: a handler added twice is offered an unclaimed stanza twice, until RemoveStanzaHandler
  // drops both entries.
  stanza_handlers_[level].push_back(stanza_handler);
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::RemoveStanzaHandler(XmppStanzaHandler* stanza_handler) {
  bool found = false;
  for (std::vector<XmppStanzaHandler*>& handlers : stanza_handlers_) {
    for (auto it = handlers.begin(); it != handlers.end();) {
      if (*it == stanza_handler) {
        it = handlers.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
  }
  return found ? RETURN_OK : RETURN_BAD_ARGUMENT;
}

XmppReturnStatus XmppEngineImpl::Connect() {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (state_ == STATE_RECONNECT) {
    state_ = STATE_START;
    if (saved_login_task_) {
      login_task_ = std::move(saved_login_task_);
    } else if (!login_task_) {
      LOG(LS_ERROR) << "State is reconnect but there is no saved login task";
      return RETURN_BAD_STATE;
    }
    // A new connection starts unencrypted.
    encrypted_ = false;
    tls_starting_ = false;
    login_task_->Reset();
  } else if (state_ != STATE_START) {
    LOG(LS_ERROR) << "State (" << state_ << ") is not STATE_START or STATE_RECONNECT";
    return RETURN_BAD_STATE;
  }

  EnterExit ee(this);
  state_ = STATE_OPENING;
  if (login_task_) {
    // No stanza has arrived yet: the null one just sets the task going, so that it can write the
    // stream header.
    login_task_->IncomingStanza(nullptr, false);
    MaybeSaveLoginTask();
  }
  return RETURN_OK;
}

// A null login_task_ tells the other methods that the login is over: IncomingStanza then
// dispatches to handlers and SendStanza writes directly. This must therefore follow each step that
// may finish the task. The finished task is kept for Connect to run again.
void XmppEngineImpl::MaybeSaveLoginTask() {
  if (login_task_ && login_task_->IsDone()) saved_login_task_ = std::move(login_task_);
}

XmppReturnStatus XmppEngineImpl::SendStanza(const XmlElement* element) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (state_ == STATE_CLOSED) {
    LOG(LS_ERROR) << "State is STATE_CLOSED";
    return RETURN_BAD_STATE;
  }
  EnterExit ee(this);
  if (login_task_) {
    // Held until the session exists.
    login_task_->OutgoingStanza(element);
  } else if (state_ == STATE_RECONNECT && saved_login_task_) {
    // The connection is down: the stanza waits for the reconnected session
    // instead of going into a socket that would lose it.
    saved_login_task_->OutgoingStanza(element);
  } else {
    InternalSendStanza(element);
  }
  return RETURN_OK;
}

size_t XmppEngineImpl::QueuedStanzaCount() const {
  if (login_task_) return login_task_->queued_count();
  if (saved_login_task_) return saved_login_task_->queued_count();
  return 0;
}

XmppReturnStatus XmppEngineImpl::SendRaw(const std::string& text) {
  ASSERT(thread_checker_.CalledOnValidThread());
  // While the connection is down there is no stream for raw text: refused,
  // rather than reported as sent into a socket that loses it.
  if (state_ == STATE_CLOSED || state_ == STATE_RECONNECT || login_task_)
    return RETURN_BAD_STATE;
  EnterExit ee(this);
  output_ << text;
  return RETURN_OK;
}

std::string XmppEngineImpl::NextId() {
  // fetch_add returns the value before the addition, so the first call gives "0" and the next "1".
  // Connect leaves the counter alone, so a reconnection does not start the ids over.
  return std::to_string(next_id_.fetch_add(1));
}

XmppReturnStatus XmppEngineImpl::Disconnect() {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (state_ != STATE_CLOSED) {
    EnterExit ee(this);
    // Before STATE_OPEN the connection is closed without an end tag. The error code is not
    // touched, so an orderly end still reads as ERROR_NONE.
    if (state_ == STATE_OPEN) output_ << "</stream:stream>";
    state_ = STATE_CLOSED;
  }
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::TlsEstablished() {
  // A late report, after the stream has closed or with no handshake under way, must not mark the
  // stream as encrypted.
  if (tls_starting_ && state_ == STATE_OPENING) {
    tls_starting_ = false;
    encrypted_ = true;
  }
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::TlsFailed(int subcode) {
  if (state_ == STATE_CLOSED) return RETURN_OK;
  EnterExit ee(this);
  tls_starting_ = false;
  encrypted_ = false;
  if (login_task_)
    login_task_->TlsFailed(subcode);
  else
    SignalError(ERROR_TLS, subcode);
  return RETURN_OK;
}

void XmppEngineImpl::IncomingStart(const XmlElement* pelStream) {
  // The parser may still deliver events from the same bytes after an error or a requested reset;
  // they belong to a stream that is over and are dropped.
  if (HasError() || raised_reset_) return;
  if (login_task_) {
    login_task_->IncomingStanza(pelStream, true);
    MaybeSaveLoginTask();
  } else {
    LOG(LS_ERROR) << "Login task is invalid";
    SignalError(ERROR_XML, 0);
  }
}

// Compares addresses and never touches the handler, so it can be asked about one that has already
// been deleted.
bool XmppEngineImpl::IsRegistered(XmppStanzaHandler* handler, int level) const {
  const std::vector<XmppStanzaHandler*>& handlers = stanza_handlers_[level];
  return std::find(handlers.begin(), handlers.end(), handler) != handlers.end();
}

// Keeps a handler's exception from unwinding through the parser. The claim stays false then, so
// the stanza goes on to the next handler.
void XmppEngineImpl::CallHandler(XmppStanzaHandler* handler, const XmlElement* stanza,
                                 bool* claimed) {
  *claimed = false;
  try {
    mox::Win32_SEH_Handler guard;
    *claimed = handler->HandleStanza(stanza);
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "EXCEPTION calling HandleStanza()! " << e.what()
                  << " - Handler: " << ClassName(handler, typeid(*handler))
                  << ", Thread: " << CurrentThreadName() << "\nXML: " << StanzaText(stanza);
  } catch (...) {
    LOG(LS_ERROR) << "EXCEPTION calling HandleStanza()! Unknown Exception type"
                  << " - Handler: " << ClassName(handler, typeid(*handler))
                  << ", Thread: " << CurrentThreadName() << "\nXML: " << StanzaText(stanza);
  }
}

void XmppEngineImpl::IncomingStanza(const XmlElement* stanza) {
  if (HasError() || raised_reset_) return;

  if (stanza->Name() == QN_STREAM_ERROR) {
    LOG(LS_ERROR) << "Incoming stanza QN_STREAM_ERROR";
    if (state_ != STATE_CLOSED) {
      // A copy, because the parser's element lasts only for this call. It is stored before the
      // guard reports the closed state, so a session handler can already read it through
      // GetStreamError.
      stream_error_.reset(new XmlElement(*stanza));
      SignalError(ERROR_STREAM, 0);
    }
    return;
  }

  if (login_task_) {
    login_task_->IncomingStanza(stanza, false);
    MaybeSaveLoginTask();
    return;
  }

  // Comes before the peekers, so an answer taken here is not shown even to LEVEL_PEEK.
  if (HandleIqResponse(stanza)) return;

  // Copies: a handler may add or remove handlers while it is called. One
  // removed meanwhile (and perhaps deleted) is not called any more.
  std::vector<XmppStanzaHandler*> peekers = stanza_handlers_[LEVEL_PEEK];
  for (XmppStanzaHandler* handler : peekers) {
    if (!IsRegistered(handler, LEVEL_PEEK)) continue;
    bool ignored = false;
    CallHandler(handler, stanza, &ignored);
  }
  for (int level = LEVEL_FIRST; level <= LEVEL_LAST; ++level) {
    std::vector<XmppStanzaHandler*> handlers = stanza_handlers_[level];
    for (XmppStanzaHandler* handler : handlers) {
      if (!IsRegistered(handler, level)) continue;
      bool claimed = false;
      CallHandler(handler, stanza, &claimed);
      if (claimed) return;
    }
  }

  // Results and errors get no reply: answering an answer could go back and forth between the two
  // sides without end.
  if (stanza->Name() == QN_IQ && stanza->Attr(QN_TYPE) != STR_ERROR &&
      stanza->Attr(QN_TYPE) != STR_RESULT) {
    SendStanzaError(stanza, STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, STR_EMPTY);
  }
}

void XmppEngineImpl::IncomingEnd(bool isError) {
  if (HasError() || raised_reset_) return;
  if (isError) SendRefusalStreamError();
  SignalError(isError ? ERROR_XML : ERROR_DOCUMENT_CLOSED, 0);
}

void XmppEngineImpl::InternalSendStreamStart(const std::string& domain) {
  const std::string& to = tls_server_hostname_.empty() ? domain : tls_server_hostname_;
  // A language tag, never "*": servers that check it refuse the stream.
  const std::string& lang = lang_.empty() ? std::string("en") : lang_;
  // The element stays open, since the stanzas that follow are its children; Disconnect or a
  // refusal writes the end tag.
  output_ << "<stream:stream to=\"" << to << "\" "
          << "xml:lang=\"" << lang << "\" "
          << "version=\"1.0\" "
          << "xmlns:stream=\"http://etherx.jabber.org/streams\" "
          << "xmlns=\"jabber:client\">\r\n";
}

void XmppEngineImpl::InternalSendStanza(const XmlElement* element) {
  ASSERT(!element->HasAttr(QN_FROM));
  // The stream has declared these two; stanzas in jabber:client print bare.
  // Never destroyed: a session's thread may still send while the program's
  // way out runs the destructors of statics like this one.
  static const std::string* const kStreamNamespaces =
      new std::string[4]{"stream", NS_STREAM, "", NS_CLIENT};
  // The 4 counts strings, not pairs: "stream" with NS_STREAM, then the empty prefix with
  // NS_CLIENT. They must match what InternalSendStreamStart declares, or the bare names would fall
  // into another namespace.
  element->Print(&output_, kStreamNamespaces, 4);
}

void XmppEngineImpl::StartTls(const std::string& domain) {
  if (output_handler_) {
    // The stream counts as encrypted only once the handshake has verified
    // the server (TlsEstablished).
    tls_starting_ = true;
    tls_proceed_end_ = stanza_parser_.end_of_last_element();
    output_handler_->StartTls(tls_server_domain_.empty() ? domain : tls_server_domain_);
  }
}

void XmppEngineImpl::SignalBound(const Jid& fullJid) {
  // A bind result that comes after the stream has closed must not bring it back to STATE_OPEN.
  if (state_ == STATE_OPENING) {
    bound_jid_ = fullJid;
    state_ = STATE_OPEN;
  }
}

// The first error wins: once the state is CLOSED, a later one cannot cover the real cause. This
// only records; writing, closing and reporting are left to the guard of the calling method.
void XmppEngineImpl::SignalError(Error error_code, int sub_code) {
  if (state_ != STATE_CLOSED) {
    error_code_ = error_code;
    subcode_ = sub_code;
    state_ = STATE_CLOSED;
  }
}

void XmppEngineImpl::SignalErrorRetry() {
  if (state_ != STATE_RECONNECT) {
    LOG(LS_WARNING) << "Changing state to reconnect";
    state_ = STATE_RECONNECT;
  }
}

bool XmppEngineImpl::HasError() {
  if (error_code_ != ERROR_NONE) {
    LOG(LS_ERROR) << "XMPP Engine has error code = " << error_code_;
    return true;
  }
  return false;
}

XmppEngine::Error XmppEngineImpl::GetError(int* subcode) {
  if (subcode) *subcode = subcode_;
  return error_code_;
}

std::string XmppEngineImpl::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                    bool encrypted) {
  if (!sasl_handler_) return "";
  return sasl_handler_->ChooseBestSaslMechanism(mechanisms, encrypted);
}

SaslMechanism* XmppEngineImpl::GetSaslMechanism(const std::string& name) {
  if (!sasl_handler_) return nullptr;
  return sasl_handler_->CreateSaslMechanism(name);
}

// Guards nest: when a stanza handler called from HandleInput sends a stanza, the count goes from 1
// to 2 and back, and the inner guard leaves the output to the outer one unless the stream closed.
XmppEngineImpl::EnterExit::EnterExit(XmppEngineImpl* engine)
    : engine_(engine), state_(engine->state_), error_(engine->error_code_) {
  engine->engine_entered_ += 1;
}

XmppEngineImpl::EnterExit::~EnterExit() {
  XmppEngineImpl* engine = engine_;
  engine->engine_entered_ -= 1;

  // Each guard compares with the state at its own start, so a nested call that closes the stream
  // flushes and closes at once.
  bool closing = (engine->state_ != state_ && engine->state_ == STATE_CLOSED);
  bool flushing = closing || (engine->engine_entered_ == 0);

  if (engine->output_handler_ && flushing) {
    CredentialBuffer& output = engine->output_buffer_;
    // The buffer is cleared right after this call, so the handler must copy the bytes, and output
    // added by calling back into the engine here would be lost.
    if (output.length() > 0) engine->output_handler_->WriteOutput(output.data(), output.length());
    output.Clear();
    if (closing) {
      engine->output_handler_->CloseConnection();
      // Without this an outer guard, which also sees the change to CLOSED, would close the
      // connection a second time.
      engine->output_handler_ = nullptr;
    }
  }

  if (engine->engine_entered_) return;

  // The reset waits for the outermost exit because it may be asked for inside Parse, while the
  // parser is still in use. The bounds are then set again for the current value of authenticated_.
  if (engine->raised_reset_) {
    engine->stanza_parser_.Reset();
    engine->ApplyStanzaLimits();
    engine->raised_reset_ = false;
  }

  // Only the outermost guard gets here, and it reports just the final state: OPENING to OPEN to
  // CLOSED within one call is heard as CLOSED alone. The count is already 0, so a handler that
  // calls back in gets a full flush and report of its own.
  if (engine->session_handler_ && engine->state_ != state_)
    engine->session_handler_->OnStateChange(engine->state_);
}

}  // namespace jabber
