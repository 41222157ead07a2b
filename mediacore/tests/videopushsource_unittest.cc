/*
 * Drives a video output pin by hand, one FillBuffer call at a time, and checks the bytes it writes
 * and the wait it reports. I420 pictures go in through a pair of sample queues, and packed luma
 * and chroma come out in a 640 x 480 sample. A test sets the source size, attaches the queues,
 * queues pictures and then fills, so the queue counts afterwards show whether the elements
 * returned to the pool. Guard bytes behind the sample reveal writes past its end, and the pin's
 * pauses are recorded in a list.
 */
#include "mediacore/videopushsource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/feedtesting.h"

namespace {

using feed_testing::FrameQueues;
using feed_testing::I420;
using feed_testing::LumaAt;
using feed_testing::SolidI420;

constexpr size_t kGuard = 256;
constexpr uint8_t kGuardByte = 0xEE;

// A sample of |length| bytes followed by guard bytes that must stay.
struct GuardedSample {
  // The whole buffer starts as guard bytes, the sample's own part included, so a byte the pin
  // never wrote reads 0xEE and not black's 16 or 128. The sample points into this object's own
  // vector: a copy of the struct would still write to the original's buffer.
  explicit GuardedSample(size_t length = kFeedSampleBytes) : bytes(length + kGuard, kGuardByte) {
    sample.data = bytes.data();
    sample.length = length;
  }
  bool GuardIntact() const {
    for (size_t i = sample.length; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  VideoSample sample;
};

// The pin's callback captures this object, so it must stay where it was built. The list is
// declared before the pin so that it exists first and outlives it.
struct PinUnderTest {
  PinUnderTest() : pin([this](uint32_t ms) { pauses.push_back(ms); }) {}
  std::vector<uint32_t> pauses;
  CVideoOutputPin pin;
};

// Reads the count under the queue's own lock, so the caller must not already hold it.
uint32_t Count(SampleQueue* queue) {
  std::lock_guard<std::timed_mutex> lock(queue->lock);
  return queue->count;
}

TEST(VideoOutputPinTest, WithoutQueuesBlackFramesKeepComing) {
  PinUnderTest t;
  mox::logger::testing::LogCapture log;
  for (int i = 0; i < 3; ++i) {
    GuardedSample s;
    uint32_t wait = 0;
    ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
    EXPECT_EQ(kBlackFrameWaitMs, wait);
    EXPECT_TRUE(s.sample.sync_point);
    // The offsets are even because luma sits on even bytes and chroma on odd ones; the last probe
    // is the sample's final pair.
    for (size_t p : {size_t(0), kFeedSampleBytes / 2, kFeedSampleBytes - 2}) {
      EXPECT_EQ(16, s.bytes[p]) << "black luma at " << p;
      EXPECT_EQ(128, s.bytes[p + 1]) << "grey chroma at " << p;
    }
    EXPECT_TRUE(s.GuardIntact());
  }
  EXPECT_EQ(0u, t.pin.frame_counter()) << "black frames do not count";
  EXPECT_TRUE(log.Has("CVideoOutputPin::FillBuffer displaying a black frame.", 1));
}

// Pictures of the processor's sizes on the 640 x 480 connection: the
// bright block of the source lands where its scaled place is, and nothing
// is written past the sample.
TEST(VideoOutputPinTest, PicturesOfEverySizeFillTheSampleExactly) {
  struct Block {
    int x, y, w, h;
  };
  struct Case {
    const char* name;
    int width, height;
    Block block;
    std::vector<std::pair<int, int>> bright, dark;  // Output probes.
    bool exact;  // Every luma sample as sent.
  };
  // Probes follow from the scale. For 176x144 the factors are 640/176 and 480/144, so the block at
  // 44,36 of 44 x 36 lands on x 160 to 319 and y 120 to 239. In the scaled cases the probes stay a
  // few pixels or more off the edges, where scaling may blend bright and dark.
  const Case kCases[] = {
      {"640x480 copied", 640, 480, {200, 100, 80, 60}, {{240, 130}, {201, 101}}, {{199, 99}, {300, 300}}, true},
      {"QVGA doubled", 320, 240, {100, 60, 40, 30}, {{240, 150}, {204, 124}, {274, 174}},
       {{190, 150}, {290, 150}, {240, 110}, {240, 190}}, false},
      {"176x144 scaled", 176, 144, {44, 36, 44, 36}, {{240, 180}, {170, 130}, {310, 230}},
       {{140, 180}, {340, 180}, {240, 110}, {240, 250}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PinUnderTest t;
    FrameQueues q;
    ASSERT_EQ(S_OK, t.pin.SetSourceSize(c.width, c.height));
    t.pin.AttachSampleQueues(&q.pair);
    auto luma = [&](int x, int y) -> uint8_t {
      const bool in = x >= c.block.x && x < c.block.x + c.block.w && y >= c.block.y &&
                      y < c.block.y + c.block.h;
      // The background runs from 16 to 23 along the diagonals, so a copy shifted by one column or
      // row fails the exact comparison, while it stays far below the dark limit of 60.
      return in ? 235 : static_cast<uint8_t>(16 + (x + y) % 8);
    };
    ASSERT_TRUE(q.Queue(I420(c.width, c.height, luma)));
    GuardedSample s;
    // Starts at a value other than 0, so the check below proves that FillBuffer wrote the wait.
    uint32_t wait = 99;
    ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
    EXPECT_EQ(0u, wait);
    EXPECT_EQ(1u, t.pin.frame_counter());
    EXPECT_TRUE(s.GuardIntact()) << "written past the sample";
    for (auto p : c.bright) EXPECT_GT(LumaAt(s.bytes.data(), p.first, p.second), 200) << p.first << "," << p.second;
    for (auto p : c.dark) EXPECT_LT(LumaAt(s.bytes.data(), p.first, p.second), 60) << p.first << "," << p.second;
    if (c.exact) {
      // Mismatches are summed so that a bad copy gives one failure and not up to 307200.
      int wrong = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) wrong += LumaAt(s.bytes.data(), x, y) != luma(x, y);
      EXPECT_EQ(0, wrong) << "luma samples changed";
    }
    EXPECT_EQ(5u, Count(&q.free_queue)) << "the element went back";
  }
}

TEST(VideoOutputPinTest, TheNewestOfThreeIsShownAndTheOthersGoBack) {
  PinUnderTest t;
  FrameQueues q;
  t.pin.SetSourceSize(640, 480);
  t.pin.AttachSampleQueues(&q.pair);
  for (uint8_t luma : {50, 100, 150}) ASSERT_TRUE(q.Queue(SolidI420(640, 480, luma)));
  // The pool holds five elements, so three queued pictures leave two free.
  ASSERT_EQ(2u, Count(&q.free_queue));
  GuardedSample s;
  uint32_t wait = 0;
  ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
  EXPECT_EQ(150, LumaAt(s.bytes.data(), 320, 240)) << "the newest";
  EXPECT_EQ(0u, Count(&q.filled_queue));
  EXPECT_EQ(5u, Count(&q.free_queue)) << "two older ones and the shown one back in the pool";
  EXPECT_EQ(1u, t.pin.frame_counter()) << "one frame delivered";
  EXPECT_EQ(333333, t.pin.sample_time());
}

TEST(VideoOutputPinTest, ADryQueueLeavesTheLastPictureInTheSample) {
  PinUnderTest t;
  FrameQueues q;
  t.pin.SetSourceSize(320, 240);
  t.pin.AttachSampleQueues(&q.pair);
  ASSERT_TRUE(q.Queue(SolidI420(320, 240, 90)));
  GuardedSample s;
  uint32_t wait = 0;
  ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
  // The copy includes the guard bytes, so the comparisons below cover them too. The same sample
  // has to be passed again: the pin leaves its bytes alone when the queue is dry, and a fresh one
  // would still hold 0xEE.
  const std::vector<uint8_t> shown = s.bytes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
    EXPECT_EQ(kDryQueueWaitMs, wait);
    EXPECT_TRUE(shown == s.bytes) << "the previous picture again";
  }
  EXPECT_EQ(1u, t.pin.frame_counter());
}

TEST(VideoOutputPinTest, DetachingPausesOnceAndGoesBackToBlack) {
  PinUnderTest t;
  FrameQueues q;
  mox::logger::testing::LogCapture log;
  t.pin.SetSourceSize(640, 480);
  // Detaching before any delivery must record no pause, which also lets the later check expect
  // exactly one entry.
  t.pin.SetSampleQueues(nullptr, true);
  EXPECT_TRUE(t.pauses.empty()) << "nothing was delivered yet";
  t.pin.AttachSampleQueues(&q.pair);
  ASSERT_TRUE(q.Queue(SolidI420(640, 480, 200)));
  GuardedSample s;
  uint32_t wait = 0;
  ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
  ASSERT_EQ(200, LumaAt(s.bytes.data(), 0, 0));

  t.pin.SetSampleQueues(nullptr, true);
  EXPECT_EQ(std::vector<uint32_t>{kDetachPauseMs}, t.pauses);
  EXPECT_EQ(0u, t.pin.frame_counter());
  EXPECT_FALSE(t.pin.has_queues());
  EXPECT_TRUE(log.Has("!!!!! SETTING INCOMING VIDEO SAMPLE QUEUES TO 0", 1));
  // Reuses the sample that holds the bright picture, so luma 16 shows that black was written over
  // it, unlike a dry queue, which keeps the old picture.
  ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
  EXPECT_EQ(16, LumaAt(s.bytes.data(), 0, 0)) << "black again";
  EXPECT_EQ(kBlackFrameWaitMs, wait);
}

// What the pin refuses leaves the sample as it was and the element goes
// back to the pool; a small sample takes only what it holds.
TEST(VideoOutputPinTest, ShortPicturesAndSmallSamplesAreBounded) {
  PinUnderTest t;
  FrameQueues q;
  t.pin.SetSourceSize(640, 480);
  t.pin.AttachSampleQueues(&q.pair);
  const std::vector<uint8_t> whole = SolidI420(640, 480, 180);
  // A full 640 x 480 I420 picture has 460800 bytes; only the first 1000 are queued.
  ASSERT_TRUE(q.Queue(std::vector<uint8_t>(whole.begin(), whole.begin() + 1000)));
  GuardedSample s;
  // 7 is neither black's 16 nor the picture's 180, so either being written would show. Only the
  // sample's length is filled, leaving the guard bytes as they were.
  std::memset(s.bytes.data(), 7, s.sample.length);
  uint32_t wait = 0;
  ASSERT_EQ(S_OK, t.pin.FillBuffer(&s.sample, &wait));
  EXPECT_EQ(7, s.bytes[0]) << "a short picture is not shown";
  EXPECT_EQ(1u, t.pin.refused());
  EXPECT_EQ(5u, Count(&q.free_queue));

  ASSERT_TRUE(q.Queue(whole));
  // One output row takes 640 * 2 = 1280 bytes, so the limit of 1000 falls inside the first row and
  // a check made only between rows would overrun.
  GuardedSample small(1000);
  ASSERT_EQ(S_OK, t.pin.FillBuffer(&small.sample, &wait));
  EXPECT_EQ(180, small.bytes[0]);
  EXPECT_TRUE(small.GuardIntact()) << "only the sample's 1000 bytes";

  struct Size {
    const char* name;
    int width, height;
  };
  for (const Size& bad : {Size{"odd", 321, 240}, Size{"empty", 0, 0}, Size{"huge", 8192, 480},
                          Size{"negative", -320, 240}}) {
    EXPECT_EQ(E_INVALIDARG, t.pin.SetSourceSize(bad.width, bad.height)) << bad.name;
  }
  EXPECT_EQ(640, t.pin.source_width()) << "a refused size changes nothing";
  EXPECT_EQ(E_POINTER, t.pin.FillBuffer(nullptr, &wait));
}

}  // namespace
