// The base policy signing in, out and again against the test bed's real
// servers: Prosody and ejabberd on loopback, directly and through the test
// bed's controllable relay, and a loopback port where nothing listens for a
// server that refuses. A plain client on a second resource of alice sees
// what the server sees of the policy's session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "basepolicy/baseadhoccommands.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/xmllite/xmlelement.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testbed_env.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace mox {
namespace {

using testing::TestPolicy;
using testing::ClosedPort;
using testing::UiSessionRecorder;
using tovo_test::IsAvailable;
using tovo_test::IsUnavailable;
using tovo_test::PresenceWatcher;
using tovo_test::TcpRelay;

typedef tovo_test::XmppServerBed Bed;

Bed ReadBed(const std::string& name) { return tovo_test::ReadXmppServerBed(name); }

std::string NodeOf(const std::string& jid) { return jid.substr(0, jid.find('@')); }

class PolicySessionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = ReadBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::SetTrustedCaFile(bed_.ca);
    policy_ = TestPolicy::Make();
    policy_->SetDefaultDomain(bed_.domain);
    policy_->Subscribe(&recorder_);
    SessionTimers timers;
    timers.login_timeout_ms = 5000;
    std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession())->SetTimers(timers);
  }
  void TearDown() override {
    if (!policy_) return;
    int closed = recorder_.Count("SessionClosed");
    if (policy_->GetSession()->GetState() != SessionState::CLOSED &&
        policy_->GetSession()->GetState() != SessionState::IDLE) {
      policy_->Logout();
      EXPECT_TRUE(recorder_.WaitFor("SessionClosed", closed + 1));
    }
    policy_->Unsubscribe(&recorder_);
    policy_->Shutdown();
    policy_.reset();
  }

  // A plain client on another resource of alice, signed in and watching.
  std::unique_ptr<PresenceWatcher> SecondAlice() {
    return Watcher(bed_.alice, bed_.alice_password);
  }
  // A plain client of |jid|, signed in; null when it could not sign in.
  std::unique_ptr<PresenceWatcher> Watcher(const std::string& jid, const std::string& password) {
    std::unique_ptr<PresenceWatcher> own(
        new PresenceWatcher(jid, password, bed_.port, TestName() + "-second"));
    if (!own->WaitOpen()) return nullptr;
    // The server handles a stream's stanzas in order: once it answers this
    // ping it has taken the first presence, so no presence of the policy's
    // session can pass the watcher by.
    own->SendRaw("<iq type='get' id='t-ready' to='" + bed_.domain +
                 "'><ping xmlns='urn:xmpp:ping'/></iq>");
    if (own->WaitForAnswer("t-ready").empty()) return nullptr;
    return own;
  }
  static std::string Seen(PresenceWatcher* watcher) {
    std::string out;
    for (const tovo_test::Seen& s : watcher->seen()) out += s.from + " " + s.type + "; ";
    return out;
  }
  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '-' : c;
    return name;
  }

  Bed bed_;
  std::shared_ptr<TestPolicy> policy_;
  UiSessionRecorder recorder_;
};

