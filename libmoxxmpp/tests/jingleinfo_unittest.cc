// The relay and STUN discovery of the call library over a client signed in
// to a fake server: the two query tasks, the bounds on what the server
// fills, the test allocator's configuration factory, and the network filter
// of the allocators.
#include "libmoxxmpp/jingleinfotask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/hostlookup.h"
#include "libmoxxmpp/jingleinfoallocatorconfig.h"
#include "libmoxxmpp/p2pnetworkmanager.h"
#include "libmoxxmpp/tests/gatedresolver.h"
#include "libmoxxmpp/tests/taskharness.h"
#include "logger/testing/logcapture.h"
#include "net/base/tests/runtime_test_util.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

namespace mox {
namespace {

using jabber::XmlElement;
using RelayInfo = TovoJingleInfoTask::RelayInfo;

// The namespace tells the two query variants apart: tests of TovoJingleInfoTask look for and
// answer with kService, those of JingleInfoTask and the factory with kPublic.
const char kService[] = "http://tovo.zuzedaridevoro.com/xmpp/jingleinfo";
const char kPublic[] = "legacy:jingleinfo";

using netbase::runtimetest::RunOn;

// Drives a task by hand: a test starts it, takes the query's id from the fake socket with
// SentQueryId, and serves a reply with that id through Answer. The On... handlers then count and
// store what the task signalled, and the test reads the members. Nothing resets the counters
// between rounds, so a test that loops clears them itself.
class JingleInfoTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs on a client
  // that isn't signed in.
  void SetUp() override { ASSERT_TRUE(signed_in_.SignIn()); }
  void TearDown() override {
    if (!signed_out_) signed_in_.SignOut();
  }
  // For a test that needs the session closed before its end; the flag keeps TearDown from signing
  // out a second time.
  void SignOut() {
    signed_out_ = true;
    signed_in_.SignOut();
  }

  // The id of the one query the client wrote since the last look.
  std::string SentQueryId(const char* ns) {
    // Take hands over what the client wrote, and the id is read from that text. Text that does not
    // parse as an element gives an empty id instead of a null dereference, which is why callers
    // can assert on the id.
    std::string out = signed_in_.socket->Take();
    EXPECT_NE(std::string::npos, out.find(ns)) << out;
    std::unique_ptr<XmlElement> iq(XmlElement::ForStr(out));
    return iq ? iq->Attr(jabber::QN_ID) : std::string();
  }
  // The body goes in as raw XML, so it must be well formed and bring its own namespace. The stanza
  // has no "from".
  void Answer(const std::string& id, const std::string& type, const std::string& body) {
    signed_in_.Serve("<iq type='" + type + "' id='" + id + "'>" + body + "</iq>");
  }

 public:
  // The handlers are public because the test bodies are derived classes: C++ would refuse them
  // &JingleInfoTest::OnPublic if the member were protected.
  void OnTovo(const std::vector<RelayInfo>& relays, const StunServerList& stuns) {
    ++results_;
    relays_ = relays;
    stuns_ = stuns;
  }
  void OnPublic(const std::string& token, const std::vector<std::string>& hosts,
                const StunServerList& stuns) {
    ++results_;
    token_ = token;
    hosts_ = hosts;
    stuns_ = stuns;
  }
  void OnError() { ++errors_; }

 protected:

  // A service-variant task that tells how it ended when the tree deletes it.
  struct WatchedTovo : public TovoJingleInfoTask {
    // The task tree deletes an ended task, so a test can't ask the task itself how it ended. The
    // destructor copies the state out through the pointer while the base part is still alive; the
    // int must outlive the task.
    WatchedTovo(MoxXmppTaskParent* parent, int* final_state)
        : TovoJingleInfoTask(parent), final_state_(final_state) {}
    ~WatchedTovo() override { *final_state_ = GetState(); }
    int* final_state_;
  };

  // A started service-variant task with one query out; its id.
  void StartTovo(std::string* id) {
    // Back to -1, so that in a loop the state of the previous round's task can't pass for this
    // one's.
    final_state_ = -1;
    TovoJingleInfoTask* task = new WatchedTovo(&signed_in_.parent, &final_state_);
    // Both signals are connected before the task starts, so no outcome can be missed. The raw
    // pointer is not kept: from here on the task belongs to the tree.
    task->SignalJingleInfoReceived.connect(this, &JingleInfoTest::OnTovo);
    task->SignalJingleInfoError.connect(this, &JingleInfoTest::OnError);
    task->SendJingleInfoQuery();
    task->Start();
    signed_in_.Run();
    *id = SentQueryId(kService);
  }

