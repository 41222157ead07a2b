// Test support: the robot-call peer's file sending (with --calls). Offers
// files through its policy's file-transfer manager, as a user's Send Files
// would, and says what that manager tells of every transfer:
//   in:  SEND [--to <full jid>] <path>...   offers the files, in order, to
//        that JID or else to the remote end of the current call;
//        out: SENT <count> once the offer went to the manager
//   in:  CANCEL-SEND                        cancels the newest outgoing
//        transfer; out: CANCELLED-SEND <id>
//   out: SHARE Created <id> <local|remote> <items>..., SHARE Transferring,
//        SHARE Encryption <0|1>, SHARE Progress <done> <total> (once the bytes
//        reach the total), SHARE Complete, SHARE Canceled, SHARE Failed,
//        SHARE Destroyed <disposition>
// An offer made to the peer is rejected: it takes no files. At most
// kMaxSendPaths paths a line; more are refused with an ERROR line.
#ifndef TESTS_SUPPORT_ROBOTPEERSHARES_H_
#define TESTS_SUPPORT_ROBOTPEERSHARES_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/basepolicy.h"
#include "basepolicy/uipolicyfiletransfermanager.h"

namespace tovo_test {

class PeerShares : public mox::UiPolicyFileTransferNotifications {
 public:
  static constexpr size_t kMaxSendPaths = 16;

  // Subscribes to |policy|'s file-transfer manager; |policy| outlives it.
  // Offers that come in are rejected unless |othersTakeOffers| (another
  // part of the peer decides them).
  explicit PeerShares(mox::policy::BasePolicy* policy, bool othersTakeOffers = false);
  ~PeerShares() override;
  PeerShares(const PeerShares&) = delete;
  PeerShares& operator=(const PeerShares&) = delete;

  // True when |words| (a whole input line) was one of its commands.
  bool Command(const std::vector<std::string>& words);

  void TransferCreated(const std::string& xferid, const mox::TransferManifest& manifest,
                       const std::string& remote, bool initiatedLocally) override;
  void TransferDestroyed(const std::string& xferid, int disposition) override;
  void Transferring(const std::string& xferid) override;
  void Canceled(const std::string& xferid) override;
  void Failed(const std::string& xferid) override;
  void Complete(const std::string& xferid) override;
  void Paused(const std::string& xferid, bool paused, bool locally) override;
  void ProgressUpdated(const std::string& xferid, const std::string& itemName, uint32_t progress,
                       uint32_t totalSize) override;
  void Encryption(const std::string& xferid, bool enabled) override;

 private:
  void Send(const std::vector<std::string>& words);

  mox::policy::BasePolicy* const policy_;
  const bool others_take_offers_;
  std::mutex mu_;  // Guards what follows; notifications come on the policy's threads.
  std::string newestOutgoing_;
  uint32_t lastProgress_ = 0;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTPEERSHARES_H_
