// File transfers as the user interface offers, accepts and watches them.
// Optional (reached by a dynamic cast); the policy hands every operation to
// its file-transfer manager. A transfer is named by its transfer id.
#ifndef BASEPOLICY_UIPOLICYFILETRANSFERMANAGER_H_
#define BASEPOLICY_UIPOLICYFILETRANSFERMANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "basepolicy/uipolicytypes.h"

namespace mox {

class UiPolicyFileTransferNotifications {
 public:
  virtual ~UiPolicyFileTransferNotifications() {}
  virtual void TransferCreated(const std::string& xferid, const TransferManifest& manifest,
                               const std::string& remote, bool initiatedLocally) = 0;
  virtual void TransferDestroyed(const std::string& xferid, int disposition) = 0;
  virtual void Transferring(const std::string& xferid) = 0;
  virtual void Canceled(const std::string& xferid) = 0;
  virtual void Failed(const std::string& xferid) = 0;
  virtual void Complete(const std::string& xferid) = 0;
  virtual void Paused(const std::string& xferid, bool paused, bool locally) = 0;
  virtual void ProgressUpdated(const std::string& xferid, const std::string& itemName,
                               uint32_t progress, uint32_t totalSize) = 0;
  virtual void Encryption(const std::string& xferid, bool enabled) = 0;
};

class UiPolicyFileTransferManager {
 public:
  virtual ~UiPolicyFileTransferManager() {}
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyFileTransferNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyFileTransferNotifications* subscriber) = 0;
  // Where received files go.
  virtual void SetDefaultTransferFolder(const std::string& folder) = 0;
  virtual std::string GetDefaultTransferFolder() = 0;
  virtual void ShareFiles(const std::string& remoteJid, const std::vector<std::string>& files) = 0;
  virtual void AcceptTransfer(const std::string& xferid, const std::string& folder) = 0;
  virtual void RejectTransfer(const std::string& xferid) = 0;
  virtual void CancelTransfer(const std::string& xferid) = 0;
  virtual void PauseTransfer(const std::string& xferid, bool pause) = 0;
  virtual std::string GetTransferRemoteJid(const std::string& xferid) = 0;
  virtual bool IsTransferPaused(const std::string& xferid) = 0;
  virtual StartTime GetTransferStartTime(const std::string& xferid) = 0;
  // Seconds.
  virtual int GetTransferDuration(const std::string& xferid) = 0;
  // Where item |item| of the transfer is stored.
  virtual std::string GetTransferDestination(const std::string& xferid, int item) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYFILETRANSFERMANAGER_H_
