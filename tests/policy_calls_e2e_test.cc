// The policy's call layer with alice signed in at the test bed's Prosody
// and ejabberd: the robot (mirla-r1) and pia, whom alice's roster holds, watch her
// presence from plain clients; carol is no contact of hers. The calls
// themselves come from the scripted call manager of the test code, which
// stands where the call library will be and plays the far end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/server_param.h"
#include "tests/support/testbed_env.h"

namespace mox {
namespace {

using testing::BuddyRecorder;
using testing::CallRecorder;
using testing::CallTestPolicy;
using testing::FakeResource;
using testing::ScriptedCallPtr;
using testing::SignalSink;
using testing::UiSessionRecorder;
using Clock = std::chrono::steady_clock;
using S = CallSessionState::Type;

int MsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The UI's call subscriber; |on_video_gone|, when set, runs on every
// "remote video gone" before it is recorded.
class HoldingCallRecorder : public CallRecorder {
 public:
  void RemoteVideoAvailable(const std::string& id, int channel, bool available) override {
    if (!available && on_video_gone) on_video_gone(id);
    CallRecorder::RemoteVideoAvailable(id, channel, available);
  }
  std::function<void(const std::string&)> on_video_gone;
};

class PolicyCallsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    const std::string prefix = server == "prosody" ? "PROSODY_" : "EJABBERD_";
    env_ = tovo_test::ReadServerEnv(server);
    if (env_[prefix + "PORT"].empty() || env_["PIA_JID"].empty())
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    port_ = std::stoi(env_[prefix + "PORT"]);
    domain_ = env_[prefix + "DOMAIN"];
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    // Resources of this process: tests run side by side as the same users.
    const std::string resource = "call-" + std::to_string(getpid());
    robot_.reset(new tovo_test::PresenceWatcher(env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"],
                                                port_, resource));
    pia_.reset(new tovo_test::PresenceWatcher(env_["PIA_JID"], env_["PIA_PASSWORD"], port_,
                                              resource));
    ASSERT_TRUE(robot_->WaitOpen());
    ASSERT_TRUE(pia_->WaitOpen());
    robot_full_ = env_["MIRLA_R1_JID"] + "/" + resource;
    pia_full_ = env_["PIA_JID"] + "/" + resource;

    policy_ = CallTestPolicy::Make(policy::CallTimers());
    policy_->SetDefaultDomain(domain_);
    policy_->Subscribe(&session_);
    policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Subscribe(&ui_);
    signals_.Connect(policy_.get());
    policy_->SetPresence(UiPolicyBuddyManager::PresenceAvailable, 0, "at my desk");
    policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port_));
    ASSERT_TRUE(session_.WaitFor("SessionOpen")) << session_.Trace({});
    alice_full_ = session_.Last("SessionOpen").text;
    policy_->RequestRoster();
    // Both are callable once their presences reached alice's roster.
    ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full_ + " 2")) << buddies_.Dump();
    ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + pia_full_ + " 2")) << buddies_.Dump();
  }
  void TearDown() override {
    if (policy_) {
      policy_->calls()->Flush();
      testing::SignOutAndWait(policy_.get(), &session_);
      policy_->Unsubscribe(&session_);
      policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
      policy_->Unsubscribe(&ui_);
      policy_->Shutdown();
      testing::FlushSessionThreads(std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession()));
      policy_.reset();
    }
    robot_.reset();
    pia_.reset();
  }

  // The resource of |full| in alice's roster, as the call library hands a
  // caller to the policy.
  ResourcePtr RosterResource(const std::string& full) {
    return policy_->GetSession()->GetRoster()->GetResource(full);
  }
  // Waits for alice's presence at |watcher| with |show| and |status|.
  bool WaitForAlice(tovo_test::PresenceWatcher* watcher, size_t* index, const std::string& show,
                    const std::string& status, int timeout_ms = 20000) {
    return watcher->WaitFor(
        alice_full_,
        [&](const tovo_test::Seen& s) {
          return s.type.empty() && s.show == show && s.status == status;
        },
        index, timeout_ms);
  }
  // A call from pia, ringing at alice (state 1).
  ScriptedCallPtr RingFromPia() {
    auto call = policy_->calls()->Incoming(RosterResource(pia_full_), true);
    EXPECT_TRUE(ui_.WaitFor("CallStateChanged " + call->GetId() + " 1")) << ui_.Dump();
    return call;
  }
  // The far end hangs up and the call is gone.
  void EndFromFarEnd(const ScriptedCallPtr& call) {
    policy_->calls()->RemoteHangUp(call);
    EXPECT_TRUE(ui_.WaitFor("CallDestroyed " + call->GetId())) << ui_.Dump();
  }

  std::map<std::string, std::string> env_;
  int port_ = 0;
  std::string domain_, robot_full_, pia_full_, alice_full_;
  std::unique_ptr<tovo_test::PresenceWatcher> robot_, pia_;
  std::shared_ptr<CallTestPolicy> policy_;
  UiSessionRecorder session_;
  BuddyRecorder buddies_;
  HoldingCallRecorder ui_;
  SignalSink signals_;
};