TEST_P(PolicySessionTest, ABareNameSignsInAtTheDefaultDomain) {
  logger::testing::LogCapture log;
  // Any letter case: the name is prepared as the server prepares it.
  std::string name = NodeOf(bed_.alice);
  name[0] = static_cast<char>(toupper(name[0]));
  policy_->Login(name, bed_.alice_password, "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder_.WaitFor("SessionOpen")) << recorder_.Trace({});
  EXPECT_EQ("LoginStarted SessionOpening SessionOpen", recorder_.Trace({}));
  for (const UiSessionRecorder::Event& e : recorder_.events())
    EXPECT_EQ("Session Notifications", e.thread) << e.name;
  std::string jid = recorder_.Last("SessionOpen").text;
  EXPECT_EQ(bed_.alice + "/", jid.substr(0, bed_.alice.size() + 1)) << jid;
  EXPECT_GT(jid.size(), bed_.alice.size() + 1) << jid;

  policy_->Logout();
  ASSERT_TRUE(recorder_.WaitFor("SessionClosed"));
  EXPECT_EQ(0, recorder_.Last("SessionClosed").value);
  EXPECT_FALSE(policy_->IsReconnecting());
  EXPECT_FALSE(log.Has("Session has been closed"));
  // The password reached the session and no log line.
  EXPECT_FALSE(log.Has(bed_.alice_password)) << log.All();
}

TEST_P(PolicySessionTest, AWrongPasswordIsFinal) {
  policy_->Login(bed_.alice, bed_.alice_password + "-wrong", "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder_.WaitFor("SessionClosed")) << recorder_.Trace({});
  EXPECT_EQ(UiPolicySessionNotifications::ERROR_UNAUTHORIZED,
            recorder_.Last("SessionClosed").value);
  EXPECT_FALSE(policy_->IsReconnecting());
  ASSERT_TRUE(policy_->DrainWorker(100));
  EXPECT_EQ(0, recorder_.Count("SessionReconnecting"));
  EXPECT_EQ(1, recorder_.Count("SessionClosed"));
}

TEST_P(PolicySessionTest, ALoginDuringACountdownSignsInAsTheNewUser) {
  logger::testing::LogCapture log;
  policy::ReconnectTimers timers;
  timers.retry_ms = 60000;  // The cycle waits in its countdown.
  policy_->SetReconnectTimers(timers);
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", ClosedPort());
  ASSERT_TRUE(recorder_.WaitFor("SessionReconnecting", 2)) << recorder_.Trace({});
  ASSERT_TRUE(policy_->IsReconnecting());

  recorder_.Clear();
  const int unexpected_closes = log.Count("Session has been closed");
  policy_->Login(NodeOf(bed_.bob), bed_.bob_password, "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder_.WaitFor("SessionOpen")) << recorder_.Trace({});
  std::string jid = recorder_.Last("SessionOpen").text;
  EXPECT_EQ(bed_.bob + "/", jid.substr(0, bed_.bob.size() + 1)) << jid;
  // The old session's close was the one the new Login asked for.
  ASSERT_TRUE(policy_->DrainWorker(100));
  EXPECT_EQ(0, recorder_.Count("SessionReconnecting")) << recorder_.Trace({});
  EXPECT_FALSE(policy_->IsReconnecting());
  EXPECT_EQ(unexpected_closes, log.Count("Session has been closed"));
}

// A reset the relay then passes: the IM library reconnects on its own and
// the policy, and so the UI, hears nothing of it.
TEST_P(PolicySessionTest, AResetTheRelayThenPassesIsAbsorbedBelowThePolicy) {
  std::unique_ptr<PresenceWatcher> own = SecondAlice();
  ASSERT_TRUE(own);
  TcpRelay relay(bed_.port);
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", relay.port());
  ASSERT_TRUE(recorder_.WaitFor("SessionOpen")) << recorder_.Trace({});
  const std::string full = recorder_.Last("SessionOpen").text;
  size_t index = 0;
  ASSERT_TRUE(own->WaitFor(full, IsAvailable, &index)) << Seen(own.get());

  relay.Reset();
  ASSERT_TRUE(own->WaitFor(full, IsUnavailable, &index));
  ASSERT_TRUE(own->WaitFor(full, IsAvailable, &index));
  EXPECT_EQ(2, relay.accepted());
  ASSERT_TRUE(policy_->DrainWorker(100));
  EXPECT_EQ("LoginStarted SessionOpening SessionOpen", recorder_.Trace({}));
  EXPECT_FALSE(policy_->IsReconnecting());
  EXPECT_EQ(SessionState::OPEN, policy_->GetSession()->GetState());
}

// A reset after which the relay refuses: once the IM library's own
// attempts have failed the session closes with a network time-out, and the
// policy starts its cycle, whose sign-in is refused and counts down.
TEST_P(PolicySessionTest, AResetThenARefusingRelayEndsInThePolicysCountdown) {
  policy::ReconnectTimers timers;
  timers.retry_ms = 60000;  // The cycle waits in its countdown.
  policy_->SetReconnectTimers(timers);
  TcpRelay relay(bed_.port);
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", relay.port());
  ASSERT_TRUE(recorder_.WaitFor("SessionOpen")) << recorder_.Trace({});
  const int accepted = relay.accepted();

  relay.Refuse();
  ASSERT_TRUE(recorder_.WaitFor("SessionReconnecting", 2, 60000)) << recorder_.Trace({});
  EXPECT_EQ(
      "SessionOpen SessionClosed(11) SessionReconnecting(0) SessionClosed(10) "
      "SessionReconnecting(60)",
      recorder_.Trace({"SessionOpen", "SessionClosed", "SessionReconnecting"}, 5));
  // Nothing got through the refusing relay.
  EXPECT_EQ(accepted, relay.accepted());
  policy_->Logout();
  EXPECT_FALSE(policy_->IsReconnecting());
}

// A relay that accepts and then stays silent: each attempt ends at the
// session's login time-out, and the policy counts down and tries again.
TEST_P(PolicySessionTest, AStallingRelayEndsEachAttemptAtTheLoginTimeOut) {
  SessionTimers session_timers;
  session_timers.login_timeout_ms = 1000;
  std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession())->SetTimers(session_timers);
  policy::ReconnectTimers timers;
  timers.retry_ms = 2000;
  timers.tick_ms = 10;
  policy_->SetReconnectTimers(timers);
  TcpRelay relay(bed_.port);
  relay.SetMode(TcpRelay::ACCEPT_AND_STALL);
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", relay.port());
  ASSERT_TRUE(recorder_.WaitFor("SessionClosed", 3)) << recorder_.Trace({});
  EXPECT_EQ(
      "SessionClosed(11) SessionReconnecting(0) SessionClosed(11) SessionReconnecting(2) "
      "SessionReconnecting(1) SessionReconnecting(0) SessionClosed(11)",
      recorder_.Trace({"SessionClosed", "SessionReconnecting"}, 7));
  EXPECT_LE(3, relay.accepted());
  policy_->Logout();
  EXPECT_FALSE(policy_->IsReconnecting());
}

// Commands over the wire: alice's own second client lists and runs them;
// carol, a stranger, is refused both, and nothing runs for her.
TEST_P(PolicySessionTest, CommandsComeFromTheOwnAccountOnly) {
  std::unique_ptr<PresenceWatcher> own = SecondAlice();
  ASSERT_TRUE(own);
  std::unique_ptr<PresenceWatcher> carol = Watcher(bed_.carol, bed_.carol_password);
  ASSERT_TRUE(carol) << "the test bed's " << bed_.name << " has no carol";
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder_.WaitFor("SessionOpen")) << recorder_.Trace({});
  const std::string full = recorder_.Last("SessionOpen").text;
  int id = 0;
  auto ask = [&](PresenceWatcher* from, const char* type, const std::string& payload) {
    std::string tag = "t-" + std::to_string(++id);
    from->SendRaw("<iq type='" + std::string(type) + "' id='" + tag + "' to='" + full + "'>" +
                  payload + "</iq>");
    return from->WaitForAnswer(tag);
  };
  const std::string list =
      "<query xmlns='http://jabber.org/protocol/disco#items' "
      "node='http://jabber.org/protocol/commands'/>";
  auto run = [](const std::string& node) {
    return "<command xmlns='http://jabber.org/protocol/commands' node='" + node +
           "' action='execute'/>";
  };

  std::string items = ask(own.get(), "get", list);
  std::unique_ptr<jabber::XmlElement> answer(jabber::XmlElement::ForStr(items));
  ASSERT_TRUE(answer) << items;
  EXPECT_EQ("result", answer->Attr(jabber::QName(std::string(), "type"))) << items;
  std::string listed;
  const jabber::XmlElement* query = answer->FirstElement();
  for (const jabber::XmlElement* item = query ? query->FirstElement() : nullptr; item;
       item = item->NextElement()) {
    EXPECT_EQ(full, item->Attr(jabber::QName(std::string(), "jid")));
    listed += item->Attr(jabber::QName(std::string(), "node")) + " ";
  }
  EXPECT_EQ("answer call hangup logout ", listed) << items;
  std::string form = ask(own.get(), "set", run("call"));
  EXPECT_NE(std::string::npos, form.find("jabber:x:data")) << form;
  EXPECT_NE(std::string::npos, form.find("sessionid=\"sess-")) << form;
  std::string unknown = ask(own.get(), "set", run("reboot"));
  EXPECT_NE(std::string::npos, unknown.find("item-not-found")) << unknown;

  std::string refused_list = ask(carol.get(), "get", list);
  EXPECT_NE(std::string::npos, refused_list.find("forbidden")) << refused_list;
  EXPECT_EQ(std::string::npos, refused_list.find("logout")) << refused_list;
  std::string refused = ask(carol.get(), "set", run("logout"));
  EXPECT_NE(std::string::npos, refused.find("forbidden")) << refused;
  EXPECT_EQ(SessionState::OPEN, policy_->GetSession()->GetState());
  EXPECT_EQ(0, recorder_.Count("SessionClosed"));

  // The setting that trusts carol is the one the wire obeys.
  struct Trust {
    explicit Trust(const std::string& jid) { AdHocCommandManager::instance().SetTrustedSenders({jid}); }
    ~Trust() { AdHocCommandManager::instance().SetTrustedSenders({}); }
  } trust(bed_.carol);
  std::string trusted_list = ask(carol.get(), "get", list);
  EXPECT_NE(std::string::npos, trusted_list.find("node=\"logout\"")) << trusted_list;

  // The session may end before its answer leaves: nobody waits for it.
  own->SendRaw("<iq type='set' id='t-logout' to='" + full + "'>" + run("logout") + "</iq>");
  ASSERT_TRUE(recorder_.WaitFor("SessionClosed")) << recorder_.Trace({});
  EXPECT_EQ(0, recorder_.Last("SessionClosed").value);
  ASSERT_TRUE(policy_->DrainWorker(100));
  EXPECT_EQ(0, recorder_.Count("SessionReconnecting"));
  EXPECT_FALSE(policy_->IsReconnecting());
}

INSTANTIATE_TEST_SUITE_P(Servers, PolicySessionTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A server that refuses every connection: each attempt fails at once, the
// policy counts down and tries again until Logout.
TEST(PolicyReconnectTest, ARefusingServerCountsDownAndRepeatsUntilLogout) {
  std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
  UiSessionRecorder recorder;
  policy->Subscribe(&recorder);
  policy::ReconnectTimers timers;
  timers.retry_ms = 2000;
  timers.tick_ms = 10;
  policy->SetReconnectTimers(timers);
  policy->Login("alice@tovo.test", "pw", "127.0.0.1", ClosedPort());
  ASSERT_TRUE(recorder.WaitFor("SessionClosed", 3)) << recorder.Trace({});
  EXPECT_EQ(
      "SessionClosed(10) SessionReconnecting(0) SessionClosed(10) SessionReconnecting(2) "
      "SessionReconnecting(1) SessionReconnecting(0) SessionClosed(10)",
      recorder.Trace({"SessionClosed", "SessionReconnecting"}, 7));
  policy->Logout();
  EXPECT_FALSE(policy->IsReconnecting());
  // A close already on its way may be the last the UI hears: the policy
  // leaves the session's list once it has closed for good.
  int heard = recorder.Count("SessionReconnecting");
  ASSERT_TRUE(policy->DrainWorker(10 * timers.tick_ms));
  EXPECT_EQ(heard, recorder.Count("SessionReconnecting"));
  policy->Unsubscribe(&recorder);
  policy->Shutdown();
}

}  // namespace
}  // namespace mox
