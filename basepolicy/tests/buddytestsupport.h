// Test support for the buddy and message layers: UI subscribers that record
// every notification as one line of text and wait for lines with a
// deadline, and stand-ins of the IM library's contacts and resources for
// unit tests that drive the policy's notification handlers directly.
#ifndef BASEPOLICY_TESTS_BUDDYTESTSUPPORT_H_
#define BASEPOLICY_TESTS_BUDDYTESTSUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/uipolicybuddymanager.h"
#include "basepolicy/uipolicymessagemanager.h"
#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/jid.h"
#include "libmoxxmpp/roster.h"

namespace mox {
namespace testing {

// Lines of text from any thread, waited for by prefix.
class EventLog {
 public:
  // Wakes all waiters, because threads may be waiting for different prefixes and waking just one
  // could pick a thread whose condition is still unmet.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // Returns a copy, so the caller can walk through it while other threads go on adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // The lines that start with |prefix|.
  std::vector<std::string> Find(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    return FindLocked(prefix);
  }
  // Takes the lock through Find, so it must not be called with mu_ held.
  int Count(const std::string& prefix) { return static_cast<int>(Find(prefix).size()); }
  // Waits until |count| lines start with |prefix|.
  bool WaitFor(const std::string& prefix, int count = 1, int timeout_ms = 20000) {
    // The condition is tested before the first wait, so lines that are already there count.
    // |count| is the total since the last Clear and not the number of new lines: after one
    // "BuddyRemoved" line, waiting for a second one takes a count of 2. The result is false if the
    // deadline passes first.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return static_cast<int>(FindLocked(prefix).size()) >= count;
    });
  }
  // Waits until a line starts with one of |prefixes|.
  bool WaitForAny(const std::vector<std::string>& prefixes, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      // With an empty list of prefixes nothing can match, so the call lasts until the deadline and
      // returns false.
      for (const std::string& prefix : prefixes)
        if (!FindLocked(prefix).empty()) return true;
      return false;
    });
  }
  std::string Dump() {
    std::string out;
    // Lines() hands over a copy, so the lock is not held while the text is put together.
    for (const std::string& line : Lines()) out += line + "\n";
    return out;
  }
  void Clear() {
    // Clearing also restarts the totals that Count and WaitFor go by. Do it before the action
    // under test, or the awaited line may be wiped out.
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  // The caller must hold mu_. The waits use this one and not Find, because their condition runs
  // with the lock taken and std::mutex cannot be locked twice by the same thread.
  std::vector<std::string> FindLocked(const std::string& prefix) {
    std::vector<std::string> found;
    // Matches the beginning of the text and not whole words: "ReceivedChat" also finds
    // "ReceivedChatActivity" lines, while "ReceivedChat " with a trailing space does not. A line
    // shorter than the prefix does not match, and an empty prefix matches any line.
    for (const std::string& line : lines_)
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
  }
  // Guards lines_; cv_ is used together with it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

inline std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  // The comma is added only once there is some text: "a" and "b" give "a,b", an empty list gives
  // "", and empty items at the front leave no trace.
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// "BuddyUpdate <primary> <bare> '<nickname>' [<groups>] <subscription>",
// "ReceivedPresence <full> <priority> <presence> '<status>'", ...
class BuddyRecorder : public UiPolicyBuddyNotifications, public EventLog {
 public:
  // For searches only the event is recorded; what came with it is dropped.
  void ReceivedSearchFields(const std::string&) override { Add("ReceivedSearchFields"); }
  void ReceivedSearchResults(const std::string&) override { Add("ReceivedSearchResults"); }
  void BuddyUpdate(const std::string& primary, const std::string& bare,
                   const std::string& nickname, const std::vector<std::string>& groups,
                   Subscription subscription) override {
    // The quotes keep an empty nickname visible as '', and the brackets do the same for an empty
    // group list. The subscription is written as its number, so expected lines must use the number
    // too.
    Add("BuddyUpdate " + primary + " " + bare + " '" + nickname + "' [" + Joined(groups) + "] " +
        std::to_string(subscription));
  }
  void BuddyRemoved(const std::string& primary, const std::string& bare) override {
    Add("BuddyRemoved " + primary + " " + bare);
  }
  void ReceivedAvatar(const std::string& bare, const std::string& type,
                      const std::string& data) override {
    // Records the size of the picture and not its bytes, which keeps binary data out of the dumped
    // text.
    Add("ReceivedAvatar " + bare + " " + type + " " + std::to_string(data.size()));
  }
  void ReceivedPresence(const std::string& full, int priority,
                        UiPolicyBuddyManager::PresenceType presence,
                        const std::string& status) override {
    Add("ReceivedPresence " + full + " " + std::to_string(priority) + " " +
        std::to_string(presence) + " '" + status + "'");
  }
  void ReceivedBuddyRequest(const std::string& bare) override {
    Add("ReceivedBuddyRequest " + bare);
  }
  void ReceivedCapabilities(const std::string& full, const Capabilities& caps) override {
    Add("ReceivedCapabilities " + full + " [" + Joined(caps) + "]");
  }
  void CallSupportUpdated(const std::string& full, CallSupport support) override {
    Add("CallSupportUpdated " + full + " " + std::to_string(support));
  }
};

// "ReceivedChat <bare> '<text>' <xhtml> '<lang>'", "ReceivedChatActivity
// <bare> <activity>", "ReceivedMessage <type> <from> '<subject>' '<text>'
// <xhtml> '<lang>'".
class MessageRecorder : public UiPolicyMessageNotifications, public EventLog {
 public:
  void ReceivedChat(const std::string& bare, const std::string& text, bool xhtml,
                    const std::string& lang) override {
    // The xhtml flag is written as 1 or 0, and the text goes in unescaped. A quote or line break
    // in a message therefore appears in the recorded line as it is.
    Add("ReceivedChat " + bare + " '" + text + "' " + std::to_string(xhtml) + " '" + lang + "'");
  }
  void ReceivedChatActivity(const std::string& bare,
                            UiPolicyMessageManager::ChatActivity activity) override {
    Add("ReceivedChatActivity " + bare + " " + std::to_string(activity));
  }
  void ReceivedMessage(MessageType type, const std::string& from, const std::string& subject,
                       const std::string& text, bool xhtml, const std::string& lang) override {
    // The type comes first as a number, so a prefix such as "ReceivedMessage 1 " can pick out one
    // type whoever sent it.
    Add("ReceivedMessage " + std::to_string(type) + " " + from + " '" + subject + "' '" + text +
        "' " + std::to_string(xhtml) + " '" + lang + "'");
  }
};

class FakePresence : public Presence {
 public:
  FakePresence(int show, int priority, const std::string& status)
      : show_(show), priority_(priority), status_(status) {}
  // Follows from the show value: anything other than OFFLINE counts as available, so the two
  // cannot contradict each other.
  bool available() const override { return show_ != PresenceShow::OFFLINE; }
  int show() const override { return show_; }
  std::string status() const override { return status_; }
  int priority() const override { return priority_; }

 private:
  int show_, priority_;
  std::string status_;
};

// A resource with one fixed presence and no contact: contact() returns null, so code under test
// that asks for it has to cope with that.
class FakeResource : public Resource {
 public:
  FakeResource(const std::string& jid, int show, int priority = 0,
               const std::string& status = std::string())
      : jid_(ParseJid(jid)), presence_(std::make_shared<FakePresence>(show, priority, status)) {}
  JidPtr jid() override { return jid_; }
  ContactPtr contact() override { return nullptr; }
  PresencePtr presence() override { return presence_; }
  std::vector<std::string> capabilities() override { return capabilities_; }
  std::vector<std::string> features() override { return features_; }
  // Answers false whatever the lists hold. Code that reads capabilities() or features() sees the
  // entries a test has put in; code that asks for a single one does not.
  bool HasCapability(const std::string&) override { return false; }
  bool HasFeature(const std::string&) override { return false; }
  // Public so that a test can fill them after construction. The getters return copies, so a later
  // change shows only in the next call.
  std::vector<std::string> capabilities_, features_;

 private:
  JidPtr jid_;
  PresencePtr presence_;
};

// A roster entry; counts its vCard requests.
class FakeContact : public Contact {
 public:
  FakeContact(const std::string& jid, int subscription, bool pending = false,
              const std::string& name = std::string(),
              const std::vector<std::string>& groups = {})
      : jid_(ParseJid(jid)), name_(name), groups_(groups), subscription_(subscription),
        pending_(pending) {}
  // The subscriber is not kept, so this contact never sends an update on its own; a test has to
  // call the policy's handlers itself.
  void Subscribe(const std::shared_ptr<ContactUpdate>&) override {}
  void Unsubscribe(const std::shared_ptr<ContactUpdate>&) override {}
  JidPtr jid() override { return jid_; }
  std::string name() override { return name_; }
  void SetName(const std::string&) override {}
  std::vector<std::string> groups() override { return groups_; }
  void SetGroups(const std::vector<std::string>&) override {}
  int subscription() override { return subscription_; }
  bool isPending() override { return pending_; }
  std::vector<ResourcePtr> resources() override { return {}; }
  void RequestVCard() override { ++vcard_requests; }
  void Reserved() override {}
  int kind() override { return ContactKind::ROSTER; }
  // Atomic, so a test can read the count while another thread is requesting a vCard.
  std::atomic<int> vcard_requests{0};

 private:
  JidPtr jid_;
  std::string name_;
  std::vector<std::string> groups_;
  int subscription_;
  bool pending_;
};

// A roster whose contact list is fixed at construction. Adding, removing and answering requests
// have no effect on it, and nobody is notified.
class FakeRoster : public Roster {
 public:
  explicit FakeRoster(const std::vector<ContactPtr>& contacts) : contacts_(contacts) {}
  void Subscribe(const std::shared_ptr<RosterUpdate>&) override {}
  void Unsubscribe(const std::shared_ptr<RosterUpdate>&) override {}
  std::vector<ContactPtr> GetContacts() override { return contacts_; }
  void AddContact(const std::string&, const std::string&, std::vector<std::string>) override {}
  void AcceptBuddyRequest(const std::string&, const std::string&,
                          std::vector<std::string>) override {}
  void RejectBuddyRequest(const std::string&) override {}
  void RemoveContact(ContactPtr) override {}
  // Returns null even for a contact that is in the list; only GetContacts() gives access to the
  // entries.
  ContactPtr GetContact(const std::string&) override { return nullptr; }
  ResourcePtr GetResource(const std::string&) override { return nullptr; }
  void RequestRoster() override {}

 private:
  std::vector<ContactPtr> contacts_;
};

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_BUDDYTESTSUPPORT_H_
