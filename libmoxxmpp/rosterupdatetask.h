// The long-lived task through which the roster talks to the server about the
// contact list and presence: it claims roster pushes and every presence,
// turns roster items into RosterData and presences into jabber::Status, and
// raises them as signals on the XMPP thread. It also runs the roster's
// requests: fetching the roster (with retries), adding and removing items,
// and answering subscription requests.
#ifndef LIBMOXXMPP_ROSTERUPDATETASK_H_
#define LIBMOXXMPP_ROSTERUPDATETASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/status.h"
#include "net/base/sigslot.h"

namespace jabber {
class XmlElement;
}

namespace mox {

// One roster item.
struct RosterData {
  enum Subscription { NONE = 0, TO = 1, FROM = 2, BOTH = 3, REMOVE = 4 };
  std::string jid;
  std::string name;  // Empty when absent.
  int32_t subscription = NONE;
  bool ask = false;  // A subscribe or unsubscribe request is pending.
  std::vector<std::string> groups;
};

// What a peer may put in one roster stanza: items past the first
// kMaxRosterItems, and groups past kMaxGroupsPerItem, are refused with a log
// line; status texts are cut to kMaxStatusBytes.
constexpr size_t kMaxRosterItems = 5000;
constexpr size_t kMaxGroupsPerItem = 64;
constexpr size_t kMaxStatusBytes = 300;

// The items of a roster query or push, in document order (bounded as above).
std::vector<RosterData> ParseRosterItems(const jabber::XmlElement* query);
// |text| cut to at most |limit| bytes, before the character that would cross it.
std::string CutUtf8(const std::string& text, size_t limit);
// True when the first occurrence of |token| in |ext| is a whole
// white-space-separated token.
bool HasExtToken(const std::string& ext, const std::string& token);
// The status a presence stanza says; |available| false reads only "from".
jabber::Status ParsePresence(const jabber::XmlElement* presence, bool available);

class RosterUpdateTask : public MoxXmppTask {
 public:
  explicit RosterUpdateTask(MoxXmppTaskParent* parent);

  // Each runs on the XMPP thread; Approve and Reject also from elsewhere
  // (their sends are handed to it).
  void RequestRoster();
  void AddToRoster(const std::string& jid, const std::string& name,
                   const std::vector<std::string>& groups);
  void RemoveFromRoster(const std::string& jid);
  void ApproveSubscription(const std::string& jid);
  // Refuses the request; with |remove_item| also removes the roster item.
  void RejectSubscription(const std::string& jid, bool remove_item = true);
  void RequestSubscription(const std::string& jid, const std::string& subject,
                           const std::string& body);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  sigs::signal1<const std::vector<RosterData>&> SignalNewRoster;
  sigs::signal1<const std::vector<RosterData>&> SignalRosterUpdate;
  sigs::signal3<const std::string&, const std::string&, const std::string&> SignalBuddyRequest;
  sigs::signal1<const jabber::Status&> SignalPresenceUpdate;
  sigs::signal1<const std::string&> SignalPresenceProbe;
  // The roster query was answered with an error or never answered: no
  // roster will come for it.
  sigs::signal0<> SignalRosterFailed;

  // The time a roster query waits for its answer before it is sent again.
  void set_query_timeout_seconds(int seconds) { query_timeout_seconds_ = seconds; }

  class RosterQueryTask;

 protected:
  int ProcessStart() override;

 private:
  void ProcessIq(const jabber::XmlElement* iq);
  void ProcessPresence(const jabber::XmlElement* presence);
  void Send(jabber::XmlElement* stanza);  // Takes |stanza|.

  int query_timeout_seconds_ = 10;
};

// The roster query; sent again with the same id on every time-out, at most
// seven times.
class RosterUpdateTask::RosterQueryTask : public jabber::XmppTask {
 public:
  RosterQueryTask(RosterUpdateTask* parent, int timeout_seconds);
  bool HandleStanza(const jabber::XmlElement* stanza) override;

  static constexpr int kMaxRetries = 6;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  RosterUpdateTask* parent_;  // Not owned; the task-tree parent.
  int timeout_seconds_;
  bool done_ = false;
  int32_t retries_ = 0;
};

// A roster set for one item, then a subscribe presence once it succeeded.
class RosterAddTask : public jabber::XmppTask {
 public:
  RosterAddTask(netbase::Task* parent, const std::string& jid, const std::string& name,
                const std::vector<std::string>& groups);
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override { return done_ ? STATE_DONE : STATE_BLOCKED; }

 private:
  std::string jid_;
  std::string name_;
  std::vector<std::string> groups_;
  bool done_ = false;
};

// A roster remove for one item and an unsubscribe presence.
class RosterRemoveTask : public jabber::XmppTask {
 public:
  RosterRemoveTask(netbase::Task* parent, const std::string& jid);
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override { return done_ ? STATE_DONE : STATE_BLOCKED; }

 private:
  std::string jid_;
  bool done_ = false;
};

// The stanzas the roster tasks send; each new element is the caller's.
namespace rosterstanza {
jabber::XmlElement* MakeItemSet(const std::string& id, const std::string& jid,
                                const std::string* name, const std::vector<std::string>& groups);
jabber::XmlElement* MakeItemRemove(const std::string& id, const std::string& jid);
// A presence of |type| to |jid|; |to_first| puts "to" before "type".
jabber::XmlElement* MakePresence(const std::string& type, const std::string& jid, bool to_first);
}  // namespace rosterstanza

}  // namespace mox

#endif  // LIBMOXXMPP_ROSTERUPDATETASK_H_
