/*
 * Runs the video receive processor's thread against a scripted jitter buffer and checks its
 * pacing, announcements, frame rate, key-frame requests and copying. On each pass in state 2 the
 * thread hands in the time it slept, gets the next scripted answer and, for a decoded picture,
 * pulls and queues it. Sleeps only move a test clock while the script runs, so seconds of video
 * pass almost at once. The tests wait until the script is used up before they compare results. The
 * last test uses a real jitter buffer and a wait that only a wake-up ends early.
 */
#include "mediacore/incomingvideoprocessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/tests/videojittertesting.h"

namespace {

// One answer of the jitter buffer: the result, what it writes into
// readyInTimeMs (-1: nothing), whether a picture comes with a result of 0,
// and how far the clock moves.
struct Step {
  int result;
  long ready = -1;
  bool iframe = false;
  uint32_t advanceMs = 0;
};

// Called on the processor's thread while the test reads from its own, hence the atomic counter and
// the lock around rates.
class Listener : public mox::VideoChannelNotifications {
 public:
  void RenderingIFrame(int) override { ++iframes; }
  void CapturedIFrame() override {}
  void CaptureFPS(int) override {}
  void RenderFPS(int channel, int fps) override {
    std::lock_guard<std::mutex> hold(lock);
    rates.push_back({channel, fps});
  }
  void CodecChanged(int) override {}
  void GenerateFastUpdateRequest() override {}
  std::atomic<int> iframes{0};
  std::mutex lock;
  std::vector<std::pair<int, int>> rates;
};

// The jitter buffer and channel as the processor's owner gives them.
class ScriptedOwner : public IIncomingVideoOwner, public IVideoPlayout {
 public:
  explicit ScriptedOwner(std::vector<Step> script) : script_(script.begin(), script.end()) {}

  IVideoPlayout* ReceivingPlayout() override { return this; }
  mox::VideoChannelNotifications* ReceivingListener() override { return &listener; }
  void GenerateFastUpdateRequest() override { ++fastUpdates; }
  End2EndIncomingStats* ReceivingStats() override { return &stats; }

  // The call that finds the script empty still records its wait before it sets done_, so a script
  // of n answers leaves n + 1 waits. It also means the processor has finished with the last answer
  // by the time WaitDone returns. Later calls record nothing.
  int MoveVideoFrameIntoJitterBuffer2(long& ready) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (done_) return kMoveNoFrame;
    // The processor hands in the time it has just slept.
    waits.push_back(static_cast<uint32_t>(ready));
    if (script_.empty()) {
      done_ = true;
      done_cv_.notify_all();
      return kMoveNoFrame;
    }
    const Step s = script_.front();
    script_.pop_front();
    // A negative value leaves the caller's variable as it was, so the processor sees its own slept
    // time again.
    if (s.ready >= 0) ready = s.ready;
    clock_ms += s.advanceMs;
    if (s.result == kMoveDecoded) {
      picture_.isIFrame = s.iframe;
      has_picture_ = true;
    }
    return s.result;
  }
  int PullVideoFrameFromJitterBuffer(DecompressedVideoFrame** frame,
                                     unsigned short& count) override {
    count = has_picture_ ? 1 : 0;
    if (!has_picture_) return kMoveNoFrame;
    *frame = &picture_;
    return 0;
  }
  // Clearing the flag makes the next pull report no picture until another decoded step sets it.
  void ReleaseDecompressedVideoFrame(DecompressedVideoFrame*) override { has_picture_ = false; }
  bool NeedsIFrame() const override { return needs_iframe.load(); }

  // The processor's sleep: the test clock moves by it while the script
  // runs; before and after, real interruptible sleeps.
  bool Sleep(uint32_t ms) {
    ++sleeps;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Passes made before the test starts the script must not move the test clock. Once the
      // script is done, the short real sleep keeps the thread from spinning.
      if (armed && !done_) {
        clock_ms += ms;
        return true;
      }
    }
    return PlatformThreadManager::Sleep(2);
  }
  size_t Left() {
    std::lock_guard<std::mutex> hold(lock_);
    return script_.size();
  }
  // Returns false after 20 s, so a stuck processor fails the test and does not hang it.
  bool WaitDone() {
    std::unique_lock<std::mutex> hold(lock_);
    return done_cv_.wait_for(hold, std::chrono::seconds(20), [this] { return done_; });
  }
  std::vector<uint32_t> Waits() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits;
  }

  Listener listener;
  End2EndIncomingStats stats;
  std::atomic<int> fastUpdates{0};
  std::atomic<bool> needs_iframe{false};
  std::atomic<uint32_t> clock_ms{100000};
  std::atomic<bool> armed{false};  // Set once the processor is in state 2.
  std::atomic<int> sleeps{0};

 private:
  std::mutex lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::deque<Step> script_;
  std::vector<uint32_t> waits;
  uint8_t buffer_[kVideoPictureBytes] = {};
  DecompressedVideoFrame picture_{buffer_};
  bool has_picture_ = false;
};

