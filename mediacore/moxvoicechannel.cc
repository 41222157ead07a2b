#include "mediacore/moxvoicechannel.h"

#include "mediacore/mediacorelog.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/rtpsequence.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/samplequeue.h"
#include "mediacore/sehguard.h"
#include "mediacore/windowsaudiosubsystem.h"

namespace {

const char kSource[] = "MoxVoiceChannel";

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Whether |a| comes before |b| modulo 2^16.
bool SeqBefore(uint32_t a, uint32_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }

}  // namespace

uint32_t CNetworkStatsSamplingInterval::Sample(uint16_t seq, uint32_t nowMs) {
  uint32_t lost = 0;
  if (first_window || static_cast<int32_t>(nowMs - start) >= static_cast<int32_t>(length)) {
    // A packet lost between the last of a window and the first of the next
    // belongs to the next: the new window starts after the old one's end.
    bool follows = false;
    const uint32_t after = static_cast<uint16_t>(last + 1);
    if (active) {
      follows = !SeqBefore(seq, after) && static_cast<uint16_t>(seq - after) < kRtpMaxDropout;
      const uint32_t expected = static_cast<uint16_t>(last - first) + 1u;
      lost = expected < count ? 0 : expected - count;
      start = nowMs;
      count = 0;
      first = 0;
      last = 0;
      active = false;
    }
    first_window = false;
    first = follows ? after : seq;
    last = seq;
    active = true;
  }
  if (active) {
    ++count;
    // A reordered packet widens the window downwards but never lowers its end.
    if (SeqBefore(seq, first)) {
      first = seq;
    } else if (SeqBefore(last, seq)) {
      last = seq;
    }
  }
  return lost;
}

CMoxVoiceChannel::CMoxVoiceChannel(CMoxVoiceEngine* engine, Clock clock)
    : engine_(engine), clock_(clock ? std::move(clock) : Clock(&MillisecondTick)), rtp_(clock_()) {
  window_.start = rtp_.started();
  packet_clock_start_ = rtp_.started();
}

CMoxVoiceChannel::~CMoxVoiceChannel() {
  RunGuarded(kSource, __LINE__, "CMoxVoiceChannel::~CMoxVoiceChannel", [this] {
    CMoxVoiceEngine* engine = GetOwnerEngine();
    if (!engine) return;
    engine->ForgetChannel(this);
    engine->StopAudioCapture();
    engine->StopAudioPlayback();
    if (CWindowsAudioSubsystem* subsystem = engine->WindowsAudioSubsystem()) subsystem->DeinitializeAudioHAL();
  });
}

void CMoxVoiceChannel::Discard(const char* why, unsigned length) {
  const uint32_t discarded = rtp_.CountPacketsDiscarded(1);
  // A hostile peer could send nothing else: the first and every 1000th.
  if (discarded == 1 || discarded % 1000 == 0) {
    MEDIACORE_LOG(kSource, 3) << "CMoxVoiceChannel::ReceivePacket discarded a packet of " << length
                              << " bytes: " << why << " (" << discarded << " discarded)";
  }
}

void CMoxVoiceChannel::ReceivePacket(const void* packet, unsigned length) {
  RunGuarded(kSource, __LINE__, "CMoxVoiceChannel::ReceivePacket", [&] {
    const uint8_t* p = static_cast<const uint8_t*>(packet);
    if (!p || length < kRtpHeaderBytes) return Discard("shorter than an RTP header", length);
    if (length - kRtpHeaderBytes > kMaxPayloadBytes) return Discard("longer than a voice frame", length);
    const uint32_t word = ReadBe32(p);
    const uint32_t ssrc = ReadBe32(p + 8);
    if ((word >> 30) != 2) return Discard("not RTP version 2", length);
    if (((word >> 16) & 0x7F) != static_cast<uint32_t>(kPayloadType)) return Discard("not Speex", length);
    const uint16_t seq = static_cast<uint16_t>(word & 0xFFFF);
    rtp_.CountReceived(ssrc, seq, length, false);
    UpdateReceiverReport(length, 1);

    const uint32_t now = clock_();
    if (now - packet_clock_start_ >= kPacketLineMs) {
      MEDIACORE_LOG(kSource, 2) << "Audio Pkts recvd in last 10 seconds: " << packets_in_period_;
      packets_in_period_ = 0;
      packet_clock_start_ = now;
    }
    ++packets_in_period_;

    const uint32_t lost = window_.Sample(seq, now);
    if (lost != 0) IncrementPacketsDiscarded(lost);
    Deliver(p, length);
  });
}

