// The policy's call layer against the scripted call manager, without a
// sign-in: calls the far end or the call library makes, their states as the
// UI sees them, the checks of incoming calls that need no roster, the end
// of a call and the reset after it. The paths that need a roster (a caller
// let through, auto-answer, Call) run against Prosody in
// tests/policy_calls_e2e_test.cc.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "basepolicy/statsmanager.h"
#include "basepolicy/tests/calltestsupport.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace {

using testing::CallRecorder;
using testing::CallTestPolicy;
using testing::FakeResource;
using testing::ScriptedCallPtr;
using testing::SignalSink;
using S = CallSessionState::Type;

ResourcePtr Remote(const char* jid) { return std::make_shared<FakeResource>(jid, 5); }

class BasePolicyCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = CallTestPolicy::Make();
    policy_->Listen();
    policy_->Subscribe(&ui_);
    signals_.Connect(policy_.get());
  }
  void TearDown() override {
    policy_->calls()->Flush();
    policy_->Unsubscribe(&ui_);
    policy_->Shutdown();
    policy_.reset();
  }
  // The call library's news so far has been handled.
  void Flush() { policy_->calls()->Flush(); }
  // A call to the robot, made by the call library as Call would, taken up
  // by the far end.
  ScriptedCallPtr CallUp() {
    auto call = std::static_pointer_cast<testing::ScriptedCall>(
        policy_->calls()->CreateCall(Remote("mirla-r1@tovo.test/robot"), true, true, false));
    policy_->calls()->RemoteAccept(call);
    Flush();
    return call;
  }

  std::shared_ptr<CallTestPolicy> policy_;
  CallRecorder ui_;
  SignalSink signals_;
};

TEST_F(BasePolicyCallsTest, AnOutgoingCallIsInitiatedAcceptedInProgressAndHungUp) {
  logger::testing::LogCapture log;
  auto call = CallUp();
  const std::string id = call->GetId();
  EXPECT_EQ("0 3 5", ui_.States(id)) << ui_.Dump();
  EXPECT_EQ(1, ui_.Count("CallCreated " + id + " mirla-r1@tovo.test/robot 111")) << ui_.Dump();
  // The encryption status comes before every state.
  std::vector<std::string> lines = ui_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("EncryptionStatus " + id + " 0", lines[0]);
  EXPECT_EQ("CallCreated " + id + " mirla-r1@tovo.test/robot 111", lines[1]);
  EXPECT_EQ(3, ui_.Count("EncryptionStatus " + id));
  EXPECT_EQ(call, policy_->GetCurrentCall());
  // In the call: busy for others, nobody callable.
  EXPECT_EQ(PresenceShow::DND, policy_->GetSession()->presence());
  EXPECT_EQ("In a call", policy_->GetSession()->presenceStatus());
  EXPECT_EQ(UiPolicyBuddyNotifications::NotCallableNow, policy_->GetCallSupport("x@tovo.test/y"));
  EXPECT_TRUE(signals_.WaitFor("Started " + id + " mirla-r1@tovo.test/robot"));
  EXPECT_TRUE(signals_.WaitFor("Up " + id));
  // The video channel is followed while media flow.
  EXPECT_EQ(1, call->channel(CallMediaType::VIDEO)->subscribers());

  policy_->HangUp(id);
  Flush();
  EXPECT_EQ(1, call->ops.Count("HangUp 0"));
  // The hang-up (6), then nothing more for STATE_DEINIT.
  EXPECT_EQ("0 3 5 6", ui_.States(id)) << ui_.Dump();
  EXPECT_EQ(1, ui_.Count("RemoteVideoAvailable " + id + " 0 0"));
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + id + " 5")) << ui_.Dump();
  EXPECT_EQ(1, signals_.Count("Ended " + id));
  EXPECT_EQ(0, call->channel(CallMediaType::VIDEO)->subscribers());
  EXPECT_EQ(0, call->subscribers());
  EXPECT_FALSE(policy_->GetCurrentCall());
  EXPECT_TRUE(log.Has("I'm ending the call", 2));
  // The record: three lines, the start as asctime writes it without its
  // line break.
  const std::vector<std::string> records = log.Find("Call " + id + " with ", 2);
  ASSERT_EQ(1u, records.size());
  std::tm start = call->GetStartTime();
  char expected[64];
  asctime_r(&start, expected);
  std::string when(expected);
  when.pop_back();
  EXPECT_EQ("Call " + id + " with mirla-r1@tovo.test/robot ended with disposition 5\n\tCall started at " +
                when + "\n\tDuration: 7 seconds",
            records[0]);
  // The reset comes after its delay: callable again, the chosen presence
  // back.
  ASSERT_TRUE(policy_->DrainWorker(CallTestPolicy::ShortTimers().reset_ms + 50));
  EXPECT_EQ(1, policy_->resets());
  EXPECT_EQ(0, policy_->GetCurrentCallState());
  EXPECT_NE("In a call", policy_->GetSession()->presenceStatus());
  EXPECT_TRUE(log.Has("BasePolicy::OnMessage(RESETCALLABLE), calling doSetPresence", 2));
}

