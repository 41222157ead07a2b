// A media engine for tests that stands where the media library's engines
// stand: its channels send RTP of a set size at a set rate through the
// send transport they are given, keep the receiver record of RFC 3550
// (appendix A.1) of what arrives, check that every packet arrived whole and
// in order, and record every call made on them. What a channel saw lives in
// a record that the engine keeps after the channel is deleted, so a test
// reads it whenever it likes.
//
// Threads: the channels are called from any thread; each channel sends from
// a pacing thread of its own while sending is on (or from the test's thread
// with SendBurst). Every record is guarded by its own lock.
#ifndef TESTS_SUPPORT_SYNTHETICMEDIAENGINE_H_
#define TESTS_SUPPORT_SYNTHETICMEDIAENGINE_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/mediaengine.h"

namespace tovo_test {

// RFC 3550, appendix A.1: the receiver's record of one source.
const uint32_t kRtpSeqMod = 1u << 16;
const int kMaxDropout = 3000;
const int kMaxMisorder = 100;
const int kMinSequential = 2;

inline void InitSeq(mox::rtp_media_source* s, uint16_t seq) {
  s->base_seq = seq;
  s->max_seq = seq;
  s->bad_seq = kRtpSeqMod + 1;
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

// 1 when |seq| is valid, 0 while the source is on probation or the packet is
// refused.
inline int UpdateSeq(mox::rtp_media_source* s, uint16_t seq) {
  const uint16_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (s->probation) {
    if (seq == static_cast<uint16_t>(s->max_seq + 1)) {
      s->probation--;
      s->max_seq = seq;
      if (s->probation == 0) {
        InitSeq(s, seq);
        s->received++;
        return 1;
      }
    } else {
      s->probation = kMinSequential - 1;
      s->max_seq = seq;
    }
    return 0;
  } else if (udelta < kMaxDropout) {
    if (seq < s->max_seq) s->cycles += kRtpSeqMod;
    s->max_seq = seq;
  } else if (udelta <= kRtpSeqMod - kMaxMisorder) {
    if (seq == s->bad_seq) {
      InitSeq(s, seq);
    } else {
      s->bad_seq = (seq + 1) & (kRtpSeqMod - 1);
      return 0;
    }
  }
  s->received++;
  return 1;
}

// What a channel sends: |packet_bytes| of RTP (header included) at
// |packets_per_second| (0: only SendBurst sends).
struct SyntheticPattern {
  size_t packet_bytes = 160;
  int packets_per_second = 50;
  uint8_t payload_type = 99;
  uint32_t ssrc = 0x5e170001;
  // Off: what arrives is only counted, as a benchmark's engine does.
  bool check_arrivals = true;
  // On: while the send codec has a bitrate, packets go at that rate
  // instead of |packets_per_second|.
  bool follow_codec_bitrate = false;
};

// The synthetic packet: an RTP header, then its own length (16 bits) and
// bytes that follow from the sequence number, so the receiver can tell a
// whole packet from a cut or altered one.
inline std::vector<uint8_t> SyntheticRtp(const SyntheticPattern& p, uint16_t seq) {
  const size_t size = std::max<size_t>(p.packet_bytes, 14);
  std::vector<uint8_t> out(size);
  const uint32_t ts = seq * 160u;
  out[0] = 0x80;
  out[1] = p.payload_type & 0x7f;
  out[2] = seq >> 8;
  out[3] = seq & 0xff;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(p.ssrc >> (24 - 8 * i));
  out[12] = static_cast<uint8_t>(size >> 8);
  out[13] = static_cast<uint8_t>(size & 0xff);
  for (size_t i = 14; i < size; ++i) out[i] = static_cast<uint8_t>(seq * 7 + i);
  return out;
}

// Whether |data| is a whole synthetic packet.
inline bool IsWholeSyntheticRtp(const uint8_t* data, size_t length, uint16_t* seq) {
  if (length < 14 || (data[0] >> 6) != 2) return false;
  *seq = static_cast<uint16_t>(data[2] << 8 | data[3]);
  if ((static_cast<size_t>(data[12]) << 8 | data[13]) != length) return false;
  for (size_t i = 14; i < length; ++i) {
    if (data[i] != static_cast<uint8_t>(*seq * 7 + i)) return false;
  }
  return true;
}

// Everything one channel saw and did.
class SyntheticChannelRecord {
 public:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  int Count(const std::string& call) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }

  // Counts a packet without looking at it, for a benchmark's engine. Its
  // callers take turns (a media channel calls its engine channel under its
  // engine lock), so it takes no lock of its own: what the benchmark
  // measures is the way to the engine channel, not this record.
  void Counted(unsigned length) {
    counted_packets_.store(counted_packets_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    counted_bytes_.store(counted_bytes_.load(std::memory_order_relaxed) + length,
                         std::memory_order_relaxed);
  }
  // Out of line: the engine channel's ReceivePacket, which picks this or
  // Counted, then keeps the counted way free of this one's locked frame.
  [[gnu::noinline]] void Received(const void* data, unsigned length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> hold(mutex_);
    const int type = length >= 2 ? bytes[1] : 0;
    if (length >= 2 && type >= 200 && type <= 204) {
      ++reports_;
    } else {
      uint16_t seq = 0;
      if (!IsWholeSyntheticRtp(bytes, length, &seq)) {
        ++broken_;
      } else {
        if (media_packets_ == 0) {
          InitSeq(&source_, seq);
          source_.max_seq = static_cast<uint16_t>(seq - 1);
          source_.probation = 0;
        } else if (seq != static_cast<uint16_t>(last_seq_ + 1)) {
          ++out_of_order_;
        }
        UpdateSeq(&source_, seq);
        if (bytes[1] & 0x80) ++key_frames_;  // The marker: a key frame.
        source_.period_octets += length;
        source_ssrc_ = static_cast<uint32_t>(bytes[8]) << 24 | bytes[9] << 16 | bytes[10] << 8 |
                       bytes[11];
        last_seq_ = seq;
        ++media_packets_;
        media_bytes_ += length;
      }
    }
    changed_.notify_all();
  }
  void Sent(size_t length) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++sent_packets_;
    sent_bytes_ += length;
  }

  uint64_t media_packets() const {
    return Read(&SyntheticChannelRecord::media_packets_) + counted_packets_.load();
  }
  uint64_t media_bytes() const {
    return Read(&SyntheticChannelRecord::media_bytes_) + counted_bytes_.load();
  }
  uint64_t reports() const { return Read(&SyntheticChannelRecord::reports_); }
  uint64_t broken() const { return Read(&SyntheticChannelRecord::broken_); }
  uint64_t out_of_order() const { return Read(&SyntheticChannelRecord::out_of_order_); }
  // Whole packets received with the marker bit: the far end's key frames.
  uint64_t key_frames() const { return Read(&SyntheticChannelRecord::key_frames_); }
  uint64_t sent_packets() const { return Read(&SyntheticChannelRecord::sent_packets_); }
  uint64_t sent_bytes() const { return Read(&SyntheticChannelRecord::sent_bytes_); }
  // The SSRC of the whole packets received; 0 before the first.
  uint32_t source_ssrc() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return source_ssrc_;
  }
  mox::rtp_media_source source() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return source_;
  }
  void ResetPeriod() {
    std::lock_guard<std::mutex> hold(mutex_);
    source_.period_octets = 0;
  }

  // Waits until |media_packets| whole packets arrived, or the deadline.
  bool WaitForMedia(uint64_t packets, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, deadline, [&] { return media_packets_ >= packets; });
  }

 private:
  uint64_t Read(uint64_t SyntheticChannelRecord::*field) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return this->*field;
  }

  mutable std::mutex mutex_;  // Guards every member below.
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  mox::rtp_media_source source_;
  uint16_t last_seq_ = 0;
  uint32_t source_ssrc_ = 0;
  uint64_t media_packets_ = 0;
  uint64_t media_bytes_ = 0;
  uint64_t reports_ = 0;
  uint64_t broken_ = 0;
  uint64_t out_of_order_ = 0;
  uint64_t key_frames_ = 0;
  uint64_t sent_packets_ = 0;  // Taken by the send transport.
  uint64_t sent_bytes_ = 0;
  std::atomic<uint64_t> counted_packets_{0};  // By Counted, outside the lock.
  std::atomic<uint64_t> counted_bytes_{0};
};

