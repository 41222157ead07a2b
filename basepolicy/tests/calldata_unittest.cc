// The per-call record: what it adds to a call's channels from the features
// the far end announces (the user's own features need a signed-in session:
// the rows where both ends announce are the end-to-end tests'), the order
// in which listeners hear of a motion-control channel, and the release at
// the session's end.
#include "basepolicy/calldata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "basepolicy/callmanager.h"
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
using testing::RtcpChannel;
using testing::TestMotionFactory;
using S = CallSessionState::Type;

// Drives a call by hand through the policy's call manager and reads what the call's record added
// to its channels. SetUp installs a counting factory and connects the signal log before a call
// exists, so the log misses none of its channels. Tests then add channels or report states and
// look at the record, the factory's count, the channel's filters and the log. HandCall and
// FilterChannel notify on the calling thread, so results are checked without waiting.
class CallDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = testing::TestPolicy::Make();
    factory_ = std::make_shared<TestMotionFactory>();
    policy_->SetMotionControlChannelFactory(factory_);
    calls_ = policy_->GetCallManager();
    signals_.Connect(calls_.get());
  }
  void TearDown() override {
    policy_->Shutdown();
    testing::FlushSessionThreads(std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession()));
  }
  // Announces the call before it has a channel, so a later AddChannel reaches the subscribers as
  // it happens. The far end stays in remote_ for tests that change its features or share it; a
  // further NewCall replaces it.
  std::shared_ptr<HandCall> NewCall(const std::vector<std::string>& remote_features) {
    remote_ = std::make_shared<FeatureResource>("mirla-r1@tovo.test/robot", remote_features);
    auto call = std::make_shared<HandCall>("c1", remote_);
    calls_->CallCreated(call);
    return call;
  }

  std::shared_ptr<testing::TestPolicy> policy_;
  std::shared_ptr<TestMotionFactory> factory_;
  std::shared_ptr<policy::CallManager> calls_;
  std::shared_ptr<FeatureResource> remote_;
  // Declared after calls_ and so destroyed before it: the log drops its connections while the
  // manager is still held.
  CallSignalLog signals_;
};

TEST_F(CallDataTest, ARobotsVideoGetsOneMotionChannelAnnouncedBeforeTheVideo) {
  auto call = NewCall({jabber::NS_MOX_MOTION});
  auto video = std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2);
  call->AddChannel(video);
  // The first entry is the motion channel: TestMotionChannel has media type 3, and the factory
  // gives it id 100 + 2 = 102. The video channel, type 1 with id 2, comes second although it was
  // the one added.
  EXPECT_EQ("Channel c1 3 102; Channel c1 1 2", signals_.Joined());
  EXPECT_EQ(1, factory_->made);
  auto record = calls_->FindCallData(call);
  ASSERT_EQ(1u, record->GetMotionChannels().size());
  // Registered with the video channel, which offers it what arrives.
  ASSERT_EQ(1u, video->Filters().size());
  video->Receive("drive");
  EXPECT_EQ(1, std::static_pointer_cast<testing::TestMotionChannel>(
                   record->GetMotionChannels()[0])->offered.load());
}

// The IM library makes a call's channels on its XMPP thread and announces
// the call on the notification thread, so a channel may come first; the
// call tells it to each subscriber as it subscribes.
TEST_F(CallDataTest, AVideoChannelMadeBeforeTheCallWasAnnouncedGetsItsMotionChannel) {
  // Built without NewCall, which would announce the call before the channel could be added.
  remote_ = std::make_shared<FeatureResource>("mirla-r1@tovo.test/robot",
                                              std::vector<std::string>{jabber::NS_MOX_MOTION});
  auto call = std::make_shared<HandCall>("c1", remote_);
  auto video = std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2);
  // Nobody has subscribed yet, so this only stores the channel; HandCall::Subscribe replays it
  // during CallCreated below.
  call->AddChannel(video);
  calls_->CallCreated(call);
  EXPECT_EQ("Channel c1 3 102; Channel c1 1 2", signals_.Joined());
  EXPECT_EQ(1, factory_->made);
  auto record = calls_->FindCallData(call);
  ASSERT_TRUE(record);
  EXPECT_EQ(1u, record->GetMotionChannels().size());
  EXPECT_EQ(1u, video->Filters().size());
}