  testing::SignedInClient signed_in_;
  bool signed_out_ = false;
  int final_state_ = -1;  // Of the last WatchedTovo; -1 while it lives.
  // The two counts tell a signal that brought empty values from one that did not come at all; the
  // stored values alone could not.
  int results_ = 0;
  int errors_ = 0;
  std::vector<RelayInfo> relays_;
  StunServerList stuns_;
  std::string token_;
  std::vector<std::string> hosts_;
};

TEST(ParsePortTextTest, LeadingDigitsOnly) {
  struct Case {
    const char* text;
    int port;
  };
  // Leading blanks and a sign are accepted and reading stops at the first other character, so
  // "443abc" gives 443. A number too large for an int gives 0, not a clamped value. The parser
  // sets no port range: "-5" comes back as -5, and it is the tasks that drop such a server.
  const Case kCases[] = {{"3478", 3478},  {"  19302", 19302}, {"+80", 80},     {"-5", -5},
                         {"443abc", 443}, {"abc", 0},         {"", 0},          {" ", 0},
                         {"99999999999", 0}};
  for (const Case& c : kCases) EXPECT_EQ(c.port, ParsePortText(c.text)) << "'" << c.text << "'";
}

TEST_F(JingleInfoTest, TheServiceQueryGoesToTheOwnServerAndReadsEachRelayRecord) {
  std::string id;
  StartTovo(&id);
  ASSERT_FALSE(id.empty());
  Answer(id, "result",
         std::string("<query xmlns='") + kService +
             "'><stun><server host='stun.example' udp='3478'/><server host='nou'/></stun>"
             "<relay><server host='r1' udp='3478' tcp='443' tcpssl='5349' magic_cookie='mc' "
             "username='u' password='p' realm='tovo'/><server host='r2'/><server/></relay></query>");
  EXPECT_EQ(1, results_);
  EXPECT_EQ(0, errors_);
  ASSERT_EQ(1u, stuns_.size());  // The second STUN server has no "udp".
  EXPECT_EQ("stun.example", stuns_[0].first);
  EXPECT_EQ(3478, stuns_[0].second);
  ASSERT_EQ(3u, relays_.size());  // Every relay server, also one without a host.
  const RelayInfo& r = relays_[0];
  // Relay ports stay text in the record, unlike the STUN port, which is a number. Comparing all
  // eight fields as one list shows at once if two were swapped.
  EXPECT_EQ((std::vector<std::string>{"r1", "3478", "443", "5349", "mc", "u", "p", "tovo"}),
            (std::vector<std::string>{r.host, r.udp, r.tcp, r.tcpssl, r.magic_cookie, r.username,
                                      r.password, r.realm}));
  EXPECT_EQ("r2", relays_[1].host);
  // Missing attributes become empty strings. A relay without ports is kept; only a port that is
  // given and out of range drops it.
  EXPECT_TRUE(relays_[1].udp.empty() && relays_[1].username.empty() && relays_[1].realm.empty());
  // One more run lets the tree delete the finished task; until then final_state_ is still -1.
  signed_in_.Run();
  EXPECT_EQ(netbase::Task::STATE_DONE, final_state_);
}

TEST_F(JingleInfoTest, TheServiceQueryEndsOnEveryOtherAnswer) {
  struct Case {
    const char* name;
    const char* type;
    std::string body;
    int errors;
    const char* log;
  };
  // Both answers end the task in STATE_ERROR, but only the error stanza raises the error signal.
  // After a result without a query, neither signal comes, so a listener can't count on hearing
  // back.
  const Case kCases[] = {
      {"error without the query", "error",
       "<error type='cancel'><service-unavailable "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
       1, "Error retrieving JingleInfo"},
      {"result without the query", "result", "", 0, nullptr},
  };
  for (const Case& c : kCases) {
    // The rounds share one fixture, so the counts start from zero each time; the log capture is
    // new per round for the same reason.
    results_ = errors_ = 0;
    logger::testing::LogCapture log;
    std::string id;
    StartTovo(&id);
    Answer(id, c.type, c.body);
    signed_in_.Run();
    EXPECT_EQ(0, results_) << c.name;
    EXPECT_EQ(c.errors, errors_) << c.name;
    EXPECT_EQ(netbase::Task::STATE_ERROR, final_state_) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log, 4)) << c.name;
    }
  }
}