class SyntheticChannel : public mox::MediaChannel {
 public:
  SyntheticChannel(const SyntheticPattern& pattern, std::shared_ptr<SyntheticChannelRecord> record)
      : pattern_(pattern), record_(std::move(record)) {
    record_->Note("created");
  }
  ~SyntheticChannel() override {
    {
      std::lock_guard<std::mutex> hold(pace_mutex_);
      stopping_ = true;
    }
    pace_.notify_all();
    if (pacer_.joinable()) pacer_.join();
    record_->Note("deleted");
  }

  // Sends |n| packets now from the calling thread, whatever the send state;
  // answers how many the transport took.
  int SendBurst(int n) {
    int taken = 0;
    for (int i = 0; i < n; ++i) taken += SendOne() ? 1 : 0;
    return taken;
  }

  // The record a benchmark's engine counts into without looking at the
  // packets, or null when arrivals are checked.
  SyntheticChannelRecord* counting_record() const {
    return pattern_.check_arrivals ? nullptr : record_.get();
  }

  // Final: its forwarding channel reaches it with a direct call.
  void ReceivePacket(const void* packet, unsigned length) final {
    if (pattern_.check_arrivals) {
      record_->Received(packet, length);
    } else {
      record_->Counted(length);
    }
  }
  bool SetSendCodec(const mox::Codec& codec) override {
    record_->Note("SetSendCodec " + Describe(codec));
    {
      std::lock_guard<std::mutex> hold(codec_mutex_);
      send_codec_ = codec;
    }
    codec_bitrate_.store(codec.bitrate);
    return accept_codecs_;
  }
  void GetSendCodec(mox::Codec* out) override {
    std::lock_guard<std::mutex> hold(codec_mutex_);
    if (out) *out = send_codec_;
  }
  // A key frame: one packet with the marker bit, sent now.
  void SendKeyFrame() { SendOne(true); }
  bool SetReceiveCodec(const mox::Codec& codec) override {
    record_->Note("SetReceiveCodec " + Describe(codec));
    return accept_codecs_;
  }
  void GetReceiveCodec(mox::Codec*) override {}
  void SetPlayout(bool on) override { record_->Note(on ? "SetPlayout true" : "SetPlayout false"); }
  void SetSend(bool on) override {
    record_->Note(on ? "SetSend true" : "SetSend false");
    sending_.store(on);
    if (on && pattern_.packets_per_second > 0) {
      std::lock_guard<std::mutex> hold(pace_mutex_);
      if (!pacer_.joinable()) pacer_ = std::thread([this] { Pace(); });
    }
    pace_.notify_all();
  }
  void SetSendTransport(mox::SendTransport* transport) override {
    record_->Note(transport ? "SetSendTransport set" : "SetSendTransport null");
    std::lock_guard<std::mutex> hold(transport_mutex_);
    transport_ = transport;
  }
  int GetChannelId() override { return 0; }
  void GetNetworkStats(mox::MULTIMEDIA_NETWORK_STATS* out) override {
    if (!out) return;
    out->bytes_sent = record_->sent_bytes();
    out->bytes_received = record_->media_bytes();
    out->frames_sent = record_->sent_packets();
    out->frames_received = record_->media_packets();
    out->extra["synthetic_packets_received"] = std::to_string(record_->media_packets());
  }
  bool IsLoopback() override { return false; }
  void Note(const std::string& call) { record_->Note(call); }
  uint64_t GetOutgoingSampleTimestamp() override { return 0; }
  uint64_t GetIncomingSampleTimestamp() override { return 0; }
  unsigned long GetSendingRTPSSRC(bool) override { return pattern_.ssrc; }
  unsigned long GetRecvingRTPSSRC() override { return record_->source_ssrc(); }
  mox::rtp_media_source GetRTPStats() override { return record_->source(); }
  void ResetPeriodNetworkStats() override { record_->ResetPeriod(); }
  void RegisterForChannelErrorNotifications(mox::MediaChannelErrorNotifications*) override {}
  void UnregisterFromChannelErrorNotifications() override {}

