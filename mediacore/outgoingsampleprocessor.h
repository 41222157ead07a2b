// The send half of the voice path. The capture thread queues 20 ms blocks
// of 16 kHz mono 16-bit PCM into the processor's send queue; the
// processor's thread ("Outgoing Audio Processor") takes at most one block
// per 17 ms tick, runs it through noise suppression and the gain stage,
// encodes it as one wideband Speex frame behind a 12-byte RTP header
// (payload type 99, timestamp step 320) and hands the packet to the
// attached voice channel. Before it takes a block it may hold audio back so
// that the voice lags the local video by the measured capture skew.
//
// The sequence number and the timestamp start from values of the kernel's
// generator, taken once per processor, and run on across a stop and start:
// with the channel's one SSRC no (SSRC, sequence) pair repeats in a call.
//
// Made, started, stopped and destroyed by the capture device object on the
// engine's control thread; the capture thread uses only the queues.
#ifndef MEDIACORE_OUTGOINGSAMPLEPROCESSOR_H_
#define MEDIACORE_OUTGOINGSAMPLEPROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mediacore/audiosampleprocessor.h"

class CAudioPostProcessor;
class CFFTCalculation;
class CMoxVoiceChannel;
struct FFTConfiguration;
struct SpeexCodecState;

// The outgoing processor's device: the voice channel it sends through (may
// be null; read on the processor's thread).
class IOutgoingAudioDevice {
 public:
  virtual ~IOutgoingAudioDevice() = default;
  virtual CMoxVoiceChannel* GetAttachedChannel() = 0;
};

// The lip-sync hold: a window of the first 200 skews between the local
// video's last sent frame and the head audio block; once it is full its
// average decides how deep the send queue is kept.
class CSkewWindow {
 public:
  static constexpr int kSlots = 200;
  static constexpr int32_t kLeastHoldMs = 100;
  static constexpr int32_t kFrameMs = 20;

  // Whether the head block (captured at |headTime|) is taken with |queued|
  // blocks in the queue and the video's last frame at |videoTime| (0: no
  // video, never held).
  bool TakeHead(uint32_t queued, uint64_t headTime, uint64_t videoTime);
  bool primed() const;
  int32_t average() const;

 private:
  mutable std::recursive_mutex lock_;
  int32_t values_[kSlots] = {};
  uint64_t pushed_ = 0;
  bool primed_ = false;
  int32_t average_ = 0;
};

class COutgoingSampleProcessor : public CAudioSampleProcessor {
 public:
  static constexpr int kPoolNodes = 40;
  static constexpr uint32_t kNodeBytes = 1280;  // 16000 × 1 ÷ 50 × 4.
  static constexpr int kRtpHeaderBytes = 12;
  static constexpr int kPayloadBytes = 320;
  static constexpr int kPacketBytes = kRtpHeaderBytes + kPayloadBytes;
  static constexpr uint32_t kTimestampStep = 320;
  static constexpr uint32_t kTickMs = 17;

  // Codes one 320-sample frame into at most |capacity| bytes; the bytes
  // written, 0 on failure.
  class Encoder {
   public:
    virtual ~Encoder() = default;
    virtual int Encode(SpeexCodecState* state, uint8_t* out, const int16_t* frame, int capacity) = 0;
  };

  // |device| (not owned) outlives the processor. The thread starts at once
  // and idles until state 2. |encoder| (owned) defaults to Speex.
  explicit COutgoingSampleProcessor(IOutgoingAudioDevice* device, std::unique_ptr<Encoder> encoder = nullptr);
  ~COutgoingSampleProcessor() override;
  COutgoingSampleProcessor(const COutgoingSampleProcessor&) = delete;
  COutgoingSampleProcessor& operator=(const COutgoingSampleProcessor&) = delete;

  // State 0 moves every queued block back to the pool.
  void SetState(int state) override;

  // One tick of the thread, without its sleep: the hold, one packet, the
  // recording switches. Tests call it with the thread stopped.
  void RunTick();

  // queues(): the capture thread's side, the free pool and the send queue.
  CSkewWindow& skew() { return skew_; }
  CAudioPostProcessor& post_processor() { return *post_; }
  uint64_t packets_sent() const { return sent_.load(std::memory_order_acquire); }
  uint64_t encoder_failures() const { return failures_.load(std::memory_order_acquire); }

 private:
  int ProcessorThreadProc() override;
  // The capture time of the local video's last sent frame; 0 without one.
  static uint64_t VideoTimestamp(CMoxVoiceChannel* channel);
  // Codes and sends |node|; false when nothing was sent.
  bool SendNode(CMoxVoiceChannel* channel, QueueElement* node);

  IOutgoingAudioDevice* const outgoing_device_;  // Not owned.
  std::unique_ptr<Encoder> encoder_;
  CSkewWindow skew_;
  // The thread's (or a test's, with the thread stopped):
  std::unique_ptr<FFTConfiguration> fft_;
  std::unique_ptr<CFFTCalculation> work_;
  std::unique_ptr<CAudioPostProcessor> post_;
  int16_t previous_[320] = {};
  bool first_frame_ = true;
  uint32_t ssrc_ = 0;
  uint64_t counter_ = 0;  // Packets sent by this processor.
  uint32_t sequence_base_ = 0;
  uint32_t timestamp_base_ = 0;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> failures_{0};
};

#endif  // MEDIACORE_OUTGOINGSAMPLEPROCESSOR_H_
