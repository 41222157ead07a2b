/*
 * Drives the base policy without a server and checks what its subscribers hear when sessions
 * close, reconnect or end. Most tests call the policy's session handlers directly, as the session
 * would, and then read the recorded notifications. Reconnections and deferred work run on the
 * policy's worker thread, so tests wait for a notification or drain the worker before they count
 * anything. The later tests cover call lookups, the features and commands set up at start, and the
 * order in which a policy is shut down and destroyed. A policy is shut down explicitly before its
 * last reference goes.
 */
#include "basepolicy/basepolicy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "basepolicy/baseadhoccommands.h"
#include "basepolicy/policymanagers.h"
#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/messagequeue.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/xmllite/xmlelement.h"

namespace mox {
namespace {

using testing::TestPolicy;
using testing::ClosedPort;
using testing::UiSessionRecorder;

// Gives each test its own policy with one recorder already subscribed. Tests that need a clean
// reconnection state per table row make further policies themselves.
class BasePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = TestPolicy::Make();
    policy_->Subscribe(&recorder_);
    // What a reconnection's SignIn uses: the policy here is not subscribed
    // to the session, so those attempts reach no one.
    policy_->GetSession()->SetLoginInfo("alice@tovo.test", "127.0.0.1", ClosedPort(), "pw");
  }
  // The recorder is declared after the policy and so would be destroyed before it. Unsubscribing
  // and dropping the policy here keeps the policy from outliving a subscriber it still points to.
  void TearDown() override {
    policy_->Unsubscribe(&recorder_);
    policy_->Shutdown();
    policy_.reset();
  }

  std::shared_ptr<TestPolicy> policy_;
  UiSessionRecorder recorder_;
};

// Login checks the user name before the password, so the row with neither reports the missing user
// name. The session must stay idle and no reconnection may begin, since trying again with the same
// empty values could not succeed.
TEST_F(BasePolicyTest, EmptyCredentialsNeverReachTheSession) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    int reason;
  };
  const Case kCases[] = {
      {"no user name", "", "pw", UiPolicySessionNotifications::ERROR_MISSING_USERNAME},
      {"no password", "alice", "", UiPolicySessionNotifications::ERROR_MISSING_PASSWORD},
      {"neither", "", "", UiPolicySessionNotifications::ERROR_MISSING_USERNAME},
  };
  for (const Case& c : kCases) {
    recorder_.Clear();
    policy_->Login(c.user, c.password, "127.0.0.1", 5222);
    // The whole trace is compared, not just the last entry, so an extra notification would fail
    // the row.
    EXPECT_EQ("SessionClosed(" + std::to_string(c.reason) + ")", recorder_.Trace({})) << c.name;
    EXPECT_EQ(0, recorder_.Last("SessionClosed").extra) << c.name;
    EXPECT_EQ(SessionState::IDLE, policy_->GetSession()->GetState()) << c.name;
    EXPECT_FALSE(policy_->IsReconnecting()) << c.name;
  }
}

