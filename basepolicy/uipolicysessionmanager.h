// Signing in and out, as the user interface asks for it, and what the
// session reports back. Implemented by the base policy; the session proxy
// subscribes. Operations are called on the UI thread; notifications arrive
// on the policy's threads (its worker or the signalling thread), never on
// the UI thread. Arguments passed by reference are valid only during a
// call.
#ifndef BASEPOLICY_UIPOLICYSESSIONMANAGER_H_
#define BASEPOLICY_UIPOLICYSESSIONMANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mox {

class UiPolicySessionNotifications {
 public:
  typedef std::vector<std::string> Services;  // Services the server offers.

  // Why a session closed: the XMPP engine's error codes 0 to 13, then two of
  // the policy's own.
  enum SessionCloseReason : int32_t {
    ERROR_NONE = 0,                  // Closed without error.
    ERROR_XML = 1,                   // The stream's XML could not be parsed.
    ERROR_STREAM = 2,                // The server sent a stream error.
    ERROR_VERSION = 3,               // The server speaks another XMPP version.
    ERROR_UNAUTHORIZED = 4,          // User name or password refused.
    ERROR_TLS = 5,                   // The TLS handshake or certificate failed.
    ERROR_AUTH = 6,                  // Authentication failed otherwise.
    ERROR_BIND = 7,                  // The server refused the resource.
    ERROR_CONNECTION_CLOSED = 8,     // The connection closed.
    ERROR_DOCUMENT_CLOSED = 9,       // The server ended the stream.
    ERROR_SOCKET = 10,               // A socket error; the extra code is its number.
    ERROR_NETWORK_TIMEOUT = 11,      // The server stopped answering.
    ERROR_MISSING_USERNAME = 12,     // Login without a user name.
    ERROR_INVALID_SERVER_INFO = 13,  // The server's address could not be used.
    ERROR_UNKNOWN = 14,              // Any other engine error.
    ERROR_MISSING_PASSWORD = 15,     // Login without a password.
  };

  virtual ~UiPolicySessionNotifications() {}
  virtual void LoginStarted() = 0;
  virtual void SessionOpening() = 0;
  virtual void SessionOpen(const std::string& fullJid) = 0;
  virtual void ServerInfo(const std::string& name, const std::string& version,
                          const Services& services) = 0;
  virtual void ReceivedPrivateData(const std::string& name, const std::string& xml) = 0;
  virtual void SessionClosed(SessionCloseReason reason, int extraCode) = 0;
  virtual void SessionReconnecting(unsigned timeoutSeconds) = 0;
  virtual void ConnectRetry(unsigned countdownSeconds) = 0;
  // True when the subscriber consumed |stanza|.
  virtual bool HandleXmppStanza(const std::string& stanza) = 0;
};

// "ERROR_NONE" and so on; "ERROR_UNKNOWN" for a value not listed.
const char* SessionCloseReasonName(UiPolicySessionNotifications::SessionCloseReason reason);

class UiPolicySessionManager {
 public:
  virtual ~UiPolicySessionManager() {}
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicySessionNotifications* subscriber) = 0;
  // Removes it; afterwards it is no longer called.
  virtual void Unsubscribe(UiPolicySessionNotifications* subscriber) = 0;
  virtual void Login(const std::string& username, const std::string& password,
                     const std::string& server, uint16_t port) = 0;
  // Stops a sign-in or a pending reconnection.
  virtual void CancelLogin() = 0;
  virtual void Logout() = 0;
  // The feature names the server announced at sign-in.
  virtual std::vector<std::string> GetServerFeatures() = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYSESSIONMANAGER_H_
