/*
 * Checks how received speech is played out: Speex packets go into the jitter ring, and each
 * processor cycle takes the frames due from it, which the ring counts as played or concealed. The
 * fixture does without the processor's thread and supplies a clock read from one variable, so
 * arrivals and cycles follow the test's own time; the last test lets the real thread do the work.
 * The codec state is shared by the test's encoder and the processor, so it has to outlive the
 * processor.
 */
#include "mediacore/incomingsampleprocessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mediacore/speexcodec.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace {

struct StepCase {
  const char* name;
  uint32_t elapsed;
  uint32_t frames;
  uint32_t wait;
};

// The frames due are the whole 20 ms periods elapsed, but at least one, and the wait runs to the
// next grid point: 45 ms gives 2 frames and 60 - 45 = 15 ms. Waking early, at 5 ms, still gives
// one frame and a full wait of 20.
TEST(IncomingSampleProcessorTest, EachWakeUpPlaysTheFramesDueAndLandsBackOnTheGrid) {
  const StepCase cases[] = {
      {"early", 5, 1, 20},        {"on time", 20, 1, 20},    {"a little late", 21, 1, 19},
      {"45 ms", 45, 2, 15},       {"two periods", 40, 2, 20}, {"a long stall", 1010, 50, 10},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CIncomingSampleProcessor::Step step = CIncomingSampleProcessor::StepFor(c.elapsed);
    EXPECT_EQ(c.frames, step.frames);
    EXPECT_EQ(c.wait, step.wait_ms);
  }
}

class IncomingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SpeexCodecStateInit(&codec_));
    processor_.reset(new CIncomingSampleProcessor(nullptr, [this] { return now_; }));
    // From here only the tests' own RunCycle calls take frames, so the counts can be compared
    // exactly.
    processor_->DestroyThreadAndEvents();
    processor_->FillPool(CIncomingSampleProcessor::kPoolNodes, CIncomingSampleProcessor::kNodeBytes);
    processor_->SetCodecState(&codec_);
    processor_->SetState(ISampleProcessor::kRunning);
  }
  void TearDown() override {
    // The processor was given a pointer to codec_, so it goes before the state is released.
    processor_.reset();
    SpeexCodecStateRelease(&codec_);
  }

  // One Speex packet of a tone, numbered |seq|, arriving now.
  void Arrive(uint16_t seq) {
    int16_t frame[320];
    for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>((i % 40 < 20) ? 6000 : -6000);
    uint8_t packet[12 + 320] = {0x80, 99};
    // High byte first: sequence number 500 is stored as 1 and 244.
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    const int n = Speex_EncodeFrames(&codec_, packet + 12, frame, 320);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(processor_->jitter().AddPacket(packet, n, now_));
  }
  // Frames the ring handed to the FIFO, decoded or concealed.
  uint32_t Played() {
    const CAudioJitter::Counts c = processor_->jitter().GetCounts();
    return c.played + c.concealed;
  }

  SpeexCodecState codec_;
  uint32_t now_ = 100000;
  std::unique_ptr<CIncomingSampleProcessor> processor_;
};

TEST_F(IncomingTest, NothingPlaysBeforeTheFirstPacket) {
  processor_->RunCycle(now_, 3);
  const CAudioJitter::Counts c = processor_->jitter().GetCounts();
  EXPECT_EQ(0u, c.played + c.concealed);
}

// The packets arrive at 100000. At 101500 the gap is exactly 1500 ms and the third frame is taken;
// at 101501 the ring resets. The frame counts survive the reset, so the 4 at the end is the new
// stream's first frame on top of the old 3.
TEST_F(IncomingTest, PlaysUpTo1500MsOfSilenceThenResetsAndTheNextPacketPlays) {
  for (uint16_t seq = 1; seq <= 3; ++seq) Arrive(seq);
  processor_->RunCycle(now_, 2);
  EXPECT_EQ(2u, Played()) << "two frames due, two played";
  now_ += 1500;
  processor_->RunCycle(now_, 1);
  EXPECT_EQ(3u, Played()) << "1500 ms after the last packet still plays";
  EXPECT_EQ(0u, processor_->resets());
  now_ += 1;
  processor_->RunCycle(now_, 1);
  EXPECT_EQ(1u, processor_->resets()) << "1501 ms resets the ring";
  EXPECT_EQ(0u, processor_->jitter().LastArrival());
  EXPECT_EQ(3u, Played());
  processor_->RunCycle(now_ + 20, 1);
  EXPECT_EQ(3u, Played()) << "nothing until a packet comes";
  Arrive(500);
  processor_->RunCycle(now_, 1);
  EXPECT_EQ(4u, Played()) << "the next packet starts a new stream and plays";
}

// Five nodes are moved by hand from the free pool to the filled queue; a free count of 16 after
// the stop shows that they came back.
TEST_F(IncomingTest, AStopEmptiesTheRingAndReturnsTheReceivedPackets) {
  AudioProcessorQueues* q = processor_->queues();
  for (int i = 0; i < 5; ++i) {
    QueueElement* node = nullptr;
    ASSERT_TRUE(SampleQueuePop(&q->free_pool, &node, true) && node);
    SampleQueuePush(&q->filled, node);
  }
  Arrive(7);
  processor_->SetState(ISampleProcessor::kStopped);
  EXPECT_EQ(16u, q->free_pool.count);
  EXPECT_EQ(0u, q->filled.count);
  EXPECT_EQ(0u, processor_->jitter().LastArrival());
  EXPECT_EQ(ISampleProcessor::kStopped, processor_->GetState());
}

TEST(IncomingSampleProcessorThreadTest, TheThreadPlaysFramesIntoTheFifoAt20Ms) {
  SpeexCodecState codec;
  ASSERT_TRUE(SpeexCodecStateInit(&codec));
  {
    // The inner block ends the processor, and with it the use of codec, before the state is
    // released below.
    CIncomingSampleProcessor processor(nullptr);
    processor.SetCodecState(&codec);
    processor.SetState(ISampleProcessor::kRunning);
    int16_t frame[320] = {};
    uint8_t packet[12 + 320] = {0x80, 99};
    for (uint16_t seq = 0; seq < 10; ++seq) {
      packet[3] = static_cast<uint8_t>(seq);
      const int n = Speex_EncodeFrames(&codec, packet + 12, frame, 320);
      processor.jitter().AddPacket(packet, n, MillisecondTick());
    }
    EXPECT_TRUE(voicetest::WaitFor([&] { return processor.jitter().GetCounts().played >= 5; }, 5000));
    EXPECT_NE(0u, processor.thread_id());
  }
  SpeexCodecStateRelease(&codec);
}

}  // namespace
