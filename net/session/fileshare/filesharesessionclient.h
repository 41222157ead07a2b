// The session client of the file-share session type: it reads and writes
// the file-share description with its encryption element, makes a
// FileShareSession for every session of the type and tells its owner (the
// file-share manager) when one is made or its Jingle session goes.
//
// Lives on the XMPP thread of the session manager; only the two encryption
// flags may be set from other threads (they are atomics).
#ifndef NET_SESSION_FILESHARE_FILESHARESESSIONCLIENT_H_
#define NET_SESSION_FILESHARE_FILESHARESESSIONCLIENT_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/p2p/base/sessionclient.h"
#include "net/session/fileshare/fileshare.h"
#include "net/xmpp/jid.h"

namespace p2p {

class SessionManager;

// True when an image of |width| by |height| pixels is offered as an image:
// each from 16 to 32768.
bool AllowedImageDimensions(uint32_t width, uint32_t height);

class FileShareSessionClient : public SessionClient {
 public:
  // |session_manager| is not owned; the owner registers the client under
  // NS_FILESHARE and removes it again.
  FileShareSessionClient(SessionManager* session_manager, const jabber::Jid& local_jid,
                         const std::string& user_agent);
  ~FileShareSessionClient() override;

  void SetEncryptionRequired(bool required) { encryption_required_ = required; }
  bool IsEncryptionRequired() const { return encryption_required_; }
  void SetEncryptionEnabled(bool enabled) { encryption_enabled_ = enabled; }
  bool IsEncryptionEnabled() const { return encryption_enabled_; }

  // A new outgoing share (owned by the caller, who calls its Share).
  FileShareSession* CreateFileShareSession();

  // Session-manager callbacks.
  void OnSessionCreated(Session* session, bool received_initiate);
  void OnSessionDestroyed(Session* session);
  void OnSessionCreate(Session* session, bool received) override {
    OnSessionCreated(session, received);
  }
  void OnSessionDestroy(Session* session) override { OnSessionDestroyed(session); }
  // Never null; the caller owns it.
  const SessionDescription* CreateSessionDescription(const jabber::XmlElement* element) override;
  // A new "description" element, owned by the caller.
  jabber::XmlElement* TranslateSessionDescription(const SessionDescription* description) override;
  std::string session_type() override;
  std::string DescriptionNamespace() { return session_type(); }

  // The encryption element's codec.
  bool ParseJingleEncryption(const jabber::XmlElement* element,
                             FileShareSession::FileShareDescription* description);
  bool ParseCryptoParams(const jabber::XmlElement* element, CryptoParams* params);
  // Null for an empty list.
  jabber::XmlElement* CreateJingleEncryptionElem(const std::vector<CryptoParams>& params,
                                                 bool required);

  // (new session) and (session whose Jingle session is being destroyed).
  sigs::signal1<FileShareSession*> SignalFileShareSessionCreate;
  sigs::signal1<FileShareSession*> SignalFileShareSessionDestroy;

 private:
  FileShareSession* MakeSession(Session* session);

  SessionManager* session_manager_;  // Not owned.
  jabber::Jid local_jid_;
  std::map<Session*, FileShareSession*> sessions_;  // Not owned.
  std::string user_agent_;
  std::atomic<bool> encryption_required_{false};
  std::atomic<bool> encryption_enabled_{false};
};

}  // namespace p2p

#endif  // NET_SESSION_FILESHARE_FILESHARESESSIONCLIENT_H_
