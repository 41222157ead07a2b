/*
 * Turns queued microphone blocks into voice packets, on a thread whose sleep is the clock. A
 * running tick looks at the head of the filled queue, asks the skew window whether to take it, and
 * if so cleans, levels, encodes and sends it; the node then returns to the free pool, sent or not.
 * Ticks come faster than blocks, 17 ms against 20, so a backlog can drain. Stopping empties the
 * queue, but the numbering, the noise state and the skew average live as long as the processor.
 */
#include "mediacore/outgoingsampleprocessor.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "mediacore/audiopostprocessor.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/moxvoicechannel.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/noisesuppressor.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/sehguard.h"
#include "mediacore/speexcodec.h"
#include "mediacore/threadname.h"

#define OUTLOG(level) MEDIACORE_LOG("OutgoingSampleProcessor", (level))

namespace {

constexpr int kFrameSamples = 320;
constexpr uint32_t kFrameBytes = 2 * kFrameSamples;
// The gain stage's upper and lower thresholds, ratio exponent and pre-gain.
constexpr double kGainUpper = 0.7079, kGainLower = 0.1, kGainRatio = 0.5, kGainPre = 1.25;

class SpeexEncoder : public COutgoingSampleProcessor::Encoder {
 public:
  int Encode(SpeexCodecState* state, uint8_t* out, const int16_t* frame, int capacity) override {
    return state ? Speex_EncodeFrames(state, out, frame, capacity) : 0;
  }
};

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

uint32_t RandomOrZero() {
  uint32_t word = 0;
  // Without a random word the numbering starts from 0.
  return RandomRtpWord(&word) ? word : 0;
}

}  // namespace

// Skews are collected only while there is video, and blocks pass freely until the 200th skew,
// which fixes the average for good. An average of 130 ms gives a target of 130 / 20 = 6, so the
// head waits until six blocks are queued; an average of exactly 100 holds nothing.
bool CSkewWindow::TakeHead(uint32_t queued, uint64_t headTime, uint64_t videoTime) {
  if (queued == 0) return false;
  if (videoTime == 0) return true;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!primed_) {
    const uint64_t d = videoTime > headTime ? videoTime - headTime : headTime - videoTime;
    values_[pushed_ % kSlots] = static_cast<int32_t>(static_cast<uint32_t>(d));
    ++pushed_;
    if (pushed_ >= static_cast<uint64_t>(kSlots)) {
      int64_t sum = 0;
      for (int32_t v : values_) sum += v;
      average_ = static_cast<int32_t>(sum / kSlots);
      primed_ = true;
    }
  }
  if (primed_ && average_ > kLeastHoldMs) {
    const uint32_t target = static_cast<uint32_t>(average_ / kFrameMs);
    return queued >= target;
  }
  return true;
}

bool CSkewWindow::primed() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return primed_;
}

int32_t CSkewWindow::average() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return average_;
}

COutgoingSampleProcessor::COutgoingSampleProcessor(IOutgoingAudioDevice* device, std::unique_ptr<Encoder> encoder)
    : CAudioSampleProcessor(device, "OutgoingSampleProcessor", "  OUTGOINGSAMPLEPROCESSOR"),
      outgoing_device_(device),
      encoder_(encoder ? std::move(encoder) : std::unique_ptr<Encoder>(new SpeexEncoder)),
      fft_(new FFTConfiguration),
      work_(new CFFTCalculation),
      post_(new CAudioPostProcessor),
      sequence_base_(RandomOrZero()),
      timestamp_base_(RandomOrZero()) {
  // Comes last because the thread uses the members above, and here rather than in the base
  // constructor, where the ProcessorThreadProc override would not be in place yet.
  InitializeThreadAndEvents();
}

COutgoingSampleProcessor::~COutgoingSampleProcessor() {
  RunGuarded("OutgoingSampleProcessor", __LINE__, "COutgoingSampleProcessor::~COutgoingSampleProcessor", [this] {
    queues_.DrainQueues();
    DestroyThreadAndEvents();
  });
  // What the thread uses goes only once it has ended.
  thread_.Stop();
}

void COutgoingSampleProcessor::SetState(int state) {
  if (state == kStopped) {
    QueueElement* node = nullptr;
    while (SampleQueuePop(&queues_.filled, &node, true) && node) {
      // Retried until it succeeds, since a node in neither queue would be lost to the pool.
      while (!SampleQueuePush(&queues_.free_pool, node)) {
      }
      node = nullptr;
    }
  }
  StoreState(state);
}

int COutgoingSampleProcessor::ProcessorThreadProc() {
  const uint32_t id = CurrentSystemThreadId();
  SetCurrentThreadName("Outgoing Audio Processor", id);
  SetCurrentThreadPriority(ThreadPriority::kHighest);
  OUTLOG(1) << "Creating Thread Audio OUTGOINGSAMPLEPROCESSOR ID: " << id;
  while (thread_.running()) {
    // The second look at running() keeps a stop that came during the sleep from being followed by
    // one more tick.
    if (!PlatformThreadManager::Sleep(kTickMs) || !thread_.running()) continue;
    RunGuarded("OutgoingSampleProcessor", __LINE__, "COutgoingSampleProcessor::ProcessorThreadProc",
               [this] { RunTick(); });
  }
  OUTLOG(1) << "  OUTGOINGSAMPLEPROCESSOR thread[" << id << "] is exiting";
  return 0;
}

