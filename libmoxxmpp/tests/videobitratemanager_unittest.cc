// The video bitrate manager over a media channel on the synthetic video
// engine, on a runtime thread whose clock the tests move (the manager's
// stopwatches read the same clock): what the monitor steps send with, how
// the receive target follows the measured rate and the loss of what
// arrives, the hold after loss, pauses, the maximum, and where the
// configured maximum comes from.
#include "libmoxxmpp/videobitratemanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/tests/audiotesting.h"
#include "libmoxxmpp/tests/fakevoicechannel.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "tests/support/syntheticmediaengine.h"
#include "tovo/propmgr/properties.h"

namespace mox {
namespace {

using testing::AdvanceClock;
using testing::FakeVoiceChannel;
using testing::MovedClock;
using testing::TestEngineWrapper;
using testing::TestMediaChannel;
using testing::UnpacedPattern;
using tovo_test::SyntheticMediaEngine;

// The stopwatches' view of the moved clock; |frozen| holds it still.
struct StopwatchClock : ElapsedTimer::Clock {
  explicit StopwatchClock(MovedClock* moved) : moved_(moved) {}
  std::chrono::steady_clock::time_point Monotonic() override {
    // Milliseconds of the moved clock become a time point since the epoch. A frozen clock answers
    // 0 each time, so the time between two readings is zero however far the test advances.
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(frozen ? 0 : moved_->now.load()));
  }
  std::chrono::system_clock::time_point Utc() override { return std::chrono::system_clock::now(); }
  bool frozen = false;

 private:
  MovedClock* moved_;
};

// A manager that receives, before each report it builds, the media that
// its test scripts for that interval, and notes what it announces.
class ScriptedManager : public VideoBitrateManager, public sigs::has_slots<> {
 public:
  ScriptedManager(netbase::Thread* thread, MediaChannelImpl* channel, ElapsedTimer::Clock* clock)
      : VideoBitrateManager(thread, channel, clock) {
    SignalNewBitrate.connect(this, &ScriptedManager::OnBitrate);
  }
  // The scripted media goes in first, so that the base class counts it in the interval the report
  // closes. The other order would move each interval's packets into the next report.
  void OnSendRTCPReport() override {
    if (before_report) before_report();
    VideoBitrateManager::OnSendRTCPReport();
  }
  void OnBitrate(unsigned long b) { announced.push_back(b); }

  std::function<void()> before_report;
  std::vector<unsigned long> announced;
};

class VideoBitrateManagerTest : public ::testing::Test {
 protected:
  // Thread::Current() finds a thread here because thread_ is declared, and so built, before
  // current_. clock_ likewise precedes stopwatch_, which keeps a pointer to it.
  VideoBitrateManagerTest()
      : current_(netbase::Thread::Current()),
        stopwatch_(&clock_),
        engine_(UnpacedPattern(), UnpacedPattern()),
        wrapper_(engine_.GetVideoEngine()),
        voice_("video", VoiceChannelFace::kVideo) {
    current_->set_clock(&clock_);
    mark_ = clock_.now.load();
  }
  // The channel and its manager go first, while the thread still runs on the moved clock. The
  // clock is then detached because thread_ outlives clock_ and must not keep a pointer to it.
  ~VideoBitrateManagerTest() override {
    Close();
    current_->set_clock(nullptr);
  }
  void Open() {
    Close();
    channel_wrapper_.reset(static_cast<MediaChannelWrapper*>(wrapper_.CreateChannel()));
    channel_ = wrapper_.last_channel();
    channel_wrapper_->SetInterface(&voice_);
    channel_->SetRTCPSupport(true);
    auto manager = std::make_unique<ScriptedManager>(current_, channel_.get(), &stopwatch_);
    // The pointer is taken before the move: the channel is handed the manager on the next line,
    // and manager_ does not own it.
    manager_ = manager.get();
    channel_->SetBitrateManager(std::move(manager));
    mark_ = clock_.now.load();
    next_seq_ = 1000;
  }
  // Detaches the voice channel before the wrapper and the channel are let go, and clears manager_
  // since the manager belongs to the channel. It also works when nothing is open, so Open can
  // begin with it.
  void Close() {
    if (channel_wrapper_) channel_wrapper_->SetInterface(nullptr);
    manager_ = nullptr;
    channel_wrapper_.reset();
    channel_.reset();
  }
  uint32_t Since() { return clock_.now.load() - mark_; }
  void RunTo(uint32_t at) {
    if (at > Since()) AdvanceClock(current_, &clock_, at - Since());
  }
  // |packets| media packets of |bytes| each, |lost| sequence numbers
  // skipped halfway.
  void Media(int packets, size_t bytes, int lost) {
    tovo_test::SyntheticPattern p = UnpacedPattern();
    p.packet_bytes = bytes;
    p.ssrc = 0x0fa20001;
    for (int i = 0; i < packets; ++i) {
      // For 50 packets with 2 lost, starting at 1000: 1000 to 1024 go in, the next is 1027 and the
      // last 1051. The following call goes on at 1052, so the gap lies inside one interval and no
      // loss appears between two. The cast wraps the sequence number at 16 bits.
      if (i == packets / 2) next_seq_ = static_cast<uint16_t>(next_seq_ + lost);
      const std::vector<uint8_t> packet = tovo_test::SyntheticRtp(p, next_seq_++);
      channel_wrapper_->OnPacketReceived(packet.data(), packet.size());
    }
  }
  // The peer's receiver report asking for |target|, as it comes off the
  // wire (the plain media channel hands reports to its engine, so it is
  // given to the manager here, as the video channel does).
  void PeerAsks(uint32_t target) {
    RTCPReport r(0x0fa20001);
    r.header.packetType(RTCPReport::kReceiverReport);
    r.header.count(2);
    r.header.length(18);
    r.ssrc = 0x0fa20001;
    // The asked bitrate travels in the second block, marked by an ssrc of 0; its lost field holds
    // the bitrate here and not a packet count. The fields are set before ToNetworkOrder converts
    // them.
    r.receiverBlocks()[1].ssrc = 0;
    r.receiverBlocks()[1].lost = target;
    r.ToNetworkOrder();
    const std::vector<uint8_t> wire(r.bytes(), r.bytes() + 105);
    manager_->RTCPReportRecvd(wire.data(), wire.size());
  }

