/*
 * Feeds made-up RTP packets to CVideoJitterBuffer and checks what it stores, when it hands a frame
 * to the decoder, what it drops and counts, and how it estimates the sender's clock. Time moves
 * when a test adds to the TestClock, and the FakeDecoder answers from a script, so the outcomes do
 * not hang on real timing. Packets go in through Insert, each Move step takes at most one frame to
 * the decoder, and pictures are pulled and released afterwards. Later tests flood the buffer to
 * prove its bounds, and the last table calls CalculateSkew directly.
 */
#include "mediacore/videojitterbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/tests/videojittertesting.h"
#include "tests/support/processstats.h"

using mox::logger::testing::LogCapture;
using namespace videojitter;

namespace {

// The order of the members matters: jb is given the decoder's address and the clock's function, so
// both are declared before it and outlive it.
struct Rig {
  TestClock clock;
  FakeDecoder decoder;
  CVideoJitterBuffer jb{nullptr, &decoder, clock.fn(), 0};
  long Put(const std::vector<uint8_t>& p) { return Insert(&jb, p); }
  // One play-out step. The ready time is passed back where a test asks for it; the result code is
  // what most tests look at.
  int Move(long* ready = nullptr) {
    long r = 4;
    const int result = jb.MoveVideoFrameIntoJitterBuffer2(r);
    if (ready) *ready = r;
    return result;
  }
  // One single-packet frame every 33 ms, 3000 ticks apart.
  void Frames(uint16_t firstSeq, uint32_t firstTs, int count, uint8_t firstNal = kSliceNal) {
    // The clock moves after each frame, so on return it stands one interval past the last arrival.
    // The first frame alone gets firstNal, which is how a run starts with a key frame.
    for (int i = 0; i < count; ++i) {
      Put(Packet(static_cast<uint16_t>(firstSeq + i), firstTs + 3000u * i, true, true,
                 i == 0 ? firstNal : kSliceNal));
      clock.ms += 33;
    }
  }
  // Takes and releases every picture decoded.
  int Drain() {
    int n = 0;
    DecompressedVideoFrame* f = nullptr;
    unsigned short count = 0;
    // Each picture is released before the next pull; the count returned is how many were waiting.
    while (jb.PullVideoFrameFromJitterBuffer(&f, count) == 0) {
      jb.ReleaseDecompressedVideoFrame(f);
      ++n;
    }
    return n;
  }
};

TEST(VideoJitterBufferTest, InsertionTable) {
  struct Step {
    std::vector<uint8_t> packet;
    long result;
    int32_t expectedSeqAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t resets, late, oversized, undersized;
    size_t frames;
  };
  PacketSpec big{7, 0};
  big.length = 3000;
  PacketSpec shortest{1, 0};
  shortest.length = 18;
  PacketSpec enough{1, 0};
  enough.length = 19;
  const std::vector<uint8_t> empty;
  // Gaps are measured from the expected number. After packet 1 that is 2, so 3003 is a gap of
  // 3001: it counts a reset and is stored, but 2 stays expected until 3004 follows directly on
  // 3003. Misorder works alike: 300 - 501 = -201 is a reset, and 301 confirms the new place. 450 -
  // 501 = -51 is just a late packet. An expected number of -1 means nothing was accepted yet.
  const Case kCases[] = {
      {"first packet accepted whatever its number", {{Packet(40000, 0), 0, 40001}}, 0, 0, 0, 0, 1},
      {"65535 then 0 is in order", {{Packet(65535, 0, true, false), 0, 0}, {Packet(0, 0, false, true), 0, 1}},
       0, 0, 0, 0, 1},
      {"a gap up to 3000 is accepted", {{Packet(1, 0), 0, 2}, {Packet(3001, 3000), 0, 3002}}, 0, 0, 0, 0, 2},
      {"gap 3001 counts once and the next in sequence is followed",
       {{Packet(1, 0), 0, 2}, {Packet(3003, 3000), 0, 2}, {Packet(3004, 6000), 0, 3005},
        {Packet(3005, 9000), 0, 3006}},
       1, 0, 0, 0, 4},
      {"misorder beyond -100 counts once, then is followed",
       {{Packet(500, 0), 0, 501}, {Packet(300, 3000), 0, 501}, {Packet(301, 3000), 0, 302}},
       1, 0, 0, 0, 2},
      {"an old packet within 100 is stored, not followed",
       {{Packet(500, 0), 0, 501}, {Packet(450, 0), 0, 501}}, 0, 0, 0, 0, 1},
      {"the same packet twice is stored once",
       {{Packet(9, 0, true, false), 0, 10}, {Packet(9, 0, true, false), 0, 10}}, 0, 0, 0, 0, 1},
      {"3000 bytes are kept as 2048", {{Packet(big), 0, 8}}, 0, 0, 1, 0, 1},
      {"18 bytes are dropped unread", {{Packet(shortest), kInsertRefused, -1}}, 0, 0, 0, 1, 0},
      {"19 bytes are enough", {{Packet(enough), 0, 2}}, 0, 0, 0, 0, 1},
      {"no bytes at all", {{empty, kInsertRefused, -1}}, 0, 0, 0, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const Step& s : c.steps) {
      // An empty packet stands for the call with a null pointer and length 0.
      EXPECT_EQ(s.result, s.packet.empty() ? rig.jb.Insert(nullptr, 0) : rig.Put(s.packet));
      EXPECT_EQ(s.expectedSeqAfter, rig.jb.expected_seq());
      rig.clock.ms += 33;
    }
    EXPECT_EQ(c.resets, rig.jb.counters().resets.load());
    EXPECT_EQ(c.late, rig.jb.counters().late.load());
    EXPECT_EQ(c.oversized, rig.jb.counters().oversized.load());
    EXPECT_EQ(c.undersized, rig.jb.counters().undersized.load());
    EXPECT_EQ(c.frames, rig.jb.frame_count());
  }
}

TEST(VideoJitterBufferTest, OversizedPacketReachesTheDecoderAs2034Bytes) {
  Rig rig;
  PacketSpec big{1, 0};
  big.length = 3000;
  big.nal = kIdrNal;
  rig.Put(Packet(big));
  // Later frames are there so that the first one is not held back for lack of a following frame.
  rig.Frames(2, 3000, 3);
  ASSERT_EQ(kMoveDecoded, rig.Move());
  ASSERT_EQ(1u, rig.decoder.lengths.size());
  // The packet is cut to 2048 bytes, and the 12 of the RTP header and the 2 of the fragment header
  // do not reach the decoder.
  EXPECT_EQ(2048u - 14u, rig.decoder.lengths[0]);
}

TEST(VideoJitterBufferTest, PacketAtLastOutSequenceIsTooLate) {
  Rig rig;
  rig.Frames(1, 0, 3, kIdrNal);
  ASSERT_EQ(kMoveDecoded, rig.Move());
  EXPECT_EQ(1, rig.jb.last_out_seq());
  // The limit includes the number last played: 1 is as late as 0, although frames 2 and 3 are
  // still waiting.
  EXPECT_EQ(kInsertTooLate, rig.Put(Packet(1, 0)));
  EXPECT_EQ(kInsertTooLate, rig.Put(Packet(0, 0)));
  EXPECT_EQ(2u, rig.jb.counters().late.load());
}

TEST(VideoJitterBufferTest, FillPointAndReadyTime) {
  Rig rig;
  long ready = -1;
  // Two frames fix the frame interval at 3000 ticks and go at once; the
  // next key frame comes after seven lost packets, so it waits for them.
  rig.Put(Packet(1, 0, true, true, kIdrNal));
  rig.clock.ms += 33;
  rig.Put(Packet(2, 3000));
  ASSERT_EQ(kMoveDecoded, rig.Move());
  ASSERT_EQ(kMoveDecoded, rig.Move());
  rig.clock.ms += 33;
  rig.Put(Packet(10, 6000, true, true, kIdrNal));
  ASSERT_EQ(3000, rig.jb.avg_frametime());
  ASSERT_EQ(1u, rig.jb.frame_count());
  EXPECT_EQ(kMoveBuffering, rig.Move(&ready));
  EXPECT_EQ(33, ready) << "one frame: one interval missing";
  rig.clock.ms += 33;
  rig.Put(Packet(11, 9000));
  EXPECT_EQ(kMoveBuffering, rig.Move(&ready));
  EXPECT_EQ(0, ready) << "two frames one interval apart are not enough";
  rig.clock.ms += 33;
  rig.Put(Packet(12, 12000));
  EXPECT_EQ(kMoveDecoded, rig.Move(&ready)) << "three are: the key frame is decoded";
  // Numbers 3 to 9, between the last decoded packet 2 and packet 10.
  EXPECT_EQ(7u, rig.jb.counters().missing.load());
}

// Which oldest frame goes at the first step, and which waits for packets
// that may still come (each case's frames are 3000 ticks, 33 ms apart).
TEST(VideoJitterBufferTest, DecodableFrameGoesAtOnceOthersWait) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::vector<int> results;  // Of successive steps, after the setup.
  };
  // A frame goes at once when it is complete and either is a first key frame or follows directly
  // on the last one out. Otherwise the step answers buffering until the frames held span two
  // intervals. In the last case 3 and 4 are lost; frames 5, 6 and 7 span 6000 ticks, so key frame
  // 5 is released, and 6 and 7 then follow without a gap. A step taken too early, as in the
  // reordered case, must leave the frame in place.
  const Case kCases[] = {
      {"the first key frame, alone in the buffer",
       [](Rig& r) { r.Put(Packet(1, 0, true, true, kIdrNal)); }, {kMoveDecoded}},
      {"a key frame of three packets, once its last came",
       [](Rig& r) {
         r.Put(Packet(1, 0, true, false, kIdrNal));
         r.Put(Packet(2, 0, false, false, kIdrNal));
         r.Put(Packet(3, 0, false, true, kIdrNal));
       },
       {kMoveDecoded}},
      {"each frame after the last decoded, as it comes",
       [](Rig& r) {
         r.Put(Packet(1, 0, true, true, kIdrNal));
         r.Move();
         r.Put(Packet(2, 3000));
       },
       {kMoveDecoded, kMoveNoFrame}},
      {"a frame still missing a packet", [](Rig& r) { r.Put(Packet(1, 0, true, false, kIdrNal)); },
       {kMoveBuffering}},
      {"a reordered frame, its middle packet last",
       [](Rig& r) {
         r.Put(Packet(1, 0, true, false, kIdrNal));
         r.Put(Packet(3, 0, false, true, kIdrNal));
         r.Move();
         r.Put(Packet(2, 0, false, false, kIdrNal));
       },
       {kMoveDecoded}},
      {"no key frame to start with", [](Rig& r) { r.Put(Packet(1, 0)); }, {kMoveBuffering}},
      {"a frame after a loss",
       [](Rig& r) {
         r.Put(Packet(1, 0, true, true, kIdrNal));
         r.Move();
         r.clock.ms += 33;
         r.Put(Packet(3, 3000));
       },
       {kMoveBuffering}},
      {"a key frame after a loss, once the loss is two intervals old; the rest at once",
       [](Rig& r) {
         r.Frames(1, 0, 2, kIdrNal);
         r.Move();
         r.Move();
         r.Frames(5, 6000, 3, kIdrNal);
       },
       {kMoveDecoded, kMoveDecoded, kMoveDecoded, kMoveNoFrame}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    for (int expected : c.results) EXPECT_EQ(expected, rig.Move());
  }
}