  void set_accept_codecs(bool accept) { accept_codecs_ = accept; }

 private:
  static std::string Describe(const mox::Codec& c) {
    std::string text = std::to_string(c.id) + " " + c.name;
    if (c.width() || c.height()) {
      text += " " + std::to_string(c.width()) + "x" + std::to_string(c.height());
    }
    return text;
  }

  bool SendOne(bool marker = false) {
    std::lock_guard<std::mutex> hold(transport_mutex_);
    if (!transport_) return false;
    // Numbered under the lock: a key frame and the pacer never cross.
    std::vector<uint8_t> packet = SyntheticRtp(pattern_, next_seq_++);
    if (marker) packet[1] |= 0x80;
    const int sent = transport_->SendPacket(packet.data(), static_cast<int>(packet.size()));
    if (sent < 0) return false;
    record_->Sent(packet.size());
    return true;
  }

  // One packet's time at the pattern's rate, or at the send codec's
  // bitrate when it is followed.
  std::chrono::nanoseconds Period() const {
    const int bitrate = codec_bitrate_.load();
    if (pattern_.follow_codec_bitrate && bitrate > 0) {
      return std::chrono::nanoseconds(int64_t{8000000000} *
                                      static_cast<int64_t>(pattern_.packet_bytes) / bitrate);
    }
    return std::chrono::nanoseconds(1000000000 / pattern_.packets_per_second);
  }