TEST_P(PolicyCallsTest, ACallToTheRobotMakesAliceBusyUntilFiveSecondsAfterItsEnd) {
  size_t seen = 0;
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "", "at my desk"));
  policy_->Call(robot_full_, true);
  ASSERT_TRUE(policy_->calls()->ops.WaitFor("CreateCall " + robot_full_ + " 1 1"))
      << policy_->calls()->ops.Dump();
  ASSERT_TRUE(ui_.WaitFor("CallCreated ")) << ui_.Dump();
  const std::string id = ui_.Find("CallCreated ")[0].substr(12, ui_.Find("CallCreated ")[0].find(' ', 12) - 12);
  ScriptedCallPtr call = policy_->calls()->Find(id);
  ASSERT_TRUE(call);
  EXPECT_EQ("CallCreated " + id + " " + robot_full_ + " 111", ui_.Find("CallCreated ")[0]);
  // The robot sees alice busy in a call; nobody is callable meanwhile.
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "dnd", "In a call")) << "seen " << seen;
  ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full_ + " 3")) << buddies_.Dump();
  ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + pia_full_ + " 3")) << buddies_.Dump();
  // A second call is refused while this one rings.
  {
    logger::testing::LogCapture log;
    policy_->Call(pia_full_, false);
    EXPECT_TRUE(log.Has("Can't call while presence is 4 - In a call", 3)) << log.All();
    EXPECT_EQ(1, policy_->calls()->ops.Count("CreateCall"));
  }
  policy_->calls()->RemoteAccept(call);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + id + " 5")) << ui_.Dump();
  EXPECT_EQ("0 3 5", ui_.States(id));
  EXPECT_TRUE(signals_.WaitFor("Up " + id));

  logger::testing::LogCapture log;
  policy_->HangUp(id);
  ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + id + " 5")) << ui_.Dump();
  const Clock::time_point destroyed = Clock::now();
  EXPECT_EQ("0 3 5 6", ui_.States(id));
  EXPECT_EQ(UiPolicyBuddyNotifications::NotCallableNow, policy_->GetCallSupport(pia_full_));
  // Her chosen presence comes back with the reset, five seconds later.
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "", "at my desk", 10000));
  const int after = MsSince(destroyed);
  EXPECT_GE(after, 4900);
  EXPECT_LT(after, 8000);
  EXPECT_TRUE(buddies_.WaitFor("CallSupportUpdated " + pia_full_ + " 2", 2)) << buddies_.Dump();
  EXPECT_EQ(UiPolicyBuddyNotifications::AudioAndVideo, policy_->GetCallSupport(robot_full_));
  EXPECT_EQ(1, log.Count("Call " + id + " with " + robot_full_ + " ended with disposition 5\n\tCall started at "));
}