TEST(VideoJitterBufferTest, APacketThatCompletesAFrameRaisesTheWakeup) {
  Rig rig;
  const std::shared_ptr<ThreadWakeup> wakeup = rig.jb.FrameWakeup();
  ASSERT_NE(nullptr, wakeup);
  rig.Put(Packet(1, 0, true, false, kIdrNal));
  rig.Put(Packet(3, 0, false, true, kIdrNal));
  EXPECT_EQ(0u, wakeup->raises()) << "the frame lacks its middle";
  rig.Put(Packet(2, 0, false, false, kIdrNal));
  EXPECT_EQ(1u, wakeup->raises());
  rig.Put(Packet(2, 0, false, false, kIdrNal));
  EXPECT_EQ(1u, wakeup->raises()) << "a copy completes nothing";
  // The raise was kept for the wait that follows it.
  EXPECT_TRUE(wakeup->Wait(10000));
  // A frame of a single packet is complete on arrival, so it raises the wakeup by itself, even
  // with the frame before it not yet played.
  rig.Put(Packet(4, 3000));
  EXPECT_EQ(2u, wakeup->raises());
}

TEST(VideoJitterBufferTest, DropAndGapResults) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::vector<int> results;  // Of successive steps.
    uint32_t dropped, incomplete, missing;
  };
  // Three frames one interval apart are enough to force a decision on the oldest. With packet 1
  // played and 7 next, numbers 2 to 6 are missing, which makes 5. Dropping frame 7 still moves the
  // play-out position, so frame 8 follows it and adds nothing to missing; it is dropped because a
  // key frame is awaited.
  const Case kCases[] = {
      {"no key frame while one is awaited: 12",
       [](Rig& r) { r.Frames(1, 0, 3); }, {kMoveDroppedAwaitingIFrame}, 1, 0, 0},
      {"a frame missing its last packet is incomplete",
       [](Rig& r) {
         r.Put(Packet(1, 0, true, false, kIdrNal));
         r.Frames(3, 3000, 3);
       },
       {kMoveDroppedAwaitingIFrame}, 0, 0, 0},
      {"five packets missing before a frame: missing 5, result 12",
       [](Rig& r) {
         r.Frames(1, 0, 1, kIdrNal);
         r.Frames(7, 3000, 3);
         r.Move();
       },
       {kMoveDroppedAwaitingIFrame}, 1, 0, 5},
      {"a loss is counted once: the next frame follows the dropped one",
       [](Rig& r) {
         r.Frames(1, 0, 1, kIdrNal);
         r.Frames(7, 3000, 4);
         r.Move();
       },
       {kMoveDroppedAwaitingIFrame, kMoveDroppedAwaitingIFrame}, 2, 0, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    for (int expected : c.results) EXPECT_EQ(expected, rig.Move());
    EXPECT_EQ(c.dropped, rig.jb.counters().dropped.load());
    EXPECT_EQ(c.missing, rig.jb.counters().missing.load());
  }
}