// The server fills the lists and texts: a hostile one that sends hundreds
// of servers and kilobytes of attribute gets the first few kept.
TEST_F(JingleInfoTest, AHostileAnswerIsCutAtTheBounds) {
  logger::testing::LogCapture log;
  std::string id;
  StartTovo(&id);
  std::string body = std::string("<query xmlns='") + kService + "'><stun>";
  for (int i = 0; i < 300; ++i) body += "<server host='s" + std::to_string(i) + "' udp='1'/>";
  // One character over the limit, and placed first among the relays, so that the record to be
  // dropped lies within the servers that are looked at.
  body += "</stun><relay><server host='long' password='" +
          std::string(JingleInfoBounds::kMaxTextLength + 1, 'x') + "'/>";
  for (int i = 0; i < 300; ++i) body += "<server host='r" + std::to_string(i) + "'/>";
  body += "</relay></query>";
  Answer(id, "result", body);
  ASSERT_EQ(1, results_);
  // All 300 STUN servers are well formed, so the bound is filled completely. For relays the bound
  // counts records looked at, not records kept: of the first 16, "long" is dropped and r0 to r14
  // remain, which makes 15. No later server moves up to fill the gap.
  EXPECT_EQ(JingleInfoBounds::kMaxServers, stuns_.size());
  // The over-long record is dropped; the next ones fill the bound but one.
  ASSERT_EQ(JingleInfoBounds::kMaxServers - 1, relays_.size());
  EXPECT_EQ("r0", relays_[0].host);
  EXPECT_TRUE(log.Has("lists 300 STUN servers; kept the first 16"));
  EXPECT_TRUE(log.Has("lists 301 relay servers; kept the first 16"));
  EXPECT_TRUE(log.Has("over-long attribute skipped"));
  // The skipped value was a password: the log may say that an attribute was too long but must not
  // repeat its text.
  EXPECT_FALSE(log.Has(std::string(64, 'x')));
}

