/*
 * Sends captured video from a thread of its own, started in the constructor. Queue elements
 * circulate: the capture side fills those of free_pool_ and queues them on ready_queue_, and Pass
 * puts them back once they are sent, stale or refused. Each pass sleeps, discards the backlog, has
 * SendFrame encode one frame and number its packets, then lets CountCaptured report the rate.
 * Setters on other threads reach the loop through atomics, which it reads afresh for each pass or
 * frame. The queues may be destroyed only after the thread has ended.
 */
#include "mediacore/outgoingvideoprocessor.h"

#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/sehguard.h"
#include "mediacore/threadname.h"

namespace {

const char kSource[] = "OutgoingVideoSampleProcessor";
constexpr uint32_t kStopTimeoutMs = 250;

// Gives network byte order whatever the host's own order: 0x12345678 is stored as 12 34 56 78.
void WriteBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

}  // namespace

COutgoingVideoSampleProcessor::COutgoingVideoSampleProcessor(IVideoEncoderOwner* owner,
                                                             Hooks hooks)
    : owner_(owner),
      clock_(hooks.clock ? std::move(hooks.clock) : Clock(&MillisecondTick)),
      sleep_(hooks.sleep ? std::move(hooks.sleep) : Sleeper(&PlatformThreadManager::Sleep)) {
  // The far end must not be able to guess the stream's numbers.
  uint32_t first = 0;
  const bool drawn = hooks.random ? hooks.random(&first) : RandomRtpWord(&first);
  if (!drawn) {
    MEDIACORE_LOG(kSource, 4) << "No random RTP sequence start: the video sequence starts at 0";
    first = 0;
  }
  sequence_.store(first);
  // Comes last because the thread may run at once and reads the hooks and the sequence set above.
  InitializeThreadAndEvents();
}

COutgoingVideoSampleProcessor::~COutgoingVideoSampleProcessor() {
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
    DestroyThreadAndEvents();
    ReturnReadyFrames();
  });
  // A thread that outlived the timed stop is waited for: the queues it
  // uses go next.
  thread_.Stop();
  SampleQueueDestroy(&ready_queue_);
  SampleQueueDestroy(&free_pool_);
}

void COutgoingVideoSampleProcessor::FillPool() {
  // Ids run on from next_element_id_, so a second call would add ten more elements, numbered 10 to
  // 19. When memory runs out, the elements already pushed stay in use.
  for (int i = 0; i < kOutgoingVideoPoolElements; ++i) {
    QueueElement* element =
        QueueElementCreate(kOutgoingVideoElementBytes, static_cast<uint32_t>(next_element_id_++));
    if (!element) {
      MEDIACORE_LOG(kSource, 4) << "Out of memory for the outgoing video pool";
      return;
    }
    PushRetrying(&free_pool_, element);
  }
}

int COutgoingVideoSampleProcessor::InitializeThreadAndEvents() {
  // The thread says its own id as it starts (the manager knows it only
  // then).
  if (!thread_.Start(&COutgoingVideoSampleProcessor::ThreadEntry, this)) {
    MEDIACORE_LOG(kSource, 4) << "The outgoing video thread could not be made";
  }
  return 0;
}

int COutgoingVideoSampleProcessor::DestroyThreadAndEvents() {
  if (!thread_.running()) return 0;  // Stopped before, or never started.
  const uint32_t id = thread_.thread_id();
  if (!thread_.StopWithTimeout(kStopTimeoutMs)) {
    MEDIACORE_LOG(kSource, 4) << "  OUTGOINGVIDEOSAMPLEPROCESSOR Thread: " << id << " timed out!";
  }
  return 0;
}

IFullDuplexVideoDevice* COutgoingVideoSampleProcessor::GetDevice() {
  // A null owner gives Pass no device and so no channel, which is how its frames come to be
  // returned unsent.
  return owner_ ? owner_->GetFullDuplexDevice() : nullptr;
}

void COutgoingVideoSampleProcessor::SetState(int state) {
  if (state == 0) ReturnReadyFrames();
  state_.store(state);
}

int COutgoingVideoSampleProcessor::SetMTU(unsigned mtu) {
  // 500 is stored as 700 and 9000 as 1426. SendFrame loads the value for each frame, so a change
  // takes effect from the next one encoded.
  if (mtu < kOutgoingVideoMinMtu) mtu = kOutgoingVideoMinMtu;
  if (mtu > kOutgoingVideoMaxMtu) mtu = kOutgoingVideoMaxMtu;
  mtu_.store(mtu);
  return 0;
}

