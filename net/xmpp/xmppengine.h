// The protocol core of one client-to-server XMPP stream. The engine does no
// input or output itself: its owner pushes received bytes in (HandleInput),
// and the engine writes every outgoing byte to an XmppOutputHandler and
// reports every state change to an XmppSessionHandler. In between it splits
// the stream into stanzas, drives the login (TLS, SASL, bind, session),
// routes incoming stanzas to handlers by level, tracks IQ requests and keeps
// the error that closed the stream.
//
// A socket error puts the engine into STATE_RECONNECT instead of closing it:
// configuration, handlers, pending IQs and the finished login task are kept,
// and the next Connect runs the whole login again over a new connection.
//
// Lives on the signalling thread; takes no locks.
#ifndef NET_XMPP_XMPPENGINE_H_
#define NET_XMPP_XMPPENGINE_H_

#include <string>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/jid.h"

namespace jabber {

class XmppEngine;
class SaslHandler;
typedef void* XmppIqCookie;

// The 21 stanza error conditions, with their types and legacy codes in the
// engine's error replies.
enum StanzaError {
  STANZA_ERROR_BAD_REQUEST = 0,
  STANZA_ERROR_CONFLICT = 1,
  STANZA_ERROR_FEATURE_NOT_IMPLEMENTED = 2,
  STANZA_ERROR_FORBIDDEN = 3,
  STANZA_ERROR_GONE = 4,
  STANZA_ERROR_INTERNAL_SERVER_ERROR = 5,
  STANZA_ERROR_ITEM_NOT_FOUND = 6,
  STANZA_ERROR_JID_MALFORMED = 7,
  STANZA_ERROR_NOT_ACCEPTABLE = 8,
  STANZA_ERROR_NOT_ALLOWED = 9,
  STANZA_ERROR_PAYMENT_REQUIRED = 10,
  STANZA_ERROR_RECIPIENT_UNAVAILABLE = 11,
  STANZA_ERROR_REDIRECT = 12,
  STANZA_ERROR_REGISTRATION_REQUIRED = 13,
  STANZA_ERROR_REMOTE_SERVER_NOT_FOUND = 14,
  STANZA_ERROR_REMOTE_SERVER_TIMEOUT = 15,
  STANZA_ERROR_RESOURCE_CONSTRAINT = 16,
  STANZA_ERROR_SERVICE_UNAVAILABLE = 17,
  STANZA_ERROR_SUBSCRIPTION_REQUIRED = 18,
  STANZA_ERROR_UNDEFINED_CONDITION = 19,
  STANZA_ERROR_UNEXPECTED_REQUEST = 20,
};

enum XmppReturnStatus {
  RETURN_OK = 0,
  RETURN_BAD_ARGUMENT = 1,
  RETURN_BAD_STATE = 2,
};

// Writes the engine's output to the connection.
class XmppOutputHandler {
 public:
  virtual ~XmppOutputHandler() {}
  virtual void WriteOutput(const char* bytes, size_t len) = 0;
  // Starts TLS; the server certificate is to be verified for |domain|.
  virtual void StartTls(const std::string& domain) = 0;
  virtual void CloseConnection() = 0;
};

// Hears every state change of the engine.
class XmppSessionHandler {
 public:
  virtual ~XmppSessionHandler() {}
  virtual void OnStateChange(int state) = 0;
};

// Is offered incoming stanzas; answers true to claim one. Never owned by
// the engine.
class XmppStanzaHandler {
 public:
  virtual ~XmppStanzaHandler() {}
  virtual bool HandleStanza(const XmlElement* stanza) = 0;
};

// Receives the response to one IQ request sent with SendIq.
class XmppIqHandler {
 public:
  virtual ~XmppIqHandler() {}
  virtual void IqResponse(XmppIqCookie cookie, const XmlElement* pelStanza) = 0;
};

class XmppEngine {
 public:
  static XmppEngine* Create();
  virtual ~XmppEngine() {}

