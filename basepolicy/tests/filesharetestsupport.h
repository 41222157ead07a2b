// Test support for the policy's file-transfer manager: a scripted
// file-share manager that a test installs in the session
// (SessionImpl::SetFileShareMgr) and drives as the far end and as the
// file-share layer, its transfers, which note every decision made on them,
// and a UI subscriber that writes each notification as a line. Each
// notification runs on the thread that calls the script.
#ifndef BASEPOLICY_TESTS_FILESHARETESTSUPPORT_H_
#define BASEPOLICY_TESTS_FILESHARETESTSUPPORT_H_

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/basepolicy.h"
#include "basepolicy/uipolicyfiletransfermanager.h"
#include "libmoxxmpp/filesharemgr.h"
#include "libmoxxmpp/filetransfer.h"
#include "libmoxxmpp/rosterimpl.h"
#include "libmoxxmpp/rosterupdatetask.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/messagequeue.h"
#include "net/base/thread.h"

namespace mox {
namespace testing {

// One share. What the policy decides is noted in |ops| ("Accept /in",
// "Reject", "Cancel", "Pause 1").
class ScriptedTransfer : public FileTransfer, public std::enable_shared_from_this<ScriptedTransfer> {
 public:
  // Create instances with std::make_shared: Notify calls shared_from_this, which needs an owning
  // shared_ptr.
  ScriptedTransfer(const std::string& id, const std::string& peer, bool sender,
                   TransferManifest manifest)
      : id_(id), remote_(std::make_shared<FakeResource>(peer, 5)), sender_(sender),
        manifest_(std::move(manifest)) {}
  void Subscribe(const std::shared_ptr<FileTransferNotifications>& s) override {
    subscribers_.Add(s);
  }
  void Unsubscribe(const std::shared_ptr<FileTransferNotifications>& s) override {
    subscribers_.Remove(s);
  }
  // Lets a test check whether the policy has attached to this transfer or let go of it.
  int subscribers() { return static_cast<int>(subscribers_.Snapshot().size()); }
  // Fixed value, as are the disposition and IsPaused: decisions and reports do not move a state
  // here. A test plays the course of a transfer through Notify.
  int State() override { return -1; }
  std::string GetId() override { return id_; }
  ResourcePtr GetRemoteResource() override { return remote_; }
  bool IsSender() override { return sender_; }
  TransferManifest GetManifest() override { return manifest_; }
  void Pause(bool pause) override { ops.Add("Pause " + std::to_string(pause)); }
  bool IsPaused() override { return false; }
  int GetDisposition() override { return -1; }
  std::tm GetStartTime() override {
    std::tm t = {};
    // std::tm counts years from 1900 and months from 0, so month 11 is December. The -1 in
    // tm_isdst leaves it to mktime to work out daylight saving time.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_isdst = -1;
    return t;
  }
  int GetDuration() override { return 12; }
  void Accept(const std::string& folder) override {
    ops.Add("Accept " + folder);
    // An empty folder keeps the current one, "/default" at first, though the call is still noted
    // in ops.
    if (!folder.empty()) folder_ = folder;
  }
  void Reject() override { ops.Add("Reject"); }
  void Cancel() override { ops.Add("Cancel"); }
  std::string GetDestination(int index) override {
    // An index outside the manifest gives an empty string. After Accept("/in"), index 0 of a
    // manifest {"a.txt"} gives "/in/a.txt". The check for negative values must come before the
    // cast to size_t.
    if (index < 0 || index >= static_cast<int>(manifest_.size())) return std::string();
    return folder_ + "/" + manifest_[static_cast<size_t>(index)];
  }

  // The file-share layer's reports.
  template <typename F>
  void Notify(F&& f) {
    // Holding a reference here keeps the transfer alive until the loop ends, even if a callback
    // drops the other ones.
    FileTransferPtr self = shared_from_this();
    for (const auto& s : subscribers_.Snapshot()) f(s.get(), self);
  }

  EventLog ops;