int COutgoingVideoSampleProcessor::GetMTU(unsigned* mtu) {
  if (!mtu) {
    MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: (" << "size" << ")";
    return 0;
  }
  *mtu = mtu_.load();
  return 0;
}

void COutgoingVideoSampleProcessor::PushRetrying(SampleQueue* queue, QueueElement* element) {
  // Tries until the queue accepts the element: one given up here would be in neither queue, and
  // the pool would be smaller for good.
  while (!SampleQueuePush(queue, element)) {
  }
}

void COutgoingVideoSampleProcessor::ReturnReadyFrames() {
  QueueElement* element = nullptr;
  while (SampleQueuePop(&ready_queue_, &element, true) && element) {
    PushRetrying(&free_pool_, element);
  }
}

int COutgoingVideoSampleProcessor::ThreadEntry(void* processor) {
  if (!processor) return -1;
  return static_cast<COutgoingVideoSampleProcessor*>(processor)->ProcessorThreadProc();
}

int COutgoingVideoSampleProcessor::ProcessorThreadProc() {
  MEDIACORE_LOG(kSource, 1) << "Creating Thread Video OUTGOINGVIDEOSAMPLEPROCESSOR ID: "
                            << CurrentSystemThreadId();
  SetCurrentThreadName("Outgoing Video Processor", CurrentSystemThreadId());
  SetCurrentThreadPriority(ThreadPriority::kAboveNormal);
  // Both values live outside Pass so that they carry over from one pass to the next. An ssrc of 0
  // means not known yet.
  uint32_t wait = kOutgoingVideoFrameMs;
  uint32_t ssrc = 0;
  while (thread_.running()) {
    RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [&] { Pass(&wait, &ssrc); });
  }
  MEDIACORE_LOG(kSource, 1) << "  OUTGOINGVIDEOSAMPLEPROCESSOR thread[" << CurrentSystemThreadId()
                            << "] is exiting";
  return 0;
}

void COutgoingVideoSampleProcessor::Pass(uint32_t* wait, uint32_t* ssrc) {
  IFullDuplexVideoDevice* device = GetDevice();
  CMoxVideoChannel* channel = device ? device->GetAttachedChannel() : nullptr;
  if (!sleep_(*wait) || !thread_.running()) return;
  // Asked again on each pass until the channel gives a nonzero value, which is then kept for the
  // life of the thread.
  if (*ssrc == 0 && channel) *ssrc = static_cast<uint32_t>(channel->GetSendingRTPSSRC(false));
  if (GetState() != 2) return;

  // Only the newest frame is sent; older ones go back unsent.
  uint32_t taken = 0;
  // With three frames waiting, two go back to the pool and count as dropped, and the third is
  // sent. taken still ends at 3, because the rate reported is that of capture, not of sending.
  for (;;) {
    QueueElement* stale = nullptr;
    {
      // The lock covers only the count. The queue can change before the pop below, so that pop's
      // result is checked as well.
      std::lock_guard<std::timed_mutex> hold(ready_queue_.lock);
      if (ready_queue_.count <= 1) break;
    }
    if (!SampleQueuePop(&ready_queue_, &stale, true) || !stale) break;
    PushRetrying(&free_pool_, stale);
    ++taken;
    frames_dropped_.fetch_add(1);
  }
  QueueElement* element = nullptr;
  // Passing false leaves the frame in the ready queue while it is encoded; the pop with true at
  // the end of the pass takes it out.
  if (!SampleQueuePop(&ready_queue_, &element, false) || !element) {
    *wait = kOutgoingVideoPollMs;
    return;
  }
  ++taken;
  if (channel) {
    bool keyFrame = false;
    if (element->data && element->length > 0) {
      if (element->length != kOutgoingVideoFrameBytes) {
        // Only the colour stage's 320 x 240 YUY2 frames are coded.
        MEDIACORE_LOG(kSource, 4) << "Outgoing video frame of " << element->length
                                  << " bytes dropped: not one 320 x 240 YUY2 frame";
        frames_dropped_.fetch_add(1);
      } else {
        keyFrame = SendFrame(element, channel, *ssrc, wait);
      }
    }
    CountCaptured(taken, channel, keyFrame);
  }
  if (SampleQueuePop(&ready_queue_, &element, true) && element) PushRetrying(&free_pool_, element);
}

