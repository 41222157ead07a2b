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

#include <iosfwd>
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

// Writes the engine's output to the connection. The engine calls it on its
// own thread, when its outermost call returns (or at once when the stream
// closes); a call back into the engine from these methods is not allowed.
class XmppOutputHandler {
 public:
  virtual ~XmppOutputHandler() {}
  // |len| bytes to send in order; they are the handler's to copy, valid only
  // during the call.
  virtual void WriteOutput(const char* bytes, size_t len) = 0;
  // Starts TLS; the server certificate is to be verified for |domain|. The
  // owner reports the result through TlsEstablished or TlsFailed.
  virtual void StartTls(const std::string& domain) = 0;
  // The stream has closed: close the connection. The engine forgets the
  // handler afterwards.
  virtual void CloseConnection() = 0;
};

// Hears every state change of the engine, on its thread, once the engine's
// outermost call is about to return; it may call back into the engine.
class XmppSessionHandler {
 public:
  virtual ~XmppSessionHandler() {}
  // |state| is an XmppEngine::State.
  virtual void OnStateChange(int state) = 0;
};

// Is offered incoming stanzas; answers true to claim one. Never owned by
// the engine. Called on the engine's thread; |stanza| is valid only during
// the call. It may send stanzas and add or remove handlers; an exception
// it throws is logged and counts as not claimed.
class XmppStanzaHandler {
 public:
  virtual ~XmppStanzaHandler() {}
  virtual bool HandleStanza(const XmlElement* stanza) = 0;
};

// Receives the response to one IQ request sent with SendIq, once, on the
// engine's thread; |pelStanza| (the "result" or "error" iq) is valid only
// during the call, and |cookie| is gone after it.
class XmppIqHandler {
 public:
  virtual ~XmppIqHandler() {}
  virtual void IqResponse(XmppIqCookie cookie, const XmlElement* pelStanza) = 0;
};

class XmppEngine {
 public:
  // What a server may send in one top-level element before the stream is
  // authenticated (anyone on the path can send it), and the defaults of
  // SetStanzaLimits for afterwards.
  static constexpr size_t kMaxPreAuthStanzaBytes = 64 * 1024;
  static constexpr size_t kDefaultMaxStanzaBytes = 1024 * 1024;
  static constexpr size_t kDefaultMaxStanzaElements = 65536;

  // A new engine in STATE_START; the caller owns it.
  static XmppEngine* Create();
  // Drops the iq handlers still waiting for an answer without calling them
  // and sends nothing. Its owner deletes it, on its thread, never from inside
  // one of its own handler calls.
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
  // The subcode of ERROR_AUTH when the server offers no SASL mechanism that
  // the client speaks, encrypted or not (other ERROR_AUTH of the login: 0).
  static const int AUTH_NO_MECHANISM = 1;

  enum HandlerLevel {
    LEVEL_NONE = 0,
    LEVEL_PEEK = 1,
    LEVEL_FIRST = 2,
    LEVEL_SECOND = 3,
    LEVEL_THIRD = 4,
    LEVEL_LAST = 5,
    HL_COUNT = 6,
  };

  // Every method runs on the engine's thread (the signalling thread) and
  // takes no lock. Return values: RETURN_OK, RETURN_BAD_STATE when the state
  // does not allow the call, RETURN_BAD_ARGUMENT for an argument it refuses.