void CMoxVoiceChannel::Deliver(const uint8_t* packet, unsigned length) {
  CMoxVoiceEngine* engine = GetOwnerEngine();
  const std::shared_ptr<CWindowsAudioSubsystem> subsystem = engine ? engine->SharedAudioSubsystem() : nullptr;
  if (!subsystem) return;
  subsystem->WithSinkLocked([&](CWindowsAudioSink* sink) {
    CIncomingSampleProcessor* processor = sink ? sink->GetIncomingProcessor() : nullptr;
    if (!processor || processor->GetState() != ISampleProcessor::kRunning) return;
    AudioProcessorQueues* queues = processor->queues();
    QueueElement* element = nullptr;
    if (SampleQueuePop(&queues->free_pool, &element, true) && element) {
      QueueElementFill(element, length, packet);
      while (!SampleQueuePush(&queues->filled, element)) {
      }
    }
    if (processor->jitter().IsInitialized()) {
      processor->jitter().AddPacket(packet, static_cast<int>(length - kRtpHeaderBytes), clock_());
    }
  });
}

void CMoxVoiceChannel::Switch(bool on, std::atomic<bool>* flag, bool playout) {
  if (flag->exchange(on) == on) return;
  CMoxVoiceEngine* engine = GetOwnerEngine();
  CWindowsAudioSubsystem* subsystem = engine ? engine->WindowsAudioSubsystem() : nullptr;
  if (!subsystem) return;
  CWindowsAudioDevice* device = playout ? static_cast<CWindowsAudioDevice*>(subsystem->GetSink())
                                        : static_cast<CWindowsAudioDevice*>(subsystem->GetSource());
  if (!device) return;
  const HRESULT attached = device->AttachChannel(this);
  if (FAILED(attached)) {
    MEDIACORE_LOG(kSource, 4) << "The voice channel did not attach to the " << (playout ? "playback" : "capture")
                              << " device: " << attached;
  }
  const char* what = playout ? "SETPLAYOUT" : "SETSEND";
  MEDIACORE_LOG(kSource, 2) << "<<<   VOICECHANNEL: " << what << " = " << (on ? "TRUE" : "FALSE") << "   >>>";
  if (on) {
    device->StartStreaming();
    device->SetAttachedChannel(this);
  } else {
    device->StopStreaming();
    device->SetAttachedChannel(nullptr);
  }
}

void CMoxVoiceChannel::SetPlayout(bool on) {
  RunGuarded(kSource, __LINE__, "CMoxVoiceChannel::SetPlayout", [&] { Switch(on, &playout_, true); });
}

void CMoxVoiceChannel::SetSend(bool on) {
  RunGuarded(kSource, __LINE__, "CMoxVoiceChannel::SetSend", [&] { Switch(on, &sending_, false); });
}

void CMoxVoiceChannel::GetNetworkStats(mox::MULTIMEDIA_NETWORK_STATS* out) {
  if (!out) return;
  *out = rtp_.Stats();
}

unsigned long CMoxVoiceChannel::GetSendingRTPSSRC(bool renew) { return rtp_.SendingSsrc(renew); }

unsigned long CMoxVoiceChannel::GetRecvingRTPSSRC() { return rtp_.ReceivingSsrc(); }

mox::rtp_media_source CMoxVoiceChannel::GetRTPStats() { return rtp_.Source(); }

void CMoxVoiceChannel::ResetPeriodNetworkStats() { rtp_.ResetPeriod(); }

int CMoxVoiceChannel::SendPacket(int, const void* data, int length) {
  mox::SendTransport* transport = transport_;
  if (!transport || !sending_ || !data || length <= 0) return 0;
  transport->SendPacket(data, length);
  UpdateSenderReport(static_cast<unsigned long>(length), 1);
  rtp_.CountPeriodSent(static_cast<uint32_t>(length));
  return 0;
}

void CMoxVoiceChannel::UpdateSenderReport(unsigned long bytes, unsigned long frames) {
  rtp_.Report(bytes, frames, true, clock_());
}

void CMoxVoiceChannel::UpdateReceiverReport(unsigned long bytes, unsigned long frames) {
  rtp_.Report(bytes, frames, false, clock_());
}

void CMoxVoiceChannel::IncrementPacketsLate() { rtp_.CountPacketLate(); }

void CMoxVoiceChannel::IncrementFramesDiscarded() { rtp_.CountFrameDiscarded(); }

void CMoxVoiceChannel::IncrementPacketsDiscarded(unsigned long n) {
  rtp_.CountPacketsDiscarded(static_cast<uint32_t>(n));
}

void CMoxVoiceChannel::init_seq(mox::rtp_media_source* s, unsigned short seq) {
  rtp_.InitSeq(s, seq);
}

int CMoxVoiceChannel::update_seq(mox::rtp_media_source* s, unsigned short seq) {
  return rtp_.UpdateSeq(s, seq);
}

// The voice channel's statistics carry nothing of a jitter buffer's.
void CMoxVoiceChannel::ResetBandWidthManager() { rtp_.Reset(); }