 private:
  const std::string id_;
  ResourcePtr remote_;
  const bool sender_;
  const TransferManifest manifest_;
  std::string folder_ = "/default";
  SubscriberList<FileTransferNotifications> subscribers_;
};
typedef std::shared_ptr<ScriptedTransfer> ScriptedTransferPtr;

class ScriptedFileShareMgr : public FileShareMgr {
 public:
  void Subscribe(const std::shared_ptr<FileShareMgrNotifications>& s) override {
    subscribers_.Add(s);
  }
  void Unsubscribe(const std::shared_ptr<FileShareMgrNotifications>& s) override {
    subscribers_.Remove(s);
  }
  int subscribers() { return static_cast<int>(subscribers_.Snapshot().size()); }
  // An outgoing share: created and offered at once.
  bool Share(const std::string& jid, const std::vector<std::string>& files) override {
    // Noted before the check, so an attempt with no files leaves a line too, though it creates no
    // transfer and returns false.
    ops.Add("Share " + jid + " " + std::to_string(files.size()));
    if (files.empty()) return false;
    // Ids run "me-1", "me-2" and so on, which keeps outgoing shares apart from the ids a test
    // picks for Incoming. TransferCreated and Offered have both been delivered by the time Share
    // returns.
    auto transfer = Create("me-" + std::to_string(++next_), jid, true, files);
    Offer(transfer);
    return true;
  }
  void ShareFile(const std::string& fullJid, const std::string& folder,
                 const std::string& fileName) override {
    // Goes through Share, so ops shows a "Share" line with a count of 1; "/out" and "a.txt" become
    // the single manifest entry "/out/a.txt".
    Share(fullJid, {folder + "/" + fileName});
  }
  std::vector<FileTransferPtr> GetTransfers() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Builds a new list under the lock, so the caller can walk it while transfers come and go.
    return std::vector<FileTransferPtr>(transfers_.begin(), transfers_.end());
  }
  void SetDefaultTransferFolder(const std::string& folder) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Kept just for the getter. The transfers made here start from their own "/default", whatever
    // is set.
    folder_ = folder;
  }
  std::string GetDefaultTransferFolder() override {
    std::lock_guard<std::mutex> lock(mu_);
    return folder_;
  }

  // The far end offers |manifest|: TransferCreated, then Offered.
  ScriptedTransferPtr Incoming(const std::string& id, const std::string& peer,
                               const TransferManifest& manifest) {
    // The order matters: Offered goes to the transfer's own subscribers, so whoever wants to hear
    // it has to subscribe to the transfer while handling TransferCreated.
    auto transfer = Create(id, peer, false, manifest);
    Offer(transfer);
    return transfer;
  }
  // Called on its own, this leaves a transfer announced but not offered, so a test can choose
  // when, or whether, to call Offer.
  ScriptedTransferPtr Create(const std::string& id, const std::string& peer, bool sender,
                             const TransferManifest& manifest) {
    auto transfer = std::make_shared<ScriptedTransfer>(id, peer, sender, manifest);
    {
      // The lock covers just the insertion. A subscriber that calls GetTransfers from
      // TransferCreated takes mu_ again, which would deadlock if it were still held; it also finds
      // the new transfer already listed.
      std::lock_guard<std::mutex> lock(mu_);
      transfers_.push_back(transfer);
    }
    for (const auto& s : subscribers_.Snapshot()) s->TransferCreated(transfer);
    return transfer;
  }
  void Offer(const ScriptedTransferPtr& transfer) {
    transfer->Notify([](FileTransferNotifications* s, FileTransferPtr t) { s->Offered(t); });
  }
  void Destroy(const ScriptedTransferPtr& transfer) {
    {
      // Taken off the list first, so GetTransfers no longer returns the transfer when
      // TransferDestroyed arrives. The notification goes out even if the transfer was not in the
      // list.
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = transfers_.begin(); it != transfers_.end(); ++it)
        if (*it == transfer) {
          transfers_.erase(it);
          // The erase invalidates the iterator, so the loop must end here.
          break;
        }
    }
    for (const auto& s : subscribers_.Snapshot()) s->TransferDestroyed(transfer);
  }
  // Gives a test the transfer that Share made, as Share itself returns just a bool. Null when the
  // list is empty.
  ScriptedTransferPtr Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return transfers_.empty() ? nullptr : transfers_.back();
  }

  EventLog ops;

 private:
  std::mutex mu_;  // Guards transfers_, folder_.
  std::vector<ScriptedTransferPtr> transfers_;
  std::string folder_;
  int next_ = 0;
  SubscriberList<FileShareMgrNotifications> subscribers_;
};