uint64_t COutgoingSampleProcessor::VideoTimestamp(CMoxVoiceChannel* channel) {
  CMoxVoiceEngine* engine = channel->GetOwnerEngine();
  mox::MultimediaEngine* mm = engine ? engine->GetMoxMMEngine() : nullptr;
  mox::VideoEnginePtr video = mm ? mm->GetVideoEngine() : nullptr;
  mox::MediaChannel* videoChannel = video ? video->GetChannel(0) : nullptr;
  // A missing link anywhere in the chain gives 0, which TakeHead reads as no video.
  return videoChannel ? videoChannel->GetOutgoingSampleTimestamp() : 0;
}

void COutgoingSampleProcessor::RunTick() {
  // The capture thread's wake-ups are not waited on: the tick is the clock.
  uint64_t wakes;
  // Reads until the counter is empty, which needs a non-blocking descriptor: a blocking one would
  // stall the tick.
  while (queues_.data_event >= 0 && read(queues_.data_event, &wakes, sizeof(wakes)) == sizeof(wakes)) {
  }
  CMoxVoiceChannel* channel = outgoing_device_ ? outgoing_device_->GetAttachedChannel() : nullptr;
  if (GetState() == kRunning && channel) {
    // 0 stands for not known yet and is asked for again on the next tick; a value once found is
    // kept for the processor's life.
    if (ssrc_ == 0) ssrc_ = static_cast<uint32_t>(channel->GetSendingRTPSSRC(false));
    uint64_t sentTime = 0;
    QueueElement* head = nullptr;
    SampleQueuePop(&queues_.filled, &head, false);  // A look at the head under the queue's lock.
    const uint32_t queued = queues_.filled.count;   // Only the capture thread adds meanwhile.
    if (head && skew_.TakeHead(queued, head->capture_time, VideoTimestamp(channel))) {
      QueueElement* node = nullptr;
      if (SampleQueuePop(&queues_.filled, &node, true) && node) {
        if (SendNode(channel, node)) sentTime = node->capture_time;
        while (!SampleQueuePush(&queues_.free_pool, node)) {
        }
      }
    }
    // A running tick that sends nothing reports 0.
    channel->SetOutgoingSamplesTimestamp(sentTime);
  }
  post_->CheckRecordFlag(kOutgoingAudioSection);
  post_->OpenOrCloseDataFiles();
}

bool COutgoingSampleProcessor::SendNode(CMoxVoiceChannel* channel, QueueElement* node) {
  // A short block is refused; of a longer one the first 640 bytes are used.
  if (node->length < kFrameBytes) return false;
  int16_t frame[kFrameSamples];
  std::memcpy(frame, node->data, kFrameBytes);
  post_->WriteRecording(CAudioPostProcessor::kRaw, frame);
  // The suppressor answers with the block before, so the first block stands in as its own
  // predecessor: blocks A, B, C are coded as A, A, B.
  if (first_frame_) {
    std::memcpy(previous_, frame, sizeof(previous_));
    first_frame_ = false;
  }
  std::unique_ptr<int16_t[]> cleaned = work_->SuppressNoise(frame, previous_, *fft_);
  std::memcpy(previous_, frame, sizeof(previous_));
  // The raw block is coded when the suppressor gives null; otherwise |coded| points into
  // |cleaned|, which must live until the encoder has run.
  const int16_t* coded = frame;
  if (cleaned) {
    // Recorded before ApplyGain, which works on the same buffer.
    post_->WriteRecording(CAudioPostProcessor::kPostNS, cleaned.get());
    post_->ApplyGain(cleaned.get(), kGainUpper, kGainLower, kGainRatio, kGainPre);
    post_->WriteRecording(CAudioPostProcessor::kPostGain, cleaned.get());
    coded = cleaned.get();
  }
  uint8_t packet[kPacketBytes];
  const int encoded = encoder_->Encode(codec(), packet + kRtpHeaderBytes, coded,
                                       kPayloadBytes);
  if (encoded <= 0 || encoded > kPayloadBytes) {
    // A header alone would tell the far end nothing: the block is dropped.
    const uint64_t failed = failures_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (failed == 1 || failed % 1000 == 0) {
      OUTLOG(4) << "The voice encoder gave " << encoded << " bytes; nothing sent (" << failed << " blocks)";
    }
    return false;
  }
  // Counted only after a good encode, so a dropped block leaves no gap in the sequence. The
  // numbers wrap by truncation: a base of 65535 puts 0 in the first packet, with a timestamp 320
  // past its own base.
  ++counter_;
  // RTP version 2 with no padding, extension or contributing sources, then payload type 99 with
  // the marker bit clear.
  packet[0] = 0x80;
  packet[1] = 0x63;
  PutBe16(packet + 2, static_cast<uint16_t>(sequence_base_ + counter_));
  PutBe32(packet + 4, timestamp_base_ + kTimestampStep * static_cast<uint32_t>(counter_));
  PutBe32(packet + 8, ssrc_);
  channel->SendPacket(0, packet, encoded + kRtpHeaderBytes);
  sent_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}