// A port the server names must be one: outside 1 to 65535 the server is
// dropped (a socket address would keep only the low 16 bits: 70000 would
// reach port 4464). Digits followed by other text read as their digits.
TEST_F(JingleInfoTest, AServerWithoutAPortInRangeIsDropped) {
  struct Case {
    const char* name;
    const char* port;
    int kept;  // The port kept, or 0 when the servers are dropped.
  };
  // The same text serves as the STUN server's udp port and the relay's tcp port, so each row
  // checks both lists. Each list also has a second server with a good port, which must survive
  // whatever happens to the first.
  const Case kCases[] = {
      {"zero", "0", 0},          {"one past the range", "65536", 0},
      {"negative", "-1", 0},     {"far past the range", "70000", 0},
      {"trailing text", "80abc", 80}, {"the last port", "65535", 65535},
      {"the first port", "1", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    logger::testing::LogCapture log;
    results_ = 0;
    std::string id;
    StartTovo(&id);
    const std::string port = c.port;
    // The relay's bad port is its tcp one: any of its three counts.
    Answer(id, "result",
           std::string("<query xmlns='") + kService + "'><stun><server host='10.0.0.1' udp='" +
               port + "'/><server host='10.0.0.2' udp='3478'/></stun><relay><server "
               "host='10.0.0.3' udp='3478' tcp='" + port + "'/><server host='10.0.0.4' "
               "udp='3479'/></relay></query>");
    ASSERT_EQ(1, results_);
    std::vector<std::string> stuns, relays;
    for (const auto& s : stuns_) stuns.push_back(s.first + ":" + std::to_string(s.second));
    for (const RelayInfo& r : relays_) relays.push_back(r.host);
    if (c.kept) {
      EXPECT_EQ((std::vector<std::string>{"10.0.0.1:" + std::to_string(c.kept),
                                          "10.0.0.2:3478"}),
                stuns);
      EXPECT_EQ((std::vector<std::string>{"10.0.0.3", "10.0.0.4"}), relays);
      EXPECT_FALSE(log.Has("dropped"));
    } else {
      EXPECT_EQ((std::vector<std::string>{"10.0.0.2:3478"}), stuns);
      EXPECT_EQ((std::vector<std::string>{"10.0.0.4"}), relays);
      // The log line quotes the port as the server sent it, not the parsed number.
      EXPECT_TRUE(log.Has("JingleInfo STUN server 10.0.0.1 with port '" + port + "' dropped", 3));
      EXPECT_TRUE(log.Has("JingleInfo relay server 10.0.0.3 with port '" + port + "' dropped", 3));
    }
  }
  // The public answer's STUN servers are read the same way.
  logger::testing::LogCapture log;
  // The last row of the loop left the count at 1, which would hide a missing signal here.
  results_ = 0;
  JingleInfoTask* task = new JingleInfoTask(&signed_in_.parent);
  // In a test body "this" points to the derived test class; the cast makes the object and the
  // member function name the same class, as connect needs to deduce its type.
  task->SignalJingleInfoReceived.connect(static_cast<JingleInfoTest*>(this),
                                         &JingleInfoTest::OnPublic);
  task->Start();
  task->SendJingleInfoQuery();
  signed_in_.Run();
  Answer(SentQueryId(kPublic), "result",
         std::string("<query xmlns='") + kPublic +
             "'><stun><server host='s1' udp='65536'/><server host='s2' udp='19302'/></stun>"
             "</query>");
  ASSERT_EQ(1, results_);
  ASSERT_EQ(1u, stuns_.size());
  EXPECT_EQ("s2", stuns_[0].first);
  EXPECT_TRUE(log.Has("JingleInfo STUN server s1 with port '65536' dropped", 3));
}

// Unlike the service variant, one task object takes several answers in turn. Only the first of the
// four stanzas below may reach OnPublic, so results_ has to stay at 1 to the end.
TEST_F(JingleInfoTest, ThePublicTaskServesEveryAnswerAndKeepsRunning) {
  logger::testing::LogCapture log;
  JingleInfoTask* task = new JingleInfoTask(&signed_in_.parent);
  task->SignalJingleInfoReceived.connect(static_cast<JingleInfoTest*>(this), &JingleInfoTest::OnPublic);
  task->Start();
  task->SendJingleInfoQuery();
  signed_in_.Run();
  std::string id = SentQueryId(kPublic);
  Answer(id, "result",
         std::string("<query xmlns='") + kPublic +
             "'><stun><server host='s1' udp='19302'/></stun><relay><token>tok</token>"
             "<server host=''/><server host='relay.example'/></relay></query>");
  ASSERT_EQ(1, results_);
  EXPECT_EQ("tok", token_);
  EXPECT_EQ((std::vector<std::string>{"relay.example"}), hosts_);  // The empty host is skipped.
  ASSERT_EQ(1u, stuns_.size());
  EXPECT_EQ(19302, stuns_[0].second);

  // A result without the query: the task waits for the next answer.
  task->SendJingleInfoQuery();
  signed_in_.Run();
  Answer(SentQueryId(kPublic), "result", "");
  EXPECT_EQ(1, results_);
  // An error is logged; a push from the own server is taken and logged,
  // not applied.
  task->SendJingleInfoQuery();
  signed_in_.Run();
  Answer(SentQueryId(kPublic), "error", std::string("<query xmlns='") + kPublic + "'/>");
  EXPECT_TRUE(log.Has("Error retrieving JingleInfo", 4));
  signed_in_.Serve(std::string("<iq type='set' id='push1' from='tovo.test'><query xmlns='") +
                   kPublic + "'><stun><server host='evil' udp='1'/></stun></query></iq>");
  EXPECT_TRUE(log.Has("JingleInfo request result type was set", 4));
  EXPECT_EQ(1, results_);
  // Reading the state through the raw pointer works only because the task has not ended; an ended
  // one would have been deleted by the tree.
  EXPECT_NE(netbase::Task::STATE_DONE, task->GetState());
  EXPECT_NE(netbase::Task::STATE_ERROR, task->GetState());
}

// Calls HandleStanza directly, so its return value shows whether the task claims the push or
// leaves it to others. The sender has to match the server's JID as a whole: "tovo.test/admin" has
// the right domain and is still refused, while a push without a sender is taken.
TEST_F(JingleInfoTest, OnlyTheOwnServerMayPush) {
  JingleInfoTask* task = new JingleInfoTask(&signed_in_.parent);
  task->Start();
  signed_in_.Run();
  struct Case {
    const char* from;
    bool taken;
  };
  // Another resource of the user's own account is one more client: it
  // cannot tell this one where the relays are.
  const Case kCases[] = {{nullptr, true},
                         {"tovo.test", true},
                         {"alice@tovo.test", false},
                         {"alice@tovo.test/phone", false},
                         {"mallory@tovo.test", false},
                         {"tovo.test/admin", false},
                         {"other.test", false}};
  for (const Case& c : kCases) {
    std::string from = c.from ? std::string(" from='") + c.from + "'" : std::string();
    // The stanza is parsed on its own, outside a stream that would supply the default namespace,
    // so it has to declare jabber:client itself.
    std::unique_ptr<XmlElement> push(XmlElement::ForStr(
        "<iq xmlns='jabber:client' type='set' id='p'" + from + "><query xmlns='" + kPublic +
        "'/></iq>"));
    EXPECT_EQ(c.taken, task->HandleStanza(push.get())) << (c.from ? c.from : "no from");
  }
}

// The test allocator's factory: the first query goes out at once, the
// answer is resolved and saved on the worker, and each service hands a
// snapshot of what was saved then.
TEST_F(JingleInfoTest, TheFactorySavesWhatResolvedAndServesSnapshots) {
  logger::testing::LogCapture log;
  netbase::Thread worker(nullptr, "worker");
  worker.Start();
  std::unique_ptr<JingleInfoAllocatorConfigFactory> factory(
      new JingleInfoAllocatorConfigFactory(&signed_in_.parent, &worker));
  // Made before anything was saved: three empty values.
  std::unique_ptr<JingleInfoAllocatorConfigService> early;
  // Services are created, and the saved values read, on the worker, the thread on which the
  // factory saves them; RunOn waits for it, so the pointer is set when the call returns.
  RunOn(&worker, [&] { early.reset(factory->CreateConfigService()); });
  signed_in_.Run();
  const std::string id = SentQueryId(kPublic);
  ASSERT_FALSE(id.empty());
  // Each list pairs a literal address with "bad..name". Its empty label is not valid in DNS, so
  // the failure does not depend on the network the test runs in.
  Answer(id, "result",
         std::string("<query xmlns='") + kPublic +
             "'><stun><server host='127.0.0.1' udp='3478'/><server host='bad..name' udp='1'/>"
             "</stun><relay><token>tok</token><server host='10.1.2.3'/>"
             "<server host='bad..name'/></relay></query>");
  std::string token;
  std::vector<std::string> hosts;
  std::vector<netbase::SocketAddress> stuns;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The token shows that the save has happened, and the other two values are expected with it. The
  // deadline only bounds a failing run.
  while (token.empty() && std::chrono::steady_clock::now() < deadline) {
    // The names resolve while the XMPP thread (this one) waits.
    signed_in_.parent.thread->ProcessMessages(5);
    RunOn(&worker, [&] { factory->GetConfigInfo(&token, &hosts, &stuns); });
  }
  EXPECT_EQ("tok", token);
  EXPECT_EQ((std::vector<std::string>{"10.1.2.3"}), hosts);  // A literal stays as given.
  ASSERT_EQ(1u, stuns.size());
  EXPECT_EQ("127.0.0.1:3478", stuns[0].ToString());
  // The relay host is logged by name alone, the STUN server with its port, so the two lines prove
  // that each list discarded its own entry.
  EXPECT_TRUE(log.Has("Unable to resolve bad..name, discarding", 3));
  EXPECT_TRUE(log.Has("Unable to resolve bad..name:1, discarding", 3));

  // Keeps the last report of a service. The count is needed for the early service, whose report is
  // empty and would otherwise look like no report.
  struct Report : public sigs::has_slots<> {
    void On(const std::string& t, const std::vector<std::string>& h,
            const std::vector<netbase::SocketAddress>& s) {
      token = t;
      hosts = h;
      stuns = s;
      ++count;
    }
    std::string token;
    std::vector<std::string> hosts;
    std::vector<netbase::SocketAddress> stuns;
    int count = 0;
  } before, after;
  early->SignalConfigReady.connect(&before, &Report::On);
  // The factory has values by now, but this service still reports the empty ones from its
  // creation. The report arrives within the call, so no message loop runs before the check.
  early->RequestConfig();
  EXPECT_EQ(1, before.count);
  EXPECT_TRUE(before.token.empty() && before.hosts.empty() && before.stuns.empty());
  std::unique_ptr<JingleInfoAllocatorConfigService> late;
  RunOn(&worker, [&] { late.reset(factory->CreateConfigService()); });
  late->SignalConfigReady.connect(&after, &Report::On);
  // Start leads to a report by itself, without a call to RequestConfig.
  late->Start();
  EXPECT_EQ("tok", after.token);
  EXPECT_EQ(1u, after.stuns.size());

  // When the client closes, the task goes and the next round makes a new one.
  SignOut();
  signed_in_.Run();
  EXPECT_TRUE(log.Has("Client session is closed. m_jingleInfoTask is no longer valid", 2));
  factory.reset();
  worker.Stop();
}

// A name that hangs in the resolver: the worker, which carries every voice
// and media channel, never waits on it; after the bounded wait the factory
// saves what did resolve and discards the rest.
TEST_F(JingleInfoTest, TheFactoryNeverResolvesOnTheWorker) {
  testing::GatedResolver gate("slow.stun.test", 0x0A000009);
  logger::testing::LogCapture log;
  netbase::Thread worker(nullptr, "worker");
  worker.Start();
  std::unique_ptr<JingleInfoAllocatorConfigFactory> factory(
      new JingleInfoAllocatorConfigFactory(&signed_in_.parent, &worker));
  // Wait and resolver are set before the answer is served, since the lookups start from that
  // answer.
  factory->set_resolve_wait_ms(1000);
  factory->set_resolver(gate.resolver());
  signed_in_.Run();
  Answer(SentQueryId(kPublic), "result",
         std::string("<query xmlns='") + kPublic +
             "'><stun><server host='slow.stun.test' udp='3478'/><server host='10.0.0.1' "
             "udp='3479'/></stun><relay><token>tok</token></relay></query>");
  const auto asked = std::chrono::steady_clock::now();
  std::string token;
  std::vector<std::string> hosts;
  std::vector<netbase::SocketAddress> stuns;
  std::chrono::steady_clock::duration longest_worker_wait{};
  // The gate opens by itself only after 20 s, twice this deadline, so a token that arrives in time
  // can't be owed to the slow name resolving.
  const auto deadline = asked + std::chrono::seconds(10);
  while (token.empty() && std::chrono::steady_clock::now() < deadline) {
    signed_in_.parent.thread->ProcessMessages(5);
    // Times the full round trip to the worker. If the worker sat in the lookup, this call would
    // queue behind it for up to the 1000 ms wait and break the 500 ms limit checked below.
    const auto t0 = std::chrono::steady_clock::now();
    RunOn(&worker, [&] { factory->GetConfigInfo(&token, &hosts, &stuns); });
    longest_worker_wait = std::max(longest_worker_wait, std::chrono::steady_clock::now() - t0);
  }
  EXPECT_EQ("tok", token);
  ASSERT_EQ(1u, stuns.size());
  EXPECT_EQ("10.0.0.1:3479", stuns[0].ToString());
  // The clock was read after the answer was served, when the wait may already have begun, so the
  // check allows 100 ms less than the full 1000.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(900));
  EXPECT_LT(longest_worker_wait, std::chrono::milliseconds(500));
  EXPECT_TRUE(log.Has("Unable to resolve slow.stun.test:3478, discarding", 3));
  // The lookup thread is still blocked although the factory has given up on it. Opening the gate
  // lets it finish, and the loop waits until the count of running lookups is back to zero, so that
  // none carries over into a later test.
  gate.Open();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (HostLookup::RunningLookups() > 0 && std::chrono::steady_clock::now() < end)
    signed_in_.parent.thread->ProcessMessages(5);
  EXPECT_EQ(0, HostLookup::RunningLookups());
  factory.reset();
  worker.Stop();
}

// No query is ever answered here, so this also shows that the next one does not wait for a reply
// to the last.
TEST_F(JingleInfoTest, TheFactoryAsksAgainEachPeriod) {
  netbase::Thread worker(nullptr, "worker");
  worker.Start();
  std::unique_ptr<JingleInfoAllocatorConfigFactory> factory(
      new JingleInfoAllocatorConfigFactory(&signed_in_.parent, &worker));
  factory->set_request_period_ms(30);
  int queries = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queries < 3 && std::chrono::steady_clock::now() < deadline) {
    // Each pass first delivers the due messages, then runs the client's tasks, and only then looks
    // at the socket, so a query that came due in this pass can be counted in it.
    signed_in_.parent.thread->ProcessMessages(10);
    signed_in_.runner.RunTasks();
    std::string out = signed_in_.socket->Take();
    // One take may hold several queries, so each occurrence of the namespace counts as one; this
    // relies on a query naming it once.
    for (size_t at = out.find(kPublic); at != std::string::npos; at = out.find(kPublic, at + 1))
      ++queries;
  }
  // At least, not exactly, three: the last pass may bring more than one.
  EXPECT_GE(queries, 3);
  factory.reset();
  worker.Stop();
}