// The UI's file-transfer subscriber: one line per notification; with
// |throw_on_progress| it throws from ProgressUpdated after noting it.
class TransferRecorder : public UiPolicyFileTransferNotifications, public EventLog {
 public:
  void TransferCreated(const std::string& id, const TransferManifest& manifest,
                       const std::string& remote, bool local) override {
    std::string items;
    // Joins the manifest with commas and no spaces: items "a" and "b" sent by the far end give
    // "TransferCreated id a,b remote 0".
    for (const std::string& m : manifest) items += (items.empty() ? "" : ",") + m;
    Add("TransferCreated " + id + " " + items + " " + remote + " " + std::to_string(local));
  }
  void TransferDestroyed(const std::string& id, int disposition) override {
    Add("TransferDestroyed " + id + " " + std::to_string(disposition));
  }
  void Transferring(const std::string& id) override { Add("Transferring " + id); }
  void Canceled(const std::string& id) override { Add("Canceled " + id); }
  void Failed(const std::string& id) override { Add("Failed " + id); }
  void Complete(const std::string& id) override { Add("Complete " + id); }
  void Paused(const std::string& id, bool paused, bool locally) override {
    // The two flags stand together without a space: paused, but not locally, ends in "10".
    Add("Paused " + id + " " + std::to_string(paused) + std::to_string(locally));
  }
  void ProgressUpdated(const std::string& id, const std::string& item, uint32_t progress,
                       uint32_t total) override {
    Add("ProgressUpdated " + id + " " + item + " " + std::to_string(progress) + "/" +
        std::to_string(total));
    // Thrown after the line is added, so a test can tell that the notification arrived and then
    // see how the caller copes with a failing subscriber.
    if (throw_on_progress) throw std::runtime_error("subscriber fault");
  }
  void Encryption(const std::string& id, bool enabled) override {
    Add("Encryption " + id + " " + std::to_string(enabled));
  }
  bool throw_on_progress = false;
};

// Starts |policy| (made, not yet started) over a scripted file-share
// manager, which it returns, with |contact| (a bare JID) in the user's
// roster.
template <class Policy>
std::shared_ptr<ScriptedFileShareMgr> StartWithScriptedShares(Policy* policy,
                                                              const std::string& contact) {
  auto session = std::dynamic_pointer_cast<SessionImpl>(policy->GetSession());
  auto shares = std::make_shared<ScriptedFileShareMgr>();
  // Must come before Init, so that the policy starts with the scripted manager already in place.
  session->SetFileShareMgr(shares);
  policy->Init(PolicyStartParams());
  auto roster = std::dynamic_pointer_cast<RosterImpl>(session->GetRoster());
  RosterData item;
  item.jid = contact;
  item.subscription = RosterData::BOTH;
  // The roster takes its items on the XMPP thread.
  struct Job : public netbase::MessageHandler {
    std::function<void()> work;
    void OnMessage(netbase::Message*) override { work(); }
  } job;
  // The lambda captures roster and item by reference, and job itself lives on this stack frame.
  // This relies on Send returning after OnMessage has run; a call that merely queued the message
  // would leave dangling references. It also means the contact is in the roster when the function
  // returns.
  job.work = [&] { roster->OnNewRoster({item}); };
  session->GetXmppThread()->Send(&job);
  return shares;
}

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_FILESHARETESTSUPPORT_H_
