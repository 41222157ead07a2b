/*
 * Turns typed SEND and CANCEL-SEND lines into calls on the policy's file-transfer manager, and
 * prints a line for what the manager reports back. The object is subscribed from construction to
 * destruction, so reports arrive for transfers it did not start too. TransferCreated notes the id
 * of the newest local transfer, which is the one CANCEL-SEND later cancels. That id and the last
 * progress value are shared between input and notifications under mu_.
 */
#include "tests/support/robotpeershares.h"

#include "basepolicy/filetransfermanager.h"
#include "libmoxxmpp/callmgr.h"
#include "tests/support/policypeer.h"

namespace tovo_test {

PeerShares::PeerShares(mox::policy::BasePolicy* policy, bool othersTakeOffers)
    : policy_(policy), others_take_offers_(othersTakeOffers) {
  policy_->GetFileTransferManager()->Subscribe(this);
}

// Uses policy_, which is why the policy has to outlive this object.
PeerShares::~PeerShares() { policy_->GetFileTransferManager()->Unsubscribe(this); }

bool PeerShares::Command(const std::vector<std::string>& words) {
  if (words[0] == "SEND") {
    Send(words);
    return true;
  }
  if (words[0] != "CANCEL-SEND") return false;
  std::string id;
  {
    // Held only for the copy: the manager is called without mu_, so a notification that needs the
    // lock is not blocked by this call.
    std::lock_guard<std::mutex> hold(mu_);
    id = newestOutgoing_;
  }
  if (id.empty()) {
    PeerSay("ERROR CANCEL-SEND: nothing sent");
    return true;
  }
  policy_->GetFileTransferManager()->CancelTransfer(id);
  PeerSay("CANCELLED-SEND " + id);
  return true;
}

void PeerShares::Send(const std::vector<std::string>& words) {
  size_t first = 1;
  std::string to;
  if (words.size() > 2 && words[1] == "--to") {
    to = words[2];
    // Skips the option and its address: in "SEND --to a@b/c x y" the paths start at word 3, giving
    // x and y.
    first = 3;
  } else {
    to = mox::CallRemoteJid(policy_->GetCurrentCall());
  }
  if (to.empty()) {
    PeerSay("ERROR SEND: no call and no --to");
    return;
  }
  const std::vector<std::string> paths(words.begin() + static_cast<std::ptrdiff_t>(first),
                                       words.end());
  // Both ends are checked before anything is offered: 16 paths pass, 17 or none print the error.
  if (paths.empty() || paths.size() > kMaxSendPaths) {
    PeerSay("ERROR SEND takes 1 to " + std::to_string(kMaxSendPaths) + " paths");
    return;
  }
  policy_->GetFileTransferManager()->ShareFiles(to, paths);
  PeerSay("SENT " + std::to_string(paths.size()));
}

void PeerShares::TransferCreated(const std::string& xferid, const mox::TransferManifest& manifest,
                                 const std::string&, bool initiatedLocally) {
  std::string line = "SHARE Created " + xferid + (initiatedLocally ? " local" : " remote");
  for (const std::string& item : manifest) line += " " + item;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (initiatedLocally) {
      newestOutgoing_ = xferid;
      // Without this, a second file of the same size as the one just finished would look already
      // reported in ProgressUpdated.
      lastProgress_ = 0;
    }
  }
  // Printed before the rejection below, so the Created line precedes whatever that call brings
  // about.
  PeerSay(line);
  // Without an accepter (--accept-files) the peer takes no files.
  if (!initiatedLocally && !others_take_offers_) policy_->GetFileTransferManager()->RejectTransfer(xferid);
}

void PeerShares::TransferDestroyed(const std::string&, int disposition) {
  PeerSay("SHARE Destroyed " + std::to_string(disposition));
}

void PeerShares::Transferring(const std::string&) { PeerSay("SHARE Transferring"); }
void PeerShares::Canceled(const std::string&) { PeerSay("SHARE Canceled"); }
void PeerShares::Failed(const std::string&) { PeerSay("SHARE Failed"); }
void PeerShares::Complete(const std::string&) { PeerSay("SHARE Complete"); }
void PeerShares::Paused(const std::string&, bool paused, bool) {
  PeerSay(paused ? "SHARE Paused 1" : "SHARE Paused 0");
}

void PeerShares::ProgressUpdated(const std::string&, const std::string&, uint32_t progress,
                                 uint32_t totalSize) {
  bool reached = false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // True only on the step that reaches the total: for 500 bytes, reports of 200, 500 and 500
    // print one line, at the first 500. A total of 0 never prints.
    reached = totalSize && progress == totalSize && lastProgress_ != totalSize;
    lastProgress_ = progress;
  }
  if (reached) PeerSay("SHARE Progress " + std::to_string(progress) + " " + std::to_string(totalSize));
}

void PeerShares::Encryption(const std::string&, bool enabled) {
  PeerSay(enabled ? "SHARE Encryption 1" : "SHARE Encryption 0");
}

}  // namespace tovo_test