TEST(VideoJitterBufferTest, RateLimitedRequestLeavesDropResult11) {
  Rig rig;
  rig.Frames(1, 0, 1, kIdrNal);
  // Number 3, the end of this frame, is never sent, nor is 5 for the frame after it.
  rig.Put(Packet(2, 3000, true, false));  // Frame 2 lacks its end.
  rig.clock.ms += 33;
  rig.Put(Packet(4, 6000, true, false));  // Frame 3 too.
  rig.Frames(6, 9000, 3);
  ASSERT_EQ(kMoveDecoded, rig.Move());
  EXPECT_FALSE(rig.jb.NeedsIFrame());
  // No request was made before, so the limit does not hold this one back: the flag goes up within
  // the same step and the result already tells of it.
  EXPECT_EQ(kMoveDroppedAwaitingIFrame, rig.Move()) << "the first loss raises the flag";
  EXPECT_EQ(1u, rig.jb.counters().incomplete.load());
  EXPECT_EQ(1u, rig.jb.counters().requests.load());
}

TEST(VideoJitterBufferTest, DropResult11WhenTheLimitKeptTheFlagClear) {
  Rig rig;
  rig.Put(Packet(1, 0, true, true, kIdrNal));
  rig.clock.ms += 33;
  rig.Put(Packet(2, 3000, true, true, kIdrNal));
  rig.clock.ms += 33;
  rig.Put(Packet(3, 6000, true, false));  // Lacks its end.
  rig.clock.ms += 33;
  rig.Frames(4, 9000, 2);
  ASSERT_EQ(kMoveDecoded, rig.Move());
  // The clock stands still from here on, so a request made by a later step comes 0 ms after this
  // one and is refused.
  rig.jb.RequestIFrame();  // Raises the flag and starts the 750 ms.
  ASSERT_EQ(kMoveDecoded, rig.Move()) << "a key frame is what was awaited";
  EXPECT_FALSE(rig.jb.NeedsIFrame());
  // The flag was put down by the key frame and the refused request cannot raise it again, so the
  // plain drop result is returned.
  EXPECT_EQ(kMoveDropped, rig.Move()) << "the loss's request fell within 750 ms";
  EXPECT_EQ(1u, rig.jb.counters().incomplete.load());
  EXPECT_EQ(1u, rig.jb.counters().requests.load());
}

