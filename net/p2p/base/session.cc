/*
 * Drives one signaling session: local calls and incoming stanzas become state changes, and named
 * channels are bound to transports. Session messages are built by SendSessionMessage and leave
 * through SignalOutgoingMessage; incoming stanzas enter at OnIncomingMessage, which picks a
 * handler by type and acknowledges what the handler accepted. SetState signals a change at once
 * and posts MSG_STATE, so follow-up steps, up to the session's destruction, run from a later
 * message. Transports wait in potential_transports_ until one set is agreed; SetTransports then
 * moves it to transports_, deletes the others and gives the channel proxies their implementations.
 * Nearly all of this is asserted to run on the signaling thread.
 */
#include "net/p2p/base/session.h"

#include <cstdlib>
#include <ostream>
#include <set>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionclient.h"
#include "net/p2p/base/sessiondescription.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transport.h"
#include "net/p2p/base/transportchannelimpl.h"
#include "net/p2p/base/transportchannelproxy.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/jingleconstants.h"

using jabber::QName;
using jabber::XmlElement;

namespace p2p {

namespace {

// Reads session_manager_, so it can be used only inside Session's members.
#define ASSERT_SIGNALING_THREAD() ASSERT(session_manager_->signaling_thread()->IsCurrent())

const char kRedacted[] = "##redacted##";

// Whether the element or attribute name |local| may carry a secret.
bool IsSecretName(const std::string& local) {
  // Only the local part is compared, so a match holds in whatever namespace the name appears. A
  // new credential field must be added here, or its value will show in the log.
  return local == "key-params" || local == "password" || local == "username";
}

// Blanks every secret attribute value and every secret element's content.
void Redact(XmlElement* element) {
  // The names are gathered first so that no attribute is changed while the list is being walked.
  std::vector<QName> secret_attrs;
  for (jabber::XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (IsSecretName(attr->Name().LocalPart())) secret_attrs.push_back(attr->Name());
  }
  for (const QName& name : secret_attrs) element->SetAttr(name, kRedacted);
  // The whole content is replaced, so there is nothing left to descend into. The element's own
  // attributes were handled above by their names.
  if (IsSecretName(element->Name().LocalPart())) {
    element->ClearChildren();
    element->SetBodyText(kRedacted);
    return;
  }
  for (XmlElement* child = element->FirstElement(); child; child = child->NextElement()) {
    Redact(child);
  }
}

}  // namespace

// The text of a stanza for the log: credentials and keys never show.
std::string RedactedXml(const XmlElement* element) {
  if (!element) return std::string("(null)");
  // Works on a copy, since the stanza itself may still be needed with its real values.
  XmlElement copy(*element);
  Redact(&copy);
  return copy.Str();
}

namespace {

bool IsTransportElement(const XmlElement* element) {
  // The namespace is ignored here because callers use it as the transport's name and look that up
  // themselves.
  return element->Name().LocalPart() == "transport";
}

// The decimal id of a transport element, or -1 when absent or not a number.
int ParseDescriptionId(const XmlElement* element) {
  const std::string& text = element->Attr(jabber::QN_ID);
  // Nine digits at most, so the largest value, 999999999, fits an int. Signs, spaces and letters
  // are refused: 12 gives 12, while +5 and 12a give -1.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Compares pointers, not contents. The destructor relies on this to delete each description once.
void AppendUnique(SessionDescriptions* list, const SessionDescription* description) {
  for (const SessionDescription* d : *list) {
    if (d == description) return;
  }
  list->push_back(description);
}

}  // namespace

// A session starts on the receiving side; initiator_ becomes true only in SendInitiate. The client
// must not be null, as later calls use it without a check.
Session::Session(SessionManager* session_manager, const std::string& name, const SessionID& id,
                 const std::string& session_type, SessionClient* client,
                 const std::string& remote_name)
    : session_manager_(session_manager),
      name_(name),
      remote_name_(remote_name),
      initiator_(false),
      id_(id),
      session_type_(session_type),
      client_(client),
      state_(STATE_INIT),
      error_(ERROR_NONE),
      compatibility_mode_(false) {
  ASSERT_SIGNALING_THREAD();
  ASSERT(client != NULL);
}

// Observers hear of STATE_DEINIT first, while channels, transports and descriptions still exist.
Session::~Session() {
  ASSERT_SIGNALING_THREAD();
  ASSERT(state_ != STATE_DEINIT);
  state_ = STATE_DEINIT;
  SignalState(this, state_);

  // Accept with a single description puts the same pointer into both lists, so they are merged
  // before anything is deleted. This also means that the session owns every description it has
  // stored.
  for (const SessionDescription* d : descriptions_) AppendUnique(&remote_descriptions_, d);
  for (const SessionDescription* d : remote_descriptions_) delete d;
  remote_descriptions_.clear();
  descriptions_.clear();

  // The proxies go before the transports, since the implementations they wrap belong to those
  // transports.
  for (auto& named : channels_) {
    for (auto& entry : named.second) {
      entry.second->SignalDestroyed(entry.second);
      delete entry.second;
    }
  }
  channels_.clear();

  for (TransportMap& set : potential_transports_) {
    for (auto& entry : set) delete entry.second;
  }
  potential_transports_.clear();
  for (auto& entry : transports_) delete entry.second;
  transports_.clear();

  for (XmlElement* element : early_transport_messages_) delete element;
  early_transport_messages_.clear();
}

std::string Session::StateToString(State state) {
  switch (state) {
    case STATE_INIT: return "STATE_INIT";
    case STATE_SENTINITIATE: return "STATE_SENTINITIATE";
    case STATE_RECEIVEDINITIATE: return "STATE_RECEIVEDINITIATE";
    case STATE_SENTACCEPT: return "STATE_SENTACCEPT";
    case STATE_RECEIVEDACCEPT: return "STATE_RECEIVEDACCEPT";
    case STATE_SENTMODIFY: return "STATE_SENTMODIFY";
    case STATE_RECEIVEDMODIFY: return "STATE_RECEIVEDMODIFY";
    case STATE_SENTREJECT: return "STATE_SENTREJECT";
    case STATE_RECEIVEDREJECT: return "STATE_RECEIVEDREJECT";
    case STATE_SENTREDIRECT: return "STATE_SENTREDIRECT";
    case STATE_SENTTERMINATE: return "STATE_SENTTERMINATE";
    case STATE_RECEIVEDTERMINATE: return "STATE_RECEIVEDTERMINATE";
    case STATE_INPROGRESS: return "STATE_INPROGRESS";
    case STATE_DEINIT: return "STATE_DEINIT";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new state is left out above.
  return "UNKNOWN SESSION STATE";
}

const char* SessionErrorName(Session::Error error) {
  switch (error) {
    case Session::ERROR_NONE: return "ERROR_NONE";
    case Session::ERROR_TIMEOUT: return "ERROR_TIMEOUT";
    case Session::ERROR_RESPONSE: return "ERROR_RESPONSE";
  }
  return "UNKNOWN SESSION ERROR";
}

void PrintTo(Session::State state, std::ostream* os) { *os << Session::StateToString(state); }
void PrintTo(Session::Error error, std::ostream* os) { *os << SessionErrorName(error); }

Transport* Session::transport() const {
  // Null until a set has been chosen; potential transports do not count.
  if (transports_.empty()) return nullptr;
  return transports_.begin()->second;
}

// State machine -------------------------------------------------------------

void Session::SetState(State state) {
  ASSERT_SIGNALING_THREAD();
  // Setting the current state again sends no signal and posts no message.
  if (state == state_) return;
  state_ = state;
  // Leaving STATE_RECEIVEDINITIATE means the user's answer has been given, so candidates held for
  // channels that did not exist yet need not wait longer. SetTransports starts the holding.
  if (state_ != STATE_RECEIVEDINITIATE) {
    for (auto& entry : transports_) entry.second->HoldUnknownChannels(false);
  }
  SignalState(this, state_);
  // The follow-up is posted because callers go on using the session after this returns, and one of
  // the follow-ups deletes it. OnMessage acts on the state it finds then, not on the one set here.
  session_manager_->signaling_thread()->Post(this, MSG_STATE);
}

void Session::SetError(Error error) {
  ASSERT_SIGNALING_THREAD();
  if (error == error_) return;
  error_ = error;
  SignalError(this, error_);
  // Termination is also left to a later message, so the code that reported the error can finish
  // first.
  if (error_ != ERROR_NONE) session_manager_->signaling_thread()->Post(this, MSG_ERROR);
}

// A time-out shows the whole chain: MSG_TIMEOUT sets the error, which posts MSG_ERROR; that calls
// Terminate, which sends the message and sets STATE_SENTTERMINATE; the MSG_STATE posted for it
// destroys the session.
void Session::OnMessage(netbase::Message* msg) {
  ASSERT_SIGNALING_THREAD();
  switch (msg->message_id) {
    case MSG_TIMEOUT:
      LOG(LS_INFO) << "Session: A timeout has occurred.  No writable channels for "
                   << session_manager_->session_timeout() << "seconds.  Terminating call.";
      SetError(ERROR_TIMEOUT);
      break;
    case MSG_ERROR:
      Terminate();
      break;
    case MSG_STATE:
      switch (state_) {
        case STATE_SENTACCEPT:
        case STATE_RECEIVEDACCEPT:
          // An accepted session must have a transport by now. Both Accept methods refuse without
          // one, and for a received accept the transport-accept or candidates message has to come
          // first.
          ASSERT(!transports_.empty());
          SetState(STATE_INPROGRESS);
          break;
        case STATE_SENTREJECT:
        case STATE_RECEIVEDREJECT:
        case STATE_SENTREDIRECT:
          // After a reject or redirect, Terminate sends nothing more and only moves the state on,
          // which leads to destruction in the next round.
          Terminate();
          break;
        case STATE_SENTTERMINATE:
        case STATE_RECEIVEDTERMINATE:
          // Deletes this session: nothing may touch it afterwards.
          session_manager_->DestroySession(this);
          return;
        default:
          break;
      }
      break;
  }
}

// Outgoing messages ---------------------------------------------------------

bool Session::Initiate(const std::string& to, const XmlElements* extra,
                       const SessionDescriptions& descriptions) {
  ASSERT_SIGNALING_THREAD();
  if (state_ != STATE_INIT) return false;
  // Replaces the stored list, unlike the overload below, which adds to it. From here the session
  // owns the descriptions; on the false return above they were not stored and stay with the
  // caller.
  descriptions_ = descriptions;
  SendInitiate(to, extra, descriptions_, "Session::Initiate1");
  return true;
}

bool Session::Initiate(const std::string& to, const XmlElements* extra,
                       const SessionDescription* description) {
  ASSERT_SIGNALING_THREAD();
  if (state_ != STATE_INIT) return false;
  AppendUnique(&descriptions_, description);
  // Only this description is translated into the message, even if others were stored earlier
  // through AddDescription.
  SendInitiate(to, extra, SessionDescriptions(1, description), "Session::Initiate2");
  return true;
}

void Session::SendInitiate(const std::string& to, const XmlElements* extra,
                           const SessionDescriptions& translate, const char* label) {
  // The order matters. SendSessionMessage addresses the stanza to remote_name_, and
  // CreateTransports makes one transport for each of the initiator's descriptions, which it would
  // look for in the remote list if initiator_ were still false.
  remote_name_ = to;
  initiator_ = true;
  CreateTransports();
  LOG(LS_INFO) << label << " generating XML to initiate session.";
  XmlElements elements;
  for (const SessionDescription* d : translate) {
    elements.push_back(client_->TranslateSessionDescription(d));
  }
  for (TransportMap& set : potential_transports_) {
    // A set holds one transport per description, but they share a name, so a single offer from the
    // first one stands for the set.
    if (!set.empty()) elements.push_back(set.begin()->second->CreateTransportOffer());
  }
  if (extra) {
    // Copied because SendSessionMessage takes ownership of what it is given, while the extra
    // elements stay the caller's.
    for (const XmlElement* e : *extra) elements.push_back(new XmlElement(*e));
  }
  SendSessionMessage("initiate", elements);
  SetState(STATE_SENTINITIATE);
  // Comes after the state change: the default channels belong to the time between the initiate and
  // the choice of a transport.
  ConnectDefaultTransportChannels(true);
}

bool Session::Accept(const SessionDescription* description) {
  ASSERT_SIGNALING_THREAD();
  if (state_ != STATE_RECEIVEDINITIATE) return false;
  initiator_ = false;
  // Stored before the transport check below, so the session owns the description even when that
  // check returns false.
  AppendUnique(&descriptions_, description);
  LOG(LS_INFO) << "Session::Accept1 accepting remote call.";
  AppendUnique(&remote_descriptions_, description);
  // Accepting before a transport is chosen would report a session that can
  // carry nothing as answered.
  if (transports_.empty()) return false;
  XmlElements elements;
  // Only the first stored description goes into the answer; the list overload sends them all.
  elements.push_back(client_->TranslateSessionDescription(descriptions_.front()));
  SendSessionMessage("accept", elements);
  SetState(STATE_SENTACCEPT);
  return true;
}

bool Session::AddDescription(const SessionDescription* description) {
  // Takes ownership and only stores. Nothing is sent until the list overload of Accept translates
  // the stored descriptions.
  AppendUnique(&descriptions_, description);
  return true;
}

bool Session::Accept(const SessionDescriptions& descriptions) {
  ASSERT_SIGNALING_THREAD();
  if (state_ != STATE_RECEIVEDINITIATE) return false;
  initiator_ = false;
  LOG(LS_INFO) << "Session::Accept2 accepting remote call with " << descriptions.size()
               << " description elements, copied " << remote_descriptions_.size()
               << " elements.";
  if (transports_.empty()) return false;
  XmlElements elements;
  // What goes out is descriptions_, as filled through AddDescription, in the order the
  // descriptions were added.
  for (const SessionDescription* d : descriptions_) {
    elements.push_back(client_->TranslateSessionDescription(d));
  }
  SendSessionMessage("accept", elements);
  SetState(STATE_SENTACCEPT);
  return true;
}

bool Session::Reject() {
  ASSERT_SIGNALING_THREAD();
  // Also allowed after a received modify. The state change makes OnMessage call Terminate later,
  // which finishes the session without a second message.
  if (state_ != STATE_RECEIVEDINITIATE && state_ != STATE_RECEIVEDMODIFY) return false;
  initiator_ = false;
  XmlElements elements;
  SendSessionMessage("reject", elements);
  SetState(STATE_SENTREJECT);
  return true;
}

bool Session::Redirect(const std::string& target) {
  ASSERT_SIGNALING_THREAD();
  if (state_ != STATE_RECEIVEDINITIATE) return false;
  initiator_ = false;
  XmlElements elements;
  XmlElement* target_element = new XmlElement(QN_TARGET);
  target_element->AddAttr(jabber::QN_NAME, target);
  elements.push_back(target_element);
  // The cookie names this side under its regarding element. The peer's OnRedirectMessage copies it
  // unchanged into the initiate it sends to the new target.
  XmlElement* cookie = new XmlElement(QN_COOKIE);
  XmlElement* regarding = new XmlElement(QN_REGARDING);
  regarding->AddAttr(jabber::QN_NAME, name_);
  cookie->AddElement(regarding);
  elements.push_back(cookie);
  SendSessionMessage("redirect", elements);
  SetState(STATE_SENTREDIRECT);
  return true;
}

bool Session::Terminate() {
  ASSERT_SIGNALING_THREAD();
  switch (state_) {
    // The end is already under way; sending again would give the peer a second terminate.
    case STATE_SENTTERMINATE:
    case STATE_RECEIVEDTERMINATE:
      return false;
    // The peer has been told by the reject or redirect itself, so only the state moves on.
    case STATE_SENTREJECT:
    case STATE_RECEIVEDREJECT:
    case STATE_SENTREDIRECT:
      break;
    default: {
      XmlElements elements;
      SendSessionMessage("terminate", elements);
      break;
    }
  }
  SetState(STATE_SENTTERMINATE);
  return true;
}

void Session::SendInfoMessage(XmlElements& elements) {
  ASSERT_SIGNALING_THREAD();
  SendSessionMessage("info", elements);
}

void Session::SendMuteIndication(bool mute, const std::string& id, const std::string& name) {
  ASSERT_SIGNALING_THREAD();
  XmlElement* element = new XmlElement(mute ? QN_MUTE : QN_UNMUTE, true);
  element->AddAttr(jabber::QN_ID, id);
  element->AddAttr(jabber::QN_NAME, name);
  // The element now belongs to SendSessionMessage, which hands it to the stanza.
  XmlElements elements(1, element);
  SendSessionMessage("info", elements);
}

// Takes ownership of the elements and sets each entry of the caller's list to null, so the caller
// must not delete or use them afterwards. The stanza lives on the stack and ends with this call,
// so a handler of SignalOutgoingMessage has to copy whatever it wants to keep.
void Session::SendSessionMessage(const std::string& type, XmlElements& elements) {
  XmlElement stanza(jabber::QN_IQ);
  stanza.AddAttr(jabber::QN_TO, remote_name_);
  stanza.AddAttr(jabber::QN_TYPE, jabber::STR_SET);
  XmlElement* session = new XmlElement(QN_SESSION, true);
  session->AddAttr(jabber::QN_TYPE, type);
  session->AddAttr(jabber::QN_ID, id_.id_str());
  session->AddAttr(QN_INITIATOR, id_.initiator());
  for (XmlElement*& element : elements) {
    session->AddElement(element);
    element = nullptr;
  }
  stanza.AddElement(session);
  SignalOutgoingMessage(this, &stanza);
}

// The id ties the result to the request. The address is remote_name_, so OnInitiateMessage must
// have set it before the first acknowledgement is sent.
void Session::SendAcknowledgementMessage(const XmlElement* stanza) {
  XmlElement ack(jabber::QN_IQ);
  ack.AddAttr(jabber::QN_TO, remote_name_);
  ack.AddAttr(jabber::QN_ID, stanza->Attr(jabber::QN_ID));
  ack.AddAttr(jabber::QN_TYPE, jabber::STR_RESULT);
  SignalOutgoingMessage(this, &ack);
}

void Session::SendError(const XmlElement* stanza, const QName& condition,
                        const std::string& type, const std::string& text) {
  SignalErrorMessage(this, stanza, condition, type, text, nullptr);
}

// Incoming messages ---------------------------------------------------------

void Session::OnIncomingMessage(const XmlElement* stanza) {
  netbase::Thread* signaling = session_manager_->signaling_thread();
  // Logs both thread names before the assertion, which by itself would not tell which thread made
  // the call.
  if (!signaling->IsCurrent()) {
    netbase::Thread* current = netbase::Thread::Current();
    LOG(LS_ERROR) << "Thread mismatch! current=" << (current ? current->name() : std::string())
                  << ", signaling_thread=" << signaling->name();
  }
  ASSERT_SIGNALING_THREAD();
  ASSERT(stanza->Name() == jabber::QN_IQ);
  jabber::Jid remote(remote_name_);
  jabber::Jid from(stanza->Attr(jabber::QN_FROM));
  ASSERT(state_ == STATE_INIT || from == remote);
  const XmlElement* session = stanza->FirstNamed(QN_SESSION);
  ASSERT(session != NULL);
  if (!session) return;
  if (stanza->Attr(jabber::QN_TYPE) != jabber::STR_SET) {
    ASSERT(false);
    return;
  }

  const std::string& type = session->Attr(jabber::QN_TYPE);
  // Set by a handler when a transport will answer the stanza later, through
  // OnTransportMessageAccepted or an error. It is cleared before each dispatch so that one
  // stanza's held answer cannot suppress the acknowledgement of the next.
  answer_held_ = false;
  bool valid;
  if (type == "initiate") {
    valid = OnInitiateMessage(stanza, session);
  } else if (type == "accept") {
    valid = OnAcceptMessage(stanza, session);
  } else if (type == "reject") {
    valid = OnRejectMessage(stanza, session);
  } else if (type == "redirect") {
    valid = OnRedirectMessage(stanza, session);
  } else if (type == "info") {
    valid = OnInfoMessage(stanza, session);
  } else if (type == "transport-accept") {
    valid = OnTransportAcceptMessage(stanza, session);
  } else if (type == "transport-info") {
    valid = OnTransportInfoMessage(stanza, session);
  } else if (type == "terminate") {
    valid = OnTerminateMessage(stanza, session);
  } else if (type == "candidates") {
    valid = OnCandidatesMessage(stanza, session);
  } else {
    SendError(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify", "unknown session message type");
    valid = false;
  }
  // One stanza gets one answer: a handler that returns false has refused it, and a held one is
  // answered by its transport.
  if (valid && !answer_held_) SendAcknowledgementMessage(stanza);
  answer_held_ = false;
}

bool Session::OnInitiateMessage(const XmlElement* stanza, const XmlElement* session) {
  if (!CheckState(stanza, STATE_INIT)) return false;
  LOG(LS_INFO) << "Session::OnInitiateMessage processing initiate message.";
  if (!FindRemoteSessionDescription(stanza, session)) return false;
  // The peer's name is recorded before the state change, because observers are signaled
  // synchronously and may answer at once.
  initiator_ = false;
  remote_name_ = stanza->Attr(jabber::QN_FROM);
  SetState(STATE_RECEIVEDINITIATE);
  return true;
}

bool Session::OnAcceptMessage(const XmlElement* stanza, const XmlElement* session) {
  // Valid only while our own initiate is unanswered, so a second accept is refused with an error.
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  LOG(LS_INFO) << "Session::OnAcceptMessage processing accept message.";
  if (!FindRemoteSessionDescription(stanza, session)) return false;
  SetState(STATE_RECEIVEDACCEPT);
  return true;
}

bool Session::OnRejectMessage(const XmlElement* stanza, const XmlElement* session) {
  (void)session;
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  SetState(STATE_RECEIVEDREJECT);
  return true;
}

bool Session::OnRedirectMessage(const XmlElement* stanza, const XmlElement* session) {
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  const XmlElement* target = nullptr;
  if (!FindRequiredElement(stanza, session, QN_TARGET, &target)) return false;
  std::string target_name;
  if (!FindRequiredAttribute(stanza, target, jabber::QN_NAME, &target_name)) return false;
  // Following a redirect sends our offer to whatever address the peer
  // names; only the client knows whether that target may have it.
  if (!client_->AllowRedirect(this, target_name)) {
    LOG(LS_WARNING) << "Session: refused redirect from " << remote_name_ << " to "
                    << target_name;
    SendError(stanza, jabber::QN_STANZA_NOT_ALLOWED, "cancel", "redirect not allowed");
    // remote_name_ still holds the redirecting peer here, so the terminate message goes to it and
    // not to the refused target.
    Terminate();
    return false;
  }
  remote_name_ = target_name;
  const XmlElement* cookie = session->FirstNamed(QN_COOKIE);

  XmlElements elements;
  // The offer is repeated under the same session id, now addressed to the new target. The state
  // stays STATE_SENTINITIATE, so the target can accept, reject or redirect in turn.
  for (const SessionDescription* d : descriptions_) {
    elements.push_back(client_->TranslateSessionDescription(d));
  }
  if (cookie) elements.push_back(new XmlElement(*cookie));
  SendSessionMessage("initiate", elements);

  // Connectivity starts over with the new peer: time spent on the old one must not count, and the
  // channels are reset. They exist already, so they are connected again without being created.
  session_manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  for (TransportMap& set : potential_transports_) {
    for (auto& entry : set) entry.second->ResetChannels();
  }
  ConnectDefaultTransportChannels(false);
  return true;
}

bool Session::OnInfoMessage(const XmlElement* stanza, const XmlElement* session) {
  (void)stanza;
  XmlElements elements;
  for (const XmlElement* child = session->FirstElement(); child; child = child->NextElement()) {
    // The handlers get copies, which are deleted as soon as the signal returns; they must not keep
    // the pointers.
    elements.push_back(new XmlElement(*child));
  }
  SignalInfoMessage(this, elements);
  for (XmlElement* element : elements) delete element;
  return true;
}

bool Session::OnTerminateMessage(const XmlElement* stanza, const XmlElement* session) {
  (void)stanza;
  LOG(LS_INFO) << "Received call termination message from far end";
  // Each child's name is reported as a reason before the state changes. There is no state check,
  // since the peer may end the session at any time.
  for (const XmlElement* child = session->FirstElement(); child; child = child->NextElement()) {
    SignalReceivedTerminateReason(this, child->Name().LocalPart());
    const XmlElement* grandchild = child->FirstElement();
    if (grandchild) {
      LOG(LS_VERBOSE) << "Received error on call: " << grandchild->Name().LocalPart();
    }
  }
  SetState(STATE_RECEIVEDTERMINATE);
  return true;
}

// Like the two helpers below, this sends the error itself. A handler that gets false just returns
// false, and adding another error would answer the stanza twice.
bool Session::CheckState(const XmlElement* stanza, State state) {
  ASSERT(state_ == state);
  if (state_ != state) {
    SendError(stanza, jabber::QN_STANZA_NOT_ALLOWED, "modify",
              "message not allowed in current state");
    return false;
  }
  return true;
}

bool Session::FindRequiredElement(const XmlElement* stanza, const XmlElement* parent,
                                  const QName& name, const XmlElement** element) {
  *element = parent->FirstNamed(name);
  // On failure the output pointer is left null, and the error names both the parent and the
  // missing child.
  if (!*element) {
    SendError(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
              "element '" + parent->Name().Merged() + "' missing required child '" +
                  name.Merged() + "'");
    return false;
  }
  return true;
}

bool Session::FindRequiredAttribute(const XmlElement* stanza, const XmlElement* element,
                                    const QName& name, std::string* value) {
  // Tests for presence, not content: an empty attribute passes, and the value is then an empty
  // string.
  if (!element->HasAttr(name)) {
    SendError(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
              "element '" + element->Name().Merged() + "' missing required attribute '" +
                  name.Merged() + "'");
    return false;
  }
  *value = element->Attr(name);
  return true;
}

bool Session::FindRemoteSessionDescription(const XmlElement* stanza,
                                           const XmlElement* session) {
  // The session type doubles as the namespace of the description elements, so descriptions of
  // another type are not found.
  const QName description_name(session_type_, "description");
  const XmlElement* description = nullptr;
  if (!FindRequiredElement(stanza, session, description_name, &description)) return false;
  // The first match is required and any further ones are optional. One the client returns null for
  // is skipped without failing the message; the rest are owned by the session.
  for (; description; description = description->NextNamed(description_name)) {
    const SessionDescription* parsed = client_->CreateSessionDescription(description);
    if (parsed) AppendUnique(&remote_descriptions_, parsed);
  }
  LOG(LS_INFO) << "FindRemoteSessionDescription added " << remote_descriptions_.size()
               << " descriptions.";
  return true;
}

void Session::OnFailedSend(const XmlElement* stanza, const XmlElement* error_stanza) {
  ASSERT_SIGNALING_THREAD();
  const XmlElement* orig_session = stanza->FirstNamed(QN_SESSION);
  ASSERT(orig_session != NULL);
  const XmlElement* error = error_stanza ? error_stanza->FirstNamed(jabber::QN_ERROR) : nullptr;
  ASSERT(error != NULL);
  // The default applies when no error element came back. Unless the failed message was a transport
  // one, that makes the failure fatal.
  std::string error_type = "cancel";
  if (error) {
    error_type = error->Attr(jabber::QN_TYPE);
    LOG(LS_ERROR) << "Session error:\n"
                  << RedactedXml(error) << "\n"
                  << "in response to:\n"
                  << RedactedXml(orig_session);
  }
  bool fatal = false;
  const std::string sent_type = orig_session ? orig_session->Attr(jabber::QN_TYPE) : "";
  // A transport message can fail without ending the session: each child of the error goes to the
  // transport named by its namespace, and only a false return from there is fatal. For other
  // messages the error type decides, so wait and continue are tolerated while cancel ends the
  // session.
  if (sent_type == "transport-info" || sent_type == "candidates") {
    if (error) {
      for (const XmlElement* child = error->FirstElement(); child;
           child = child->NextElement()) {
        Transport* transport = GetTransport(child->Name().Namespace());
        if (!transport) continue;
        if (!transport->OnTransportError(orig_session, child)) {
          fatal = true;
          break;
        }
      }
    }
  } else if (error_type != "continue" && error_type != "wait") {
    fatal = true;
  }
  if (fatal) SetError(ERROR_RESPONSE);
}

// Transports ----------------------------------------------------------------

const SessionDescriptions& Session::InitiatorDescriptions() const {
  // The initiator's descriptions set the ids by which both ends match transports to content. That
  // is our own list if we sent the initiate, otherwise the one received.
  return initiator_ ? descriptions_ : remote_descriptions_;
}

void Session::CreateTransports() {
  ASSERT_SIGNALING_THREAD();
  ASSERT(state_ == STATE_INIT || state_ == STATE_RECEIVEDINITIATE);
  // Repeated calls keep the existing sets. Creating them again would lose channels and signal
  // connections already made.
  if (!potential_transports_.empty()) return;
  SetPotentialTransports(std::vector<std::string>(1, kNsP2pTransport));
}

// Builds one set per name, keyed by description id: one name with descriptions 1 and 2 gives one
// set of two transports. The descriptions must be stored beforehand. With none, an empty set is
// still added, which is why users of the sets test for empty ones.
void Session::SetPotentialTransports(const std::vector<std::string>& names) {
  ASSERT_SIGNALING_THREAD();
  for (const std::string& name : names) {
    TransportMap set;
    for (const SessionDescription* d : InitiatorDescriptions()) {
      Transport* transport = session_manager_->CreateTransport(name);
      if (!transport) {
        ASSERT(false);
        continue;
      }
      ASSERT(transport->name() == name);
      if (set.count(d->id())) {
        // Two descriptions with one id would share a transport.
        delete transport;
        continue;
      }
      set[d->id()] = transport;
      transport->SignalConnecting.connect(this, &Session::OnTransportConnecting);
      transport->SignalWritableState.connect(this, &Session::OnTransportWritable);
      transport->SignalRequestSignaling.connect(this, &Session::OnTransportRequestSignaling);
      transport->SignalTransportMessage.connect(this, &Session::OnTransportSendMessage);
      transport->SignalTransportError.connect(this, &Session::OnTransportSendError);
      transport->SignalChannelGone.connect(this, &Session::OnTransportChannelGone);
      transport->SignalTransportMessageAccepted.connect(this,
                                                        &Session::OnTransportMessageAccepted);
    }
    potential_transports_.push_back(set);
  }
}

TransportMap Session::GetTransports(const std::string& name) const {
  // Before the choice, each potential set is searched; after it, only the chosen set counts and
  // other names yield an empty map. The map is a copy, but the transports in it still belong to
  // the session.
  if (transports_.empty()) {
    for (const TransportMap& set : potential_transports_) {
      if (!set.empty() && set.begin()->second->name() == name) return set;
    }
    return TransportMap();
  }
  if (transports_.begin()->second->name() == name) return transports_;
  return TransportMap();
}

Transport* Session::GetTransport(const std::string& name) const {
  TransportMap set = GetTransports(name);
  // For messages that carry no description id, the first transport of the set stands for it.
  return set.empty() ? nullptr : set.begin()->second;
}

Transport* Session::GetTransport(const std::string& name, int description_id) const {
  auto lookup = [&](const TransportMap& set) -> Transport* {
    auto it = set.find(description_id);
    // Both id and name must match, as different potential sets use the same ids.
    if (it != set.end() && it->second->name() == name) return it->second;
    return nullptr;
  };
  if (transports_.empty()) {
    for (const TransportMap& set : potential_transports_) {
      if (Transport* t = lookup(set)) return t;
    }
    return nullptr;
  }
  return lookup(transports_);
}

int Session::GetDescriptionId(Transport* transport) const {
  // Returns -1 for a transport that is in neither the chosen nor a potential set.
  TransportMap set = GetTransports(transport->name());
  for (const auto& entry : set) {
    if (entry.second == transport) return entry.first;
  }
  return -1;
}

bool Session::AddId(Transport* transport, XmlElement* element) {
  int id = GetDescriptionId(transport);
  const SessionDescriptions& descriptions = InitiatorDescriptions();
  if (descriptions.empty()) {
    LOG(LS_WARNING) << "Couldn't find any media descriptions for this call";
  }
  // An id is written only when there is something to tell apart. With descriptions 1 and 2, the
  // second transport's element gets id 2, which OnTransportInfoMessage parses at the other end;
  // with a single description the id is absent, parses as -1 and selects the first transport.
  if (descriptions.size() > 1) {
    for (const SessionDescription* d : descriptions) {
      if (d->id() == id) {
        element->AddAttr(jabber::QN_ID, std::to_string(id));
        return true;
      }
    }
  }
  return false;
}

bool Session::ChooseTransport(const XmlElement* stanza) {
  ASSERT_SIGNALING_THREAD();
  ASSERT(state_ == STATE_RECEIVEDINITIATE);
  ASSERT(transports_.empty());
  // On the receiving side the transports are created only here, because the descriptions that key
  // them arrive with the initiate.
  CreateTransports();

  const XmlElement* session = stanza->FirstNamed(QN_SESSION);
  bool saw_transport = false;
  if (session) {
    for (const XmlElement* child = session->FirstElement(); child;
         child = child->NextElement()) {
      if (!IsTransportElement(child)) continue;
      saw_transport = true;
      TransportMap set = GetTransports(child->Name().Namespace());
      // The first offer that names a known transport and is accepted by it wins; later ones are
      // not looked at.
      if (!set.empty() && set.begin()->second->OnTransportOffer(child)) {
        SetTransports(set);
        break;
      }
    }
  }
  // An initiate without any transport element comes from a peer that uses the older messages. An
  // empty offer is made up for the default transport so that the choice follows the usual path.
  // Transport elements that were present but unusable do not lead here; they end in the error
  // below.
  if (!saw_transport) {
    compatibility_mode_ = true;
    TransportMap set = GetTransports(kNsP2pTransport);
    ASSERT(!set.empty());
    Transport* transport = set.empty() ? nullptr : set.begin()->second;
    ASSERT(transport != NULL);
    if (transport) {
      XmlElement offer(kQnP2pTransport, true);
      bool valid = transport->OnTransportOffer(&offer);
      ASSERT(valid);
      if (valid) SetTransports(set);
    }
  }
  if (transports_.empty()) {
    SendError(stanza, jabber::QN_STANZA_NOT_ACCEPTABLE, "modify",
              "no supported transport in offer");
    return false;
  }
  Transport* chosen = transports_.begin()->second;
  XmlElement* answer = chosen->CreateTransportAnswer();
  ASSERT(answer && answer->Name() == QName(chosen->name(), "transport"));
  // A peer that offered no transport element is sent no answer to one. Later candidates then go
  // out in the older form, as OnTransportSendMessage checks the same flag.
  if (compatibility_mode_) {
    delete answer;
    return true;
  }
  XmlElements elements(1, answer);
  SendSessionMessage("transport-accept", elements);
  return true;
}

void Session::SetTransports(const TransportMap& set) {
  ASSERT_SIGNALING_THREAD();
  ASSERT(transports_.empty());
  bool found = false;
  // Maps are equal only with the same ids and the same pointers, so set must be a copy of one of
  // the potential sets. The transports of all the others are deleted, and no pointer to them may
  // be used after this.
  for (TransportMap& potential : potential_transports_) {
    if (potential == set) {
      found = true;
    } else {
      for (auto& entry : potential) delete entry.second;
    }
  }
  ASSERT(found);
  transports_ = set;
  potential_transports_.clear();

  for (auto& named : channels_) {
    for (auto& entry : named.second) {
      // A proxy whose description id has no transport in the chosen set stays without an
      // implementation.
      auto it = transports_.find(entry.first);
      if (it == transports_.end()) continue;
      // On the initiating side the channel may already exist, made ahead of the answer and already
      // connecting. It is reused to keep that progress.
      TransportChannelImpl* impl = it->second->GetChannel(named.first);
      if (!impl) impl = it->second->CreateChannel(named.first, session_type_);
      ASSERT(impl != NULL);
      if (impl) entry.second->SetImplementation(impl);
    }
  }
  // A received session's channels may come with the user's answer: their
  // candidates wait for them until then.
  if (state_ == STATE_RECEIVEDINITIATE) {
    for (auto& entry : transports_) entry.second->HoldUnknownChannels(true);
  }
  // Comes last, when the proxies are attached and any holding is in force, so nothing that happens
  // while connecting can miss them.
  for (auto& entry : transports_) entry.second->ConnectChannels();
}

bool Session::OnTransportAcceptMessage(const XmlElement* stanza, const XmlElement* session) {
  if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
  const XmlElement* answer = nullptr;
  for (const XmlElement* child = session->FirstElement(); child; child = child->NextElement()) {
    if (!IsTransportElement(child)) continue;
    TransportMap set = GetTransports(child->Name().Namespace());
    if (set.empty()) continue;
    // SetTransports has run by now, so only the chosen name still yields a set. A second element
    // of that name is an error, while elements of other names are skipped above.
    if (answer) {
      SendError(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
                "transport-accept has two answers");
      return false;
    }
    answer = child;
    if (!set.begin()->second->OnTransportAnswer(child)) {
      SendError(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
                "transport-accept is not acceptable");
      return false;
    }
    SetTransports(set);
  }
  if (!answer) {
    SendError(stanza, jabber::QN_STANZA_NOT_ALLOWED, "modify",
              "no supported transport in answer");
    return false;
  }
  // Messages sent before the answer went out as transport-info, which a peer in compatibility mode
  // does not use, so their copies are sent again as candidates. Any other peer has had them
  // already, and the copies are just deleted.
  if (compatibility_mode_ && !early_transport_messages_.empty()) {
    ASSERT(!transports_.empty());
    Transport* transport = transports_.begin()->second;
    ASSERT(transport->name() == kNsP2pTransport);
    XmlElements queued;
    // The swap empties the member first, because OnTransportSendMessage takes ownership of the
    // elements it is given.
    queued.swap(early_transport_messages_);
    OnTransportSendMessage(transport, queued);
  } else {
    for (XmlElement* element : early_transport_messages_) delete element;
    early_transport_messages_.clear();
  }
  return true;
}

bool Session::OnTransportInfoMessage(const XmlElement* stanza, const XmlElement* session) {
  for (const XmlElement* child = session->FirstElement(); child; child = child->NextElement()) {
    if (!IsTransportElement(child)) continue;
    int id = ParseDescriptionId(child);
    Transport* transport = id == -1 ? GetTransport(child->Name().Namespace())
                                    : GetTransport(child->Name().Namespace(), id);
    // An element for an unknown transport or id is skipped and does not spoil the rest of the
    // message.
    if (!transport) continue;
    if (!transport->OnTransportMessage(child, stanza)) return false;
    // The transport will answer this stanza itself, so OnIncomingMessage must not acknowledge it
    // as well.
    if (transport->AnswerPending(stanza)) answer_held_ = true;
  }
  return true;
}

bool Session::OnCandidatesMessage(const XmlElement* stanza, const XmlElement* session) {
  if (transports_.empty()) {
    // Candidates without an earlier transport-accept imply one. The flag is set first because
    // OnTransportAcceptMessage reads it to decide whether to resend the early messages; the
    // made-up element then takes the normal path, including the state check.
    compatibility_mode_ = true;
    XmlElement accept(QN_SESSION, true);
    accept.AddAttr(jabber::QN_TYPE, "transport-accept");
    accept.AddElement(new XmlElement(kQnP2pTransport, true));
    bool valid = OnTransportAcceptMessage(stanza, &accept);
    ASSERT(valid);
  }
  // The accept was refused, and OnTransportAcceptMessage has already sent the error.
  if (transports_.empty()) return false;
  Transport* transport = transports_.begin()->second;
  XmlElement message(kQnP2pTransport, true);
  for (const XmlElement* child = session->FirstNamed(QN_CANDIDATE); child;
       child = child->NextNamed(QN_CANDIDATE)) {
    XmlElement* candidate = new XmlElement(*child);
    // Each candidate is copied, renamed and wrapped in a transport element, so the transport sees
    // the same form as in a transport-info message.
    candidate->SetName(kQnP2pCandidate);
    message.AddElement(candidate);
  }
  if (!transport->OnTransportMessage(&message, stanza)) return false;
  if (transport->AnswerPending(stanza)) answer_held_ = true;
  return true;
}

void Session::OnSignalingReady() {
  ASSERT_SIGNALING_THREAD();
  // Before the choice every potential transport may be waiting for this, since any of them may
  // turn out to be the chosen one.
  if (transports_.empty()) {
    for (TransportMap& set : potential_transports_) {
      for (auto& entry : set) entry.second->OnSignalingReady();
    }
  } else {
    for (auto& entry : transports_) entry.second->OnSignalingReady();
  }
}

void Session::OnTransportConnecting(Transport* transport) { OnTransportWritable(transport); }

void Session::OnTransportWritable(Transport* transport) {
  ASSERT_SIGNALING_THREAD();
  netbase::Thread* signaling = session_manager_->signaling_thread();
  // There is one timer for the session, so each event replaces the earlier deadline. It is set
  // again only if the transport has channels and none can be written to yet, and a writable
  // transport leaves it off. The time-out is in seconds, the delay in milliseconds: 30 becomes
  // 30000.
  signaling->Clear(this, MSG_TIMEOUT);
  if (transport->HasChannels() && !transport->writable()) {
    signaling->PostDelayed(session_manager_->session_timeout() * 1000, this, MSG_TIMEOUT);
  }
}

void Session::OnTransportRequestSignaling(Transport* transport) {
  (void)transport;
  SignalRequestSignaling(this);
}

void Session::OnTransportSendMessage(Transport* transport, const XmlElements& given) {
  ASSERT_SIGNALING_THREAD();
  // Copies the list, not the elements. This method owns the elements and either deletes them or
  // passes them on to SendSessionMessage.
  XmlElements elements(given);
  for (XmlElement* element : elements) {
    ASSERT(element->Name() == QName(transport->name(), "transport"));
    AddId(transport, element);
  }
  // The older form has no transport element: the candidates of all elements are copied out,
  // renamed and sent side by side in one message, and the wrappers are deleted.
  if (compatibility_mode_) {
    XmlElements candidates;
    for (XmlElement* element : elements) {
      for (const XmlElement* child = element->FirstElement(); child;
           child = child->NextElement()) {
        const XmlElement* elem = child;
        ASSERT(elem->Name() == kQnP2pCandidate);
        XmlElement* candidate = new XmlElement(*child);
        candidate->SetName(QN_CANDIDATE);
        candidates.push_back(candidate);
      }
      delete element;
    }
    SendSessionMessage("candidates", candidates);
    return;
  }
  // Until the peer answers, it is not known which form it understands. The message goes out now as
  // transport-info, and a copy is kept in case OnTransportAcceptMessage has to send it in the
  // older form.
  if (transports_.empty() && transport->name() == kNsP2pTransport) {
    for (XmlElement* element : elements) {
      early_transport_messages_.push_back(new XmlElement(*element));
    }
  }
  SendSessionMessage("transport-info", elements);
}

void Session::OnTransportSendError(Transport* transport, const XmlElement* stanza,
                                   const QName& condition, const std::string& type,
                                   const std::string& text, const XmlElement* extra) {
  (void)transport;
  SignalErrorMessage(this, stanza, condition, type, text, extra);
}

void Session::OnTransportMessageAccepted(Transport* transport, const XmlElement* stanza) {
  (void)transport;
  ASSERT_SIGNALING_THREAD();
  // Sends the answer that answer_held_ kept back when the stanza came in.
  SendAcknowledgementMessage(stanza);
}

void Session::OnTransportChannelGone(Transport* transport, const std::string& name) {
  (void)transport;
  SignalChannelGone(this, name);
}

// Channels ------------------------------------------------------------------

TransportChannel* Session::CreateChannel(const std::string& name, int description_id) {
  // The caller gets a proxy that stays the same object while the implementation comes and goes.
  // With a set chosen, it is attached at once if the id has a transport; otherwise SetTransports
  // attaches it later. Before the initiate nothing more is done, and SendInitiate creates the
  // underlying channels for the names known by then.
  TransportChannelProxy* proxy = new TransportChannelProxy(name, session_type_);
  ProxyMap& proxies = channels_[name];
  ASSERT(proxies.find(description_id) == proxies.end());
  auto existing = proxies.find(description_id);
  if (existing != proxies.end()) {
    // One proxy per name and id: the old one goes as if destroyed.
    existing->second->SignalDestroyed(existing->second);
    delete existing->second;
  }
  proxies[description_id] = proxy;
  if (transports_.empty()) {
    // The initiate is already out, so this channel missed ConnectDefaultTransportChannels and is
    // created in the default transport here.
    if (state_ == STATE_SENTINITIATE) CreateDefaultTransportChannel(name, description_id);
  } else {
    auto it = transports_.find(description_id);
    if (it != transports_.end()) {
      ASSERT(!it->second->HasChannel(name));
      TransportChannelImpl* impl = it->second->CreateChannel(name, session_type_);
      if (impl) proxy->SetImplementation(impl);
    }
  }
  return proxy;
}

TransportChannel* Session::GetChannel(const std::string& name, int description_id) {
  auto named = channels_.find(name);
  if (named == channels_.end()) return nullptr;
  auto it = named->second.find(description_id);
  return it == named->second.end() ? nullptr : it->second;
}

void Session::DestroyChannel(TransportChannel* channel) {
  auto named = channels_.find(channel->name());
  ASSERT(named != channels_.end());
  if (named != channels_.end()) {
    // Found by identity, as several proxies can share a name. It leaves the map before the signal,
    // so a handler that looks the channel up no longer finds it.
    for (auto it = named->second.begin(); it != named->second.end(); ++it) {
      if (it->second == channel) {
        named->second.erase(it);
        break;
      }
    }
    // An empty entry would make the name count as a live channel in
    // ConnectDefaultTransportChannels.
    if (named->second.empty()) channels_.erase(named);
  }
  channel->SignalDestroyed(channel);
  delete channel;
}

TransportChannelImpl* Session::GetImplementation(TransportChannel* channel) {
  auto named = channels_.find(channel->name());
  if (named == channels_.end()) return nullptr;
  for (auto& entry : named->second) {
    // May be null even for a known channel, as long as no transport has been chosen.
    if (entry.second == channel) return entry.second->impl();
  }
  return nullptr;
}

TransportChannelImpl* Session::GetImplementation(TransportChannel* channel,
                                                 int description_id) {
  auto named = channels_.find(channel->name());
  if (named == channels_.end()) return nullptr;
  // The channel supplies only its name here; the id decides which proxy is used, and that may be
  // another one of the same name.
  auto it = named->second.find(description_id);
  return it == named->second.end() ? nullptr : it->second->impl();
}

void Session::CreateDefaultTransportChannel(const std::string& name, int description_id) {
  ASSERT(transports_.empty());
  ASSERT(state_ == STATE_SENTINITIATE);
  Transport* p2p_transport = GetTransport(kNsP2pTransport, description_id);
  if (p2p_transport) {
    ASSERT(!p2p_transport->HasChannel(name));
    // The proxy is not attached yet. SetTransports finds this channel by name with GetChannel if
    // the default transport is chosen.
    p2p_transport->CreateChannel(name, session_type_);
  }
}

// SendInitiate passes true, when the channels must not exist yet; a redirect passes false, when
// they must. Each transport of the default set is connected in both cases, and with no such set
// the call does nothing.
void Session::ConnectDefaultTransportChannels(bool create) {
  TransportMap set = GetTransports(kNsP2pTransport);
  for (auto& entry : set) {
    Transport* transport = entry.second;
    for (auto& named : channels_) {
      ASSERT(create != transport->HasChannel(named.first));
      if (create && !transport->HasChannel(named.first)) {
        transport->CreateChannel(named.first, session_type_);
      }
    }
    transport->ConnectChannels();
  }
}

}  // namespace p2p