// Calls to the robot one right after the other, each placed as soon as the
// UI heard the last one destroyed, ended here and by the robot in turn: each
// goes out and becomes the current call. The in-call presence a closed call
// leaves for the others until its reset no longer refuses the user's next
// call (before, "Can't call while presence is 4 - In a call" until the
// reset, 5 s on: the user's Call did nothing). The chosen presence comes
// back with the reset after the last call only.
TEST_P(PolicyCallsTest, ACallPlacedRightAfterTheLastClosedGoesOut) {
  size_t seen = 0;
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "", "at my desk"));
  const bool kEndedHere[] = {true, false, true};
  Clock::time_point closed;
  int placed = 0;
  for (bool ended_here : kEndedHere) {
    logger::testing::LogCapture log;
    ASSERT_TRUE(policy_->Call(robot_full_, true)) << "call " << placed + 1 << "\n" << log.All();
    ++placed;
    ASSERT_TRUE(policy_->calls()->ops.WaitFor("CreateCall " + robot_full_ + " 1 1", placed));
    ASSERT_TRUE(ui_.WaitFor("CallCreated ", placed)) << ui_.Dump();
    const std::string line = ui_.Find("CallCreated ")[placed - 1];
    const std::string id = line.substr(12, line.find(' ', 12) - 12);
    ScriptedCallPtr call = policy_->calls()->Find(id);
    ASSERT_TRUE(call) << line;
    EXPECT_FALSE(log.Has("Can't call while presence is")) << log.All();
    EXPECT_EQ(placed > 1, log.Has("is the closed call's until its reset", 2)) << log.All();
    policy_->calls()->RemoteAccept(call);
    ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + id + " 5")) << ui_.Dump();
    EXPECT_EQ(call, policy_->GetCurrentCall());
    // A single current call: a second one is refused while this one runs.
    EXPECT_FALSE(policy_->Call(pia_full_, false));
    EXPECT_EQ(placed, policy_->calls()->ops.Count("CreateCall"));
    if (ended_here) {
      policy_->HangUp(id);
      ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + id + " 5")) << ui_.Dump();
    } else {
      EndFromFarEnd(call);
    }
    closed = Clock::now();
    EXPECT_EQ(nullptr, policy_->GetCurrentCall());
    // The others still see alice in a call until the reset.
    EXPECT_EQ("In a call", policy_->GetSession()->presenceStatus());
  }
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "", "at my desk", 10000));
  EXPECT_GE(MsSince(closed), 4900);
  EXPECT_TRUE(policy_->Call(pia_full_, false));
  EXPECT_EQ(placed + 1, policy_->calls()->ops.Count("CreateCall"));
}

TEST_P(PolicyCallsTest, AutoAnswerWaitsForItsDelayAndRejectCancelsIt) {
  struct Case {
    const char* name;
    int mode;
    bool reject;
    int answer_ms;  // -1: never answered.
  };
  const Case kCases[] = {
      {"mode 1", 1, false, 1000},
      {"mode 2", 2, false, 12000},
      {"mode 0", 0, false, -1},
      {"mode 1, rejected in the delay", 1, true, -1},
  };
  for (const Case& c : kCases) {
    policy_->SetAutoAnswer(c.mode);
    const Clock::time_point start = Clock::now();
    ScriptedCallPtr call = RingFromPia();
    const std::string id = call->GetId();
    EXPECT_EQ(1, ui_.Count("CallCreated " + id + " " + pia_full_ + " 011")) << c.name;
    if (c.reject) policy_->Reject(id);
    if (c.answer_ms >= 0) {
      ASSERT_TRUE(call->ops.WaitFor("Accept 1 1", 1, c.answer_ms + 5000)) << c.name;
      const int took = MsSince(start);
      EXPECT_GE(took, c.answer_ms - 50) << c.name;
      EXPECT_LT(took, c.answer_ms + 3000) << c.name;
      ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + id + " 3")) << c.name;
      EXPECT_EQ(0, call->ops.Count("Reject")) << c.name;
      EndFromFarEnd(call);
    } else {
      // Past the short delay nothing answered.
      EXPECT_FALSE(call->ops.WaitFor("Accept", 1, 1500)) << c.name;
      if (c.reject) {
        EXPECT_EQ(1, call->ops.Count("Reject 0")) << c.name;
        ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + id + " 4")) << c.name << "\n" << ui_.Dump();
      } else {
        EndFromFarEnd(call);
      }
    }
  }
}

TEST_P(PolicyCallsTest, CallsTheChecksRefuse) {
  // carol is no contact of alice's: refused as unknown (4), and the UI
  // hears only of the call's end.
  {
    logger::testing::LogCapture log;
    auto carol = std::make_shared<FakeResource>(env_["CAROL_JID"] + "/desk", 5);
    ScriptedCallPtr call = policy_->calls()->Incoming(carol, true);
    ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + call->GetId() + " 4")) << ui_.Dump();
    EXPECT_EQ(1, call->ops.Count("Reject 4"));
    EXPECT_EQ(0, ui_.Count("CallCreated " + call->GetId()));
    EXPECT_EQ("7", ui_.States(call->GetId()));
    EXPECT_TRUE(log.Has("I don't know who this resource is, so I'm rejecting the call!", 2));
    EXPECT_EQ(0, signals_.Count("Started " + call->GetId()));
    EXPECT_EQ(0, signals_.Count("Ended " + call->GetId()));
    // alice stays callable.
    EXPECT_EQ(UiPolicyBuddyNotifications::AudioAndVideo, policy_->GetCallSupport(pia_full_));
  }
  // A second call while pia's call runs: busy (1).
  policy_->SetAutoAnswer(0);
  ScriptedCallPtr first = RingFromPia();
  policy_->Answer(first->GetId(), true);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + first->GetId() + " 3")) << ui_.Dump();
  {
    logger::testing::LogCapture log;
    ScriptedCallPtr second = policy_->calls()->Incoming(RosterResource(robot_full_), true);
    ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + second->GetId() + " 4")) << ui_.Dump();
    EXPECT_EQ(1, second->ops.Count("Reject 1"));
    EXPECT_TRUE(log.Has("I'm already in a call, so I'm rejecting the call!", 2));
    EXPECT_EQ(0, ui_.Count("CallCreated " + second->GetId()));
  }
  EndFromFarEnd(first);
  // With Busy chosen: refused as busy (1).
  policy_->SetPresence(UiPolicyBuddyManager::PresenceBusy, 0, "not now");
  {
    logger::testing::LogCapture log;
    ScriptedCallPtr call = policy_->calls()->Incoming(RosterResource(pia_full_), true);
    ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + call->GetId() + " 4")) << ui_.Dump();
    EXPECT_EQ(1, call->ops.Count("Reject 1"));
    EXPECT_TRUE(log.Has("I'm currently busy, so I'm rejecting the call!", 2));
  }
}