  // Where the output goes (not owned; it must outlive the stream). START only.
  virtual XmppReturnStatus SetOutputHandler(XmppOutputHandler* pxoh) = 0;
  // Bytes received from the connection (the caller keeps them), parsed at
  // once: stanzas go to the login, the IQ tracker and the handlers before it
  // returns. STATE_OPENING or STATE_OPEN only. Bytes that arrive while the
  // TLS handshake runs close the stream with ERROR_TLS (RETURN_BAD_STATE).
  virtual XmppReturnStatus HandleInput(const char* bytes, size_t len) = 0;
  // The connection closed: the engine closes with ERROR_SOCKET and
  // |subcode|, or ERROR_CONNECTION_CLOSED when |subcode| is 0. No effect
  // once closed. Always RETURN_OK.
  virtual XmppReturnStatus ConnectionClosed(int subcode) = 0;
  // The connection failed in a way worth retrying: the engine moves to
  // STATE_RECONNECT and waits for Connect. Always RETURN_OK.
  virtual XmppReturnStatus ConnectionError(int subcode) = 0;
  // The user to sign in as. START only.
  virtual XmppReturnStatus SetUser(const Jid& jid) = 0;
  // The user given to SetUser (empty before); any state.
  virtual const Jid& GetUser() = 0;
  // The SASL mechanisms' source; takes ownership when accepted (the old one
  // is deleted). START only; refused, it stays the caller's.
  virtual XmppReturnStatus SetSaslHandler(SaslHandler* h) = 0;
  // Whether the login requires TLS. START only.
  virtual XmppReturnStatus SetUseTls(bool useTls) = 0;
  // The host name the stream header names and the domain the certificate is
  // checked for, when they differ from the user's domain (empty: the
  // user's). START only.
  virtual XmppReturnStatus SetTlsServer(const std::string& proxy_hostname,
                                        const std::string& proxy_domain) = 0;
  // What SetUseTls gave; any state.
  virtual bool GetUseTls() = 0;
  // The resource to ask the server to bind (empty: the server chooses). Any
  // state; used at the next bind. Always RETURN_OK.
  virtual XmppReturnStatus SetRequestedResource(const std::string& resource) = 0;
  // What SetRequestedResource gave (empty before); any state.
  virtual const std::string& GetRequestedResource() = 0;
  // The stream's xml:lang: a BCP 47 language tag ("en", "de-CH"). Any other
  // text (empty, "*", or one with characters a tag cannot hold) is refused
  // and "en" is sent instead.
  virtual void SetLanguage(const std::string& lang) = 0;
  // START only. The bounds of one stanza once the stream is authenticated:
  // its bytes as received and its elements. Before that every top-level
  // element is held to kMaxPreAuthStanzaBytes. A server that passes a bound
  // gets a policy-violation stream error and the engine closes with
  // ERROR_XML.
  virtual XmppReturnStatus SetStanzaLimits(size_t max_bytes, size_t max_elements) = 0;
  // Who hears the state changes (not owned; it must outlive the stream).
  // START only.
  virtual XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) = 0;
  // Opens the stream: STATE_OPENING, and the login task writes the stream
  // header. From STATE_START, or from STATE_RECONNECT, which runs the whole
  // login again over the new connection (unencrypted until TLS) with the
  // stanzas that waited; RETURN_BAD_STATE from any other state or when no
  // login task is left to rerun.
  virtual XmppReturnStatus Connect() = 0;
  // Where the stream stands; any state, also from a session handler.
  virtual State GetState() = 0;
  // True once a TLS handshake verified the server on this connection.
  virtual bool IsEncrypted() = 0;
  // What closed the stream (ERROR_NONE while it is not closed by an error);
  // |subcode| (may be null) receives the socket error or TLS status.
  virtual Error GetError(int* subcode) = 0;
  // The server's <stream:error> that closed the stream (ERROR_STREAM), or
  // null; owned by the engine.
  virtual const XmlElement* GetStreamError() = 0;
  // Ends the stream: "</stream:stream>" when it was open, then STATE_CLOSED
  // and CloseConnection. No effect once closed. Always RETURN_OK.
  virtual XmppReturnStatus Disconnect() = 0;
  // Offers incoming stanzas to |handler| (not owned) at |level|: LEVEL_PEEK
  // sees every stanza and cannot claim it, then the levels from FIRST to LAST
  // in turn until one claims it (answers to SendIq go to their handler
  // first); an iq other than a result or error that nobody claims is answered
  // with feature-not-implemented. RETURN_BAD_STATE once
  // closed; RETURN_BAD_ARGUMENT for a null handler or a level out of range.
  virtual XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler,
                                            HandlerLevel level = LEVEL_SECOND) = 0;
  // Removes |handler| at every level; it is not offered the rest of a stanza
  // being dispatched. May be called from a handler. RETURN_BAD_ARGUMENT when
  // it was not added.
  virtual XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) = 0;
  // Sends |pelStanza| (the caller keeps it; it must carry no "from"). While
  // the login runs, or while the engine waits to reconnect, it is queued and
  // sent once the session is open. RETURN_BAD_STATE once closed.
  virtual XmppReturnStatus SendStanza(const XmlElement* pelStanza) = 0;
  // Writes |text| as it is (a whitespace keep-alive). Only on an open
  // session: RETURN_BAD_STATE while the login runs, while the engine waits
  // to reconnect, or once closed.
  virtual XmppReturnStatus SendRaw(const std::string& text) = 0;
  // Sends |pelStanza|, an iq get or set with an id (queued like SendStanza),
  // and calls |iq_handler| (not owned) once with the answer: the result or
  // error iq with the same id from the address the request went to.
  // |cookie| (may be null) receives the request's handle, valid until the
  // answer or RemoveIqHandler. RETURN_BAD_STATE once closed;
  // RETURN_BAD_ARGUMENT for a null handler or any other stanza.
  virtual XmppReturnStatus SendIq(const XmlElement* pelStanza, XmppIqHandler* iq_handler,
                                  XmppIqCookie* cookie) = 0;
  // Forgets the request |cookie|: its handler will not be called.
  // |iq_handler| (may be null) receives that handler. RETURN_BAD_ARGUMENT for
  // an unknown cookie (also one already answered).
  virtual XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** iq_handler) = 0;
  // Answers |pelOriginal| (the caller keeps it) with a copy of type "error"
  // addressed back to its sender, carrying the condition |code| with its
  // type and legacy code and, when not empty, |text|. RETURN_BAD_STATE once
  // closed.
  virtual XmppReturnStatus SendStanzaError(const XmlElement* pelOriginal, StanzaError code,
                                           const std::string& text) = 0;
  // The JID the server bound (empty before STATE_OPEN).
  virtual const Jid& FullJid() = 0;
  // A stanza id no earlier call returned on this engine: "0", "1", ...
  virtual std::string NextId() = 0;

  // The connection's TLS handshake verified the server: from now on the
  // stream counts as encrypted. Only a verified session makes it so; no
  // effect unless a StartTls is under way. Always RETURN_OK.
  virtual XmppReturnStatus TlsEstablished() = 0;
  // The handshake failed or the certificate did not verify: the login ends
  // with ERROR_TLS and |subcode| (the security status). No effect once
  // closed. Always RETURN_OK.
  virtual XmppReturnStatus TlsFailed(int subcode) = 0;
};