TEST(VideoJitterBufferTest, ALossIsCountedOnceWhileTheLimitHoldsTheFlagDown) {
  Rig rig;
  rig.Frames(1, 0, 1, kIdrNal);
  rig.Put(Packet(2, 3000, true, true, kIdrNal));
  rig.clock.ms += 33;
  // Packet 2 is the last one played before the gap, so 3 to 7 are missing.
  rig.Frames(8, 9000, 4);  // Five packets lost before seq 8.
  ASSERT_EQ(kMoveDecoded, rig.Move());
  rig.jb.RequestIFrame();  // The 750 ms start here...
  ASSERT_EQ(kMoveDecoded, rig.Move());  // ...and a key frame puts the flag down.
  // Unlike the incomplete frame in the test before, a frame dropped for a gap gives this result
  // even though the flag stays down.
  EXPECT_EQ(kMoveDroppedAwaitingIFrame, rig.Move()) << "the gap";
  EXPECT_FALSE(rig.jb.NeedsIFrame()) << "the limit held the request back";
  // Had the dropped frame not become the last one out, the same gap would be found again here and
  // counted a second time.
  EXPECT_EQ(kMoveDecoded, rig.Move()) << "the next frame follows the dropped one";
  EXPECT_EQ(5u, rig.jb.counters().missing.load());
}