// Each row feeds one close code to the handler and checks both the reason passed to the UI and
// whether the policy tries again. Code 20 shows the fallback: it is reported as 14 and still
// reconnects. Codes that another attempt would not cure, such as 4 for a wrong password, end the
// cycle.
TEST_F(BasePolicyTest, CloseCodesAreMappedAndDecideOnReconnection) {
  struct Case {
    const char* name;
    int code;
    int reason;
    bool reconnects;
  };
  const Case kCases[] = {
      {"closed without error", 0, 0, true},
      {"version", 3, 3, false},
      {"wrong password", 4, 4, false},
      {"authentication", 6, 6, false},
      {"socket", 10, 10, true},
      {"network time-out", 11, 11, true},
      {"missing user name", 12, 12, false},
      {"invalid server info", 13, 13, true},
      {"login cancelled by the session", 14, 14, true},
      {"an engine code the policy does not know", 20, 14, true},
  };
  for (const Case& c : kCases) {
    // A fresh policy per row, because a reconnection started by one row would change how the next
    // close is handled.
    std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
    UiSessionRecorder recorder;
    policy->Subscribe(&recorder);
    policy->GetSession()->SetLoginInfo("alice@tovo.test", "127.0.0.1", ClosedPort(), "pw");
    // The 7 is an arbitrary second value that must come out unchanged beside the mapped reason.
    policy->SessionClosed(policy->GetSession(), c.code, 7);
    EXPECT_EQ(c.reason, recorder.Last("SessionClosed").value) << c.name;
    EXPECT_EQ(7, recorder.Last("SessionClosed").extra) << c.name;
    EXPECT_EQ(c.reconnects, policy->IsReconnecting()) << c.name;
    if (c.reconnects) {
      // The first attempt is announced with 0, meaning no countdown, and from the worker thread
      // rather than from the thread that reported the close.
      ASSERT_TRUE(recorder.WaitFor("SessionReconnecting")) << c.name;
      EXPECT_EQ(0, recorder.Last("SessionReconnecting").value) << c.name;
      EXPECT_EQ("BasePolicy Worker", recorder.Last("SessionReconnecting").thread) << c.name;
    }
    // Draining before the count gives a wrongly posted reconnection time to show up in the rows
    // that expect none.
    ASSERT_TRUE(policy->DrainWorker());
    EXPECT_EQ(c.reconnects ? 1 : 0, recorder.Count("SessionReconnecting")) << c.name;
    policy->Logout();
    policy->Unsubscribe(&recorder);
    policy->Shutdown();
  }
}

// The first close reconnects at once and reports 0. The second close counts down from retry_ms in
// seconds: 3000 gives 3, 2, 1, 0. That makes one plus four notifications, the five waited for
// below. tick_ms sets only the pace, so a short tick speeds up the test without changing the
// numbers.
TEST_F(BasePolicyTest, AFailedAttemptCountsDownBeforeTheNext) {
  policy::ReconnectTimers timers;
  timers.retry_ms = 3000;
  timers.tick_ms = 5;
  policy_->SetReconnectTimers(timers);
  policy_->SessionClosed(policy_->GetSession(), 10, 111);
  ASSERT_TRUE(recorder_.WaitFor("SessionReconnecting", 1));
  // The attempt failed: the session closes again.
  policy_->SessionClosed(policy_->GetSession(), 10, 111);
  ASSERT_TRUE(recorder_.WaitFor("SessionReconnecting", 5));
  // Fifty milliseconds are ten ticks, enough for a surplus notification to reach the trace.
  ASSERT_TRUE(policy_->DrainWorker(50));
  EXPECT_EQ(
      "SessionClosed(10) SessionReconnecting(0) SessionClosed(10) SessionReconnecting(3) "
      "SessionReconnecting(2) SessionReconnecting(1) SessionReconnecting(0)",
      recorder_.Trace({}));
  EXPECT_TRUE(policy_->IsReconnecting());
}

TEST_F(BasePolicyTest, TheCountdownRunsAtOneSecondATick) {
  // The real timers: ten seconds from a failed attempt to the next.
  policy_->SessionClosed(policy_->GetSession(), 10, 0);
  ASSERT_TRUE(recorder_.WaitFor("SessionReconnecting", 1));
  policy_->SessionClosed(policy_->GetSession(), 10, 0);
  auto start = std::chrono::steady_clock::now();
  // Twelve notifications are the immediate 0 and then 10 down to 0. The 10 itself comes one tick
  // after the close, so eleven ticks of a second pass. The lower bound allows 100 ms less because
  // the clock is read after the close was handled; the upper one leaves room for a slow machine.
  ASSERT_TRUE(recorder_.WaitFor("SessionReconnecting", 12, 20000));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(10900));
  EXPECT_LT(took, std::chrono::milliseconds(15000));
  EXPECT_EQ(0, recorder_.Last("SessionReconnecting").value);
}