TEST_F(BasePolicyCallsTest, AFarEndRejectionIsReportedOnce) {
  logger::testing::LogCapture log;
  auto call = std::static_pointer_cast<testing::ScriptedCall>(
      policy_->calls()->CreateCall(Remote("bob@tovo.test/desk"), true, false, false));
  policy_->calls()->RemoteReject(call);
  Flush();
  EXPECT_EQ("0 4", ui_.States(call->GetId())) << ui_.Dump();
  EXPECT_TRUE(log.Has("They rejected the call, so I knew this was coming", 2));
  EXPECT_TRUE(log.Has("CallId: " + call->GetId() + " Remote (bob@tovo.test/desk) REJECTED call.", 2));
  EXPECT_FALSE(log.Has("Need to fabricate"));
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + call->GetId() + " 0"));
}

// A refused call was never the user's: it is rejected, the UI hears
// nothing of it until its end, and it leaves no trace on the user's calls
// (before, it stayed current until closed, started the 5 s reset of a call
// and ended with SignalCallEnded).
TEST_F(BasePolicyCallsTest, ARefusedIncomingCallLeavesTheUsersCallsAlone) {
  struct Case {
    const char* name;
    ResourcePtr remote;
    int presence;  // The user's choice.
    const char* reject;
    const char* line;
  };
  const Case kCases[] = {
      {"no remote resource", nullptr, UiPolicyBuddyManager::PresenceAvailable, "Reject 4",
       "Remote resource is NULL! Rejecting call."},
      {"the user chose busy", Remote("bob@tovo.test/desk"), UiPolicyBuddyManager::PresenceBusy,
       "Reject 1", "I'm currently busy, so I'm rejecting the call!"},
      {"the user chose away", Remote("bob@tovo.test/desk"), UiPolicyBuddyManager::PresenceAway,
       "Reject 1", "I'm currently busy, so I'm rejecting the call!"},
      {"a caller not in the roster", Remote("carol@tovo.test/desk"),
       UiPolicyBuddyManager::PresenceAvailable, "Reject 4",
       "I don't know who this resource is, so I'm rejecting the call!"},
  };
  for (const Case& c : kCases) {
    logger::testing::LogCapture log;
    ui_.Clear();
    signals_.Clear();
    policy_->SetPresence(static_cast<UiPolicyBuddyManager::PresenceType>(c.presence), 0, "");
    const int resets = policy_->resets();
    auto call = policy_->calls()->Incoming(c.remote, true);
    Flush();
    const std::string id = call->GetId();
    EXPECT_EQ(1, call->ops.Count(c.reject)) << c.name << "\n" << call->ops.Dump();
    EXPECT_TRUE(log.Has(c.line)) << c.name << "\n" << log.All();
    EXPECT_EQ(0, ui_.Count("CallCreated")) << c.name;
    // Only the end reaches the UI: STATE_DEINIT (7) and the disposition.
    EXPECT_EQ("7", ui_.States(id)) << c.name << "\n" << ui_.Dump();
    EXPECT_EQ(1, ui_.Count("CallDestroyed " + id + " 4")) << c.name;
    EXPECT_TRUE(log.Has("I AM REJECTING THE INCOMING REQUEST", 2)) << c.name;
    EXPECT_EQ(0, signals_.Count("Started")) << c.name;
    EXPECT_EQ(0, signals_.Count("Ended")) << c.name;
    EXPECT_FALSE(policy_->GetCurrentCall()) << c.name;
    EXPECT_EQ(0, policy_->GetCurrentCallState()) << c.name;
    EXPECT_NE("In a call", policy_->GetSession()->presenceStatus()) << c.name;
    ASSERT_TRUE(policy_->DrainWorker(CallTestPolicy::ShortTimers().reset_ms + 50));
    EXPECT_EQ(resets, policy_->resets()) << c.name;
  }
}