bool COutgoingVideoSampleProcessor::SendFrame(const QueueElement* element,
                                              CMoxVideoChannel* channel, uint32_t ssrc,
                                              uint32_t* wait) {
  const uint32_t start = clock_();
  // The request is cleared before encoding, so one that arrives meanwhile applies to the next
  // frame. frame_count_ grows only after a success, so key frames are asked for until one frame
  // has been coded.
  const bool keyRequest = force_key_frame_.exchange(false) || frame_count_.load() == 0;
  const uint32_t bitrate = static_cast<uint32_t>(channel->GetSendingCodec()->bitrate);
  H264PacketList packets;
  bool keyFrame = false;
  // owner_ cannot be null here, since the channel was reached through it.
  const int result = owner_->EncodeFrame(&packets, element->data, element->length, mtu_.load(),
                                         keyRequest, bitrate, &keyFrame);
  if (result != 0) {
    channel->SendError(channel, mox::kMediaChannelEncodeFailed, mox::kMediaChannelErrorSevere);
    channel->SetOutgoingSamplesTimestamp(element->capture_time);
    return false;
  }
  // 90 ticks a millisecond make the 90 kHz clock, wrapping modulo 2^32. All packets of a frame
  // share this one value.
  const uint32_t timestamp = clock_() * 90u;
  for (size_t i = 0; i < packets.size(); ++i) {
    H264Packet& packet = packets[i];
    // Skipped before a sequence number is drawn, so the numbers sent have no gap.
    if (!packet.bytes || packet.length < kH264PacketHeaderBytes) continue;
    uint8_t* p = packet.bytes.get();
    const uint32_t sequence = sequence_.fetch_add(1);
    p[0] = 0x80;
    // The top bit is the marker: 96 is sent as 0x60, and as 0xE0 in the frame's last packet. Only
    // the low 16 bits of the sequence follow, so 0x1FFFF goes out as 0xFFFF and the next as 0.
    p[1] = static_cast<uint8_t>(kOutgoingVideoPayloadType | (i + 1 == packets.size() ? 0x80 : 0));
    p[2] = static_cast<uint8_t>(sequence >> 8);
    p[3] = static_cast<uint8_t>(sequence);
    WriteBigEndian32(p + 4, timestamp);
    WriteBigEndian32(p + 8, ssrc);
    channel->SendPacket(0, p, packet.length);
    // Frees the packet at once, so SendPacket must have finished with the bytes when it returns.
    packet.bytes.reset();
  }
  frame_count_.fetch_add(1);
  // Encoding and sending time comes off the next sleep: 20 ms spent leaves 46, 60 leaves 6, and 61
  // or more gives the 5 ms poll. The subtraction cannot go below zero, as the slow limit is under
  // 66.
  const uint32_t elapsed = clock_() - start;
  *wait = elapsed > kOutgoingVideoSlowFrameMs ? kOutgoingVideoPollMs
                                               : kOutgoingVideoFrameMs - elapsed;
  channel->UpdateSenderReport(0, 1);
  channel->SetOutgoingSamplesTimestamp(element->capture_time);
  return keyFrame;
}

void COutgoingVideoSampleProcessor::CountCaptured(uint32_t frames, CMoxVideoChannel* channel,
                                                  bool keyFrame) {
  const uint32_t now = clock_();
  int fps = -1;
  if (!fps_window_open_) {
    // The window opens at the first pass with frames, which it does not
    // count: they came before it.
    fps_window_open_ = true;
    fps_window_start_ = now;
    fps_window_frames_ = 0;
  } else {
    fps_window_frames_ += frames;
    const uint32_t span = now - fps_window_start_;
    if (span >= kOutgoingVideoFpsPeriodMs) {
      // Rounds to the nearest whole rate: 31 frames in 2000 ms give (31000 + 1000) / 2000 = 16.
      // The 64-bit product cannot overflow, and span is at least 2000 here.
      fps = static_cast<int>((static_cast<uint64_t>(fps_window_frames_) * 1000 + span / 2) / span);
      fps_window_start_ = now;
      fps_window_frames_ = 0;
    }
  }
  if (!owner_) return;
  mox::VideoChannelNotifications* listener = channel->VideoEventsNotifier();
  if (!listener) return;
  // An exception from the listener stops here, so Pass still goes on to return the frame's element
  // to the pool.
  try {
    if (fps >= 0) listener->CaptureFPS(fps);
    if (keyFrame) listener->CapturedIFrame();
  } catch (...) {
    LogCaughtException(kSource, __LINE__, __PRETTY_FUNCTION__);
  }
}