// Both ways of giving up are run through a member function pointer and must behave alike: the flag
// clears at once, the pending ticks fall silent and a late close is not taken as a reason to
// reconnect.
TEST(BasePolicyCountdownTest, LogoutAndCancelLoginStopTheCountdown) {
  struct Case {
    const char* name;
    void (policy::BasePolicy::*stop)();
  };
  const Case kCases[] = {
      {"Logout", &policy::BasePolicy::Logout},
      {"CancelLogin", &policy::BasePolicy::CancelLogin},
  };
  policy::ReconnectTimers timers;
  timers.retry_ms = 10000;
  timers.tick_ms = 20;
  for (const Case& c : kCases) {
    std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
    UiSessionRecorder recorder;
    policy->Subscribe(&recorder);
    policy->GetSession()->SetLoginInfo("alice@tovo.test", "127.0.0.1", ClosedPort(), "pw");
    policy->SetReconnectTimers(timers);
    policy->SessionClosed(policy->GetSession(), 10, 0);
    ASSERT_TRUE(recorder.WaitFor("SessionReconnecting", 1)) << c.name;
    policy->SessionClosed(policy->GetSession(), 10, 0);
    // The third notification is the 9, after the immediate 0 and the 10, so the stop falls in the
    // middle of the countdown. Nine more ticks, 180 ms, would still be due, which makes the
    // silence over the next 100 ms meaningful.
    ASSERT_TRUE(recorder.WaitFor("SessionReconnecting", 3)) << c.name;
    (policy.get()->*c.stop)();
    EXPECT_FALSE(policy->IsReconnecting()) << c.name;
    int heard = recorder.Count("SessionReconnecting");
    // Five ticks later nothing more has come.
    ASSERT_TRUE(policy->DrainWorker(5 * timers.tick_ms)) << c.name;
    EXPECT_EQ(heard, recorder.Count("SessionReconnecting")) << c.name;
    // A close on its way when the user signed out starts no new cycle.
    policy->SessionClosed(policy->GetSession(), 10, 0);
    EXPECT_FALSE(policy->IsReconnecting()) << c.name;
    policy->Unsubscribe(&recorder);
    policy->Shutdown();
  }
}

TEST_F(BasePolicyTest, CancelLoginWithoutAReconnectionOnlyLogs) {
  logger::testing::LogCapture log;
  policy_->CancelLogin();
  EXPECT_TRUE(log.HasLine("Login canceled"));
  EXPECT_TRUE(log.HasLine("and not reconnecting"));
  // With no reconnection to stop, the cancel must not go on to sign the user out.
  EXPECT_FALSE(log.Has("Logout()"));
}

// A sign-in allows one deferred reset. The first message uses it up, and the second must find
// nothing left to do.
TEST_F(BasePolicyTest, TwoDeferredResetsAfterOneSignInMakeOneReset) {
  logger::testing::LogCapture log;
  policy_->SessionOpened(policy_->GetSession());
  policy_->PostToWorker(policy::BasePolicy::MSG_DEFERRED_RESETCALLABLE);
  policy_->PostToWorker(policy::BasePolicy::MSG_DEFERRED_RESETCALLABLE);
  ASSERT_TRUE(policy_->DrainWorker());
  // The second pass covers work that was posted to the worker while the first pass ran.
  ASSERT_TRUE(policy_->DrainWorker());
  EXPECT_EQ(1, log.Count("BasePolicy::OnMessage(RESETCALLABLE), calling doSetPresence"));
}

TEST_F(BasePolicyTest, AutoAnswerIsReadWhenTheMessageArrives) {
  struct Case {
    const char* name;
    int mode;
    std::vector<std::string> answers;
  };
  const Case kCases[] = {
      {"off", 0, {}},
      {"after a second", 1, {"call-1 video"}},
  };
  for (const Case& c : kCases) {
    std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
    // The mode is set before the message is posted. With mode 0 the same message must answer
    // nothing, so a message already under way does not answer a call by itself.
    policy->SetAutoAnswer(c.mode);
    policy->PostToWorker(policy::BasePolicy::MSG_AUTOANSWER,
                         new netbase::TypedMessageData<std::string>("call-1"));
    ASSERT_TRUE(policy->DrainWorker());
    EXPECT_EQ(c.answers, policy->answers()) << c.name;
    EXPECT_EQ(c.mode != 0, policy->ShouldAutoAnswer("anyone@tovo.test")) << c.name;
    policy->Shutdown();
  }
}