TEST(VideoJitterBufferTest, RequestIFrameAtMostOncePer750Ms) {
  struct Case {
    const char* name;
    uint64_t after;
    bool second;
  };
  // The limit is exclusive: at exactly 750 ms the request is still refused, and from 751 ms it is
  // sent. The very first request has nothing to wait for.
  const Case kCases[] = {{"100 ms later", 100, false}, {"750 ms later", 750, false},
                         {"751 ms later", 751, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.jb.RequestIFrame();
    EXPECT_EQ(1u, rig.jb.counters().requests.load());
    rig.clock.ms += c.after;
    rig.jb.RequestIFrame();
    EXPECT_EQ(c.second ? 2u : 1u, rig.jb.counters().requests.load());
  }
}

TEST(VideoJitterBufferTest, ClobberedPictureIsLoggedAndQueuedOnce) {
  Rig rig;
  LogCapture log;
  rig.Put(Packet(1, 0, true, false, kIdrNal));
  rig.Put(Packet(2, 0, false, true, kIdrNal));
  rig.Frames(3, 3000, 2);
  // The decoder answers both packets of the one frame with a finished picture, so the second
  // replaces the first. The frame still yields one entry in the decoded list, and the replacement
  // is logged with the number of the second packet.
  rig.decoder.script = {0, 0};
  ASSERT_EQ(kMoveDecoded, rig.Move());
  EXPECT_EQ(1u, rig.jb.decoded_count());
  EXPECT_TRUE(log.HasLine(
      "CVideoJitterBuffer::DecodeVideoFrame: Uncompressed frame clobbered! rtpts=0, seqnum=2"))
      << log.All();
  EXPECT_FALSE(rig.jb.NeedsIFrame());
}

TEST(VideoJitterBufferTest, FailedDecodesAreNotReportedAsDecoded) {
  struct Case {
    const char* name;
    std::deque<int> script;
    int width, height;
    uint32_t errors;
  };
  // Needing more data or a changed size gives no picture but is not counted as an error; a decoder
  // failure and a picture over 640 x 480 are. The 481 lines go one past the limit.
  const Case kCases[] = {
      {"decoder error", {-897}, 320, 240, 1},
      {"needs more data", {kDecodeNeedsData}, 320, 240, 0},
      {"size changed", {kDecodeSizeChanged}, 320, 240, 0},
      {"picture of 1280 x 720 refused", {0}, 1280, 720, 1},
      {"picture of 640 x 481 refused", {0}, 640, 481, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    LogCapture log;
    rig.decoder.width = c.width;
    rig.decoder.height = c.height;
    rig.decoder.script = c.script;
    rig.Frames(1, 0, 3, kIdrNal);
    EXPECT_NE(kMoveDecoded, rig.Move());
    EXPECT_EQ(0u, rig.jb.decoded_count());
    EXPECT_EQ(c.errors, rig.jb.counters().decodeErrors.load());
    // Whatever the cause, later frames would build on a picture that was not decoded, so a key
    // frame is awaited.
    EXPECT_TRUE(rig.jb.NeedsIFrame());
    if (c.width > 640 || c.height > 480) {
      EXPECT_TRUE(log.Has("refused (at most 640 x 480)"));
    }
  }
}

TEST(VideoJitterBufferTest, FramesAreOrderedAcrossTheTimestampWrap) {
  Rig rig;
  // 4294964296; adding 3000 gives exactly 2^32, which is stored as 0. Compared as plain numbers,
  // the second frame would sort before the first.
  const uint32_t nearWrap = 0xffffffffu - 2999;  // 3000 ticks before the wrap.
  rig.Put(Packet(1, nearWrap, true, true, kIdrNal));
  rig.clock.ms += 33;
  rig.Put(Packet(2, nearWrap + 3000));  // 0 after the wrap.
  rig.clock.ms += 33;
  rig.Put(Packet(3, nearWrap + 6000));
  rig.clock.ms += 33;
  ASSERT_EQ(kMoveDecoded, rig.Move());
  DecompressedVideoFrame* f = nullptr;
  unsigned short count = 0;
  ASSERT_EQ(0, rig.jb.PullVideoFrameFromJitterBuffer(&f, count));
  EXPECT_EQ(nearWrap, f->rtpts) << "the frame before the wrap goes first";
  EXPECT_TRUE(f->isIFrame);
  rig.jb.ReleaseDecompressedVideoFrame(f);
  // Brings the frames held back to three, which now lie wholly after the wrap.
  rig.Put(Packet(4, nearWrap + 9000));
  ASSERT_EQ(kMoveDecoded, rig.Move());
  ASSERT_EQ(0, rig.jb.PullVideoFrameFromJitterBuffer(&f, count));
  EXPECT_EQ(0u, f->rtpts);
  rig.jb.ReleaseDecompressedVideoFrame(f);
  // A frame put in the wrong order would have shown up as a drop.
  EXPECT_EQ(0u, rig.jb.counters().dropped.load());
}

TEST(VideoJitterBufferTest, NewSsrcStartsTheBufferOver) {
  Rig rig;
  rig.Frames(5000, 900000, 4, kIdrNal);
  ASSERT_EQ(kMoveDecoded, rig.Move());
  ASSERT_EQ(5000, rig.jb.last_out_seq());
  // The sender restarts: new SSRC, low numbers, its own timeline.
  PacketSpec restart{10, 1234};
  restart.ssrc = 0xbeef;
  restart.nal = kIdrNal;
  EXPECT_EQ(kInsertStored, rig.Put(Packet(restart)));
  EXPECT_EQ(1u, rig.jb.counters().restarts.load());
  EXPECT_EQ(0u, rig.jb.counters().late.load()) << "not too late";
  EXPECT_EQ(1u, rig.jb.frame_count()) << "the old stream's frames went";
  for (int i = 1; i < 3; ++i) {
    rig.clock.ms += 33;
    PacketSpec next{static_cast<uint16_t>(10 + i), 1234u + 3000u * i};
    next.ssrc = 0xbeef;
    EXPECT_EQ(kInsertStored, rig.Put(Packet(next)));
  }
  EXPECT_EQ(kMoveDecoded, rig.Move());
  EXPECT_EQ(10, rig.jb.last_out_seq());
}

TEST(VideoJitterBufferTest, HostileSenderKeepsTheBufferWithinItsBounds) {
  Rig rig;
  size_t heapAtHalf = 0;
  size_t most = 0;
  for (int i = 0; i < 100000; ++i) {
    // A new timestamp every packet, no end flags, time hardly moving.
    PacketSpec p{static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 1000u};
    p.eof = false;
    p.length = 1200;
    rig.Put(Packet(p));
    if (i % 7 == 0) rig.clock.ms += 1;
    if (i % 50 == 0) rig.Move();
    if (rig.jb.frame_count() > most) most = rig.jb.frame_count();
    // The buffer has long been full by now, so this is its steady level. Keeping the other 50000
    // packets of 1200 bytes would add some 60 MB, far above the 512 KiB allowed below.
    if (i == 50000) heapAtHalf = tovo_test::HeapInUse();
  }
  // Checked on the highest count seen after any insertion, not on the count at the end.
  EXPECT_LE(most, kVideoFrameMapFrames);
  // Each packet is a frame of its own and few can stay, so nearly all of the 100000 must have been
  // pushed out and counted.
  EXPECT_GT(rig.jb.counters().dropped.load(), 90000u);
  const size_t heapAtEnd = tovo_test::HeapInUse();
  EXPECT_LT(heapAtEnd, heapAtHalf + 512 * 1024) << "memory stays flat";
}

TEST(VideoJitterBufferTest, PacketsPerFrameAndInAllAreBounded) {
  struct Case {
    const char* name;
    int packetsPerTimestamp;
    size_t mostHeld;
  };
  // In the first row i / 100000 stays 0 for the whole run, so one frame takes all packets and
  // meets the limit per frame. In the second a new frame starts every 500 packets, 40 in all, and
  // the limit over all frames is met first.
  const Case kCases[] = {
      {"one timestamp for ever", 100000, kVideoFramePackets},
      {"frames of 500 packets", 500, kVideoBufferedPackets},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    size_t most = 0;
    for (int i = 0; i < 20000; ++i) {
      PacketSpec p{static_cast<uint16_t>(i), static_cast<uint32_t>(i / c.packetsPerTimestamp) * 3000u};
      p.sof = p.eof = false;
      p.length = 1200;
      rig.Put(Packet(p));
      most = std::max(most, rig.jb.packets_held());
    }
    // Equality shows that the bound is reached as well as kept. No step is taken in this test, so
    // inserting alone has to enforce it.
    EXPECT_EQ(c.mostHeld, most);
    // Which counter moves depends on the limit met: packets turned away from a full frame, or
    // whole frames pushed out.
    EXPECT_GT(rig.jb.counters().overfull.load() + rig.jb.counters().dropped.load(), 0u);
  }
}

TEST(VideoJitterBufferTest, ReleasedPacketRecordsAreReusedWithinTheirBound) {
  Rig rig;
  // Frames of 500 packets: each frame pushed out of the buffer's packet
  // bound releases more records than are kept for reuse.
  for (int i = 0; i < 12000; ++i) {
    PacketSpec p{static_cast<uint16_t>(i), static_cast<uint32_t>(i / 500) * 3000u};
    p.sof = i % 500 == 0;
    p.eof = false;
    p.length = 1200;
    rig.Put(Packet(p));
    // Checked after each insertion, since a frame pushed out gives back up to 500 records at once.
    ASSERT_LE(rig.jb.packet_spares(), kVideoPacketSpares);
  }
  EXPECT_GT(rig.jb.counters().dropped.load(), 0u);
  EXPECT_LE(rig.jb.packets_held(), kVideoBufferedPackets);
  // Play-out drops incomplete frames until the rest span no more than a
  // frame interval (those wait): the records of at least one frame of 500
  // become spares, up to the bound, and the next packets take them.
  const size_t before = rig.jb.frame_count();
  for (int i = 0; i < 10 && rig.Move() != kMoveBuffering; ++i) {
  }
  EXPECT_LT(rig.jb.frame_count(), before);
  EXPECT_EQ(kVideoPacketSpares, rig.jb.packet_spares());
  // 12000 packets made frames 0 to 23, so this is the first packet of frame 24. Its record comes
  // from the spares, which is why their number falls by one.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(12000, 24u * 3000u, true, false)));
  EXPECT_EQ(kVideoPacketSpares - 1, rig.jb.packet_spares());
}

TEST(VideoJitterBufferTest, APacketReceivedTwiceIsHeldOnceInOrderOrNot) {
  Rig rig;
  EXPECT_EQ(kInsertStored, rig.Put(Packet(1, 0, true, false)));
  // A copy is reported as stored, so the result does not tell it from a new packet; the number
  // held does.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(1, 0, true, false)));
  EXPECT_EQ(1u, rig.jb.packets_held());
  EXPECT_EQ(kInsertStored, rig.Put(Packet(3, 0, false, true)));
  // Arrives after 3 and is put between 1 and 3; its copy must be recognised there too, not just at
  // the end of the frame.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(2, 0, false, false)));  // Placed between.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(2, 0, false, false)));
  EXPECT_EQ(kInsertStored, rig.Put(Packet(1, 0, true, false)));
  EXPECT_EQ(3u, rig.jb.packets_held());
  EXPECT_EQ(1u, rig.jb.frame_count());
}

TEST(VideoJitterBufferTest, PacketOfAFrameAlreadyPlayedOutStartsANewFrame) {
  Rig rig;
  // Two packets of frame 0, played out (dropped: it is incomplete) before
  // its third arrives: that packet must not reach the frame that is gone.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(1, 0, true, false)));
  EXPECT_EQ(kInsertStored, rig.Put(Packet(2, 0, false, false)));
  rig.clock.ms += 33;
  EXPECT_EQ(kInsertStored, rig.Put(Packet(10, 6000, true, true, kIdrNal)));
  rig.clock.ms += 33;
  // With frames at 0, 6000 and 12000 ticks the buffer holds enough to give up on the oldest.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(11, 12000, true, true)));
  EXPECT_EQ(3u, rig.jb.frame_count());
  const int moved = rig.Move();
  EXPECT_TRUE(moved == kMoveDropped || moved == kMoveDroppedAwaitingIFrame) << moved;
  EXPECT_EQ(2u, rig.jb.frame_count());
  // Number 3 comes after the two that were played out, so it is not too late. It has to open a
  // frame of its own at timestamp 0.
  EXPECT_EQ(kInsertStored, rig.Put(Packet(3, 0, false, true)));
  EXPECT_EQ(3u, rig.jb.frame_count());
  // Packets 10, 11 and 3; the two of the dropped frame are no longer counted.
  EXPECT_EQ(3u, rig.jb.packets_held());
}

TEST(VideoJitterBufferTest, FrameMapSpansAtMostTwoSeconds) {
  Rig rig;
  // 15 frames a second for 3 s, each held back by a missing end.
  for (int i = 0; i < 45; ++i) {
    // 6000 ticks are a fifteenth of a second.
    rig.Put(Packet(static_cast<uint16_t>(i), 6000u * i, true, false));
    rig.clock.ms += 66;
  }
  // 2 s are 180000 ticks or 30 intervals, which 31 frames span. The other 14 of the 45 must have
  // been dropped.
  EXPECT_LE(rig.jb.frame_count(), 31u);
  EXPECT_GE(rig.jb.counters().dropped.load(), 14u);
  // A packet more than 2 s behind the newest frame is refused.
  EXPECT_EQ(kInsertTooLate, rig.Put(Packet(45, 6000u * 44 - 180001)));
}

TEST(VideoJitterBufferTest, FramesPushedOutCountAsKeyFramesByAnyOfTheirPackets) {
  Rig rig;
  // 100 frames the map's bounds push out, none complete: every third has
  // a key frame's slice in its second packet, and every fifth gets a
  // repeat of its first packet as a key frame's (held once: not counted).
  const int kFrames = 100;
  uint16_t seq = 0;
  for (int i = 0; i < kFrames; ++i) {
    const uint32_t ts = 6000u * i;
    rig.Put(Packet(seq, ts, true, false));
    // Has the same sequence number as the packet before it, so it is discarded as a copy and its
    // key frame slice must not mark the frame.
    if (i % 5 == 0) rig.Put(Packet(seq, ts, true, false, kIdrNal));
    rig.Put(Packet(static_cast<uint16_t>(seq + 1), ts, false, false,
                   i % 3 == 0 ? kIdrNal : kSliceNal));
    seq = static_cast<uint16_t>(seq + 3);  // The end never comes.
    rig.clock.ms += 66;
  }
  const int pushed = kFrames - static_cast<int>(rig.jb.frame_count());
  // Makes sure that enough frames went for the two counts below to mean something.
  ASSERT_GT(pushed, 60);
  // The oldest go first, and key frames are 0, 3, 6 and so on, so their number is a third rounded
  // up: 69 frames pushed out, 0 to 68, hold 23.
  const uint32_t keys = static_cast<uint32_t>((pushed + 2) / 3);
  EXPECT_EQ(keys, rig.jb.counters().droppedIdr.load());
  // A frame counts in one of the two counters, so together they make up all that were pushed out.
  EXPECT_EQ(static_cast<uint32_t>(pushed) - keys, rig.jb.counters().dropped.load());
}

TEST(VideoJitterBufferTest, DecodedListIsBounded) {
  Rig rig;
  // Nothing is pulled while the 20 frames are decoded, so the list fills up.
  rig.Frames(1, 0, 20, kIdrNal);
  int decoded = 0;
  while (rig.Move() == kMoveDecoded) ++decoded;
  EXPECT_EQ(20, decoded);
  EXPECT_EQ(kVideoDecodedPictures, rig.jb.decoded_count());
  // 20 pictures decoded less the 8 the list keeps. Decoding goes on when the list is full, and the
  // pictures that find no room count as dropped.
  EXPECT_EQ(12u, rig.jb.counters().dropped.load());
  EXPECT_EQ(8, rig.Drain());
  EXPECT_EQ(0u, rig.jb.decoded_count());
}

TEST(VideoJitterBufferTest, PacketFlagsAndIntraTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // From packet byte 12.
    bool intra, sof, eof, result;
  };
  // The low five bits of the first byte give the kind: 28 is a fragment, and 0x7c & 0x1f is 28
  // too. In the second byte 0x80 marks the start and 0x40 the end. Behind a 3- or 4-byte start
  // code, the low five bits are 5 for an IDR slice: 0x65 and 0x25 both qualify, 0x41 gives 1. The
  // result is true when there is no fragment header, and the key frame test works regardless of
  // that.
  const Case kCases[] = {
      {"FU with start, 3-byte IDR", {28, 0x80, 0, 0, 1, 0x65, 0}, true, true, false, false},
      {"FU with end, 4-byte IDR", {0x7c, 0x40, 0, 0, 0, 1, 0x25}, true, false, true, false},
      {"start and end: both flags", {28, 0xc0, 0, 0, 1, 0x41, 0}, false, true, true, false},
      {"3-byte start code, other NAL: no 4-byte try", {28, 0, 0, 0, 1, 0x41, 0x65}, false, false, false, false},
      {"no FU indicator: flags untouched", {24, 0xc0, 0, 0, 1, 0x65, 0}, true, false, false, true},
      {"no start code", {28, 0, 1, 2, 3, 0x65, 0x65}, false, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // A zeroed RTP header; the functions called here look at the bytes behind it.
    std::vector<uint8_t> p(12, 0);
    p.insert(p.end(), c.bytes.begin(), c.bytes.end());
    bool sof = false, eof = false;
    EXPECT_EQ(c.result, rig.jb.GetFragmentFlags(p.data(), sof, eof));
    EXPECT_EQ(c.sof, sof);
    EXPECT_EQ(c.eof, eof);
    EXPECT_EQ(c.intra, rig.jb.IsIntraPacket(p.data()));
  }
}

TEST(VideoJitterBufferTest, KeyFrameBehindParameterSetsInOnePacket) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;  // From packet byte 14.
    bool intra;
  };
  // 0x67 and 0x68 are the parameter sets, types 7 and 8, which have to be stepped over to reach
  // the slice. The search needs a start code right at the beginning of the payload: in the last
  // row an IDR start code does follow, but it must not be found. In the third row nothing comes
  // after the final start code, so there is no type to read.
  const Case kCases[] = {
      {"SPS, PPS, IDR slice", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9}, true},
      {"SPS, PPS, P slice", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x41, 9}, false},
      {"IDR start code cut off at the end", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1}, false},
      {"no start code", {9, 9, 9, 9, 0x65, 0, 0, 1, 0x65}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<uint8_t> p = Packet(1, 0);
    // Keeps the RTP header and the two fragment bytes and puts the case's payload in place of the
    // rest.
    p.resize(14);
    p.insert(p.end(), c.payload.begin(), c.payload.end());
    while (p.size() < 19) p.push_back(0);
    EXPECT_EQ(c.intra, rig.jb.IsIntraPacket(p.data(), p.size()));
    rig.Put(p);
    // Two more frames bring the buffer to the point where it must play or drop the first one.
    rig.Frames(2, 3000, 2);
    rig.decoder.script = {0};
    // Awaiting a key frame: only a key frame plays.
    EXPECT_EQ(c.intra ? kMoveDecoded : kMoveDroppedAwaitingIFrame, rig.Move());
  }
}