// Reject marks only the call that rings: before, it marked the policy as a
// whole, and HangUp then refused every call until the next one came.
TEST_P(PolicyCallsTest, ARejectedCallLeavesTheNextHangUpAlone) {
  policy_->SetAutoAnswer(0);
  ScriptedCallPtr call = RingFromPia();
  policy_->Answer(call->GetId(), true);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + call->GetId() + " 3")) << ui_.Dump();
  policy_->calls()->MediaUp(call);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + call->GetId() + " 5")) << ui_.Dump();
  // The UI's reject of the call that no longer rings.
  policy_->Reject(call->GetId());
  logger::testing::LogCapture log;
  policy_->HangUp(call->GetId());
  ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + call->GetId() + " 5")) << ui_.Dump() << log.All();
  EXPECT_FALSE(log.Has("Couldn't find call with id: "));
}

TEST_P(PolicyCallsTest, SigningOutEndsTheCallAsLocalDropped) {
  policy_->SetAutoAnswer(0);
  ScriptedCallPtr call = RingFromPia();
  policy_->Answer(call->GetId(), false);
  ASSERT_TRUE(call->ops.WaitFor("Accept 1 0"));
  policy_->calls()->MediaUp(call);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + call->GetId() + " 5")) << ui_.Dump();
  logger::testing::LogCapture log;
  const int closed = session_.Count("SessionClosed");
  policy_->Logout();
  ASSERT_TRUE(session_.WaitFor("SessionClosed", closed + 1));
  // The call ended before the UI heard of the close.
  ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + call->GetId() + " 10")) << ui_.Dump();
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + call->GetId()));
  EXPECT_GE(call->ops.Count("HangUp 4"), 1);
  EXPECT_EQ(1, log.Count("Call " + call->GetId() + " with " + pia_full_ +
                         " ended with disposition 10\n\tCall started at "))
      << log.All();
}

// A call within the 5 s after the last stays the current call when the
// last call's reset comes: its statistics, mute and hang-up work (before,
// that reset dropped it).
TEST_P(PolicyCallsTest, ARedialWithinFiveSecondsStaysCurrent) {
  policy_->SetAutoAnswer(0);
  ScriptedCallPtr first = RingFromPia();
  policy_->Answer(first->GetId(), true);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + first->GetId() + " 3")) << ui_.Dump();
  EndFromFarEnd(first);
  const Clock::time_point closed = Clock::now();
  // pia calls again at once.
  ScriptedCallPtr second = RingFromPia();
  const std::string id = second->GetId();
  policy_->Answer(id, true);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + id + " 3")) << ui_.Dump();
  policy_->calls()->MediaUp(second);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + id + " 5")) << ui_.Dump();
  // Past the first call's reset.
  ASSERT_TRUE(policy_->DrainWorker(std::max(0, 5300 - MsSince(closed))));
  EXPECT_GE(policy_->resets(), 1);
  EXPECT_EQ(second, policy_->GetCurrentCall());
  StatisticsMap audio;
  EXPECT_TRUE(policy_->GetAudioStatistics(id, audio));
  EXPECT_EQ("00:00:07", [&] {
    StatisticsMap video;
    policy_->GetVideoStatistics(id, video);
    return video["Call Duration"];
  }());
  policy_->MuteAudio(id, 1, true);
  EXPECT_EQ(1, second->ops.Count("MuteAudio 1"));
  EXPECT_TRUE(signals_.WaitFor("AudioMuted 1"));
  // pia still sees alice in a call.
  EXPECT_EQ("In a call", policy_->GetSession()->presenceStatus());
  policy_->HangUp(id);
  ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + id + " 5")) << ui_.Dump();
}