  // The media clock: one packet per period while sending is on.
  void Pace() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(pace_mutex_);
    while (!stopping_) {
      if (!sending_.load()) {
        pace_.wait(hold, [&] { return stopping_ || sending_.load(); });
        next = std::chrono::steady_clock::now();
        continue;
      }
      if (pace_.wait_until(hold, next, [&] { return stopping_; })) break;
      next += Period();
      if (!sending_.load()) continue;
      hold.unlock();
      SendOne();
      hold.lock();
    }
  }

  const SyntheticPattern pattern_;
  const std::shared_ptr<SyntheticChannelRecord> record_;
  std::atomic<bool> sending_{false};
  std::atomic<uint16_t> next_seq_{1000};
  bool accept_codecs_ = true;
  std::mutex codec_mutex_;  // Guards send_codec_.
  mox::Codec send_codec_;
  std::atomic<int> codec_bitrate_{0};  // send_codec_'s, for the pacer.

  std::mutex transport_mutex_;  // Guards transport_ and each send through it.
  mox::SendTransport* transport_ = nullptr;  // Not owned.

  std::mutex pace_mutex_;  // Guards stopping_ and the start of pacer_.
  std::condition_variable pace_;
  bool stopping_ = false;
  std::thread pacer_;
};

// An engine channel of kind |Base| over a synthetic channel (owned), to
// which it forwards every media-channel operation; its receiver record is
// what the bitrate managers' reports read.
template <class Base>
class SyntheticForwardingChannel : public Base {
 public:
  explicit SyntheticForwardingChannel(SyntheticChannel* inner)
      : inner_(inner), counting_record_(inner->counting_record()) {}
  SyntheticChannel* inner() { return inner_.get(); }

