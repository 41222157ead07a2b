// The names of the engine's enumerations, and the description of what ended
// a login that programs print.
#include <ostream>
#include <string>

#include "net/base/neterrors.h"
#include "net/base/secstatus.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppengine.h"

namespace jabber {

namespace {

// Looks a value up by position and falls back to its decimal digits, so a value without a name
// still prints: with 14 names, 13 gives the last one and 14 gives "14". Negative values take the
// same fallback.
std::string NameOf(int value, const char* const names[], int count) {
  if (value >= 0 && value < count) return names[value];
  return std::to_string(value);
}

}  // namespace

// The table is indexed by the numeric value, so the names must stand in the order of the
// enumeration; a name out of place would mislabel errors without any failure. The count comes from
// sizeof and follows the table by itself.
std::string XmppErrorName(XmppEngine::Error error) {
  static const char* const kNames[] = {
      "ERROR_NONE",          "ERROR_XML",
      "ERROR_STREAM",        "ERROR_VERSION",
      "ERROR_UNAUTHORIZED",  "ERROR_TLS",
      "ERROR_AUTH",          "ERROR_BIND",
      "ERROR_CONNECTION_CLOSED", "ERROR_DOCUMENT_CLOSED",
      "ERROR_SOCKET",        "ERROR_NETWORK_TIMEOUT",
      "ERROR_MISSING_USERNAME", "ERROR_INVALID_SERVER_INFO",
  };
  return NameOf(error, kNames, sizeof(kNames) / sizeof(kNames[0]));
}

std::string XmppStateName(XmppEngine::State state) {
  static const char* const kNames[] = {
      "STATE_NONE",  "STATE_CONNECT_ERROR", "STATE_RECONNECT", "STATE_START",
      "STATE_OPENING", "STATE_OPEN",        "STATE_CLOSED",
  };
  return NameOf(state, kNames, sizeof(kNames) / sizeof(kNames[0]));
}

// This order must also agree with the rows of ErrorInfo in xmppengineimpl_iq.cc, which is indexed
// by the same enumeration.
std::string StanzaErrorName(StanzaError error) {
  static const char* const kNames[] = {
      "STANZA_ERROR_BAD_REQUEST",
      "STANZA_ERROR_CONFLICT",
      "STANZA_ERROR_FEATURE_NOT_IMPLEMENTED",
      "STANZA_ERROR_FORBIDDEN",
      "STANZA_ERROR_GONE",
      "STANZA_ERROR_INTERNAL_SERVER_ERROR",
      "STANZA_ERROR_ITEM_NOT_FOUND",
      "STANZA_ERROR_JID_MALFORMED",
      "STANZA_ERROR_NOT_ACCEPTABLE",
      "STANZA_ERROR_NOT_ALLOWED",
      "STANZA_ERROR_PAYMENT_REQUIRED",
      "STANZA_ERROR_RECIPIENT_UNAVAILABLE",
      "STANZA_ERROR_REDIRECT",
      "STANZA_ERROR_REGISTRATION_REQUIRED",
      "STANZA_ERROR_REMOTE_SERVER_NOT_FOUND",
      "STANZA_ERROR_REMOTE_SERVER_TIMEOUT",
      "STANZA_ERROR_RESOURCE_CONSTRAINT",
      "STANZA_ERROR_SERVICE_UNAVAILABLE",
      "STANZA_ERROR_SUBSCRIPTION_REQUIRED",
      "STANZA_ERROR_UNDEFINED_CONDITION",
      "STANZA_ERROR_UNEXPECTED_REQUEST",
  };
  return NameOf(error, kNames, sizeof(kNames) / sizeof(kNames[0]));
}

std::string XmppReturnStatusName(XmppReturnStatus status) {
  static const char* const kNames[] = {"RETURN_OK", "RETURN_BAD_ARGUMENT", "RETURN_BAD_STATE"};
  return NameOf(status, kNames, sizeof(kNames) / sizeof(kNames[0]));
}

// GoogleTest finds overloads of this form through argument-dependent lookup, which works only
// while they share the namespace of the enumerations.
void PrintTo(XmppEngine::Error error, std::ostream* os) { *os << XmppErrorName(error); }
void PrintTo(XmppEngine::State state, std::ostream* os) { *os << XmppStateName(state); }
void PrintTo(StanzaError error, std::ostream* os) { *os << StanzaErrorName(error); }
void PrintTo(XmppReturnStatus status, std::ostream* os) { *os << XmppReturnStatusName(status); }

// Two cases get a full sentence; the others give the error name, with a detail in parentheses if
// there is one. ERROR_CONNECTION_CLOSED with subcode 5 becomes "ERROR_CONNECTION_CLOSED (5)", and
// with subcode 0 just the name. When a stream error element is given with ERROR_STREAM, the
// subcode is ignored.
std::string DescribeXmppError(XmppEngine::Error error, int subcode,
                              const XmlElement* stream_error, const std::string& domain) {
  if (error == XmppEngine::ERROR_AUTH && subcode == XmppEngine::AUTH_NO_MECHANISM)
    return "the server offers no SASL mechanism this client speaks (PLAIN)";
  if (error == XmppEngine::ERROR_TLS && subcode == static_cast<int>(netbase::SEC_E_WRONG_PRINCIPAL))
    return "the certificate names another host than " + domain;
  std::string text = XmppErrorName(error);
  std::string detail;
  if (error == XmppEngine::ERROR_STREAM && stream_error) {
    // The condition is the first child in the streams namespace other than
    // its text; the text is for people.
    for (const XmlElement* child = stream_error->FirstElement(); child;
         child = child->NextElement()) {
      // Children in other namespaces are application-specific additions, not the defined
      // condition.
      if (child->Name().Namespace() != NS_XSTREAM.str()) continue;
      if (child->Name() == QN_XSTREAM_TEXT) continue;
      detail = child->Name().LocalPart();
      break;
    }
    const std::string& reason = stream_error->TextNamed(QN_XSTREAM_TEXT);
    // The separator appears only if a condition was found: conflict with the text "Replaced" gives
    // "conflict: Replaced", the text alone gives "Replaced".
    if (!reason.empty()) detail += (detail.empty() ? "" : ": ") + reason;
  } else if (subcode != 0) {
    // A TLS status (0x8009xxxx, 0x0009xxxx) or a socket error number.
    bool tls_status = (static_cast<unsigned>(subcode) & 0x7FFF0000u) == 0x00090000u;
    // The mask drops the severity bit and the low 16 bits, so 0x80090322 and 0x00090317 both leave
    // 0x00090000, while the socket number 10054 (0x2746) leaves 0. ERROR_TLS can carry either
    // kind, so the range decides which name table is asked.
    if (error == XmppEngine::ERROR_TLS && tls_status)
      detail = netbase::SecStatusName(subcode);
    else if (error == XmppEngine::ERROR_SOCKET || error == XmppEngine::ERROR_TLS)
      detail = netbase::SocketErrorName(subcode);
    else
      detail = std::to_string(subcode);
  }
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace jabber
