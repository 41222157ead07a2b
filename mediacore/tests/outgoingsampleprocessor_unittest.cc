#include "mediacore/outgoingsampleprocessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "mediacore/audiopostprocessor.h"
#include "mediacore/moxvoicechannel.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/speexcodec.h"
#include "mediacore/tests/voicepathsupport.h"

namespace {

using voicetest::RecordingTransport;
using voicetest::RtpSequence;
using voicetest::RtpSsrc;
using voicetest::RtpTimestamp;

struct FakeSource : IOutgoingAudioDevice {
  CMoxVoiceChannel* GetAttachedChannel() override { return channel; }
  CMoxVoiceChannel* channel = nullptr;
};

struct Codec {
  Codec() { ready = SpeexCodecStateInit(&state); }
  ~Codec() { SpeexCodecStateRelease(&state); }
  SpeexCodecState state;
  bool ready;
};

// An encoder that remembers the capacity it was given and answers |result|
// bytes (written, up to the capacity).
struct ScriptedEncoder : COutgoingSampleProcessor::Encoder {
  explicit ScriptedEncoder(int* capacity, int result) : capacity_(capacity), result_(result) {}
  int Encode(SpeexCodecState*, uint8_t* out, const int16_t*, int capacity) override {
    *capacity_ = capacity;
    for (int i = 0; i < result_ && i < capacity; ++i) out[i] = 0xA5;
    return result_;
  }
  int* capacity_;
  int result_;
};

// A processor with its thread stopped, ticked by the test, sending through
// a channel with a recording transport.
class OutgoingTest : public ::testing::Test {
 protected:
  void Make(mox::MultimediaEngine* mm = nullptr, std::unique_ptr<COutgoingSampleProcessor::Encoder> encoder = nullptr) {
    processor_.reset();
    channel_.reset();
    engine_.reset(new CMoxVoiceEngine(mm));
    channel_.reset(new CMoxVoiceChannel(mm ? engine_.get() : nullptr));
    channel_->SetSendTransport(&transport_);
    channel_->SetSend(true);
    source_.channel = channel_.get();
    processor_.reset(new COutgoingSampleProcessor(&source_, std::move(encoder)));
    processor_->DestroyThreadAndEvents();
    ASSERT_FALSE(processor_->thread_running());
    processor_->FillPool(COutgoingSampleProcessor::kPoolNodes, COutgoingSampleProcessor::kNodeBytes);
    ASSERT_TRUE(codec_.ready);
    processor_->SetCodecState(&codec_.state);
    processor_->SetState(ISampleProcessor::kRunning);
  }

  // Queues one 20 ms block of a 440 Hz tone captured at |captureTime|.
  void Queue(uint64_t captureTime = 0) {
    int16_t block[320];
    for (int i = 0; i < 320; ++i) block[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (n_++) / 16000.0));
    AudioProcessorQueues* q = processor_->queues();
    QueueElement* node = nullptr;
    ASSERT_TRUE(SampleQueuePop(&q->free_pool, &node, true) && node);
    ASSERT_EQ(0, QueueElementFill(node, sizeof(block), reinterpret_cast<const uint8_t*>(block)));
    if (captureTime != 0) node->capture_time = captureTime;
    ASSERT_TRUE(SampleQueuePush(&q->filled, node));
  }

  uint32_t Queued() { return processor_->queues()->filled.count; }
  uint32_t Free() { return processor_->queues()->free_pool.count; }

  Codec codec_;
  RecordingTransport transport_;
  FakeSource source_;
  std::unique_ptr<CMoxVoiceEngine> engine_;
  std::unique_ptr<CMoxVoiceChannel> channel_;
  std::unique_ptr<COutgoingSampleProcessor> processor_;
  int n_ = 0;
};

TEST_F(OutgoingTest, OnePacketPerTickWithPayloadType99AndTimestampStep320) {
  Make();
  for (int i = 0; i < 3; ++i) Queue();
  for (int i = 0; i < 4; ++i) processor_->RunTick();
  const std::vector<std::vector<uint8_t>> sent = transport_.Packets();
  ASSERT_EQ(3u, sent.size()) << "one packet a tick while blocks are queued";
  const uint32_t ssrc = static_cast<uint32_t>(channel_->GetSendingRTPSSRC(false));
  EXPECT_GE(ssrc, kMinRtpSsrc);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(sent[i].size(), 12u);
    EXPECT_LE(sent[i].size(), 332u);
    EXPECT_EQ(0x80, sent[i][0]);
    EXPECT_EQ(0x63, sent[i][1]);
    EXPECT_EQ(ssrc, RtpSsrc(sent[i]));
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(RtpSequence(sent[i - 1]) + 1), RtpSequence(sent[i]));
      EXPECT_EQ(RtpTimestamp(sent[i - 1]) + 320u, RtpTimestamp(sent[i]));
    }
  }
  EXPECT_EQ(40u, Free()) << "every block back in the pool";
}