TEST_F(BasePolicyTest, InitAdvertisesTheFeaturesAndRegistersTheCommands) {
  auto session = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
  ASSERT_TRUE(session);
  std::vector<std::string> features = session->GetFeatures();
  const std::vector<std::string> kOurs = {
      "http://jabber.org/protocol/nick+notify",
      "urn:xmpp:avatar:data+notify",
      "urn:xmpp:avatar:metadata+notify",
      "jabber:iq:version",
      "jabber:iq:time",
      "urn:xmpp:time",
      "http://mox.zuzedaridevoro.com/xmpp/mox/caps/audio-mute",
      "http://tovo.zuzedaridevoro.com/xmpp/caps/srtp",
  };
  // Guards the iterator arithmetic below, which would step before the start of a shorter list.
  // Only the tail is compared, so features the session lists ahead of the policy's own do not
  // matter.
  ASSERT_GE(features.size(), kOurs.size());
  EXPECT_EQ(kOurs, std::vector<std::string>(features.end() - kOurs.size(), features.end()));

  std::unique_ptr<jabber::XmlElement> query(
      jabber::XmlElement::ForStr("<query xmlns='http://jabber.org/protocol/disco#items'/>"));
  // The manager is a process-wide instance that adds one child element per command to the query.
  // The comparison below also fixes their order.
  AdHocCommandManager::instance().listCommands(query.get(), "alice@tovo.test/desk");
  std::vector<std::string> nodes;
  for (const jabber::XmlElement* item = query->FirstElement(); item; item = item->NextElement())
    nodes.push_back(item->Attr(jabber::QName(std::string(), "node")));
  EXPECT_EQ((std::vector<std::string>{"answer", "call", "hangup", "logout"}), nodes);
}

TEST_F(BasePolicyTest, ComponentsAreMadeAtInitAndReleasedAtShutdown) {
  EXPECT_TRUE(policy_->GetMultimediaManager());
  EXPECT_TRUE(policy_->GetFileTransferManager());
  EXPECT_TRUE(policy_->GetCallManager());
  EXPECT_TRUE(policy_->GetStatsManager());
  // TearDown calls Shutdown again, so a second call on a policy that has already released its
  // components has to be harmless.
  policy_->Shutdown();
  EXPECT_FALSE(policy_->GetMultimediaManager());
  EXPECT_FALSE(policy_->GetFileTransferManager());
  EXPECT_FALSE(policy_->GetCallManager());
  EXPECT_FALSE(policy_->GetStatsManager());
}