  enum State {
    STATE_NONE = 0,
    STATE_CONNECT_ERROR = 1,
    STATE_RECONNECT = 2,
    STATE_START = 3,
    STATE_OPENING = 4,
    STATE_OPEN = 5,
    STATE_CLOSED = 6,
  };

  enum Error {
    ERROR_NONE = 0,
    ERROR_XML = 1,
    ERROR_STREAM = 2,
    ERROR_VERSION = 3,
    ERROR_UNAUTHORIZED = 4,
    ERROR_TLS = 5,
    ERROR_AUTH = 6,
    ERROR_BIND = 7,
    ERROR_CONNECTION_CLOSED = 8,
    ERROR_DOCUMENT_CLOSED = 9,
    ERROR_SOCKET = 10,
    ERROR_NETWORK_TIMEOUT = 11,
    ERROR_MISSING_USERNAME = 12,
    ERROR_INVALID_SERVER_INFO = 13,
  };

  enum HandlerLevel {
    LEVEL_NONE = 0,
    LEVEL_PEEK = 1,
    LEVEL_FIRST = 2,
    LEVEL_SECOND = 3,
    LEVEL_THIRD = 4,
    LEVEL_LAST = 5,
    HL_COUNT = 6,
  };

  // START only; not owned.
  virtual XmppReturnStatus SetOutputHandler(XmppOutputHandler* pxoh) = 0;
  // Bytes received from the connection; STATE_OPENING or STATE_OPEN only.
  virtual XmppReturnStatus HandleInput(const char* bytes, size_t len) = 0;
  // The connection closed; |subcode| is its error, 0 for none.
  virtual XmppReturnStatus ConnectionClosed(int subcode) = 0;
  // The connection failed; the engine waits for a reconnection.
  virtual XmppReturnStatus ConnectionError(int subcode) = 0;
  virtual XmppReturnStatus SetUser(const Jid& jid) = 0;
  virtual const Jid& GetUser() = 0;
  // START only; takes ownership when accepted.
  virtual XmppReturnStatus SetSaslHandler(SaslHandler* h) = 0;
  virtual XmppReturnStatus SetUseTls(bool useTls) = 0;
  virtual XmppReturnStatus SetTlsServer(const std::string& proxy_hostname,
                                        const std::string& proxy_domain) = 0;
  virtual bool GetUseTls() = 0;
  virtual XmppReturnStatus SetRequestedResource(const std::string& resource) = 0;
  virtual const std::string& GetRequestedResource() = 0;
  virtual void SetLanguage(const std::string& lang) = 0;
  virtual XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) = 0;
  virtual XmppReturnStatus Connect() = 0;
  virtual State GetState() = 0;
  virtual bool IsEncrypted() = 0;
  virtual Error GetError(int* subcode) = 0;
  virtual const XmlElement* GetStreamError() = 0;
  virtual XmppReturnStatus Disconnect() = 0;
  virtual XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler,
                                            HandlerLevel level = LEVEL_SECOND) = 0;
  virtual XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) = 0;
  virtual XmppReturnStatus SendStanza(const XmlElement* pelStanza) = 0;
  virtual XmppReturnStatus SendRaw(const std::string& text) = 0;
  virtual XmppReturnStatus SendIq(const XmlElement* pelStanza, XmppIqHandler* iq_handler,
                                  XmppIqCookie* cookie) = 0;
  virtual XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** iq_handler) = 0;
  virtual XmppReturnStatus SendStanzaError(const XmlElement* pelOriginal, StanzaError code,
                                           const std::string& text) = 0;
  virtual const Jid& FullJid() = 0;
  virtual std::string NextId() = 0;

  // The connection's TLS handshake verified the server: from now on the
  // stream counts as encrypted. Only a verified session makes it so.
  virtual XmppReturnStatus TlsEstablished() = 0;
  // The handshake failed or the certificate did not verify: the login ends
  // with ERROR_TLS and |subcode| (the security status).
  virtual XmppReturnStatus TlsFailed(int subcode) = 0;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPENGINE_H_