  netbase::AutoThread thread_;
  netbase::Thread* const current_;
  MovedClock clock_;
  StopwatchClock stopwatch_;
  uint32_t mark_ = 0;
  uint16_t next_seq_ = 1000;
  SyntheticMediaEngine engine_;
  TestEngineWrapper wrapper_;
  FakeVoiceChannel voice_;
  std::unique_ptr<MediaChannelWrapper> channel_wrapper_;
  std::shared_ptr<TestMediaChannel> channel_;
  ScriptedManager* manager_ = nullptr;
};

// Each case opens a new channel, plays its steps at their times and compares one figure at each
// check. Pairs such as 4999 and 5000, or 24999 and 25000, fix the moment of a monitor step to the
// millisecond.
TEST_F(VideoBitrateManagerTest, SendBitrateAndReceiveTargetFollowTheScript) {
  enum Op { kPeerAsks, kMax, kPause, kResume };
  struct Step {
    uint32_t at;
    Op op;
    // Bits per second for kPeerAsks and kMax; not read for kPause and kResume.
    uint32_t value;
  };
  // The media of each 2-s interval until |loss_until| ms, and after it.
  struct Stream {
    int packets;
    size_t bytes;
    int lost;
  };
  enum Figure { kCurrent, kTarget };
  struct Check {
    uint32_t at;
    Figure figure;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Stream lossy;
    uint32_t loss_until;
    Stream clean;
    std::vector<Check> checks;
    // What the manager announces over the whole case, the start bitrate included. A bitrate that
    // stays the same is not announced again: the third row lists 60000 once though it is checked
    // until 25000.
    std::vector<unsigned long> announced;
    bool frozen_stopwatch;
    uint32_t max_before_send = 0;  // A maximum set before sending starts.
  };
  const Stream kNone{0, 0, 0};
  // 64000 bytes per interval: 256000 bit/s.
  const Stream k256k{50, 1280, 0};
  const Stream k256kLossy{50, 1280, 2};
  // 10400 bytes per interval: 41600 bit/s.
  const Stream k41k{10, 1040, 0};
  // In the 41600 bit/s row under the higher maximum, the target grows by 32000 per 10 s: 384000,
  // 416000, 448000. After loss the hold counts from the last lossy interval: loss until 10000
  // keeps 256000 at 60000 and lets 288000 in at 70000.
  const Case kCases[] = {
      {"the peer asks for 0: the next monitor step sends with the floor",
       {{1000, kPeerAsks, 0}}, kNone, 0, kNone,
       {{4999, kCurrent, 384000}, {5000, kCurrent, 80000}}, {384000, 80000}, false},
      {"500000 asked under a maximum of 384000; a raised maximum waits for the monitor step",
       {{1000, kPeerAsks, 500000}, {6000, kMax, 768000}}, kNone, 0, kNone,
       {{5000, kCurrent, 384000}, {24999, kCurrent, 384000}, {25000, kCurrent, 500000}},
       {384000, 500000}, false},
      {"a maximum of 60000 while sending 384000 applies at once and holds under the floor",
       {{1000, kMax, 60000}}, kNone, 0, kNone,
       {{1000, kCurrent, 60000}, {5000, kCurrent, 60000}, {25000, kCurrent, 60000}},
       {384000, 60000}, false},
      {"a maximum of 60000 before sending: the start bitrate is 60000", {}, kNone, 0, kNone,
       {{0, kCurrent, 60000}, {5000, kCurrent, 60000}}, {60000}, false, 60000},
      {"41600 bit/s measured, no loss: the target is kept and grows by a step, capped at 384000",
       {}, kNone, 0, k41k, {{9999, kTarget, 384000}, {10000, kTarget, 384000}}, {384000}, false},
      {"the same under a maximum of 768000: 416000", {{0, kMax, 768000}}, kNone, 0, k41k,
       {{10000, kTarget, 416000}, {20000, kTarget, 448000}}, {384000}, false},
      {"loss of 2 per interval at 256000: the target falls and holds 60 s",
       {{0, kMax, 768000}}, k256kLossy, 10000, k256k,
       {{10000, kTarget, 256000}, {20000, kTarget, 256000}, {60000, kTarget, 256000},
        {70000, kTarget, 288000}, {80000, kTarget, 288000}},
       {384000}, false},
      {"samples while paused and right after are skipped; no measurement while paused",
       {{3000, kPause, 0}, {7000, kResume, 0}}, k256kLossy, 100000, k256k,
       {{10000, kTarget, 384000}, {14000, kTarget, 384000}, {16000, kTarget, 256000}},
       {384000}, false},
      {"a stopwatch that shows no time keeps the target", {{0, kMax, 768000}}, k256kLossy,
       100000, k256k, {{10000, kTarget, 384000}, {20000, kTarget, 384000}}, {384000}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    stopwatch_.frozen = c.frozen_stopwatch;
    Open();
    manager_->before_report = [&] {
      // The bound is inclusive: with loss_until at 10000 the report at 10000 still gets lossy
      // media. A loss_until of 0 gives the clean stream to the reports after the start.
      const Stream& s = Since() <= c.loss_until ? c.lossy : c.clean;
      Media(s.packets, s.bytes, s.lost);
    };
    manager_->Resume();
    manager_->NewRoute();
    if (c.max_before_send) manager_->SetMaxBitrate(c.max_before_send);
    manager_->SetSend(true);
    size_t step = 0;
    for (const Check& check : c.checks) {
      // Steps due at or before the check run first, each at its own time. In the third row the
      // maximum set at 1000 is already visible to the check at 1000.
      while (step < c.steps.size() && c.steps[step].at <= check.at) {
        const Step& s = c.steps[step++];
        RunTo(s.at);
        switch (s.op) {
          case kPeerAsks:
            PeerAsks(s.value);
            break;
          case kMax:
            manager_->SetMaxBitrate(s.value);
            break;
          case kPause:
            manager_->Pause();
            break;
          case kResume:
            manager_->Resume();
            break;
        }
      }
      RunTo(check.at);
      SCOPED_TRACE(check.at);
      EXPECT_EQ(check.value, check.figure == kCurrent ? manager_->current_bitrate()
                                                      : manager_->receive_target());
    }
    EXPECT_EQ(c.announced, manager_->announced);
  }
}

// Reports leave every 2 s, so 12000 ms give six. The target grows from 384000 to 416000 at 10000
// ms, and the fifth report, sent at that moment, already carries the new value.
TEST_F(VideoBitrateManagerTest, EveryReportCarriesTheReceiveTarget) {
  Open();
  manager_->SetMaxBitrate(768000);
  manager_->before_report = [&] { Media(10, 1040, 0); };
  manager_->Resume();
  manager_->NewRoute();
  manager_->SetSend(true);
  RunTo(12000);
  std::vector<uint32_t> targets;
  for (const std::string& sent : voice_.sent()) {
    if (testing::IsSentReport(sent)) {
      targets.push_back(testing::SentReport::Read(sent).extension_target);
    }
  }
  EXPECT_EQ((std::vector<uint32_t>{384000, 384000, 384000, 384000, 416000, 416000}), targets);
}

TEST(GetMaximumVideoBitrateTest, ReadsTheVideoControlSetting) {
  struct Case {
    const char* name;
    const char* value;  // Null: the value removed.
    unsigned long expected;
  };
  // Unset and empty both give the default of 768000. Text that is not a number in full gives 0, so
  // 768000x does not fall back to its leading digits.
  const Case kCases[] = {
      {"no value", nullptr, 768000},
      {"an empty value", "", 768000},
      {"1000000", "1000000", 1000000},
      {"60000", "60000", 60000},
      {"no number", "fast", 0},
      {"a number with a tail", "768000x", 0},
  };
  auto node = tovo::propmgr::GetPropertiesManager()->GetProperties("VideoControl");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      node->SetProperty("MaximumVideoBitrate", c.value);
    } else {
      node->RemoveProperty("MaximumVideoBitrate", true);
    }
    EXPECT_EQ(c.expected, GetMaximumVideoBitrate());
  }
  // The node comes from a global manager, so the last row's value would otherwise stay set for
  // tests that run later in the program.
  node->RemoveProperty("MaximumVideoBitrate", true);
}

}  // namespace
}  // namespace mox