// A stop and start keeps the SSRC, so the sequence runs on rather than
// starting again: no (SSRC, sequence) pair is sent twice in a call.
TEST_F(OutgoingTest, AStopAndStartRunsTheSequenceOnUnderTheSameSsrc) {
  Make();
  Queue();
  Queue();
  processor_->RunTick();
  processor_->RunTick();
  Queue();
  processor_->SetState(ISampleProcessor::kStopped);
  EXPECT_EQ(0u, Queued()) << "a stop returns the queued blocks";
  EXPECT_EQ(40u, Free());
  processor_->SetState(ISampleProcessor::kRunning);
  Queue();
  processor_->RunTick();
  const std::vector<std::vector<uint8_t>> sent = transport_.Packets();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(RtpSsrc(sent[0]), RtpSsrc(sent[2]));
  EXPECT_EQ(static_cast<uint16_t>(RtpSequence(sent[1]) + 1), RtpSequence(sent[2]));
  EXPECT_EQ(RtpTimestamp(sent[1]) + 320u, RtpTimestamp(sent[2]));
}

TEST_F(OutgoingTest, TwoProcessorsStartFromDifferentSequenceAndTimestamp) {
  // Drawn from the kernel's generator: two processors agree on both by
  // chance once in 2^48.
  Make();
  Queue();
  processor_->RunTick();
  Make();
  Queue();
  processor_->RunTick();
  const std::vector<std::vector<uint8_t>> sent = transport_.Packets();
  ASSERT_EQ(2u, sent.size());
  EXPECT_FALSE(RtpSequence(sent[0]) == RtpSequence(sent[1]) && RtpTimestamp(sent[0]) == RtpTimestamp(sent[1]));
}

TEST_F(OutgoingTest, TheEncoderIsGivenThe320BytesBehindTheHeader) {
  int capacity = -1;
  Make(nullptr, std::unique_ptr<COutgoingSampleProcessor::Encoder>(new ScriptedEncoder(&capacity, 42)));
  Queue();
  processor_->RunTick();
  EXPECT_EQ(320, capacity);
  ASSERT_EQ(1u, transport_.Packets().size());
  EXPECT_EQ(12u + 42u, transport_.Packets()[0].size());
}

TEST_F(OutgoingTest, AnEncoderFailureSendsNothingAndReturnsTheBlock) {
  int capacity = -1;
  Make(nullptr, std::unique_ptr<COutgoingSampleProcessor::Encoder>(new ScriptedEncoder(&capacity, 0)));
  Queue();
  processor_->RunTick();
  EXPECT_TRUE(transport_.Packets().empty()) << "no header-only packet";
  EXPECT_EQ(1u, processor_->encoder_failures());
  EXPECT_EQ(40u, Free());
  EXPECT_EQ(0u, channel_->GetOutgoingSampleTimestamp()) << "nothing was sent in this tick";
}

TEST_F(OutgoingTest, ATickWithoutAPacketSetsTheOutgoingSampleTimeToZero) {
  Make();
  Queue(777);
  processor_->RunTick();
  EXPECT_EQ(777u, channel_->GetOutgoingSampleTimestamp());
  processor_->RunTick();
  EXPECT_EQ(0u, channel_->GetOutgoingSampleTimestamp());
}

TEST_F(OutgoingTest, NothingIsSentWhileStopped) {
  Make();
  processor_->SetState(ISampleProcessor::kStopped);
  Queue();
  processor_->RunTick();
  EXPECT_TRUE(transport_.Packets().empty());
}

struct HoldCase {
  const char* name;
  int32_t skew;       // |video - audio| of every value of the window.
  uint32_t queued;    // Blocks queued when the head is asked for.
  uint64_t video;     // The video's last frame time (0: none).
  bool taken;
};

TEST(SkewWindowTest, HoldsTheQueueAtTheSkewOnceTwoHundredSkewsAreIn) {
  const HoldCase cases[] = {
      {"an empty queue gives nothing", 0, 0, 5000, false},
      {"no video time never holds", 500, 1, 0, true},
      {"an average of 100 holds nothing", 100, 1, 5000, true},
      {"an average of 160 holds at 7 blocks", 160, 7, 5000, false},
      {"an average of 160 takes at 8 blocks", 160, 8, 5000, true},
      {"an average of 1000 holds at 49 blocks", 1000, 49, 5000, false},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSkewWindow window;
    for (int i = 0; i < CSkewWindow::kSlots; ++i) {
      // Half ahead, half behind: the skew is a magnitude.
      const uint64_t head = i % 2 ? 5000u + c.skew : 5000u - c.skew;
      window.TakeHead(1000, head, 5000);
    }
    ASSERT_TRUE(window.primed());
    EXPECT_EQ(c.skew, window.average());
    EXPECT_EQ(c.taken, window.TakeHead(c.queued, 5000 - c.skew, c.video));
  }
  CSkewWindow unprimed;
  for (int i = 0; i < CSkewWindow::kSlots - 1; ++i) EXPECT_TRUE(unprimed.TakeHead(1, 5000, 5160));
  EXPECT_FALSE(unprimed.primed()) << "199 skews";
  unprimed.TakeHead(50, 5000, 5160);
  EXPECT_TRUE(unprimed.primed());
  unprimed.TakeHead(50, 5000, 9000);
  EXPECT_EQ(160, unprimed.average()) << "the window is not fed once primed";
}