TEST_F(CallDataTest, WhatTheFarEndAloneAnnouncesDecides) {
  struct Case {
    const char* name;
    std::vector<std::string> remote;
    int media_type;
    size_t motion, probes;
    bool rtcp;
  };
  // After the media type come the expected motion channels, MTU probes and RTCP switch. Motion
  // takes both the feature and a video channel, hence 0 on audio; the last row gets 1 motion
  // channel but no probe and no RTCP.
  const Case kCases[] = {
      {"a person without features", {}, CallMediaType::VIDEO, 0, 0, false},
      {"motion on audio", {jabber::NS_MOX_MOTION}, CallMediaType::AUDIO, 0, 0, false},
      {"probing on the far end only", {jabber::NS_CAPS_RTPMTUPROBE}, CallMediaType::VIDEO, 0, 0,
       false},
      {"muxed RTCP on the far end only", {jabber::NS_CAPS_MUXEDRTCP}, CallMediaType::AUDIO, 0, 0,
       false},
      {"a robot announcing all", {jabber::NS_MOX_MOTION, jabber::NS_CAPS_RTPMTUPROBE,
        jabber::NS_CAPS_MUXEDRTCP}, CallMediaType::VIDEO, 1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto call = NewCall(c.remote);
    // Every row uses a channel that has the RTCP switch, off at first, so a record that turned it
    // on would be noticed.
    auto channel = std::make_shared<RtcpChannel>(c.media_type, 2);
    call->AddChannel(channel);
    auto record = calls_->FindCallData(call);
    ASSERT_TRUE(record);
    EXPECT_EQ(c.motion, record->GetMotionChannels().size());
    EXPECT_EQ(c.probes, record->GetMtuProbes().size());
    EXPECT_EQ(c.rtcp, channel->GetRTCPSupport());
    calls_->CallClosed(call);
  }
}

TEST_F(CallDataTest, EachVideoChannelAsksTheFeaturesAnew) {
  auto call = NewCall({jabber::NS_MOX_MOTION});
  call->AddChannel(std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2));
  // Changes the answer in mid-call: the second video channel gets no motion channel, while the one
  // made for the first stays in the record.
  remote_->SetFeatures({});
  call->AddChannel(std::make_shared<FilterChannel>(CallMediaType::VIDEO, 4));
  EXPECT_EQ(2, remote_->Asked(jabber::NS_MOX_MOTION));
  EXPECT_EQ(1u, calls_->FindCallData(call)->GetMotionChannels().size());
}

TEST_F(CallDataTest, WithoutAFactoryARobotCallDrivesNothingAndSaysSo) {
  policy_->SetMotionControlChannelFactory(nullptr);
  auto call = NewCall({jabber::NS_MOX_MOTION});
  LogCapture log;
  call->AddChannel(std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2));
  EXPECT_TRUE(log.Has("No motion-control channel factory")) << log.All();
  EXPECT_EQ("Channel c1 1 2", signals_.Joined());
}

TEST_F(CallDataTest, AChannelOfAnotherCallIsAssertedAndStillHandled) {
  auto call = NewCall({jabber::NS_MOX_MOTION});
  auto record = calls_->FindCallData(call);
  // Shares remote_ with the first call, so motion is announced whichever of the two calls the
  // record asks.
  auto other = std::make_shared<HandCall>("c2", remote_);
  LogCapture log;
  record->ChannelCreated(other, std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2));
  EXPECT_TRUE(log.HasLine("ASSERTION FAILED!: (call==GetCall())")) << log.All();
  EXPECT_EQ(1u, record->GetMotionChannels().size());
}

TEST_F(CallDataTest, TheSessionsEndReleasesWhatTheRecordAdded) {
  auto call = NewCall({jabber::NS_MOX_MOTION});
  auto video = std::make_shared<FilterChannel>(CallMediaType::VIDEO, 2);
  call->AddChannel(video);
  auto record = calls_->FindCallData(call);
  // Checked as a difference: STATE_DEINIT must end exactly one subscription. CallClosed is not
  // sent here, so the release has to come from the state alone.
  const int before = call->subscribers();
  call->Report(S::STATE_DEINIT);
  EXPECT_TRUE(record->GetMotionChannels().empty());
  EXPECT_TRUE(record->GetMtuProbes().empty());
  EXPECT_EQ(before - 1, call->subscribers());
  // The record held the motion channel alone: it is gone from the video.
  EXPECT_TRUE(video->Filters().empty());
  // Filters() skips expired entries while FiltersAdded() counts them too, so the 1 shows that the
  // motion channel was registered and has since died.
  EXPECT_EQ(1u, video->FiltersAdded());
}

}  // namespace
}  // namespace mox
