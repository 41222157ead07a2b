// The policy call manager: its six signals, the active call, the records
// it keeps and the two capability features, driven by hand-made calls.
#include "basepolicy/callmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "basepolicy/tests/callrecordtestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/xmpp/moxconstants.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::CallSignalLog;
using testing::FeatureResource;
using testing::FilterChannel;
using testing::HandCall;
using S = CallSessionState::Type;

// Feeds calls to the policy's call manager and checks the order of its signals, which call is
// active, how many calls it counts and what it stays subscribed to. The test plays the call
// library: CallCreated, then Report and AddChannel on the HandCall, then CallClosed, all on the
// test's own thread. The far end made by NewCall announces no features, so the log shows no
// motion-control channels beside those a test adds.
class CallManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = testing::TestPolicy::Make();
    calls_ = policy_->GetCallManager();
    // A fatal failure here skips the test body, which uses calls_ unchecked; TearDown still runs.
    ASSERT_TRUE(calls_);
    signals_.Connect(calls_.get());
  }
  void TearDown() override {
    policy_->Shutdown();
    testing::FlushSessionThreads(std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession()));
  }
  std::shared_ptr<HandCall> NewCall(const std::string& id) {
    auto call = std::make_shared<HandCall>(
        id, std::make_shared<FeatureResource>("pia@tovo.test/desk", std::vector<std::string>()));
    calls_->CallCreated(call);
    return call;
  }

  std::shared_ptr<testing::TestPolicy> policy_;
  std::shared_ptr<policy::CallManager> calls_;
  CallSignalLog signals_;
};

TEST_F(CallManagerTest, AnnouncesTheProbeAndThenTheMuxedRtcpCapability) {
  auto session = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
  const std::vector<std::string> features = session->GetFeatures();
  auto probe = std::find(features.begin(), features.end(), jabber::NS_CAPS_RTPMTUPROBE.str());
  auto muxed = std::find(features.begin(), features.end(), jabber::NS_CAPS_MUXEDRTCP.str());
  ASSERT_NE(features.end(), probe);
  ASSERT_NE(features.end(), muxed);
  EXPECT_LT(probe - features.begin(), muxed - features.begin());
  // They stay after the manager stops.
  calls_->Shutdown();
  // Read again, since the earlier list is a copy taken before the shutdown.
  const std::vector<std::string> after = session->GetFeatures();
  EXPECT_NE(after.end(), std::find(after.begin(), after.end(), jabber::NS_CAPS_MUXEDRTCP.str()));
}

TEST_F(CallManagerTest, ACallThatComesUpAndEndsSignalsEachStep) {
  auto call = NewCall("c1");
  EXPECT_EQ(1u, calls_->CallCount());
  EXPECT_TRUE(calls_->FindCallData(call));
  call->Report(S::STATE_SENTINITIATE);
  auto audio = std::make_shared<FilterChannel>(CallMediaType::AUDIO, 1);
  auto video = std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2);
  call->AddChannel(audio);
  call->AddChannel(video);
  // Being initiated and having channels does not make a call active; that takes STATE_INPROGRESS.
  EXPECT_FALSE(calls_->GetActiveCall());
  call->Report(S::STATE_INPROGRESS);
  EXPECT_EQ(call, calls_->GetActiveCall());
  call->Report(S::STATE_SENTTERMINATE);
  // The end of the call brings each channel's counters up to date, each in
  // the record of its kind.
  EXPECT_EQ(1, audio->statistics_asked());
  // last_kind() is the m_kind the statistics record carried when it was passed in. It starts at
  // -2, so a match shows that the kind was set before the channel was asked.
  EXPECT_EQ(CallMediaType::AUDIO, audio->last_kind());
  EXPECT_EQ(1, video->statistics_asked());
  EXPECT_EQ(CallMediaType::VIDEO, video->last_kind());
  call->Report(S::STATE_DEINIT);
  calls_->CallClosed(call);
  // In a channel entry the type and id follow the call: "0 1" is the audio channel, "1 2" the
  // video. Closed comes before CurrentEnded, and each appears once although two ending states were
  // reported before the close.
  EXPECT_EQ("Initiated c1; Channel c1 0 1; Channel c1 1 2; Up c1; Closed c1; CurrentEnded c1",
            signals_.Joined());
  EXPECT_FALSE(calls_->GetActiveCall());
  EXPECT_EQ(0u, calls_->CallCount());
  EXPECT_EQ(0, call->subscribers());
}

