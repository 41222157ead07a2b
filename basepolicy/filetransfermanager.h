// The policy's side of file transfers: the user interface's file-transfer
// interface over the session's file-share manager. It shares files with a
// contact, keeps the receive folder in the file-share manager, acts on
// transfers by their id (looked up among the manager's transfers each
// time: it keeps no table of them) and relays every transfer event to the
// UI subscribers. An incoming offer is rejected at once when no UI
// subscriber can take it or when its sender is not in the user's roster;
// a stranger's transfer stays unseen by the UI to its end (only the ids of
// those still there are kept, each until the transfer goes).
//
// Threads: UI operations come on the proxies' threads, transfer events on
// the session's XMPP thread; only the subscriber list and the unseen ids
// are locked, and
// subscribers are called outside that lock. Made by the policy's component
// factory, owned by a shared pointer with the component deleter.
#ifndef BASEPOLICY_FILETRANSFERMANAGER_H_
#define BASEPOLICY_FILETRANSFERMANAGER_H_

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "basepolicy/policycomponent.h"
#include "basepolicy/subscriptionmanager.h"
#include "basepolicy/uipolicyfiletransfermanager.h"
#include "libmoxxmpp/filesharemgr.h"
#include "libmoxxmpp/filetransfer.h"

namespace mox {
namespace policy {

class BasePolicy;

class FileTransferManager : public UiPolicyFileTransferManager,
                            public PolicyComponent<FileTransferManager, BasePolicy>,
                            public FileShareMgrNotifications,
                            public FileTransferNotifications {
 public:
  // Follows the session's file-share manager from Init to Shutdown.
  void Init() override;
  void Shutdown() override;

  // mox::UiPolicyFileTransferManager. |subscriber| is not owned; a second
  // subscription of the same one changes nothing.
  void Subscribe(UiPolicyFileTransferNotifications* subscriber) override;
  void Unsubscribe(UiPolicyFileTransferNotifications* subscriber) override;
  // The file-share manager's folder; empty without one.
  std::string GetDefaultTransferFolder() override;
  void SetDefaultTransferFolder(const std::string& folder) override;
  void ShareFiles(const std::string& remoteJid, const std::vector<std::string>& files) override;
  // By transfer id: an id no transfer has logs "Unknown transfer id " and
  // does nothing, or answers empty, false, zero (nine zeros for the start).
  void AcceptTransfer(const std::string& xferid, const std::string& folder) override;
  void RejectTransfer(const std::string& xferid) override;
  void CancelTransfer(const std::string& xferid) override;
  void PauseTransfer(const std::string& xferid, bool pause) override;
  std::string GetTransferRemoteJid(const std::string& xferid) override;
  bool IsTransferPaused(const std::string& xferid) override;
  StartTime GetTransferStartTime(const std::string& xferid) override;
  int GetTransferDuration(const std::string& xferid) override;
  std::string GetTransferDestination(const std::string& xferid, int item) override;

  // mox::FileShareMgrNotifications
  void TransferCreated(FileTransferPtr transfer) override;
  void TransferDestroyed(FileTransferPtr transfer) override;
  // mox::FileTransferNotifications: each passed to every UI subscriber
  // with the transfer's id.
  void Offered(FileTransferPtr transfer) override;
  void Transferring(FileTransferPtr transfer) override;
  void Complete(FileTransferPtr transfer) override;
  void Canceled(FileTransferPtr transfer, bool locally) override;
  void Failed(FileTransferPtr transfer) override;
  void Paused(FileTransferPtr transfer, bool paused, bool locally) override;
  void ProgressUpdated(FileTransferPtr transfer, const std::string& itemName, uint32_t progress,
                       uint32_t totalSize) override;
  void Encryption(FileTransferPtr transfer, bool enabled) override;

 protected:
  SubscriptionManager<UiPolicyFileTransferNotifications*> subscribers_;

 private:
  FileShareMgrPtr Shares();
  // The transfer with |xferid| among the file-share manager's; empty when
  // none has it.
  FileTransferPtr Find(const std::string& xferid);
  // Whether the sender of |transfer| is a contact of the user's roster.
  bool FromContact(const FileTransferPtr& transfer);
  // Whether |xferid| is a refused stranger's transfer, which the UI never
  // hears of.
  bool Unseen(const std::string& xferid);

  std::mutex unseen_lock_;  // Guards unseen_.
  std::set<std::string> unseen_;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_FILETRANSFERMANAGER_H_