// Members are destroyed in reverse order, so the processor goes before the owner that it and its
// hooks use. The hooks capture this, so a Harness has to stay where it was built.
struct Harness {
  explicit Harness(std::vector<Step> script) : owner(std::move(script)) {
    CIncomingVideoSampleProcessor::Hooks hooks;
    hooks.clock = [this] { return owner.clock_ms.load(); };
    hooks.sleep = [this](uint32_t ms, ThreadWakeup*) { return owner.Sleep(ms); };
    processor.reset(new CIncomingVideoSampleProcessor(&owner, hooks));
    processor->FillPool();
  }
  void Start() {
    // The state changes first: a sleep that belongs to state 0 is then not counted on the test
    // clock.
    processor->SetState(2);
    owner.armed = true;
  }
  ScriptedOwner owner;
  std::unique_ptr<CIncomingVideoSampleProcessor> processor;
};

TEST(IncomingVideoProcessorTest, PacingTable) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<uint32_t> waits;  // The sleeps before each pass.
  };
  // The first sleep is 4 ms. After decoded pictures it halves, 4, 2, 1, and then starts again at
  // 4. While buffering it is half the missing time, rounded down: 33 gives 16, 1 gives 0 and so
  // falls back to 4, and 100000 is capped at 66.
  const Case kCases[] = {
      {"frames keep coming: 4, 2, 1, 4, 2",
       {{kMoveDecoded}, {kMoveDecoded}, {kMoveDecoded}, {kMoveDecoded}},
       {4, 2, 1, 4, 2}},
      {"buffering 33 ms missing: 16", {{kMoveBuffering, 33}}, {4, 16}},
      {"buffering 1 ms missing: 4", {{kMoveBuffering, 1}}, {4, 4}},
      {"buffering 0 ms missing: 4", {{kMoveBuffering, 0}}, {4, 4}},
      {"a dropped frame: 66", {{kMoveDropped}}, {4, 66}},
      {"dropped awaiting a key frame: 66", {{kMoveDroppedAwaitingIFrame}}, {4, 66}},
      {"nothing buffered: 66", {{kMoveNoFrame}}, {4, 66}},
      {"a peer's huge missing time is held to 66", {{kMoveBuffering, 100000}}, {4, 66}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness run(c.script);
    run.Start();
    ASSERT_TRUE(run.owner.WaitDone());
    run.processor.reset();
    EXPECT_EQ(c.waits, run.owner.Waits());
  }
}

// Only the third picture is marked as a key frame; the first is announced although it is not one,
// which makes two.
TEST(IncomingVideoProcessorTest, FirstPictureAndKeyFramesAreAnnounced) {
  Harness run({{kMoveDecoded}, {kMoveDecoded}, {kMoveDecoded, -1, true}, {kMoveDecoded}});
  run.Start();
  ASSERT_TRUE(run.owner.WaitDone());
  EXPECT_EQ(2, run.owner.listener.iframes.load()) << "the first picture and the key frame";
  EXPECT_EQ(4u, run.processor->frames_shown());
  // Five pool elements, four pictures queued for the push source.
  EXPECT_EQ(4u, run.processor->FilledQueue()->count);
  // Leaving state 2 returns the four queued elements to the pool, where the fifth already is.
  run.processor->SetState(0);
  EXPECT_EQ(0u, run.processor->FilledQueue()->count);
  EXPECT_EQ(5u, run.processor->FreePool()->count);
}

TEST(IncomingVideoProcessorTest, RenderFpsEveryTwoSeconds) {
  std::vector<Step> script(60, Step{kMoveDecoded});
  // The extra answer brings no picture but moves the clock 2100 ms, past the two-second mark. The
  // 60 pictures shown before it then give one report of 60 / 2 = 30.
  script.push_back({kMoveBuffering, 0, false, 2100});
  Harness run(script);
  run.Start();
  ASSERT_TRUE(run.owner.WaitDone());
  // The processor's thread is still running here, so the listener's and the stats' locks are held
  // while reading.
  std::lock_guard<std::mutex> hold(run.owner.listener.lock);
  ASSERT_EQ(1u, run.owner.listener.rates.size());
  EXPECT_EQ(std::make_pair(0, 30), run.owner.listener.rates[0]);
  std::lock_guard<std::mutex> stats(run.owner.stats.lock);
  EXPECT_NE(0, run.owner.stats.values[3]);
}

