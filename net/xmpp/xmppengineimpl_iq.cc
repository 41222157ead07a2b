// IQ tracking and stanza error replies of the engine.
#include <algorithm>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppengineimpl.h"

namespace jabber {

// One pending IQ request; its address is the cookie handed to the sender.
class XmppIqEntry {
 public:
  XmppIqEntry(const std::string& id, const std::string& to, XmppEngine* engine,
              XmppIqHandler* iq_handler)
      : id_(id), to_(to), engine_(engine), iq_handler_(iq_handler) {}

 private:
  friend class XmppEngineImpl;
  // The id and address are copied because the sender's element need not outlive SendIq, while the
  // answer arrives later.
  const std::string id_;
  const std::string to_;
  XmppEngine* const engine_;
  XmppIqHandler* const iq_handler_;  // Not owned.
};

namespace {

// One row of what SendStanzaError puts into the error child: the name of the condition element,
// then the values of the type and code attributes.
struct StanzaErrorInfo {
  const QName* condition;
  const char* type;
  const char* code;
};

// Indexed by StanzaError. The pairs follow what peers of this system expect,
// also where they differ from the usual ones (gone, unexpected-request).
const StanzaErrorInfo& ErrorInfo(int code) {
  // Rows are picked by position, so their order has to follow the StanzaError enumeration, as does
  // the name table in StanzaErrorName. Row 1, for example, yields conflict with type cancel and
  // code 409. A value added to the enumeration needs a row at the same place here.
  static const StanzaErrorInfo kInfo[] = {
      {&QN_STANZA_BAD_REQUEST, "modify", "400"},
      {&QN_STANZA_CONFLICT, "cancel", "409"},
      {&QN_STANZA_FEATURE_NOT_IMPLEMENTED, "cancel", "501"},
      {&QN_STANZA_FORBIDDEN, "auth", "403"},
      {&QN_STANZA_GONE, "modify", "302"},
      {&QN_STANZA_INTERNAL_SERVER_ERROR, "wait", "500"},
      {&QN_STANZA_ITEM_NOT_FOUND, "cancel", "404"},
      {&QN_STANZA_JID_MALFORMED, "modify", "400"},
      {&QN_STANZA_NOT_ACCEPTABLE, "cancel", "406"},
      {&QN_STANZA_NOT_ALLOWED, "cancel", "405"},
      {&QN_STANZA_PAYMENT_REQUIRED, "auth", "402"},
      {&QN_STANZA_RECIPIENT_UNAVAILABLE, "wait", "404"},
      {&QN_STANZA_REDIRECT, "modify", "302"},
      {&QN_STANZA_REGISTRATION_REQUIRED, "auth", "407"},
      {&QN_STANZA_REMOTE_SERVER_NOT_FOUND, "cancel", "404"},
      {&QN_STANZA_REMOTE_SERVER_TIMEOUT, "wait", "502"},
      {&QN_STANZA_RESOURCE_CONSTRAINT, "wait", "500"},
      {&QN_STANZA_SERVICE_UNAVAILABLE, "cancel", "503"},
      {&QN_STANZA_SUBSCRIPTION_REQUIRED, "auth", "407"},
      {&QN_STANZA_UNDEFINED_CONDITION, "wait", "500"},
      {&QN_STANZA_UNEXPECTED_REQUEST, "wait", "400"},
  };
  // The index is not checked here; the caller must have tested the range first.
  return kInfo[code];
}

}  // namespace

// Sends a request and remembers who waits for its answer. The entry stays in iq_entries_ until
// HandleIqResponse matches it, RemoveIqHandler withdraws it or DeleteIqCookies drops it.
XmppReturnStatus XmppEngineImpl::SendIq(const XmlElement* element, XmppIqHandler* iq_handler,
                                        XmppIqCookie* cookie) {
  if (state_ == STATE_CLOSED) return RETURN_BAD_STATE;
  if (!iq_handler || !element || element->Name() != QN_IQ) return RETURN_BAD_ARGUMENT;
  const std::string& type = element->Attr(QN_TYPE);
  // Only get and set requests are answered in XMPP; an entry for a result or error would wait for
  // a reply that is not due.
  if (type != "get" && type != "set") return RETURN_BAD_ARGUMENT;
  // The id is half of the key an answer is matched by, so the caller has to set one, for instance
  // from NextId.
  if (!element->HasAttr(QN_ID)) return RETURN_BAD_ARGUMENT;

  XmppIqEntry* entry =
      new XmppIqEntry(element->Attr(QN_ID), element->Attr(QN_TO), this, iq_handler);
  // The entry is listed before the request goes out, so HandleIqResponse can find it from then on.
  iq_entries_.push_back(entry);
  SendStanza(element);
  if (cookie) *cookie = entry;
  return RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::RemoveIqHandler(XmppIqCookie cookie,
                                                 XmppIqHandler** iq_handler) {
  // The cookie is only compared as an address and is not dereferenced until it is found, so null
  // or a cookie no longer listed gives RETURN_BAD_ARGUMENT.
  auto it = std::find(iq_entries_.begin(), iq_entries_.end(), static_cast<XmppIqEntry*>(cookie));
  if (it == iq_entries_.end()) return RETURN_BAD_ARGUMENT;
  XmppIqEntry* entry = *it;
  iq_entries_.erase(it);
  // The handler goes back to the caller because the engine does not own it; only the entry is
  // deleted.
  if (iq_handler) *iq_handler = entry->iq_handler_;
  delete entry;
  return RETURN_OK;
}

// Drops the pending requests without calling their handlers. Cookies handed out for them are
// invalid afterwards.
void XmppEngineImpl::DeleteIqCookies() {
  for (XmppIqEntry* entry : iq_entries_) delete entry;
  iq_entries_.clear();
}

bool XmppEngineImpl::HandleIqResponse(const XmlElement* element) {
  if (iq_entries_.empty()) return false;
  if (element->Name() != QN_IQ) return false;
  const std::string& type = element->Attr(QN_TYPE);
  if (type != "result" && type != "error") return false;
  if (!element->HasAttr(QN_ID)) return false;
  const std::string& id = element->Attr(QN_ID);
  const std::string& from = element->Attr(QN_FROM);

  for (auto it = iq_entries_.begin(); it != iq_entries_.end(); ++it) {
    XmppIqEntry* entry = *it;
    // Both parts must agree, compared as plain text: a reply with id 7 from b@x does not complete
    // request 7 sent to a@x, and the search goes on.
    if (entry->id_ == id && entry->to_ == from) {
      // The entry leaves the list before the callback, as the handler may call SendIq or
      // RemoveIqHandler and so change the vector. It is deleted only afterwards, because its
      // address is the cookie passed to the handler. The iterator is invalid by then, hence the
      // immediate return.
      iq_entries_.erase(it);
      entry->iq_handler_->IqResponse(entry, element);
      delete entry;
      return true;
    }
  }
  return false;
}

XmppReturnStatus XmppEngineImpl::SendStanzaError(const XmlElement* element_original,
                                                 StanzaError code, const std::string& text) {
  if (state_ == STATE_CLOSED) return RETURN_BAD_STATE;

  XmlElement error_element(element_original->Name());
  error_element.AddAttr(QN_TYPE, "error");

  for (const XmlAttr* attribute = element_original->FirstAttr(); attribute;
       attribute = attribute->NextAttr()) {
    // An original with from a, to b, type get and id 5 yields a reply with type error, to a and id
    // 5. The original type is skipped since the error type was already added above.
    QName name = attribute->Name();
    if (name == QN_TO) continue;  // The reply goes back to the sender.
    if (name == QN_TYPE) continue;
    if (name == QN_FROM) name = QN_TO;
    error_element.AddAttr(name, attribute->Value());
  }

  // The original's content is repeated in the reply. Child elements are cloned because the const
  // original keeps its own.
  for (const XmlChild* child = element_original->FirstChild(); child;
       child = child->NextChild()) {
    if (child->IsText())
      error_element.AddText(child->AsText()->Text());
    else
      error_element.AddElement(new XmlElement(*child->AsElement()));
  }

  // This test keeps the index into the ErrorInfo table within bounds.
  if (code >= STANZA_ERROR_BAD_REQUEST && code <= STANZA_ERROR_UNEXPECTED_REQUEST) {
    const StanzaErrorInfo& info = ErrorInfo(code);
    XmlElement* error = new XmlElement(QN_ERROR);
    error->AddAttr(QN_CODE, info.code);
    error->AddAttr(QN_TYPE, info.type);
    error->AddElement(new XmlElement(*info.condition, true));
    error_element.AddElement(error);
  }

  if (!text.empty()) {
    XmlElement* text_element = new XmlElement(QN_STANZA_TEXT, true);
    text_element->AddText(text);
    error_element.AddElement(text_element);
  }

  // The reply lives on this stack frame, so whatever holds it longer needs a copy, such as the one
  // XmppLoginTask::OutgoingStanza makes.
  SendStanza(&error_element);
  return RETURN_OK;
}

}  // namespace jabber
