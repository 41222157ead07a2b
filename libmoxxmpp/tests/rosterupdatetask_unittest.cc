/*
 * Checks how roster items and presences are parsed, and how the roster, contact, vCard,
 * metacontact and feature tasks talk to a server that the test plays by hand. The parsing tests
 * feed XML strings straight to the parse functions. The task tests share one cycle: a call on the
 * task, Run to let it write, Take to read what it wrote, then Serve with an answer that carries
 * the id found there. Results come back through signals into vectors and counters that the tests
 * compare. Time moves only when a test adds milliseconds to the runner's clock, so time-outs of
 * many seconds are tested without waiting.
 */
#include "libmoxxmpp/rosterupdatetask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/contactxmpptask.h"
#include "libmoxxmpp/featurediscoverytask.h"
#include "libmoxxmpp/privatedatatask.h"
#include "libmoxxmpp/tests/taskharness.h"
#include "libmoxxmpp/vcardtasks.h"
#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"

namespace mox {
namespace {

using jabber::XmlElement;

// The caller owns the parsed tree. Callers that pass get() on must keep the pointer alive while
// the result still refers to the tree.
std::unique_ptr<XmlElement> Parse(const std::string& xml) {
  return std::unique_ptr<XmlElement>(XmlElement::ForStr(xml));
}

// Each row is wrapped in a query element and must give exactly one item. The subscription numbers
// are none 0, to 1, from 2, both 3 and remove 4; a missing attribute reads as none. Either value
// of "ask" sets the flag, and it leaves the subscription alone.
TEST(RosterItemsTest, ItemsReadAsTheServerWroteThem) {
  struct Case {
    const char* name;
    const char* item;
    int subscription;
    bool ask;
    std::vector<std::string> groups;
  };
  const Case kCases[] = {
      {"both with groups", "<item jid='b@x' subscription='both'><group>A</group><group>B</group></item>",
       3, false, {"A", "B"}},
      {"to", "<item jid='b@x' subscription='to'/>", 1, false, {}},
      {"from", "<item jid='b@x' subscription='from'/>", 2, false, {}},
      {"remove", "<item jid='b@x' subscription='remove'/>", 4, false, {}},
      {"none", "<item jid='b@x' subscription='none'/>", 0, false, {}},
      {"no attribute", "<item jid='b@x'/>", 0, false, {}},
      {"ask subscribe", "<item jid='b@x' ask='subscribe'/>", 0, true, {}},
      {"ask unsubscribe", "<item jid='b@x' ask='unsubscribe'/>", 0, true, {}},
      {"empty group skipped", "<item jid='b@x'><group/><group>G</group></item>", 0, false, {"G"}},
  };
  for (const Case& c : kCases) {
    auto query = Parse(std::string("<query xmlns='jabber:iq:roster'>") + c.item + "</query>");
    std::vector<RosterData> items = ParseRosterItems(query.get());
    // An ASSERT, because the lines below index items[0], which an empty result does not have.
    ASSERT_EQ(1u, items.size()) << c.name;
    EXPECT_EQ("b@x", items[0].jid) << c.name;
    EXPECT_EQ(c.subscription, items[0].subscription) << c.name;
    EXPECT_EQ(c.ask, items[0].ask) << c.name;
    EXPECT_EQ(c.groups, items[0].groups) << c.name;
  }
}

// The query holds more items than the parser accepts, and its first item more groups than one item
// may have. Both are cut to their limit, each with its own log line, and what was read up to the
// limit is kept rather than the whole roster being thrown away.
TEST(RosterItemsTest, AHostileRosterIsCutAtTheBounds) {
  std::string xml = "<query xmlns='jabber:iq:roster'>";
  for (size_t i = 0; i < kMaxRosterItems + 100; ++i) xml += "<item jid='u" + std::to_string(i) + "@x'/>";
  std::string groups;
  for (size_t i = 0; i < kMaxGroupsPerItem + 10; ++i) groups += "<group>g" + std::to_string(i) + "</group>";
  xml = "<query xmlns='jabber:iq:roster'><item jid='g@x'>" + groups + "</item>" + xml.substr(31);
  xml += "</query>";
  mox::logger::testing::LogCapture log;
  std::vector<RosterData> items = ParseRosterItems(Parse(xml).get());
  EXPECT_EQ(kMaxRosterItems, items.size());
  // items[0] is g@x, which was put in front of the u0, u1, ... items so that the cut at the item
  // limit cannot remove it.
  EXPECT_EQ(kMaxGroupsPerItem, items[0].groups.size());
  EXPECT_TRUE(log.Has("items; the rest are refused"));
  EXPECT_TRUE(log.Has("groups; the rest are refused"));
}

// Each row gives the children of one presence and the values expected from it. With no show
// element, or an unknown one, show is 5 and priority is 0. Text is unescaped once: "&amp;lt;"
// arrives as "&lt;" and must not become "<". The status limit counts bytes: in the multi row the
// two-byte character takes bytes 300 and 301, so the cut moves back to 299 instead of leaving half
// a character.
TEST(PresenceParseTest, StatusShowPriorityCapsAndPhoto) {
  // Capabilities count only when the caps node equals the client's own. The row with node 'other'
  // names voice-v1 and still ends with known and voice false.
  const std::string node = jabber::ClientCapsNode();
  struct Case {
    const char* name;
    std::string children;
    std::string status;
    int show;
    int priority;
    // known says that the caps node was recognised, apart from what it offers. The row with ext
    // 'voice-v1x voice-v1' has known true but voice false: the first match runs on into an x, and
    // the search does not go on to the second.
    bool known, voice, share;
    std::string photo;
  };
  const std::string longtext(400, 'a');
  // 299 ASCII bytes, then a two-byte character across byte 300.
  const std::string multi = std::string(299, 'a') + "\xC3\xA9" + "b";
  const Case kCases[] = {
      {"ampersand arrives as sent", "<status>Rock &amp; Roll</status>", "Rock & Roll", 5, 0,
       false, false, false, ""},
      {"escaped markup stays text", "<status>&amp;lt;b&amp;gt;</status>", "&lt;b&gt;", 5, 0,
       false, false, false, ""},
      {"400 bytes cut to 300", "<status>" + longtext + "</status>", std::string(300, 'a'), 5, 0,
       false, false, false, ""},
      {"cut before a character", "<status>" + multi + "</status>", std::string(299, 'a'), 5, 0,
       false, false, false, ""},
      {"away", "<show>away</show>", "", 3, 0, false, false, false, ""},
      {"xa", "<show>xa</show>", "", 2, 0, false, false, false, ""},
      {"dnd", "<show>dnd</show>", "", 4, 0, false, false, false, ""},
      {"chat", "<show>chat</show>", "", 6, 0, false, false, false, ""},
      {"unknown show is online", "<show>busy</show>", "", 5, 0, false, false, false, ""},
      {"priority with a space", "<priority> 7</priority>", "", 5, 7, false, false, false, ""},
      {"priority not a number", "<priority>x</priority>", "", 5, 0, false, false, false, ""},
      {"voice and share", "<c xmlns='http://jabber.org/protocol/caps' node='" + node +
           "' ver='1' ext='share-v1 voice-v1'/>", "", 5, 0, true, true, true, ""},
      {"first occurrence runs on", "<c xmlns='http://jabber.org/protocol/caps' node='" + node +
           "' ver='1' ext='voice-v1x voice-v1'/>", "", 5, 0, true, false, false, ""},
      {"another node", "<c xmlns='http://jabber.org/protocol/caps' node='other' ext='voice-v1'/>",
       "", 5, 0, false, false, false, ""},
      {"photo hash", "<x xmlns='vcard-temp:x:update'><photo>abc</photo></x>", "", 5, 0, false,
       false, false, "abc"},
  };
  for (const Case& c : kCases) {
    auto presence =
        Parse("<presence xmlns='jabber:client' from='b@x/r'>" + c.children + "</presence>");
    jabber::Status s = ParsePresence(presence.get(), true);
    EXPECT_EQ(c.status, s.status()) << c.name;
    EXPECT_EQ(c.show, s.show()) << c.name;
    EXPECT_EQ(c.priority, s.priority()) << c.name;
    EXPECT_EQ(c.known, s.know_capabilities()) << c.name;
    EXPECT_EQ(c.voice, s.voice_capability()) << c.name;
    EXPECT_EQ(c.share, s.share_capability()) << c.name;
    EXPECT_EQ(c.photo, s.photo_hash()) << c.name;
    EXPECT_EQ("b@x/r", s.jid().Str()) << c.name;
  }
}

using testing::ClockRunner;
using testing::TaskParent;

// Signs a client in, starts one RosterUpdateTask under its task parent and records what the task's
// signals deliver. Tests add further tasks under the same parent_, so the roster task is running
// beside them and sees the same stream.
class RosterTaskTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  void SetUp() override {
    // Signing in comes first, since the task is then created under the parent of a live
    // connection. An ASSERT in SetUp keeps the test body from running when it fails.
    ASSERT_TRUE(signed_in_.SignIn());
    task_ = new RosterUpdateTask(&parent_);
    // The signals are connected before Start, so nothing the task raises from its first step on
    // can be missed.
    task_->SignalNewRoster.connect(this, &RosterTaskTest::OnNewRoster);
    task_->SignalRosterUpdate.connect(this, &RosterTaskTest::OnPush);
    task_->SignalRosterFailed.connect(this, &RosterTaskTest::OnFailed);
    task_->SignalBuddyRequest.connect(this, &RosterTaskTest::OnBuddy);
    task_->SignalPresenceUpdate.connect(this, &RosterTaskTest::OnPresence);
    task_->Start();
    Run();
  }
  void TearDown() override { signed_in_.SignOut(); }
  void Run() { signed_in_.Run(); }
  void Serve(const std::string& xml) { signed_in_.Serve(xml); }
  void OnNewRoster(const std::vector<RosterData>& items) { results_.push_back(items); }
  void OnPush(const std::vector<RosterData>& items) { pushes_.push_back(items); }
  void OnFailed() { ++failures_; }
  // Keeps only the sender; the other two strings of the signal are not checked.
  void OnBuddy(const std::string& from, const std::string&, const std::string&) {
    buddies_.push_back(from);
  }
  // Keeps only the JID, so an available and an unavailable presence from one resource leave two
  // equal entries.
  void OnPresence(const jabber::Status& s) { presences_.push_back(s.jid().Str()); }
  // The id of the last iq the client wrote.
  static std::string IdOf(const std::string& out) {
    // The space in front of id matters: without it the search would also match the end of
    // jid="..." and could return a contact's address. The search runs from the end, so with
    // several stanzas in the output the last one counts. With none, the result is an empty string.
    size_t at = out.rfind(" id=\"");
    if (at == std::string::npos) return "";
    // The pattern is five characters long. In <iq id="42"> it is found at 3, the value starts at 8
    // and the closing quote is at 10, so the length is 10 - 3 - 5 = 2.
    return out.substr(at + 5, out.find('"', at + 5) - at - 5);
  }