TEST_F(BasePolicyCallsTest, ASecondCallDuringACallIsFollowedButNotAdopted) {
  auto first = CallUp();
  auto second = policy_->calls()->Incoming(Remote("carol@tovo.test/desk"), false);
  Flush();
  EXPECT_EQ(first, policy_->GetCurrentCall());
  // carol is unknown: refused, and the first call goes on.
  EXPECT_EQ(1, second->ops.Count("Reject 4"));
  EXPECT_EQ(first, policy_->GetCurrentCall());
  EXPECT_EQ(S::STATE_INPROGRESS, policy_->GetCurrentCallState());
  EXPECT_EQ(UiPolicyBuddyNotifications::NotCallableNow, policy_->GetCallSupport("x@tovo.test/y"));
}

// A reset carries the id of the call that ended: a call that became current
// within the delay stays current (before, the reset of the call before it
// dropped it, and its statistics, mute and hang-up found no call).
TEST_F(BasePolicyCallsTest, ACallPlacedWithinTheResetDelayStaysCurrent) {
  logger::testing::LogCapture log;
  auto first = CallUp();
  policy_->HangUp(first->GetId());
  Flush();
  ASSERT_FALSE(policy_->GetCurrentCall());
  auto second = CallUp();
  ASSERT_EQ(second, policy_->GetCurrentCall());
  ASSERT_TRUE(policy_->DrainWorker(CallTestPolicy::ShortTimers().reset_ms + 50));
  EXPECT_EQ(1, policy_->resets());
  EXPECT_EQ(second, policy_->GetCurrentCall());
  EXPECT_EQ(S::STATE_INPROGRESS, policy_->GetCurrentCallState());
  EXPECT_EQ("In a call", policy_->GetSession()->presenceStatus());
  EXPECT_TRUE(log.Has("skipped: call " + second->GetId() + " is current", 2)) << log.All();
  policy_->HangUp(second->GetId());
  Flush();
  EXPECT_EQ(1, second->ops.Count("HangUp 0"));
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + second->GetId() + " 5"));
  ASSERT_TRUE(policy_->DrainWorker(CallTestPolicy::ShortTimers().reset_ms + 50));
  EXPECT_EQ(2, policy_->resets());
  EXPECT_FALSE(policy_->GetCurrentCall());
  EXPECT_EQ(0, policy_->GetCurrentCallState());
}

TEST_F(BasePolicyCallsTest, ACallClosedWithoutItsLastStateGetsOne) {
  logger::testing::LogCapture log;
  auto call = CallUp();
  policy_->calls()->CloseAbruptly(call);
  Flush();
  const std::string id = call->GetId();
  EXPECT_TRUE(log.Has("Got CallClosed() for current call without receiving STATE_DEINIT. "
                      "Forcing STATE_DEINIT",
                      3));
  EXPECT_TRUE(log.Has("Need to fabricate the CallTerminated state change message", 3));
  EXPECT_EQ("0 3 5 7", ui_.States(id)) << ui_.Dump();
  EXPECT_EQ(1, ui_.Count("RemoteVideoAvailable " + id + " 0 0"));
  EXPECT_EQ(1, signals_.Count("Ended " + id));
  EXPECT_EQ(1, call->ops.Count("HangUp 4"));
  // The forced hang-up recorded the disposition before the record.
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + id + " 10")) << ui_.Dump();
  EXPECT_FALSE(policy_->GetCurrentCall());
}

TEST_F(BasePolicyCallsTest, AnUndeterminedDispositionIsLocalDroppedWhenSignedOut) {
  auto current = CallUp();
  // A second call the library closes with nothing recorded: this session
  // is not signed in.
  auto other = std::static_pointer_cast<testing::ScriptedCall>(
      policy_->calls()->CreateCall(Remote("bob@tovo.test/desk"), true, false, false));
  policy_->calls()->CloseAbruptly(other);
  Flush();
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + other->GetId() + " 10")) << ui_.Dump();
  EXPECT_EQ(0, other->ops.Count("HangUp"));
  EXPECT_EQ(current, policy_->GetCurrentCall());
  ASSERT_TRUE(policy_->DrainWorker(CallTestPolicy::ShortTimers().reset_ms + 50));
  EXPECT_EQ(0, policy_->resets());
}