// Names for our own output and for test failures: "ERROR_TLS",
// "STATE_OPEN", "STANZA_ERROR_CONFLICT", "RETURN_BAD_STATE"; a value outside
// the enumeration gives its number.
std::string XmppErrorName(XmppEngine::Error error);
std::string XmppStateName(XmppEngine::State state);
std::string StanzaErrorName(StanzaError error);
std::string XmppReturnStatusName(XmppReturnStatus status);
void PrintTo(XmppEngine::Error error, std::ostream* os);
void PrintTo(XmppEngine::State state, std::ostream* os);
void PrintTo(StanzaError error, std::ostream* os);
void PrintTo(XmppReturnStatus status, std::ostream* os);

// What ended a login, for a person. The causes a user can act on in words:
// "the server offers no SASL mechanism this client speaks (PLAIN)", "the
// certificate names another host than <domain>" (|domain|: the name the
// certificate was checked for). Otherwise the error's name, then in
// parentheses the subcode's name (a socket error for ERROR_SOCKET, a TLS
// status for ERROR_TLS) or, for ERROR_STREAM, the server's condition and its
// text: "ERROR_TLS (SEC_E_UNTRUSTED_ROOT)", "ERROR_STREAM (conflict: Replaced)".
std::string DescribeXmppError(XmppEngine::Error error, int subcode,
                              const XmlElement* stream_error, const std::string& domain);

}  // namespace jabber

#endif  // NET_XMPP_XMPPENGINE_H_