  // Must stay declared before the three references below, which are bound to its members; members
  // are initialised in the order of declaration.
  testing::SignedInClient signed_in_;
  ClockRunner& runner_ = signed_in_.runner;
  TaskParent& parent_ = signed_in_.parent;
  // A reference to the pointer, not a copy of it, so a socket assigned during sign-in is seen here
  // too.
  jabber::testing::FakeAsyncSocket*& socket_ = signed_in_.socket;
  RosterUpdateTask* task_ = nullptr;
  std::vector<std::vector<RosterData>> results_, pushes_;
  std::vector<std::string> buddies_, presences_;
  int failures_ = 0;
};

TEST_F(RosterTaskTest, APushIsTakenOnlyFromTheUsersOwnServerOrAccount) {
  struct Case {
    const char* name;
    const char* from;  // Null: no "from".
    bool taken;
  };
  const Case kCases[] = {
      {"no from", nullptr, true},
      {"own bare JID", "alice@tovo.test", true},
      {"own other resource", "alice@tovo.test/phone", true},
      {"own server", "tovo.test", true},
      {"another user", "mallory@tovo.test", false},
      {"another server", "evil.test", false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    // Emptied for each row, so the size below is 1 or 0 for this push alone.
    pushes_.clear();
    // Null leaves the attribute out altogether, which is a different case from an empty from=''.
    std::string from = c.from ? std::string(" from='") + c.from + "'" : "";
    Serve("<iq type='set' id='p" + std::to_string(++n) + "'" + from +
          "><query xmlns='jabber:iq:roster'><item jid='bob@tovo.test' "
          "subscription='both'/></query></iq>");
    EXPECT_EQ(c.taken ? 1u : 0u, pushes_.size()) << c.name;
  }
}

// First a query that is answered, then one that never is. The second is sent again under the same
// id, so a late answer to any of the copies would still match, until the retries run out and the
// failure is raised once.
TEST_F(RosterTaskTest, TheRosterQueryIsAnsweredOrRetriedThenGivenUp) {
  task_->RequestRoster();
  Run();
  std::string out = socket_->Take();
  ASSERT_NE(std::string::npos, out.find("<query xmlns=\"jabber:iq:roster\"/>")) << out;
  Serve("<iq type='result' id='" + IdOf(out) +
        "'><query xmlns='jabber:iq:roster'><item jid='bob@tovo.test'/></query></iq>");
  ASSERT_EQ(1u, results_.size());
  EXPECT_EQ("bob@tovo.test", results_[0][0].jid);

  mox::logger::testing::LogCapture log;
  task_->RequestRoster();
  Run();
  std::string id = IdOf(socket_->Take());
  int sent = 1;
  // Each step moves the clock by 11 s and is counted once at most. Six steps bring a retry, which
  // with the first query makes 7; the other steps leave room for the giving up and would show an
  // eighth query.
  for (int i = 0; i < 10; ++i) {
    runner_.now += 11000;
    Run();
    std::string again = socket_->Take();
    if (again.find("jabber:iq:roster") != std::string::npos) {
      ++sent;
      EXPECT_EQ(id, IdOf(again));
    }
  }
  EXPECT_EQ(7, sent);
  EXPECT_TRUE(log.Has("RosterUpdate: retry number 6"));
  EXPECT_TRUE(log.Has("RosterUpdate: too many retries, giving up"));
  EXPECT_EQ(1, failures_);
  // Still the one result of the answered query: giving up reports a failure and does not deliver
  // an empty roster.
  EXPECT_EQ(1u, results_.size());
}

// An error answer ends the query at once. The clock is not moved, so the failure comes from the
// answer and not from the retries running out.
TEST_F(RosterTaskTest, AnErrorAnswerToTheQueryReportsTheFailure) {
  task_->RequestRoster();
  Run();
  Serve("<iq type='error' id='" + IdOf(socket_->Take()) + "'/>");
  EXPECT_EQ(1, failures_);
  EXPECT_TRUE(results_.empty());
}

// Available and unavailable presences both go out as presence updates, while "subscribe" becomes a
// buddy request. "unsubscribed" reaches neither list and only leaves the log line.
TEST_F(RosterTaskTest, PresencesAndSubscriptionRequests) {
  mox::logger::testing::LogCapture log;
  Serve("<presence from='bob@tovo.test/r1'/>");
  Serve("<presence from='bob@tovo.test/r1' type='unavailable'/>");
  Serve("<presence from='carl@tovo.test' type='subscribe'/>");
  Serve("<presence from='carl@tovo.test' type='unsubscribed'/>");
  EXPECT_EQ((std::vector<std::string>{"bob@tovo.test/r1", "bob@tovo.test/r1"}), presences_);
  EXPECT_EQ(std::vector<std::string>{"carl@tovo.test"}, buddies_);
  EXPECT_TRUE(log.Has("Dunno what this presence stanza is"));
}

// Adding a contact takes two steps: the roster item is set, and the subscription request follows
// only when the server answers that set with a result. After an error no request may go out, or
// the contact would be asked although the roster has no item for them.
TEST_F(RosterTaskTest, AddSubscribesOnlyAfterTheServerAccepted) {
  task_->AddToRoster("bob@tovo.test", "Bob", {"Friends"});
  Run();
  std::string out = socket_->Take();
  EXPECT_NE(std::string::npos,
            out.find("<item jid=\"bob@tovo.test\" name=\"Bob\"><group>Friends</group></item>"))
      << out;
  Serve("<iq type='result' id='" + IdOf(out) + "'/>");
  // No Run is needed here: serving the answer already makes the task write its next stanza.
  out = socket_->Take();
  EXPECT_NE(std::string::npos, out.find("<presence to=\"bob@tovo.test\" type=\"subscribe\"/>"))
      << out;
  task_->AddToRoster("carl@tovo.test", "", {});
  Run();
  out = socket_->Take();
  Serve("<iq type='error' id='" + IdOf(out) + "'/>");
  EXPECT_EQ(std::string::npos, socket_->Take().find("subscribe"));
}

// Both calls are refusals. With false as second argument only the "unsubscribed" presence is sent
// and the item stays; with the argument left out the item is removed as well.
TEST_F(RosterTaskTest, RejectKeepsTheRosterItemWhenAsked) {
  task_->RejectSubscription("bob@tovo.test", false);
  Run();
  std::string out = socket_->Take();
  EXPECT_EQ(std::string::npos, out.find("remove")) << out;
  EXPECT_NE(std::string::npos, out.find("type=\"unsubscribed\" to=\"bob@tovo.test\"")) << out;
  task_->RejectSubscription("carl@tovo.test");
  Run();
  out = socket_->Take();
  EXPECT_NE(std::string::npos, out.find("subscription=\"remove\"")) << out;
}

TEST_F(RosterTaskTest, TheContactTaskSendsNameAndGroupsAndEndsOnAnyAnswer) {
  // With an empty name and no groups the item still carries name="" and has no children.
  ContactXmppTask* task = new ContactXmppTask(&parent_, "bob@tovo.test", "", {});
  task->Start();
  Run();
  std::string out = socket_->Take();
  EXPECT_NE(std::string::npos, out.find("<item jid=\"bob@tovo.test\" name=\"\"/>")) << out;
  mox::logger::testing::LogCapture log;
  Serve("<iq type='error' id='" + IdOf(out) + "'/>");
  // The answer was the task's: nobody else was asked to handle it.
  EXPECT_FALSE(log.Has("unhandled"));
}

// Records the type attribute of each stanza raised, in order of arrival, so one comparison covers
// which stanzas got through and in what order.
class VCardProbe : public sigs::has_slots<> {
 public:
  void On(const XmlElement* e) { seen.push_back(e->Attr(jabber::QN_TYPE)); }
  std::vector<std::string> seen;
};

// Starting the handler asks for the user's own vCard, a query without "to". Answers to its own
// queries are raised, errors included, and so is a vCard the server pushes with type "set". A
// result with an id that no query used is dropped: five stanzas are served and four raised.
TEST_F(RosterTaskTest, VCardAnswersAndPushesAreRaisedWhole) {
  VCardProbe probe;
  VCardHandlerTask* vcards = new VCardHandlerTask(&parent_);
  vcards->SignalVCard.connect(&probe, &VCardProbe::On);
  vcards->Start();
  Run();
  std::string own = socket_->Take();
  EXPECT_NE(std::string::npos, own.find("<vCard xmlns=\"vcard-temp\"/>")) << own;
  EXPECT_EQ(std::string::npos, own.find("to=")) << own;
  Serve("<iq type='result' id='" + IdOf(own) + "'><vCard xmlns='vcard-temp'/></iq>");
  vcards->RequestVCard("bob@tovo.test");
  // The same contact is asked for twice on purpose: the requests are not merged, and each has an
  // id of its own.
  vcards->RequestVCard("bob@tovo.test");
  Run();
  std::string two = socket_->Take();
  // Both queries are in one output. This takes the first id from the front, while IdOf below takes
  // the last one.
  size_t first = two.find(" id=\"");
  std::string id1 = two.substr(first + 5, two.find('"', first + 5) - first - 5);
  std::string id2 = IdOf(two);
  EXPECT_NE(id1, id2);
  Serve("<iq type='result' from='bob@tovo.test' id='" + id1 + "'><vCard xmlns='vcard-temp'/></iq>");
  Serve("<iq type='error' from='bob@tovo.test' id='" + id2 + "'/>");
  Serve("<iq type='result' from='bob@tovo.test' id='nobody'><vCard xmlns='vcard-temp'/></iq>");
  Serve("<iq type='set' from='tovo.test' id='push'><vCard xmlns='vcard-temp'/></iq>");
  EXPECT_EQ((std::vector<std::string>{"result", "result", "error", "set"}), probe.seen);
}

// Queries nobody answers leave the task tree at their time-out; an answer
// after it is forwarded no more.
TEST_F(RosterTaskTest, VCardQueriesWithoutAnswerEndAtTheirTimeOut) {
  mox::logger::testing::LogCapture log;
  VCardProbe probe;
  VCardHandlerTask* vcards = new VCardHandlerTask(&parent_);
  vcards->SignalVCard.connect(&probe, &VCardProbe::On);
  vcards->Start();
  // Two queries are now open: this one, and the one for the own account that the start of the
  // handler brings.
  vcards->RequestVCard("bob@tovo.test");
  Run();
  std::string out = socket_->Take();
  EXPECT_FALSE(vcards->AllChildrenDone());
  // One second past the limit, in milliseconds: (30 + 1) * 1000 = 31000.
  runner_.now += (VCardQueryTask::kAnswerTimeoutSeconds + 1) * 1000;
  // The two time-outs may need more than one pass. The loop stops once both lines are logged, and
  // after five passes at the latest, so a missing time-out fails the test instead of hanging it.
  for (int i = 0; i < 5 && log.Count("s; given up") < 2; ++i) Run();
  EXPECT_TRUE(log.Has("vCard query to bob@tovo.test got no answer within 30 s; given up"))
      << log.All();
  EXPECT_TRUE(log.Has("vCard query to the own account got no answer within 30 s; given up"));
  // Counts the line from the destructor: the tasks must be gone from memory, not merely finished.
  EXPECT_EQ(2, log.Count("~VCardQueryTask()"));
  EXPECT_TRUE(vcards->AllChildrenDone());
  Serve("<iq type='result' from='bob@tovo.test' id='" + IdOf(out) +
        "'><vCard xmlns='vcard-temp'/></iq>");
  EXPECT_TRUE(probe.seen.empty());
  vcards->StopHandling();
  Run();
}

// Keeps each delivered list whole and counts failures, so a test can tell an empty answer from no
// answer.
class MetaProbe : public sigs::has_slots<> {
 public:
  void On(const std::vector<MetaContactTask::MetaContact>& list) { lists.push_back(list); }
  void Failed() { ++failed; }
  std::vector<std::vector<MetaContactTask::MetaContact>> lists;
  int failed = 0;
};

// An entry is a duplicate only when JID and tag both match. Of the four entries the second repeats
// the first and is dropped with a log line; b@x with tag q@x stays, and c@x without a tag is kept
// with an empty one. The three left keep the order of the answer.
TEST_F(RosterTaskTest, MetaContactsAreReadOnceWithoutDuplicates) {
  MetaProbe probe;
  MetaContactTask* task = new MetaContactTask(&parent_, nullptr);
  task->SignalMetaContacts.connect(&probe, &MetaProbe::On);
  task->Start();
  Run();
  std::string out = socket_->Take();
  EXPECT_NE(std::string::npos,
            out.find("<query xmlns=\"jabber:iq:private\"><storage xmlns=\"storage:metacontacts\"/>"))
      << out;
  mox::logger::testing::LogCapture log;
  Serve("<iq type='result' id='" + IdOf(out) +
        "'><query xmlns='jabber:iq:private'><storage xmlns='storage:metacontacts'>"
        "<meta jid='b@x' tag='p@x'/><meta jid='b@x' tag='p@x'/><meta jid='b@x' tag='q@x'/>"
        "<meta jid='c@x'/></storage></query></iq>");
  ASSERT_EQ(1u, probe.lists.size());
  ASSERT_EQ(3u, probe.lists[0].size());
  EXPECT_EQ("q@x", probe.lists[0][1].tag);
  EXPECT_EQ("", probe.lists[0][2].tag);
  EXPECT_TRUE(log.Has("Metacontact private storage contains duplicate info"));
}

// After 16 s without an answer the failure is raised exactly once and no list is delivered.
TEST_F(RosterTaskTest, AMetaContactQueryWithoutAnswerFails) {
  MetaProbe probe;
  MetaContactTask* task = new MetaContactTask(&parent_, nullptr);
  task->SignalMetaContacts.connect(&probe, &MetaProbe::On);
  task->SignalFailed.connect(&probe, &MetaProbe::Failed);
  task->Start();
  Run();
  runner_.now += 16000;
  Run();
  EXPECT_EQ(1, probe.failed);
  EXPECT_TRUE(probe.lists.empty());
}

// What a contact's feature task hears.
struct FeatureCollector : public sigs::has_slots<> {
  void OnFeatures(const jabber::Jid& jid, const std::vector<std::string>& features) {
    answers.push_back(jid.Str() + " " + std::to_string(features.size()));
  }
  std::vector<std::string> answers;
};

// Resources that never answer their feature query (a peer whose resources
// come and go without end) cannot grow the task tree: at most the bound wait
// at once, and each is given up after its time-out.
TEST_F(RosterTaskTest, FeatureQueriesWithoutAnswerAreBoundedAndGivenUp) {
  const int kMax = FeatureDiscoveryTask::kMaxRequestsInFlight;
  mox::logger::testing::LogCapture log;
  FeatureCollector heard;
  auto* discovery = new FeatureDiscoveryTask(&parent_);
  discovery->SignalFeatures.connect(&heard, &FeatureCollector::OnFeatures);
  discovery->Start();
  // Runs to kMax inclusive, so one request more than the limit is made: r0 to r(kMax - 1) are sent
  // and the last one is refused.
  for (int i = 0; i <= kMax; ++i) discovery->Discover("bob@tovo.test/r" + std::to_string(i));
  Run();
  std::string out = socket_->Take();
  int sent = 0;
  // Counts the queries by the namespace each one carries; at + 1 moves the search past the match
  // just found.
  for (size_t at = out.find("disco#info"); at != std::string::npos; at = out.find("disco#info", at + 1))
    ++sent;
  EXPECT_EQ(kMax, sent);
  EXPECT_TRUE(log.Has(std::to_string(kMax) + " requests wait for an answer; refused bob@tovo.test/r" +
                      std::to_string(kMax)));

  runner_.now += (FeatureDiscoveryTask::kAnswerTimeoutSeconds + 1) * 1000;
  // The time-outs may be spread over several passes, so the loop runs until each waiting request
  // has logged its line, with a cap that keeps it finite.
  for (int i = 0; i < 3 * kMax && log.Count("given up") < kMax; ++i) Run();
  // kMax and not kMax + 1: the refused request was never waiting, so it has nothing to give up.
  EXPECT_EQ(kMax, log.Count("s; given up"));
  EXPECT_TRUE(log.Has("DiscoGetTask: no answer from bob@tovo.test/r0 within 30 s; given up"));

  // The slots are free again: a new request goes out and its answer counts.
  discovery->Discover("bob@tovo.test/late");
  Run();
  out = socket_->Take();
  ASSERT_NE(std::string::npos, out.find("bob@tovo.test/late")) << out;
  Serve("<iq type='result' id='" + IdOf(out) + "' from='bob@tovo.test/late'>"
        "<query xmlns='http://jabber.org/protocol/disco#info'><feature var='urn:x'/>"
        "<feature var='urn:y'/></query></iq>");
  // The only entry: requests that were refused or given up raise no features, not even an empty
  // list.
  EXPECT_EQ(std::vector<std::string>{"bob@tovo.test/late 2"}, heard.answers);
  discovery->StopDiscovery();
  Run();
}

}  // namespace
}  // namespace mox