  // A benchmark's engine counts here: what it measures is the way to the
  // engine channel, not the synthetic channel behind it.
  void ReceivePacket(const void* packet, unsigned length) override {
    if (counting_record_) {
      counting_record_->Counted(length);
    } else {
      inner_->ReceivePacket(packet, length);
    }
  }
  bool SetSendCodec(const mox::Codec& codec) override { return inner_->SetSendCodec(codec); }
  void GetSendCodec(mox::Codec* out) override { inner_->GetSendCodec(out); }
  bool SetReceiveCodec(const mox::Codec& codec) override { return inner_->SetReceiveCodec(codec); }
  void GetReceiveCodec(mox::Codec* out) override { inner_->GetReceiveCodec(out); }
  void SetPlayout(bool on) override { inner_->SetPlayout(on); }
  void SetSend(bool on) override { inner_->SetSend(on); }
  void SetSendTransport(mox::SendTransport* t) override { inner_->SetSendTransport(t); }
  int GetChannelId() override { return inner_->GetChannelId(); }
  void GetNetworkStats(mox::MULTIMEDIA_NETWORK_STATS* out) override {
    inner_->GetNetworkStats(out);
  }
  bool IsLoopback() override { return inner_->IsLoopback(); }
  uint64_t GetOutgoingSampleTimestamp() override { return inner_->GetOutgoingSampleTimestamp(); }
  uint64_t GetIncomingSampleTimestamp() override { return inner_->GetIncomingSampleTimestamp(); }
  unsigned long GetSendingRTPSSRC(bool renew) override { return inner_->GetSendingRTPSSRC(renew); }
  unsigned long GetRecvingRTPSSRC() override { return inner_->GetRecvingRTPSSRC(); }
  mox::rtp_media_source GetRTPStats() override { return inner_->GetRTPStats(); }
  void ResetPeriodNetworkStats() override { inner_->ResetPeriodNetworkStats(); }
  void RegisterForChannelErrorNotifications(mox::MediaChannelErrorNotifications* s) override {
    inner_->RegisterForChannelErrorNotifications(s);
  }
  void UnregisterFromChannelErrorNotifications() override {
    inner_->UnregisterFromChannelErrorNotifications();
  }

 private:
  const std::unique_ptr<SyntheticChannel> inner_;
  SyntheticChannelRecord* const counting_record_;  // Owned by inner_; may be null.
};

// The audio engine's channel.
class SyntheticAudioChannel : public SyntheticForwardingChannel<mox::AudioChannel> {
 public:
  using SyntheticForwardingChannel::SyntheticForwardingChannel;
  float GetIncomingAudioEnergyLevel() override { return 0; }
};

// The video engine's channel: the video operations keep what they are
// given and do nothing else, but for GenerateIFrame, which sends a key
// frame.
class SyntheticVideoChannel : public SyntheticForwardingChannel<mox::VideoChannel> {
 public:
  using SyntheticForwardingChannel::SyntheticForwardingChannel;
  void SetMTU(unsigned mtu) override { mtu_ = mtu; }
  void SetIFrameInterval(unsigned interval) override { iframe_interval_ = interval; }
  void SetRateControlInfo(unsigned bitrate, unsigned second) override {
    rate_bitrate_ = bitrate;
    rate_second_ = second;
  }
  void GetMTU(unsigned* out) override { *out = mtu_; }
  void GetIFrameInterval(unsigned* out) override { *out = iframe_interval_; }
  void GetRateControlInfo(unsigned* bitrate, unsigned* second) override {
    *bitrate = rate_bitrate_;
    *second = rate_second_;
  }
  // Noted, and answered by a key frame.
  void GenerateIFrame() override {
    inner()->Note("GenerateIFrame");
    inner()->SendKeyFrame();
  }
  void SetAllowVideoErrors(bool allow) override {
    inner()->Note(allow ? "SetAllowVideoErrors true" : "SetAllowVideoErrors false");
  }
  void RegisterForVideoChannelNotifications(mox::VideoChannelNotifications* s) override {
    notifications_ = s;
  }
  void UnregisterFromVideoChannelNotifications() override { notifications_ = nullptr; }
  void SetCameraZoom(float zoom) override { zoom_ = zoom; }
  float GetCameraZoom() override { return zoom_; }
  int SetCaptureQuant(int quant) override { return quant_ = quant; }
  int GetCaptureQuant() override { return quant_; }
  int DebugSet(std::string, int) override { return -1; }
  int DebugGet(std::string, int&) override { return -1; }
  void GetDecoderResolution(int& width, int& height) override {
    width = 0;
    height = 0;
  }
  mox::VideoChannelNotifications* notifications() { return notifications_; }

