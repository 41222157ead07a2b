// The robot-call peer's acceptance of file offers (--accept-files FOLDER):
// every offer a contact makes to the peer's policy is accepted into FOLDER
// (made private, 0700, when the peer starts), and each step is said, and so
// written to the record: "OFFER <id> <from> <items>...", then "ACCEPTED
// <id>" or "REFUSED-OFFER <id> <why>", and "RECEIVED <id>", "CANCELED
// <id>" or "FAILED-OFFER <id>".
// Bounds: at most 16 items an offer, 256 bytes a name, 64 MiB an offer (a
// transfer whose total passes it is cancelled), 8 offers waiting; an item
// name that is empty, ".", "..", or holds "/", "\" or a control character
// is refused, so nothing the offer names can leave FOLDER.
// The policy's notifications come on its threads; the decisions wait for
// the peer's main loop (Decide), which is where the policy is called.
#ifndef TESTS_SUPPORT_ROBOTOFFERS_H_
#define TESTS_SUPPORT_ROBOTOFFERS_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "basepolicy/uipolicyfiletransfermanager.h"
#include "tests/support/policypeer.h"

namespace tovo_test {

class OfferAccepter : public mox::UiPolicyFileTransferNotifications {
 public:
  static constexpr size_t kMaxItems = 16;
  static constexpr size_t kMaxName = 256;
  static constexpr uint64_t kMaxBytes = 64ull << 20;
  static constexpr size_t kMaxWaiting = 8;

  // Makes |folder| (one level) private to this user; false, with |*why|,
  // when it is not a folder of this user's that can be made so.
  static bool MakePrivateFolder(const std::string& folder, std::string* why) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = folder + ": " + strerror(errno);
      return false;
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      *why = folder + " is not a folder of this user";
      return false;
    }
    if (chmod(folder.c_str(), 0700) != 0) {
      *why = folder + ": " + strerror(errno);
      return false;
    }
    return true;
  }

  // Why |name| may not be written into the folder; empty when it may.
  static std::string RefusedName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "an item named \"" + name + "\"";
    if (name.size() > kMaxName) return "an item name of " + std::to_string(name.size()) + " bytes";
    for (char c : name) {
      if (c == '/' || c == '\\') return "an item name with a path";
      if (static_cast<unsigned char>(c) < 0x20) return "an item name with a control character";
    }
    return std::string();
  }

  OfferAccepter(mox::UiPolicyFileTransferManager* transfers, const std::string& folder)
      : transfers_(transfers), folder_(folder) {
    transfers_->SetDefaultTransferFolder(folder_);
    transfers_->Subscribe(this);
  }
  ~OfferAccepter() override { transfers_->Unsubscribe(this); }

  // The peer's main loop: accepts, refuses or cancels what is waiting.
  void Decide() {
    std::deque<std::pair<std::string, std::string>> todo;
    {
      std::lock_guard<std::mutex> lock(mu_);
      todo.swap(waiting_);
    }
    for (const auto& d : todo) {
      if (d.second == "accept") {
        transfers_->AcceptTransfer(d.first, folder_);
        PeerSay("ACCEPTED " + d.first);
      } else if (d.second == "cancel") {
        transfers_->CancelTransfer(d.first);
      } else {
        transfers_->RejectTransfer(d.first);
        PeerSay("REFUSED-OFFER " + d.first + " " + d.second);
      }
    }
  }

  void TransferCreated(const std::string& id, const mox::TransferManifest& manifest,
                       const std::string& remote, bool initiatedLocally) override {
    if (initiatedLocally) return;
    std::string items, why;
    if (manifest.empty()) why = "an offer of nothing";
    if (manifest.size() > kMaxItems) why = std::to_string(manifest.size()) + " items";
    for (size_t i = 0; i < manifest.size() && i < kMaxItems; ++i) {
      const std::string refused = RefusedName(manifest[i]);
      if (why.empty() && !refused.empty()) why = refused;
      items += " " + (refused.empty() ? manifest[i] : std::string("?"));
    }
    PeerSay("OFFER " + id + " " + remote + items);
    Queue(id, why.empty() ? "accept" : why);
  }
  void ProgressUpdated(const std::string& id, const std::string&, uint32_t,
                       uint32_t totalSize) override {
    if (totalSize <= kMaxBytes) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!cancelled_.insert(id).second) return;
    PeerSay("ERROR offer " + id + " of " + std::to_string(totalSize) + " bytes passes " +
            std::to_string(kMaxBytes) + ": cancelled");
    waiting_.emplace_back(id, "cancel");
  }
  void Complete(const std::string& id) override { PeerSay("RECEIVED " + id); }
  void Canceled(const std::string& id) override { PeerSay("CANCELED " + id); }
  void Failed(const std::string& id) override { PeerSay("FAILED-OFFER " + id); }
  void TransferDestroyed(const std::string&, int) override {}
  void Transferring(const std::string&) override {}
  void Paused(const std::string&, bool, bool) override {}
  void Encryption(const std::string&, bool) override {}

 private:
  void Queue(const std::string& id, const std::string& decision) {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiting_.size() >= kMaxWaiting) {
      PeerSay("ERROR offer " + id + " dropped: " + std::to_string(kMaxWaiting) + " offers waiting");
      return;
    }
    waiting_.emplace_back(id, decision);
  }

  mox::UiPolicyFileTransferManager* const transfers_;
  const std::string folder_;
  std::mutex mu_;
  std::deque<std::pair<std::string, std::string>> waiting_;  // Guarded by mu_.
  std::set<std::string> cancelled_;                           // Guarded by mu_.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTOFFERS_H_