// Calls of the scripted call manager, which the lookups reach through the
// session.
TEST(BasePolicyCallLookupTest, CallsAreFoundByIdAndByTheirFarEnd) {
  auto policy = testing::CallTestPolicy::Make();
  testing::ScriptedCallMgr* calls = policy->calls();
  auto resource = [](const char* jid) { return std::make_shared<testing::FakeResource>(jid, 5); };
  // Ids follow the order of arrival: bob gets call-1, the two calls from mirla-1 get call-2 and
  // call-3.
  calls->Incoming(resource("bob@tovo.test/desk"), false);
  calls->Incoming(resource("mirla-1@tovo.test/robot"), false);
  calls->Incoming(resource("mirla-1@tovo.test/robot"), false);
  calls->Flush();
  struct Case {
    const char* name;
    std::string id, remote;     // In: a call id; out: its far end.
    std::string jid, first_id;  // In: a far end; out: its first call.
  };
  // Each row tests two separate lookups. In the second, call-3 leads to mirla-1, while looking up
  // mirla-1 leads back to call-2, the earlier of its calls. An unknown id or far end gives an
  // empty string, not an error.
  const Case kCases[] = {
      {"first call", "call-1", "bob@tovo.test/desk", "bob@tovo.test/desk", "call-1"},
      {"the first of two to one end", "call-3", "mirla-1@tovo.test/robot",
       "mirla-1@tovo.test/robot", "call-2"},
      {"unknown", "call-9", "", "carol@tovo.test/desk", ""},
      {"case matters", "CALL-1", "", "BOB@tovo.test/desk", ""},
      {"a bare JID is no far end", "", "", "bob@tovo.test", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(!c.remote.empty(), static_cast<bool>(policy->FindCall(c.id))) << c.name;
    EXPECT_EQ(c.remote, policy->GetCallRemoteJid(c.id)) << c.name;
    EXPECT_EQ(c.first_id, policy->FindCallIdByRemoteJid(c.jid)) << c.name;
  }
  policy->Shutdown();
}

// Shutdown stops the worker before any destructor runs: a message the
// worker handled while the destructors had begun ran on a half-destroyed
// policy (ThreadSanitizer: "data race on vptr" between ~BasePolicy and the
// worker's dispatch).
TEST(BasePolicyLifetimeTest, ShutdownStopsTheWorker) {
  std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
  // Shows that the worker did answer before the shutdown, so the failed drain afterwards proves
  // that it stopped.
  ASSERT_TRUE(policy->DrainWorker());
  policy->Shutdown();
  EXPECT_FALSE(policy->DrainWorker(0, 200));
  logger::testing::LogCapture log;
  // Posting to the stopped worker must be tolerated, and the message must be dropped instead of
  // run while the policy is destroyed.
  policy->PostToWorker(policy::BasePolicy::MSG_RESETCALLABLE);
  policy.reset();
  EXPECT_EQ(0, log.Count("RESETCALLABLE")) << log.All();
}

// There is no expectation to check here: a failure would show as a crash or a sanitizer report.
// The 1 ms tick and the repeated rounds vary how far the worker has got when Shutdown is called.
TEST(BasePolicyLifetimeTest, NoMessageArrivesAfterDestruction) {
  // A countdown and a deferred reset pending when the last owner goes.
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
    policy::ReconnectTimers timers;
    timers.tick_ms = 1;
    policy->SetReconnectTimers(timers);
    policy->SessionClosed(policy->GetSession(), 10, 0);
    policy->SessionOpened(policy->GetSession());
    policy->PostToWorker(policy::BasePolicy::MSG_DEFERRED_RESETCALLABLE);
    policy->Shutdown();
    policy.reset();
  }
}

// A program that starts with the logger holding its records has them
// written by the policy's deferred-logging thread, and the rest when the
// policy goes.
TEST(BasePolicyLifetimeTest, HeldLogRecordsAreWrittenByTheirThreadAndAtTheEnd) {
  logger::testing::LogCapture log;
  // Set before the policy is made, so that the policy starts with the logger already holding.
  logger::get().SetHold(true);
  std::shared_ptr<TestPolicy> policy = TestPolicy::Make();
  MOX_LOG("Test", logger::LEVEL_INFO) << "held line one";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log.Count("held line one") == 0 && std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  EXPECT_EQ(1, log.Count("held line one"));
  // Writing the held records does not end the hold. Later records are held too, until the thread's
  // next turn.
  EXPECT_TRUE(logger::get().GetHold());
  policy->Shutdown();
  MOX_LOG("Test", logger::LEVEL_INFO) << "held line two";
  EXPECT_EQ(0, log.Count("held line two"));
  // After Shutdown nothing writes held records any more, so line two stays back until the
  // destructor writes it and ends the hold.
  policy.reset();
  EXPECT_EQ(1, log.Count("held line two"));
  EXPECT_FALSE(logger::get().GetHold());
}

}  // namespace
}  // namespace mox