// carol's call (no contact of alice's) is created as pia's call ends, and
// is still current, not yet checked, when that call's reset falls due: the
// reset is skipped then, and runs once the checks have refused and dropped
// carol's call (before, it never came: alice stayed "In a call" and nobody
// was callable until she changed her presence).
TEST_P(PolicyCallsTest, AResetMetByARefusedCallRunsWhenThatCallIsDropped) {
  policy_->SetAutoAnswer(0);
  size_t seen = 0;
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "", "at my desk"));
  ScriptedCallPtr first = RingFromPia();
  policy_->Answer(first->GetId(), true);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + first->GetId() + " 3")) << ui_.Dump();
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "dnd", "In a call"));
  const int resets = policy_->resets();
  EndFromFarEnd(first);
  const Clock::time_point closed = Clock::now();
  auto carol = std::make_shared<FakeResource>(env_["CAROL_JID"] + "/desk", 5);
  ScriptedCallPtr stranger = policy_->calls()->Arrive(carol, true);
  policy_->calls()->Flush();
  ASSERT_EQ(stranger, policy_->GetCurrentCall());
  // Past the reset's moment: it came while carol's call was current.
  ASSERT_TRUE(policy_->DrainWorker(std::max(0, 5300 - MsSince(closed))));
  ASSERT_EQ(resets + 1, policy_->resets());
  EXPECT_EQ(S::STATE_DEINIT, policy_->GetCurrentCallState());
  policy_->calls()->Report(stranger, S::STATE_RECEIVEDINITIATE);
  ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + stranger->GetId() + " 4")) << ui_.Dump();
  EXPECT_EQ(1, stranger->ops.Count("Reject 4"));
  // The reset follows the refusal: her chosen presence, callability and a
  // call state of 0 come back.
  ASSERT_TRUE(WaitForAlice(robot_.get(), &seen, "", "at my desk", 10000)) << "seen " << seen;
  EXPECT_TRUE(buddies_.WaitFor("CallSupportUpdated " + pia_full_ + " 2", 2)) << buddies_.Dump();
  EXPECT_EQ(0, policy_->GetCurrentCallState());
  EXPECT_EQ(nullptr, policy_->GetCurrentCall());
}

// alice signs out while pia's call runs. The session's close ends the call
// on its notifying thread while the call library's own end of it runs on
// the signalling thread; the UI's "video gone" of the close is held until
// the library's end has run, so both meet inside the call's end. The call
// ends once: one SignalCallEnded, one CallDestroyed.
TEST_P(PolicyCallsTest, ASignOutDuringACallEndsItOnce) {
  policy_->SetAutoAnswer(0);
  ScriptedCallPtr call = RingFromPia();
  const std::string id = call->GetId();
  policy_->Answer(id, true);
  ASSERT_TRUE(call->ops.WaitFor("Accept 1 1"));
  policy_->calls()->MediaUp(call);
  ASSERT_TRUE(ui_.WaitFor("CallStateChanged " + id + " 5")) << ui_.Dump();
  netbase::Thread* signalling = policy_->GetSession()->GetXmppThread();
  std::atomic<int> held{0};
  ui_.on_video_gone = [&](const std::string& gone) {
    if (gone != id || signalling->IsCurrent()) return;
    ++held;
    policy_->calls()->Flush();
  };
  const int closed = session_.Count("SessionClosed");
  policy_->Logout();
  ASSERT_TRUE(session_.WaitFor("SessionClosed", closed + 1));
  ASSERT_TRUE(ui_.WaitFor("CallDestroyed " + id)) << ui_.Dump();
  policy_->calls()->Flush();
  ASSERT_TRUE(policy_->DrainWorker());
  ui_.on_video_gone = nullptr;
  EXPECT_EQ(1, held) << "the close did not end the call on its own thread";
  EXPECT_EQ(1, signals_.Count("Started " + id)) << signals_.Dump();
  EXPECT_EQ(1, signals_.Count("Ended " + id)) << signals_.Dump();
  EXPECT_EQ(1, ui_.Count("CallDestroyed " + id)) << ui_.Dump();
  EXPECT_EQ(nullptr, policy_->GetCurrentCall());
}

TOVO_INSTANTIATE_FOR_SERVERS(PolicyCallsTest);

}  // namespace
}  // namespace mox