// The 750 answers leave 751 waits repeating 4, 2, 1, which add up to 1754 ms. That makes spanMs /
// 750 equal to 2, so two or three requests pass: one per full period, plus one that may come right
// at the start.
TEST(IncomingVideoProcessorTest, FastUpdateRequestsAtMostOncePer750Ms) {
  // 3 s of the test clock with the key-frame flag up all the time.
  std::vector<Step> script(750, Step{kMoveDecoded});
  Harness run(script);
  run.owner.needs_iframe = true;
  run.Start();
  ASSERT_TRUE(run.owner.WaitDone());
  run.processor.reset();
  const std::vector<uint32_t> waits = run.owner.Waits();
  uint64_t spanMs = 0;
  for (uint32_t w : waits) spanMs += w;
  EXPECT_GE(spanMs, 1500u);
  EXPECT_LE(static_cast<uint64_t>(run.owner.fastUpdates.load()), 1 + spanMs / 750);
  EXPECT_GE(static_cast<uint64_t>(run.owner.fastUpdates.load()), spanMs / 750);
}

// The claimed size is 1843200 bytes, yet the queued element's length has to stop at
// kVideoPictureBytes.
TEST(IncomingVideoProcessorTest, CopiesAreBoundedByBothBuffers) {
  Harness run(std::vector<Step>{Step{kMoveDecoded}});
  // The decoder's size says more than a picture buffer holds.
  run.processor->SetFrameSize(1280 * 720 * 2);
  run.Start();
  ASSERT_TRUE(run.owner.WaitDone());
  QueueElement* e = nullptr;
  ASSERT_TRUE(SampleQueuePop(run.processor->FilledQueue(), &e, true));
  EXPECT_EQ(kVideoPictureBytes, e->length);
  SampleQueuePush(run.processor->FreePool(), e);
}

// Twenty sleeps prove that the thread has been making passes in state 0, so the untouched script
// is not just a thread that had yet to start.
TEST(IncomingVideoProcessorTest, OutsideState2NothingIsTaken) {
  Harness run({{kMoveDecoded}, {kMoveDecoded}});
  // State 0: the thread passes without asking the jitter buffer.
  while (run.owner.sleeps.load() < 20) std::this_thread::yield();
  EXPECT_EQ(2u, run.owner.Left());
  EXPECT_EQ(0u, run.processor->frames_shown());
  run.Start();
  ASSERT_TRUE(run.owner.WaitDone());
  EXPECT_EQ(2u, run.processor->frames_shown());
}

// Over a real jitter buffer, with every wait as long as a test may last:
// each frame is shown only because completing it in the buffer ended the
// processor's wait.
TEST(IncomingVideoProcessorTest, AFrameCompletedInTheBufferEndsTheWait) {
  struct BufferOwner : IIncomingVideoOwner {
    // Declared before jb, which keeps a pointer to it, and so destroyed after it.
    videojitter::FakeDecoder decoder;
    CVideoJitterBuffer jb{nullptr, &decoder, nullptr, 0};
    IVideoPlayout* ReceivingPlayout() override { return &jb; }
    mox::VideoChannelNotifications* ReceivingListener() override { return nullptr; }
    void GenerateFastUpdateRequest() override {}
    End2EndIncomingStats* ReceivingStats() override { return nullptr; }
  } owner;
  CIncomingVideoSampleProcessor::Hooks hooks;
  std::atomic<int> endless{0};
  // A sleep without a wake-up object stays a real one, so the thread can still notice the change
  // to state 2. With one, the hour-long wait outlasts the 20 s limit in shown, so a missed wake-up
  // fails the test.
  hooks.sleep = [&endless](uint32_t ms, ThreadWakeup* wakeup) {
    if (!wakeup) return PlatformThreadManager::Sleep(ms);
    ++endless;
    return wakeup->Wait(3600 * 1000);
  };
  // Declared after owner and endless, so it is destroyed before both.
  CIncomingVideoSampleProcessor processor(&owner, hooks);
  processor.FillPool();
  processor.SetState(2);
  auto shown = [&](uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (processor.frames_shown() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return processor.frames_shown() >= n;
  };
  // The thread has found the buffer and waits on its wake-up.
  while (endless.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) {
    videojitter::Insert(&owner.jb, videojitter::Packet(static_cast<uint16_t>(i + 1), 6000u * i,
                                                       true, true,
                                                       i == 0 ? videojitter::kIdrNal
                                                              : videojitter::kSliceNal));
    ASSERT_TRUE(shown(static_cast<uint64_t>(i + 1))) << "frame " << i;
    QueueElement* e = nullptr;
    // Handing the elements back after each frame keeps the pool from running out, since ten frames
    // are shown in all.
    while (SampleQueuePop(processor.FilledQueue(), &e, true) && e)
      SampleQueuePush(processor.FreePool(), e);
  }
  // One raise per completed frame, neither more nor fewer.
  EXPECT_EQ(static_cast<uint64_t>(kFrames), owner.jb.FrameWakeup()->raises());
}

}  // namespace
