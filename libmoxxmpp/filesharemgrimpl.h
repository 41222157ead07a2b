// The session's file-share manager. While the session is signed in it owns
// the file-share session client, registered on the connection's Jingle
// session manager, and advertises "share-v1" in the presence; it wraps each
// file-share session in a transfer object and follows the encryption
// capabilities into the client's flags.
//
// Threads: the policy calls it from any thread; manifests are built on the
// caller's thread and handed to the XMPP thread, where the client, the
// shares and the slots live. Ownership: the session holds it by shared
// pointer; it holds the session weakly, so that neither keeps the other.
#ifndef LIBMOXXMPP_FILESHAREMGRIMPL_H_
#define LIBMOXXMPP_FILESHAREMGRIMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/filesharemgr.h"
#include "libmoxxmpp/filetransferimpl.h"
#include "libmoxxmpp/service.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/session/fileshare/fileshare.h"
#include "net/session/fileshare/filesharesessionclient.h"
#include "tovo/propmgr/encryptioncaps.h"

namespace p2p {
class SessionManager;
}

namespace mox {

class SessionImpl;

class FileShareClientMgrImpl : public FileShareMgr,
                               public Service,
                               public std::enable_shared_from_this<FileShareClientMgrImpl>,
                               public sigs::has_slots<>,
                               public netbase::MessageHandler,
                               public tovo::propmgr::EncryptionCapsListener {
 public:
  enum { MSG_SHARE = 5, MSG_INIT = 6 };
  // The presence capability advertised while shares are accepted.
  static const char kShareCapability[];  // "share-v1"

  // Registers with |session| as a service; initialises at once (on the
  // XMPP thread) when the session is open already.
  explicit FileShareClientMgrImpl(const std::shared_ptr<SessionImpl>& session);
  ~FileShareClientMgrImpl() override;

  // mox::FileShareMgr
  void Subscribe(const std::shared_ptr<FileShareMgrNotifications>& subscriber) override;
  // Removes every entry of |subscriber| and every dead one.
  void Unsubscribe(const std::shared_ptr<FileShareMgrNotifications>& subscriber) override;
  bool Share(const std::string& jid, const std::vector<std::string>& files) override;
  void ShareFile(const std::string& fullJid, const std::string& folder,
                 const std::string& fileName) override;
  std::vector<FileTransferPtr> GetTransfers() override;
  void SetDefaultTransferFolder(const std::string& folder) override;
  std::string GetDefaultTransferFolder() override;

  // Service: started when the session opens, stopped when it closes.
  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override { doInit(); }
  void StopMoxService() override { Destroy(); }

  // Makes and registers the session client; twice does nothing. XMPP thread.
  void doInit();
  // Cancels the transfers and unregisters the client. XMPP thread.
  void Destroy();

  // The bytes of the regular files under |path|, 64-bit. Symbolic links are
  // neither followed nor counted (each is logged), as the folder's archive
  // leaves them out. False, with |error| set, when the walk fails.
  static bool get_dir_size(const std::string& path, uint64_t* size, std::string* error);
  // The manifest of |paths| (each a file or folder), built as Share builds
  // it; false with |error| set when a path cannot be read or two items
  // share a name.
  static bool BuildManifest(const std::vector<std::string>& paths,
                            p2p::FileShareManifest* manifest, std::string* error);

  void OnMessage(netbase::Message* msg) override;

 protected:
  void EncryptionCapsChanged(const tovo::propmgr::EncryptionCaps& caps) override;

 private:
  struct InitiateData : public netbase::MessageData {
    InitiateData(const std::string& jid, p2p::FileShareManifest* manifest)
        : jid(jid), manifest(manifest) {}
    std::string jid;
    std::unique_ptr<p2p::FileShareManifest> manifest;  // Until the share takes it.
  };

  // Takes |manifest| over: shares it at once on the XMPP thread, else
  // posts it there.
  void Share(const std::string& jid, p2p::FileShareManifest* manifest);
  void DoShare(const std::string& jid, std::unique_ptr<p2p::FileShareManifest> manifest);
  void OnFileShareSessionCreate(p2p::FileShareSession* share);
  void OnFileShareSessionDestroy(p2p::FileShareSession* share);
  std::vector<std::weak_ptr<FileShareMgrNotifications>> Subscribers();

  std::weak_ptr<SessionImpl> m_session;
  CriticalSection m_lock;  // Guards the members below.
  std::vector<std::weak_ptr<FileShareMgrNotifications>> m_subscribers;
  std::string m_defaultTransferFolder;
  std::unique_ptr<p2p::FileShareSessionClient> m_sessionClient;  // XMPP thread deletes it.
  p2p::SessionManager* m_sessionManager = nullptr;  // Where the client is registered.
  std::map<p2p::FileShareSession*, std::shared_ptr<FileTransferImpl>> m_transfers;
};

}  // namespace mox

#endif  // LIBMOXXMPP_FILESHAREMGRIMPL_H_