TEST_F(JingleInfoTest, AnUnknownMessageIsLoggedAndItsDataDeleted) {
  logger::testing::LogCapture log;
  netbase::Thread worker(nullptr, "worker");
  worker.Start();
  JingleInfoAllocatorConfigFactory factory(&signed_in_.parent, &worker);
  // The factory has no case for id 77. Calling OnMessage directly keeps the message on this stack,
  // so the test can see that the handler deleted the data it was given and cleared the pointer.
  // The failed assertion is logged and the program goes on.
  netbase::Message msg(&factory, 77, new JingleInfoAllocatorConfigFactory::ResolveMessageData);
  factory.OnMessage(&msg);  // LeakSanitizer would see undeleted data.
  EXPECT_EQ(nullptr, msg.pdata);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (false)", 4));
  worker.Stop();
}

TEST(P2PNetworkManagerTest, OddAndVirtualAdaptersAreSkipped) {
  logger::testing::LogCapture log;
  // The ip is a number with its first octet in the high byte: 0x0A000001 is 10.0.0.1. The name
  // also serves as the description.
  auto net = [](const char* name, uint32_t ip, std::vector<uint8_t> mac) {
    return std::unique_ptr<netbase::Network>(new netbase::Network(name, ip, name, mac));
  };
  // Owns the networks while Accept gets and returns plain pointers, so it has to outlive the
  // results.
  std::vector<std::unique_ptr<netbase::Network>> owned;
  owned.push_back(net("odd", 0x00010203, {0x00, 0x11, 0x22}));
  owned.push_back(net("vbox", 0x0A000001, {0x08, 0x00, 0x27, 1, 2, 3}));
  owned.push_back(net("vmware", 0x0A000002, {0x00, 0x50, 0x56, 1, 2, 3}));
  owned.push_back(net("near-vmware", 0x0A000003, {0x00, 0x50, 0x57, 1, 2, 3}));
  owned.push_back(net("no-mac", 0x0A000004, {}));
  owned.push_back(net("short-mac", 0x0A000005, {0x08, 0x00}));
  std::vector<netbase::Network*> all;
  for (auto& n : owned) all.push_back(n.get());
  struct Case {
    const char* name;
    int16_t count;
    std::vector<std::string> accepted;
  };
  // The limit counts accepted adapters, not those looked at: with 1, "near-vmware" is returned
  // although three skipped ones come before it. Both 0 and -1 mean no limit, and the input order
  // is kept.
  const Case kCases[] = {
      {"no limit (-1)", -1, {"near-vmware", "no-mac", "short-mac"}},
      {"no limit (0)", 0, {"near-vmware", "no-mac", "short-mac"}},
      {"one", 1, {"near-vmware"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> names;
    for (netbase::Network* n : P2PNetworkManager::Accept(all, c.count)) names.push_back(n->name());
    EXPECT_EQ(c.accepted, names) << c.name;
  }
  EXPECT_TRUE(log.Has("Ignoring network adapter for odd ip address: Net[odd:0.1.2.3]", 2));
  EXPECT_TRUE(log.Has("Ignoring virtual network adapter: Net[vbox:10.0.0.1]", 2));
  EXPECT_TRUE(log.Has("Ignoring virtual network adapter: Net[vmware:10.0.0.2]", 2));
  P2PNetworkManager manager;
  // A new manager starts without a limit, and a reset returns to that same -1, not to 0.
  EXPECT_EQ(-1, manager.max_network_count());
  manager.set_max_network_count(3);
  manager.ResetMaxNetworkCount();
  EXPECT_EQ(-1, manager.max_network_count());
}

}  // namespace
}  // namespace mox