 private:
  std::atomic<unsigned> mtu_{0}, iframe_interval_{0}, rate_bitrate_{0}, rate_second_{0};
  std::atomic<float> zoom_{1.0f};
  std::atomic<int> quant_{0};
  std::atomic<mox::VideoChannelNotifications*> notifications_{nullptr};
};

// The engine part shared by the audio and the video engine: its codec list
// and the records of the channels it made, in order.
class SyntheticEngineCore {
 public:
  SyntheticEngineCore(const SyntheticPattern& pattern, std::vector<mox::Codec> codecs)
      : pattern_(pattern), codecs_(std::move(codecs)) {}

  SyntheticChannel* MakeChannel() {
    auto record = std::make_shared<SyntheticChannelRecord>();
    auto* channel = new SyntheticChannel(pattern_, record);
    std::lock_guard<std::mutex> hold(mutex_);
    records_.push_back(record);
    last_ = channel;
    return channel;
  }
  std::vector<std::shared_ptr<SyntheticChannelRecord>> records() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_;
  }
  // The newest record; null before any channel.
  std::shared_ptr<SyntheticChannelRecord> last_record() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_.empty() ? nullptr : records_.back();
  }
  // The newest channel made (not owned: valid until its owner deletes it).
  SyntheticChannel* last_channel() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_;
  }
  std::vector<mox::Codec> codecs() const { return codecs_; }
  bool Find(const mox::Codec& codec) const {
    for (const mox::Codec& c : codecs_) {
      if (c.id == codec.id && c.name == codec.name) return true;
    }
    return false;
  }

 private:
  const SyntheticPattern pattern_;
  const std::vector<mox::Codec> codecs_;
  mutable std::mutex mutex_;  // Guards records_ and last_.
  std::vector<std::shared_ptr<SyntheticChannelRecord>> records_;
  SyntheticChannel* last_ = nullptr;
};

// The MediaEngine operations both engines answer alike.
#define TOVO_SYNTHETIC_ENGINE_OPERATIONS                                                  \
  bool Init(const InitParams*) override { return true; }                                 \
  void Terminate() override {}                                                            \
  std::vector<mox::Codec> GetCodecs() override { return core_.codecs(); }               \
  bool FindCodec(const mox::Codec& codec) override { return core_.Find(codec); }        \
  int GetCodecPreference(const mox::Codec&) override { return 0; }                      \
  bool IsSendEnabled() override { return true; }                                          \
  void SetSendEnabled(bool) override {}                                                   \
  bool IsReceiveEnabled() override { return true; }                                       \
  void SetReceiveEnabled(bool) override {}                                                \
  std::string GetCaptureDevice() override { return "synthetic"; }                        \
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override {          \
    return mox::kCapDevOk;                                                                \
  }                                                                                       \
  std::vector<std::string> GetAvailableCaptureDevices() override { return {"synthetic"}; } \
  mox::MediaChannel* GetChannel(int) override { return core_.last_channel(); }           \
  SyntheticEngineCore& core() { return core_; }