TEST_F(BasePolicyCallsTest, ConnectionAndRemoteMuteNews) {
  auto call = CallUp();
  auto other = std::static_pointer_cast<testing::ScriptedCall>(
      policy_->calls()->CreateCall(Remote("bob@tovo.test/desk"), true, true, false));
  Flush();
  ui_.Clear();
  const std::string id = call->GetId();
  CallMediaChannelPtr audio = call->channel(CallMediaType::AUDIO);
  CallMediaChannelPtr video = call->channel(CallMediaType::VIDEO);
  auto odd = std::make_shared<testing::ScriptedChannel>(7, 9);
  policy_->calls()->Post([&] {
    policy_->Connected(call);
    policy_->CallDisconnected(call);
    policy_->RemoteMute(call, audio, true);
    policy_->RemoteMute(call, video, false);
    policy_->RemoteMute(call, odd, true);
    policy_->RemoteMute(other, other->channel(CallMediaType::AUDIO), true);
  });
  Flush();
  EXPECT_EQ((std::vector<std::string>{"CallStateChanged " + id + " 5", "CallStateChanged " + id + " 7",
                                      "RemoteAudioMute " + id + " 1 1",
                                      "RemoteVideoMute " + id + " 2 0"}),
            ui_.Lines());
}

TEST_F(BasePolicyCallsTest, TheCallSubscriberIsASingleOne) {
  logger::testing::LogCapture log;
  CallRecorder second;
  policy_->Subscribe(&second);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (!m_callNotifications)", 4));
  policy_->Unsubscribe(&ui_);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (m_callNotifications==subscriber)", 4));
  policy_->Unsubscribe(&second);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (m_callNotifications)", 4));
  // Nobody hears the calls now; the policy's own steps still run.
  auto call = CallUp();
  EXPECT_EQ(0, second.Count(""));
  EXPECT_TRUE(signals_.WaitFor("Up " + call->GetId()));
  EXPECT_EQ("In a call", policy_->GetSession()->presenceStatus());
  policy_->Subscribe(&ui_);
}

TEST_F(BasePolicyCallsTest, RejectMarksOnlyARingingCall) {
  logger::testing::LogCapture log;
  auto call = CallUp();
  const std::string id = call->GetId();
  // An answered call is no longer rejected: the user can still hang up.
  policy_->Reject(id);
  Flush();
  EXPECT_EQ(1, call->ops.Count("Reject 0"));
  policy_->HangUp(id);
  Flush();
  EXPECT_EQ(1, call->ops.Count("HangUp 0"));
  EXPECT_FALSE(log.Has("Couldn't find call with id: " + id));
  // An unknown id: logged.
  policy_->HangUp("call-99");
  EXPECT_TRUE(log.Has("Couldn't find call with id: call-99", 3));
}

// A far end that opens calls faster than they close: the policy follows 64
// at once and lets the rest go unheard, with one line each.
TEST_F(BasePolicyCallsTest, AtMostSixtyFourCallsAreFollowed) {
  // The statistics manager follows the call it reports on as well: stopped
  // here, the subscriptions counted are the policy's own.
  policy_->GetStatsManager()->Shutdown();
  logger::testing::LogCapture log;
  std::vector<ScriptedCallPtr> calls;
  for (int i = 0; i < 70; ++i)
    calls.push_back(std::static_pointer_cast<testing::ScriptedCall>(policy_->calls()->CreateCall(
        Remote("mirla-r1@tovo.test/robot"), true, false, false)));
  Flush();
  int followed = 0;
  for (const auto& call : calls) followed += call->subscribers();
  EXPECT_EQ(64, followed);
  EXPECT_EQ(6, log.Count("Too many calls at once; not following call ", 3));
  // Closing them frees the places again.
  for (const auto& call : calls) policy_->calls()->RemoteHangUp(call);
  Flush();
  auto next = std::static_pointer_cast<testing::ScriptedCall>(
      policy_->calls()->CreateCall(Remote("bob@tovo.test/desk"), true, false, false));
  Flush();
  EXPECT_EQ(1, next->subscribers());
}

TEST(BasePolicyAutoAnswerTest, IsOffUntilTheUserSetsIt) {
  auto policy = CallTestPolicy::Make();
  EXPECT_EQ(0, policy->GetAutoAnswerMode());
  EXPECT_FALSE(policy->ShouldAutoAnswer("bob@tovo.test/desk"));
  policy->Shutdown();
}

}  // namespace
}  // namespace mox
