// The voice channel of one call: the program's mox::AudioChannel. Received
// RTP enters through ReceivePacket (the program's network thread): a Speex
// packet (payload type 99, RTP version 2) that fits one 320-byte slot is
// counted in the receive source's sequence state, sampled for loss in
// 500 ms windows and handed to the incoming audio processor's jitter ring
// while playout runs; anything else is counted as discarded. Outgoing
// packets come from the outgoing audio processor's thread through
// SendPacket. SetSend and SetPlayout connect the channel to the capture and
// playback devices.
//
// Made by CMoxVoiceEngine::CreateChannel, owned by the program and deleted
// through its virtual destructor, which stops capture and playback again.
// The engine (which forgets the channel when it goes first) and the
// transport are not owned.
#ifndef MEDIACORE_MOXVOICECHANNEL_H_
#define MEDIACORE_MOXVOICECHANNEL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacoreexport.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/rtpchannelstats.h"

class CMoxVoiceEngine;

// One loss window: the range of sequence numbers seen and how many came.
// Sequence numbers compare and subtract modulo 2^16, so a window across the
// wrap from 65535 to 0 counts as any other. A window that follows another
// starts after the other's end, so a packet lost between the two is
// counted once, in the second.
class CNetworkStatsSamplingInterval {
 public:
  virtual ~CNetworkStatsSamplingInterval() = default;
  // Counts |seq| at |nowMs|; when a window of |length| ms has closed first,
  // the sequence numbers it missed (else 0).
  uint32_t Sample(uint16_t seq, uint32_t nowMs);

  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t count = 0;
  bool active = false;
  uint32_t start = 0;
  uint16_t length = 500;
  bool first_window = true;
};

class MEDIACORE_EXPORT CMoxVoiceChannel : public mox::AudioChannel {
 public:
  typedef std::function<uint32_t()> Clock;  // Millisecond ticks.

  static constexpr int kPayloadType = 99;
  static constexpr unsigned kRtpHeaderBytes = 12;
  static constexpr unsigned kMaxPayloadBytes = 320;  // One slot of the jitter ring.
  static constexpr uint32_t kPacketLineMs = 10000;

  // |engine| may be null (every device operation is then a no-op); |clock|
  // defaults to the monotonic millisecond tick.
  explicit CMoxVoiceChannel(CMoxVoiceEngine* engine, Clock clock = nullptr);
  ~CMoxVoiceChannel() override;
  CMoxVoiceChannel(const CMoxVoiceChannel&) = delete;
  CMoxVoiceChannel& operator=(const CMoxVoiceChannel&) = delete;

  // mox::ReceiveTransport
  void ReceivePacket(const void* packet, unsigned length) override;

  // mox::MediaChannel
  bool SetSendCodec(const mox::Codec&) override { return true; }
  void GetSendCodec(mox::Codec*) override {}
  bool SetReceiveCodec(const mox::Codec&) override { return true; }
  void GetReceiveCodec(mox::Codec*) override {}
  void SetPlayout(bool on) override;
  void SetSend(bool on) override;
  void SetSendTransport(mox::SendTransport* transport) override { transport_ = transport; }
  int GetChannelId() override { return 0; }
  void GetNetworkStats(mox::MULTIMEDIA_NETWORK_STATS* out) override;
  bool IsLoopback() override { return false; }
  uint64_t GetOutgoingSampleTimestamp() override { return outgoing_sample_time_; }
  uint64_t GetIncomingSampleTimestamp() override { return incoming_sample_time_; }
  unsigned long GetSendingRTPSSRC(bool renew) override;
  unsigned long GetRecvingRTPSSRC() override;
  mox::rtp_media_source GetRTPStats() override;
  void ResetPeriodNetworkStats() override;
  void RegisterForChannelErrorNotifications(mox::MediaChannelErrorNotifications*) override {}
  void UnregisterFromChannelErrorNotifications() override {}

  // mox::AudioChannel
  float GetIncomingAudioEnergyLevel() override { return 0.0f; }

  virtual void SetCodecs(const std::vector<mox::Codec>&) {}

  // The outgoing processor's packet, handed to the transport while sending.
  // Always 0.
  int SendPacket(int kind, const void* data, int length);
  void UpdateSenderReport(unsigned long bytes, unsigned long frames);
  void UpdateReceiverReport(unsigned long bytes, unsigned long frames);
  void IncrementPacketsLate();
  void IncrementFramesDiscarded();
  void IncrementPacketsDiscarded(unsigned long n);
  CMoxVoiceEngine* GetOwnerEngine() { return engine_.load(std::memory_order_acquire); }
  // The engine is going before the channel: nothing of it is touched again.
  void ForgetEngine() { engine_.store(nullptr, std::memory_order_release); }
  void SetOutgoingSamplesTimestamp(uint64_t t) { outgoing_sample_time_ = t; }
  void SetIncomingSamplesTimestamp(uint64_t t) { incoming_sample_time_ = t; }
  End2EndIncomingStats* IncomingStats() { return &incoming_stats_; }
  void init_seq(mox::rtp_media_source* source, unsigned short seq);
  int update_seq(mox::rtp_media_source* source, unsigned short seq);

 protected:
  void ResetBandWidthManager();

 private:
  void Discard(const char* why, unsigned length);
  void Deliver(const uint8_t* packet, unsigned length);
  void Switch(bool on, std::atomic<bool>* flag, bool playout);

  std::atomic<CMoxVoiceEngine*> engine_;                 // Not owned.
  std::atomic<mox::SendTransport*> transport_{nullptr};  // Not owned.
  std::atomic<bool> playout_{false};
  std::atomic<bool> sending_{false};
  Clock clock_;
  RtpChannelStats rtp_;  // After the clock, which starts it.

  // The network thread's alone:
  CNetworkStatsSamplingInterval window_;
  uint32_t packet_clock_start_;
  uint32_t packets_in_period_ = 0;

  End2EndIncomingStats incoming_stats_;
  std::atomic<uint64_t> outgoing_sample_time_{0};
  std::atomic<uint64_t> incoming_sample_time_{0};
};

#endif  // MEDIACORE_MOXVOICECHANNEL_H_