// The hold reads the local video through the voice engine's multimedia
// engine: without a video channel nothing is held; with one, the queue is
// kept at the skew's depth.
TEST_F(OutgoingTest, TheHoldFollowsTheLocalVideoChannelOfTheMultimediaEngine) {
  voicetest::VideoOnlyMultimediaEngine noVideo(std::make_shared<voicetest::OneChannelVideoEngine>(false));
  Make(&noVideo);
  for (int i = 0; i < CSkewWindow::kSlots; ++i) processor_->skew().TakeHead(1, 1000, 1160);
  Queue(1000);
  processor_->RunTick();
  EXPECT_EQ(1u, transport_.Packets().size()) << "no video channel: no hold";

  auto video = std::make_shared<voicetest::OneChannelVideoEngine>(true);
  voicetest::VideoOnlyMultimediaEngine withVideo(video);
  Make(&withVideo);
  for (int i = 0; i < CSkewWindow::kSlots; ++i) processor_->skew().TakeHead(1, 1000, 1160);
  video->channel()->SetOutgoingSamplesTimestamp(0);
  Queue(1000);
  processor_->RunTick();
  EXPECT_EQ(2u, transport_.Packets().size()) << "video time 0: no hold";
  video->channel()->SetOutgoingSamplesTimestamp(1160);
  for (int i = 0; i < 7; ++i) Queue(1000);
  processor_->RunTick();
  EXPECT_EQ(2u, transport_.Packets().size()) << "7 queued of 8";
  Queue(1000);
  processor_->RunTick();
  EXPECT_EQ(3u, transport_.Packets().size()) << "8 queued";
}

TEST_F(OutgoingTest, RecordPostGainOpensAllThreeRecordingsWithinASecondAndOffClosesOnlyItsOwn) {
  voicetest::TempFolder folder;
  voicetest::PrivateProgramFolders program(folder);
  Make();
  const CAudioPostProcessor& post = processor_->post_processor();
  processor_->RunTick();
  EXPECT_FALSE(post.IsOpen(CAudioPostProcessor::kRaw)) << "off by default";
  program.WriteOutgoingAudio({"RecordPostGain=1"});
  const auto on = std::chrono::steady_clock::now();
  ASSERT_TRUE(voicetest::WaitFor([&] {
    processor_->RunTick();
    return post.IsOpen(CAudioPostProcessor::kPostGain);
  }, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - on, std::chrono::milliseconds(1100));
  EXPECT_TRUE(post.IsOpen(CAudioPostProcessor::kRaw));
  EXPECT_TRUE(post.IsOpen(CAudioPostProcessor::kPostNS));
  Queue();
  processor_->RunTick();
  for (int which = 0; which < CAudioPostProcessor::kRecordings; ++which) {
    const std::string file =
        program.RecordingFolder() + "/" + CAudioPostProcessor::FileName(static_cast<CAudioPostProcessor::Recording>(which));
    EXPECT_EQ(640u, voicetest::ReadBytes(file).size()) << file;
  }

  program.WriteOutgoingAudio({"RecordPostGain=0", "RecordPostNS=1", "RecordRawAudio=1"});
  ASSERT_TRUE(voicetest::WaitFor([&] {
    processor_->RunTick();
    return !post.IsOpen(CAudioPostProcessor::kPostGain);
  }, 3000));
  EXPECT_TRUE(post.IsOpen(CAudioPostProcessor::kRaw));
  EXPECT_TRUE(post.IsOpen(CAudioPostProcessor::kPostNS));
}

TEST(OutgoingSampleProcessorThreadTest, TheThreadSendsQueuedBlocksOnItsOwn) {
  Codec codec;
  ASSERT_TRUE(codec.ready);
  RecordingTransport transport;
  CMoxVoiceChannel channel(nullptr);
  channel.SetSendTransport(&transport);
  channel.SetSend(true);
  FakeSource source;
  source.channel = &channel;
  COutgoingSampleProcessor processor(&source);
  processor.FillPool(COutgoingSampleProcessor::kPoolNodes, COutgoingSampleProcessor::kNodeBytes);
  processor.SetCodecState(&codec.state);
  processor.SetState(ISampleProcessor::kRunning);
  int16_t block[320] = {};
  for (int i = 0; i < 5; ++i) {
    QueueElement* node = nullptr;
    ASSERT_TRUE(SampleQueuePop(&processor.queues()->free_pool, &node, true) && node);
    QueueElementFill(node, sizeof(block), reinterpret_cast<const uint8_t*>(block));
    SampleQueuePush(&processor.queues()->filled, node);
  }
  EXPECT_TRUE(voicetest::WaitFor([&] { return transport.Packets().size() == 5; }, 5000));
  EXPECT_NE(0u, processor.thread_id());
}

}  // namespace