TEST(VideoJitterBufferTest, StatisticsCarryTheElevenKeys) {
  Rig rig;
  PacketSpec big{1, 0};
  big.length = 2100;
  rig.Put(Packet(big));
  std::map<std::string, std::string> stats;
  rig.jb.AppendStats(&stats);
  const std::map<std::string, std::string> expected = {
      {"Jitter/decodedVideoFrameContainerSize", "0"}, {"Jitter/FrameMap Size", "1"},
      {"Jitter/Jitter (ms)", "0"}, {"Jitter/Stats Decode Errors", "0"},
      {"Jitter/Stats Dropped Frames", "0"}, {"Jitter/Stats Dropped IDR's", "0"},
      {"Jitter/Stats Incomplete Frames", "0"}, {"Jitter/Stats Incomplete IDR's", "0"},
      {"Jitter/Stats Late Packets", "0"}, {"Jitter/Stats Missing Packets", "0"},
      {"Jitter/Stats Oversided Packets", "1"}};
  // Whole maps are compared, so an extra key, a missing one or another spelling fails as well as a
  // wrong value.
  EXPECT_EQ(expected, stats);
}

// --- The clock-skew estimate ---

TEST(VideoClockSkewTest, CasesTable) {
  // One second in nanoseconds, the unit of arrival times; sender timestamps run at 90000 ticks a
  // second.
  constexpr uint64_t kS = 1000000000ull;
  struct Case {
    const char* name;
    std::function<void(CVideoJitterBuffer&)> check;
  };
  const Case kCases[] = {
      {"first call: the arrival time, one window entry",
       [](CVideoJitterBuffer& jb) {
         EXPECT_EQ(5 * kS, jb.CalculateSkew(90000, 5 * kS));
         EXPECT_EQ(5 * kS, jb.base_time());
         EXPECT_EQ(0, jb.skew());
         // The size reads one more than the calls made while the window fills: 2 after this first
         // call, 4 after the three calls of the backward case.
         EXPECT_EQ(2u, jb.window_size());
       }},
      {"same timestamp again: the previous output, nothing changes",
       [](CVideoJitterBuffer& jb) {
         const uint64_t first = jb.CalculateSkew(90000, 5 * kS);
         // Arriving 4 s later makes no difference, so the later packets of a frame share the time
         // of its first.
         EXPECT_EQ(first, jb.CalculateSkew(90000, 9 * kS));
         EXPECT_EQ(5 * kS, jb.base_time());
       }},
      {"across the wrap: 4294967280 then 16 is 2^32 + 16",
       [](CVideoJitterBuffer& jb) {
         // 16 ticks before the wrap; with the 16 after it the step is 32 ticks, or 355555 ns.
         // Without extending the timestamp it would look like a jump far back.
         const uint64_t a = jb.CalculateSkew(4294967280u, 5 * kS);
         // 32 ticks later in sender time, 355 us later here.
         const uint64_t b = jb.CalculateSkew(16u, 5 * kS + 355555);
         EXPECT_NEAR(static_cast<double>(a + 32ull * 1000000000 / 90000), static_cast<double>(b), 1);
       }},
      {"a frame before the base becomes the new base, keeping the window",
       [](CVideoJitterBuffer& jb) {
         LogCapture log;
         jb.CalculateSkew(90000, 5 * kS);
         jb.CalculateSkew(93000, 5 * kS + 33333333);
         // 87000 lies 3000 ticks before the base of 90000. The arrival time is returned as it is
         // and becomes the new base.
         EXPECT_EQ(6 * kS, jb.CalculateSkew(87000, 6 * kS));
         EXPECT_TRUE(log.Has("backward timestamps at server, schedule resync", 3));
         EXPECT_EQ(6 * kS, jb.base_time());
         EXPECT_EQ(4u, jb.window_size()) << "the window was kept, one entry more";
       }},
      {"1.5 s late: a fresh window from a new base",
       [](CVideoJitterBuffer& jb) {
         jb.CalculateSkew(90000, 5 * kS);
         jb.CalculateSkew(93000, 5 * kS + 33333333);
         // 96000 is 6000 ticks after the base, due at 66666666 ns; the 1.5 s come on top of that.
         const uint64_t late = 5 * kS + 66666666 + 1500000000;
         EXPECT_EQ(late, jb.CalculateSkew(96000, late));
         EXPECT_EQ(late, jb.base_time());
         EXPECT_TRUE(jb.window_filling());
         EXPECT_EQ(2u, jb.window_size());
       }},
      {"after 512 frames the window is filled and the skew is its minimum",
       [](CVideoJitterBuffer& jb) {
         // Spans more than 2 s of sender time, so the window has filled well before the loop ends
         // and goes on sliding.
         for (uint32_t i = 0; i < 512; ++i) {
           // Arrivals 0..3 ms late against the sender's 30 frames a second.
           const uint64_t ns = 5 * kS + i * 1000000000ull / 30 + (i % 4) * 1000000;
           jb.CalculateSkew(90000 + i * 3000, ns);
         }
         EXPECT_FALSE(jb.window_filling());
         // The frames that arrive with the least delay show the clocks' difference best, so delays
         // of up to 3 ms in the others must not pull the skew up.
         EXPECT_EQ(jb.window_min(), jb.skew());
       }},
      {"2 s of sender time fill the window",
       [](CVideoJitterBuffer& jb) {
         // 30 steps of 6000 ticks are 180000, exactly 2 s. The 2 ms are the same in each arrival,
         // the first included, so they add no skew.
         for (uint32_t i = 0; i <= 30; ++i)
           jb.CalculateSkew(90000 + i * 6000, 5 * kS + i * 66666666ull + 2000000);
         EXPECT_FALSE(jb.window_filling());
         EXPECT_EQ(31u, jb.window_size());
       }},
      {"a negative skew never makes the time negative",
       [](CVideoJitterBuffer& jb) {
         // The base is set to 3 ms and the skew to -5 ms. Their sum of -2 ms would wrap to a huge
         // number in the unsigned result, so it has to end at 0.
         jb.rtp_jitter_buffer_resync(3000000, 0, 0, false);
         jb.set_skew_for_test(-5000000);
         // send_diff 0, no arrival time: only the correction is applied.
         EXPECT_EQ(0u, jb.CalculateSkew(0, UINT64_MAX));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new buffer, since the estimate carries over between calls. No decoder or
    // clock is needed, because the arrival times are passed in.
    CVideoJitterBuffer jb(nullptr, nullptr, nullptr, 0);
    c.check(jb);
  }
}

}  // namespace
