// The video channel of one call: the program's mox::VideoChannel. Received
// RTP enters through ReceivePacket (the program's network thread), is
// checked, counted in the receive source's sequence state (RFC 3550 A.1)
// and handed to the channel's jitter buffer while playout runs; outgoing
// RTP comes from the outgoing video processor's thread through SendPacket,
// paced 3 ms a packet. The channel switches the full-duplex device's
// sending and receiving and keeps the call's byte, frame and loss counts.
//
// Made by CMoxVideoEngine::CreateChannel, owned by the program and deleted
// through its virtual destructor, which detaches it from the device first.
// The engine, the transport and the subscribers are not owned.
#ifndef MEDIACORE_MOXVIDEOCHANNEL_H_
#define MEDIACORE_MOXVIDEOCHANNEL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacoreexport.h"
#include "mediacore/rtpchannelstats.h"
#include "mediacore/videodevice.h"

class CMoxVideoEngine;

// Timing values of the incoming path, kept for the end-to-end statistics.
class End2EndIncomingStats {
 public:
  virtual ~End2EndIncomingStats();
  std::mutex lock;        // Guards values.
  int32_t values[8] = {};  // [3]: the millisecond time the incoming processor stores.
};

class MEDIACORE_EXPORT CMoxVideoChannel : public mox::VideoChannel,
                                          public mox::MediaChannelErrorNotifications {
 public:
  typedef std::function<uint32_t()> Clock;  // Millisecond ticks.

  static constexpr int kMaxSendBitrate = 384000;
  static constexpr int kSendWidth = 320, kSendHeight = 240;
  static constexpr int kMinSequential = 2, kMaxDropout = 3000, kMaxMisorder = 100;

  // |engine| may be null (then every device operation is a no-op);
  // |clock| defaults to the monotonic millisecond tick.
  explicit CMoxVideoChannel(CMoxVideoEngine* engine, Clock clock = nullptr);
  ~CMoxVideoChannel() override;
  CMoxVideoChannel(const CMoxVideoChannel&) = delete;
  CMoxVideoChannel& operator=(const CMoxVideoChannel&) = delete;

  // mox::ReceiveTransport. A packet shorter than its RTP header (with its
  // CSRCs and extension) or than the jitter buffer reads is counted as
  // discarded.
  void ReceivePacket(const void* packet, unsigned length) override;

  // mox::MediaChannel
  bool SetSendCodec(const mox::Codec& codec) override;
  void GetSendCodec(mox::Codec* out) override;
  bool SetReceiveCodec(const mox::Codec& codec) override;
  void GetReceiveCodec(mox::Codec* out) override;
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
  void RegisterForChannelErrorNotifications(mox::MediaChannelErrorNotifications* s) override {
    error_notifications_ = s;
  }
  void UnregisterFromChannelErrorNotifications() override { error_notifications_ = nullptr; }

  // mox::VideoChannel
  void SetMTU(unsigned mtu) override;
  void SetIFrameInterval(unsigned) override {}
  void SetRateControlInfo(unsigned bitrate, unsigned second) override;
  void GetMTU(unsigned* out) override;
  void GetIFrameInterval(unsigned*) override {}
  void GetRateControlInfo(unsigned*, unsigned*) override {}
  void GenerateIFrame() override;
  void SetAllowVideoErrors(bool allow) override;
  void RegisterForVideoChannelNotifications(mox::VideoChannelNotifications* s) override {
    video_notifications_ = s;
  }
  void UnregisterFromVideoChannelNotifications() override { video_notifications_ = nullptr; }
  void SetCameraZoom(float) override {}
  float GetCameraZoom() override { return 0.0f; }
  int SetCaptureQuant(int) override { return 0; }
  int GetCaptureQuant() override { return -2; }
  int DebugSet(std::string, int) override { return 0; }
  int DebugGet(std::string, int&) override { return -2; }
  void GetDecoderResolution(int& width, int& height) override;

  // mox::MediaChannelErrorNotifications: passed on with this channel.
  void SendError(mox::MediaChannel* channel, mox::MediaChannelErrors error,
                 mox::MediaChannelErrorSeverity severity) override;

  // Logs the count and changes nothing.
  virtual void SetCodecs(const std::vector<mox::Codec>& codecs);

  // The outgoing video processor's packet: handed to the transport while
  // sending, then a 3 ms pause. The transport's result; 0 when nothing was
  // sent.
  int SendPacket(int kind, const void* data, int length);
  void UpdateSenderReport(unsigned long bytes, unsigned long frames);
  void UpdateReceiverReport(unsigned long bytes, unsigned long frames);
  void IncrementPacketsLate();
  void IncrementFramesDiscarded();
  void IncrementPacketsDiscarded(unsigned long n);
  void GenerateFastUpdateRequest();
  void SetOutgoingSamplesTimestamp(uint64_t t) { outgoing_sample_time_ = t; }
  void SetIncomingSamplesTimestamp(uint64_t t) { incoming_sample_time_ = t; }
  mox::VideoChannelNotifications* VideoEventsNotifier() { return video_notifications_; }
  const mox::Codec* GetSendingCodec() { return &send_codec_; }
  CMoxVideoEngine* GetOwnerEngine() { return engine_; }
  End2EndIncomingStats* IncomingStats() { return &incoming_stats_; }
  // The channel's jitter buffer (null until made).
  IVideoJitterBuffer* JitterBuffer() { return jitter_.get(); }
  // The receive source's sequence bookkeeping (RFC 3550 A.1); update_seq
  // answers 1 for a valid packet.
  void init_seq(mox::rtp_media_source* source, unsigned short seq);
  int update_seq(mox::rtp_media_source* source, unsigned short seq);

 protected:
  void ResetBandWidthManager();

 private:
  IFullDuplexVideoDevice* Device();
  // Stores |on| in |*flag|; on a change attaches to the device and runs
  // |start| or |stop| on it.
  void Switch(bool on, std::atomic<bool>* flag, const char* what, HRESULT (IFullDuplexVideoDevice::*start)(),
              HRESULT (IFullDuplexVideoDevice::*stop)());
  void Discard(const char* why, unsigned length);

  CMoxVideoEngine* engine_;                                 // Not owned.
  std::atomic<mox::SendTransport*> transport_{nullptr};     // Not owned.
  mox::Codec send_codec_;
  mox::Codec receive_codec_;
  std::atomic<bool> playout_{false};
  std::atomic<bool> sending_{false};  // Read by the sending thread.
  mox::VideoChannelNotifications* video_notifications_ = nullptr;       // Not owned.
  mox::MediaChannelErrorNotifications* error_notifications_ = nullptr;  // Not owned.
  Clock clock_;
  RtpChannelStats rtp_;  // After the clock, which starts it.

  End2EndIncomingStats incoming_stats_;
  std::atomic<uint64_t> outgoing_sample_time_{0};
  std::atomic<uint64_t> incoming_sample_time_{0};
  std::unique_ptr<IVideoJitterBuffer> jitter_;
};

#endif  // MEDIACORE_MOXVIDEOCHANNEL_H_
