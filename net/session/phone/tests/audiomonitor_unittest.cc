/*
 * Checks when AudioMonitor samples a voice channel's levels and what it reports, using fake media
 * and a hand-moved clock. Advance moves the clock, raises the fake levels and calls Pump, which
 * dispatches the messages now due; the reports then reach OnUpdate, which appends to three
 * parallel vectors that the tests compare. Because worker and receiver are the same thread,
 * nothing happens between pumps.
 */
#include "net/session/phone/audiomonitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/base/tests/runtime_test_util.h"
#include "net/base/thread.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/voicechannel.h"

namespace p2p {
namespace {

using netbase::runtimetest::FakeClock;
using testing::FakeMediaChannel;
using testing::FakeMediaEngine;
using testing::FakeMultimediaEngine;

// A voice channel whose worker is this thread, on a clock the test moves;
// the monitor's reports come to this thread as well, so they follow the
// samples in posting order.
class AudioMonitorTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  // An AutoThread is made only if this thread has no Thread yet. It is the first member, so it
  // exists before the body uses Thread::Current().
  AudioMonitorTest()
      : thread_(netbase::Thread::Current() ? nullptr : new netbase::AutoThread()),
        clock_(5000),
        engine_(std::make_shared<FakeMultimediaEngine>(&audio_, nullptr)) {
    netbase::Thread::Current()->set_clock(&clock_);
    manager_.reset(new ChannelManager(netbase::Thread::Current(), engine_));
    PhoneSessionDescription audio(1, MEDIA_TYPE_AUDIO, "audio");
    channel_ = manager_->CreateVoiceChannel(nullptr, &audio);
    media_ = static_cast<FakeMediaChannel*>(channel_->media_channel());
  }
  ~AudioMonitorTest() override {
    // The manager goes while the clock is still installed. The clock is then detached, since the
    // thread may outlive this fixture and would keep a pointer to a dead member.
    manager_.reset();
    netbase::Thread::Current()->set_clock(nullptr);
  }

  std::unique_ptr<AudioMonitor> NewMonitor() {
    std::unique_ptr<AudioMonitor> monitor(
        new AudioMonitor(channel_, netbase::Thread::Current()));
    monitor->SignalUpdate.connect(this, &AudioMonitorTest::OnUpdate);
    return monitor;
  }
  void OnUpdate(AudioMonitor*, const AudioInfo& info) {
    inputs_.push_back(info.input_level);
    outputs_.push_back(info.output_level);
    // The clock stands still during a pump, so the delivery time is also the sampling time.
    times_.push_back(clock_.Now());
  }
  // Runs everything due now.
  void Pump() {
    netbase::Message msg;
    // The bound keeps a handler that keeps posting due messages from hanging the test.
    for (int i = 0; i < 1000 && netbase::Thread::Current()->Get(&msg, 0); ++i)
      netbase::Thread::Current()->Dispatch(&msg);
  }
  // 10 ms steps; the levels rise by one per step.
  void Advance(uint32_t ms) {
    // The levels change before the pump, so a sample due at this step sees the new values. The
    // output rises by two, which tells it apart from the input. Spans round up to whole steps: 25
    // ms runs three.
    for (uint32_t t = 0; t < ms; t += 10) {
      clock_.Advance(10);
      audio_.input_level.fetch_add(1);
      media_->output_level.fetch_add(2);
      Pump();
    }
  }

  std::unique_ptr<netbase::AutoThread> thread_;
  FakeClock clock_;
  FakeMediaEngine audio_;
  std::shared_ptr<FakeMultimediaEngine> engine_;
  std::unique_ptr<ChannelManager> manager_;
  VoiceChannel* channel_ = nullptr;
  FakeMediaChannel* media_ = nullptr;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::vector<uint32_t> times_;
};

TEST_F(AudioMonitorTest, SamplesAtTheRateInPostingOrder) {
  // |start| is the rate asked for and |period| the one expected; requests under 100 ms are raised
  // to 100.
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t period;
  };
  const Case kCases[] = {{"below the floor", 20, 100},
                         {"zero", 0, 100},
                         {"at the floor", 100, 100},
                         {"half a second", 500, 500}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    inputs_.clear();
    outputs_.clear();
    times_.clear();
    std::unique_ptr<AudioMonitor> monitor = NewMonitor();
    EXPECT_EQ(channel_, monitor->voice_channel());
    monitor->Start(c.start);
    const uint32_t started = clock_.Now();
    // The levels keep rising from case to case, so each case takes its own baseline before the
    // first pump.
    const int input0 = audio_.input_level.load();
    const int output0 = media_->output_level.load();
    Pump();
    Advance(8 * c.period);
    // One sample comes at once and eight follow. At 100 ms a period has 10 steps, so sample 3 is
    // due at 300 ms with the input up by 30 and the output by 60.
    ASSERT_EQ(9u, times_.size());
    const int steps = static_cast<int>(c.period / 10);
    for (size_t i = 0; i < times_.size(); ++i) {
      EXPECT_EQ(started + i * c.period, times_[i]) << "sample " << i;
      // Each report carries its own sample: the levels at its time.
      EXPECT_EQ(input0 + static_cast<int>(i) * steps, inputs_[i]) << "sample " << i;
      EXPECT_EQ(output0 + 2 * static_cast<int>(i) * steps, outputs_[i]) << "sample " << i;
    }
  }
}

TEST_F(AudioMonitorTest, ASecondStartAddsNoLoopAndAStopEndsTheSampling) {
  std::unique_ptr<AudioMonitor> monitor = NewMonitor();
  monitor->Start(100);
  Pump();
  monitor->Start(100);
  Pump();
  Advance(1000);
  // One immediate sample plus ten in 1000 ms; a second loop would have added its own.
  EXPECT_EQ(11u, times_.size());
  monitor->Stop();
  Pump();
  Advance(1000);
  EXPECT_EQ(11u, times_.size());
  // Started again, it samples again at once.
  monitor->Start(100);
  Pump();
  EXPECT_EQ(12u, times_.size());
}

// A report already posted when the stop comes is still delivered; nothing
// is sampled after it.
TEST_F(AudioMonitorTest, AReportPostedBeforeTheStopStillArrives) {
  std::unique_ptr<AudioMonitor> monitor = NewMonitor();
  struct Stopper : sigs::has_slots<> {
    void OnUpdate(AudioMonitor* m, const AudioInfo&) {
      // Stops the monitor from within its own report, so the 1000 ms that follow must bring no
      // other.
      if (++seen == 1) m->Stop();
    }
    int seen = 0;
  } stopper;
  monitor->SignalUpdate.connect(&stopper, &Stopper::OnUpdate);
  monitor->Start(100);
  Pump();
  Advance(1000);
  EXPECT_EQ(1, stopper.seen);
  EXPECT_EQ(1u, times_.size());
}

TEST_F(AudioMonitorTest, AChannelWithoutAnEngineReportsNoInput) {
  // The channel was made while the engine was there and keeps its media channel. The input of 42
  // therefore has to read as 0, while the output of 7 still comes through.
  manager_->set_media_engine(nullptr);
  audio_.input_level = 42;
  media_->output_level = 7;
  std::unique_ptr<AudioMonitor> monitor = NewMonitor();
  monitor->Start(100);
  Pump();
  ASSERT_EQ(1u, inputs_.size());
  EXPECT_EQ(0, inputs_[0]);
  EXPECT_EQ(7, outputs_[0]);
}

}  // namespace
}  // namespace p2p