class SyntheticAudioEngine : public mox::AudioEngine {
 public:
  SyntheticAudioEngine(const SyntheticPattern& pattern, std::vector<mox::Codec> codecs)
      : core_(pattern, std::move(codecs)) {}
  TOVO_SYNTHETIC_ENGINE_OPERATIONS
  mox::MediaChannel* CreateChannel() override {
    return new SyntheticAudioChannel(core_.MakeChannel());
  }
  bool HasAEC() override { return false; }
  void EnableAEC(bool) override {}
  bool HasAGC() override { return false; }
  void EnableAGC(bool) override {}
  bool HasNS() override { return false; }
  void EnableNS(bool) override {}
  float GetMicLevel() override { return 0; }
  void SetMicLevel(float) override {}
  float GetSpeakerLevel() override { return 0; }
  void SetSpeakerLevel(float) override {}
  std::string GetRenderDevice() override { return "synthetic"; }
  void SetRenderDevice(const std::string&) override {}
  std::vector<std::string> GetAvailableRenderDevices() override { return {"synthetic"}; }
  int StartAudioCapture() override { return 0; }
  int StopAudioCapture() override { return 0; }
  int StartAudioPlayback() override { return 0; }
  int StopAudioPlayback() override { return 0; }
  void Subscribe(mox::AudioEngineNotifications*) override {}
  void Unsubscribe(mox::AudioEngineNotifications*) override {}

 private:
  SyntheticEngineCore core_;
};

class SyntheticVideoEngine : public mox::VideoEngineWithoutWindows {
 public:
  SyntheticVideoEngine(const SyntheticPattern& pattern, std::vector<mox::Codec> codecs)
      : core_(pattern, std::move(codecs)) {}
  TOVO_SYNTHETIC_ENGINE_OPERATIONS
  mox::MediaChannel* CreateChannel() override {
    return new SyntheticVideoChannel(core_.MakeChannel());
  }
  void RegisterForVideoEngineNotifications(mox::VideoEngineNotifications*) override {}
  void UnregisterFromVideoEngineNotifications() override {}

 private:
  SyntheticEngineCore core_;
};

#undef TOVO_SYNTHETIC_ENGINE_OPERATIONS

// Speex at 16 kHz for audio; H.264 at 90 kHz for video, without a frame
// size (id 96) and at 640 x 480 (id 95).
inline std::vector<mox::Codec> SyntheticAudioCodecs() {
  mox::Codec speex;
  speex.id = 99;
  speex.name = "speex";
  speex.clockrate = 16000;
  speex.channels = 1;
  return {speex};
}
inline std::vector<mox::Codec> SyntheticVideoCodecs() {
  mox::Codec h264;
  h264.id = 96;
  h264.name = "H264";
  h264.clockrate = 90000;
  h264.channels = 1;
  mox::Codec vga = h264;
  vga.id = 95;
  vga.set_width(640);
  vga.set_height(480);
  return {h264, vga};
}

// The pair: audio sends 160-byte packets at 50/s, video 1200-byte packets
// at 100/s, unless told otherwise.
class SyntheticMediaEngine : public mox::MultimediaEngine {
 public:
  SyntheticMediaEngine() : SyntheticMediaEngine(AudioPattern(), VideoPattern()) {}
  SyntheticMediaEngine(const SyntheticPattern& audio, const SyntheticPattern& video)
      : audio_(std::make_shared<SyntheticAudioEngine>(audio, SyntheticAudioCodecs())),
        video_(std::make_shared<SyntheticVideoEngine>(video, SyntheticVideoCodecs())) {}

  static SyntheticPattern AudioPattern() { return SyntheticPattern(); }
  static SyntheticPattern VideoPattern() {
    SyntheticPattern p;
    p.packet_bytes = 1200;
    p.packets_per_second = 100;
    p.payload_type = 96;
    p.ssrc = 0x5e170002;
    return p;
  }

  bool Init(const mox::MultimediaEngineInitParams*) override { return true; }
  void Terminate() override {}
  mox::AudioEnginePtr GetAudioEngine() override { return audio_; }
  mox::VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return true; }
  bool HasVideoEngine() override { return true; }

  SyntheticAudioEngine& audio() { return *audio_; }
  SyntheticVideoEngine& video() { return *video_; }

 private:
  std::shared_ptr<SyntheticAudioEngine> audio_;
  std::shared_ptr<SyntheticVideoEngine> video_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SYNTHETICMEDIAENGINE_H_