TEST_F(CallManagerTest, AnIncomingCallIsInitiatedToo) {
  auto call = NewCall("c1");
  // NewCall leaves IsInitiator() true, so only the reported state marks this call as incoming.
  call->Report(S::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(1, signals_.Count("Initiated c1"));
}

TEST_F(CallManagerTest, ACallClosedBeforeItCameUpIsNoActiveCallEnd) {
  auto call = NewCall("c1");
  call->Report(S::STATE_SENTINITIATE);
  // The call never reaches STATE_INPROGRESS, so it was never active and no CurrentEnded may follow
  // Closed.
  call->Report(S::STATE_RECEIVEDREJECT);
  calls_->CallClosed(call);
  EXPECT_EQ("Initiated c1; Closed c1", signals_.Joined());
}

TEST_F(CallManagerTest, TheSecondCallUpIsActiveAndTheFirstEndsQuietly) {
  auto first = NewCall("c1");
  auto second = NewCall("c2");
  first->Report(S::STATE_INPROGRESS);
  second->Report(S::STATE_INPROGRESS);
  EXPECT_EQ(second, calls_->GetActiveCall());
  // The second call has taken over as the active one, so closing the first must neither signal an
  // active call's end nor clear the second.
  calls_->CallClosed(first);
  EXPECT_EQ(0, signals_.Count("CurrentEnded"));
  EXPECT_EQ(second, calls_->GetActiveCall());
  calls_->CallClosed(second);
  EXPECT_EQ(1, signals_.Count("CurrentEnded c2"));
}

TEST_F(CallManagerTest, ClosingACallItNeverSawLogsTheAssertionAndKeepsTheOthers) {
  auto known = NewCall("c1");
  // Never passed to CallCreated, so the manager has no entry for it. The failed assertion is
  // logged and the run goes on, which lets the test check that c1 is kept.
  auto stranger = std::make_shared<HandCall>("c9", nullptr);
  LogCapture log;
  calls_->CallClosed(stranger);
  EXPECT_TRUE(log.HasLine("ASSERTION FAILED!: (it!=m_calls.end())")) << log.All();
  EXPECT_EQ(1u, calls_->CallCount());
  EXPECT_TRUE(calls_->FindCallData(known));
}

TEST_F(CallManagerTest, AClosedChannelIsAnnouncedAndLetGo) {
  auto call = NewCall("c1");
  auto video = std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2);
  call->AddChannel(video);
  EXPECT_EQ(1, video->subscribers());
  // The call itself stays open: the manager has to unsubscribe on the channel's own notification,
  // not at the end of the call.
  video->Close(video);
  EXPECT_EQ(1, signals_.Count("ChannelClosed 2"));
  EXPECT_EQ(0, video->subscribers());
}

TEST_F(CallManagerTest, AListenerThatThrowsStopsNoSignal) {
  struct Thrower : public sigs::has_slots<sigs::multi_threaded_local> {
    void OnUp(CallPtr) { throw std::runtime_error("listener fault"); }
  } thrower;
  // The exception must not escape from Report, and the call must become active despite it. The
  // listener is local, so its connection ends with the test body, before TearDown.
  calls_->SignalCallUp.connect(&thrower, &Thrower::OnUp);
  auto call = NewCall("c1");
  LogCapture log;
  call->Report(S::STATE_INPROGRESS);
  EXPECT_TRUE(log.Has("threw exception: listener fault")) << log.All();
  EXPECT_EQ(call, calls_->GetActiveCall());
}

}  // namespace
}  // namespace mox
