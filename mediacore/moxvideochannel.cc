/*
 * Joins one call's RTP traffic to the full-duplex device, the jitter buffer and the channel's
 * counters. Incoming packets are checked, counted and then offered to the jitter buffer; outgoing
 * ones go to the transport and are counted if it accepts them. The device is looked up through the
 * engine at each use, so device operations do nothing while either is absent. The playout and
 * sending flags remember the last switch, which makes a repeated SetPlayout or SetSend a no-op.
 */
#include "mediacore/moxvideochannel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/rtpsequence.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/samplequeue.h"
#include "mediacore/sehguard.h"

namespace {

const char kSource[] = "MoxVideoChannel";
constexpr unsigned kRtpHeaderBytes = 12;

uint32_t ReadBe32(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would
  // overflow a signed int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The bytes of the RTP header at |p| (CSRCs and extension included), or 0
// when |length| does not hold it.
unsigned RtpHeaderBytes(const uint8_t* p, unsigned length) {
  if (length < kRtpHeaderBytes) return 0;
  // The low four bits of the first byte count the CSRCs, four bytes each: a count of 2 makes the
  // header 20 bytes.
  unsigned header = kRtpHeaderBytes + 4u * (p[0] & 0x0Fu);
  if (p[0] & 0x10u) {
    // The extension's own four-byte head must fit before its length field is read. That field
    // counts 32-bit words after the head, so a length of 1 without CSRCs gives 12 + 4 + 4 = 20
    // bytes.
    if (length < header + 4) return 0;
    header += 4 + 4u * ((unsigned(p[header + 2]) << 8) | p[header + 3]);
  }
  return length < header ? 0 : header;
}

}  // namespace

End2EndIncomingStats::~End2EndIncomingStats() {
  std::lock_guard<std::mutex> guard(lock);
  for (int32_t& v : values) v = 0;
}

CMoxVideoChannel::CMoxVideoChannel(CMoxVideoEngine* engine, Clock clock)
    : engine_(engine),
      clock_(clock ? std::move(clock) : Clock(&MillisecondTick)),
      rtp_(clock_()) {
  send_codec_.id = 96;
  send_codec_.name = "H264";
  send_codec_.clockrate = 90000;
  send_codec_.bitrate = 192000;
  send_codec_.channels = 1;
  send_codec_.preference = -1;
  // This id decides what SetReceiveCodec accepts: it refuses any other, so the receive id stays 96
  // for the channel's life.
  receive_codec_.id = 96;
  receive_codec_.name = "H264";
  receive_codec_.preference = -1;
  IVideoHardwareSubsystem* subsystem = engine_ ? engine_->WindowsVideoSubsystem() : nullptr;
  // Stays null without an engine or a subsystem, so each use of jitter_ tests it first.
  if (subsystem) jitter_ = subsystem->CreateJitterBuffer(this);
}

CMoxVideoChannel::~CMoxVideoChannel() {
  // The order matters: the engine drops the channel first, then the device is detached, which
  // still needs engine_ to find it. The jitter buffer, made with a pointer to this channel, goes
  // while the other members still exist.
  if (engine_) engine_->ClearVideoChannel(this);
  RunGuarded(kSource, __LINE__, "CMoxVideoChannel::~CMoxVideoChannel", [this] {
    if (IFullDuplexVideoDevice* device = Device()) device->DetachChannel();
  });
  RunGuarded(kSource, __LINE__, "CMoxVideoChannel::~CMoxVideoChannel", [this] { jitter_.reset(); });
  transport_ = nullptr;
  engine_ = nullptr;
}

IFullDuplexVideoDevice* CMoxVideoChannel::Device() {
  return engine_ ? engine_->FullDuplexDevice() : nullptr;
}

void CMoxVideoChannel::Discard(const char* why, unsigned length) {
  const uint32_t discarded = rtp_.CountPacketsDiscarded(1);
  // A hostile peer could send nothing else: the first and every 1000th.
  if (discarded == 1 || discarded % 1000 == 0) {
    MEDIACORE_LOG(kSource, 3) << "CMoxVideoChannel::ReceivePacket discarded a packet of "
                              << length << " bytes: " << why << " (" << discarded
                              << " discarded)";
  }
}

void CMoxVideoChannel::ReceivePacket(const void* packet, unsigned length) {
  const uint8_t* p = static_cast<const uint8_t*>(packet);
  if (!p) return Discard("no packet", length);
  if (RtpHeaderBytes(p, length) == 0) return Discard("shorter than its RTP header", length);
  if (length < kMinJitterPacketBytes) return Discard("shorter than a video packet", length);

  // The header check above guarantees at least 12 bytes, so both reads are in bounds. The sequence
  // number is the low half of the first word: 0x80601234 gives 0x1234.
  const uint32_t first = ReadBe32(p);
  const uint32_t ssrc = ReadBe32(p + 8);
  const unsigned short seq = static_cast<unsigned short>(first & 0xFFFFu);
  // Counted before the playout test, so the receive statistics keep running while packets are not
  // being played.
  rtp_.CountReceived(ssrc, seq, length, true);

  IFullDuplexVideoDevice* device = Device();
  if (device && jitter_ && device->IsReceiving()) jitter_->InsertPacket2(p, length);
}

void CMoxVideoChannel::init_seq(mox::rtp_media_source* s, unsigned short seq) {
  rtp_.InitSeq(s, seq);
}

int CMoxVideoChannel::update_seq(mox::rtp_media_source* s, unsigned short seq) {
  return rtp_.UpdateSeq(s, seq);
}

// The same id updates the bitrate and perhaps the size, leaving the other fields alone; a new id
// replaces the whole codec. Either way a requested size is not kept: the codec is set to 320 x
// 240.
bool CMoxVideoChannel::SetSendCodec(const mox::Codec& codec) {
  bool rateChanged = false;
  bool resize = true;
  if (codec.id == send_codec_.id) {
    // Compares the requested rate, before the cap. A request for 500000 stores 384000 and passes
    // that on; a request of 0 keeps the stored rate and sends it to the device again.
    rateChanged = codec.bitrate != send_codec_.bitrate;
    if (codec.bitrate != 0) send_codec_.bitrate = std::min(codec.bitrate, kMaxSendBitrate);
    if (codec.width() == 0 || codec.height() == 0 ||
        (codec.width() == send_codec_.width() && codec.height() == send_codec_.height())) {
      resize = false;
    }
  } else {
    MEDIACORE_LOG(kSource, 2) << "CMoxVideoChannel::SetSendCodec - setting the XMit codec.";
    send_codec_ = codec;
    rateChanged = true;
  }
  if (resize) {
    MEDIACORE_LOG(kSource, 2) << "CMoxVideoChannel::SetSendCodec Setting XMit codec width/height ( "
                              << codec.width() << " x " << codec.height() << " )";
    if (codec.width() != kSendWidth || codec.height() != kSendHeight) {
      MEDIACORE_LOG(kSource, 2) << "CMoxVideoChannel::SetSendCodec: Forcing Send XMit codec to QVGA!";
    }
    send_codec_.set_width(kSendWidth);
    send_codec_.set_height(kSendHeight);
  }
  if (rateChanged) SetRateControlInfo(static_cast<unsigned>(send_codec_.bitrate), 0);
  return true;
}

void CMoxVideoChannel::GetSendCodec(mox::Codec* out) {
  if (out) *out = send_codec_;
}

bool CMoxVideoChannel::SetReceiveCodec(const mox::Codec& codec) {
  MEDIACORE_LOG(kSource, 2) << "CMoxVideoChannel::SetReceiveCodec - setting the Receive codec (id="
                            << codec.id << ", " << codec.width() << "x" << codec.height() << ").";
  if (codec.id != receive_codec_.id) {
    MEDIACORE_LOG(kSource, 2)
        << "CMoxVideoChannel::SetReceiveCodec - did not set Receive codec - ID mis-match.";
    return false;
  }
  receive_codec_ = codec;
  return true;
}

void CMoxVideoChannel::GetReceiveCodec(mox::Codec* out) {
  if (out) *out = receive_codec_;
}

void CMoxVideoChannel::Switch(bool on, std::atomic<bool>* flag, const char* what,
                              HRESULT (IFullDuplexVideoDevice::*start)(),
                              HRESULT (IFullDuplexVideoDevice::*stop)()) {
  // Storing the new value and fetching the old one is a single atomic step, so when several
  // threads ask for the same change just one goes on to the device.
  if (flag->exchange(on) == on) return;
  IFullDuplexVideoDevice* device = Device();
  if (!device) return;
  // Attached before the start or stop call, so the device already has its channel when it begins
  // to work.
  device->AttachChannel(this);
  MEDIACORE_LOG(kSource, 2) << "<<<   VIDEOCHANNEL: " << what << " = " << (on ? "TRUE" : "FALSE")
                            << "   >>>";
  (device->*(on ? start : stop))();
}

void CMoxVideoChannel::SetPlayout(bool on) {
  Switch(on, &playout_, "SETPLAYOUT", &IFullDuplexVideoDevice::StartReceiving,
         &IFullDuplexVideoDevice::StopReceiving);
}

void CMoxVideoChannel::SetSend(bool on) {
  Switch(on, &sending_, "SETSEND", &IFullDuplexVideoDevice::StartSending,
         &IFullDuplexVideoDevice::StopSending);
}

void CMoxVideoChannel::GetNetworkStats(mox::MULTIMEDIA_NETWORK_STATS* out) {
  if (!out) return;
  *out = rtp_.Stats();
  // Must follow the assignment above, which would overwrite anything appended to |extra| earlier.
  if (jitter_) jitter_->AppendStats(&out->extra);
}

unsigned long CMoxVideoChannel::GetSendingRTPSSRC(bool renew) { return rtp_.SendingSsrc(renew); }

unsigned long CMoxVideoChannel::GetRecvingRTPSSRC() { return rtp_.ReceivingSsrc(); }

mox::rtp_media_source CMoxVideoChannel::GetRTPStats() { return rtp_.Source(); }

void CMoxVideoChannel::ResetPeriodNetworkStats() { rtp_.ResetPeriod(); }

void CMoxVideoChannel::SetMTU(unsigned mtu) {
  if (IFullDuplexVideoDevice* device = Device()) device->SetMTU(mtu);
}

void CMoxVideoChannel::SetRateControlInfo(unsigned bitrate, unsigned second) {
  if (IFullDuplexVideoDevice* device = Device()) device->SetRateControlInfo(bitrate, second);
}

void CMoxVideoChannel::GetMTU(unsigned* out) {
  IFullDuplexVideoDevice* device = Device();
  // Read into a local so that |*out| keeps its value when there is no device or it gives no MTU.
  unsigned mtu = 0;
  if (out && device && device->GetMTU(&mtu)) *out = mtu;
}

void CMoxVideoChannel::GenerateIFrame() {
  if (IFullDuplexVideoDevice* device = Device()) device->ForceKeyFrame();
}

void CMoxVideoChannel::SetAllowVideoErrors(bool allow) {
  if (jitter_) jitter_->SetAllowVideoErrors(allow);
}

void CMoxVideoChannel::GetDecoderResolution(int& width, int& height) {
  // Cleared first, so without an engine the answer is 0 x 0 and not the caller's old values.
  width = 0;
  height = 0;
  if (engine_) engine_->GetDecoderResolution(width, height);
}

void CMoxVideoChannel::SendError(mox::MediaChannel*, mox::MediaChannelErrors error,
                                 mox::MediaChannelErrorSeverity severity) {
  // The channel passed in is ignored; the subscriber is told of this one.
  if (error_notifications_) error_notifications_->SendError(this, error, severity);
}

void CMoxVideoChannel::SetCodecs(const std::vector<mox::Codec>& codecs) {
  MEDIACORE_LOG(kSource, 2) << "CMoxVideoChannel::SetCodecs called to set " << codecs.size()
                            << " VideoChannel CODECS: ";
}

int CMoxVideoChannel::SendPacket(int, const void* data, int length) {
  // Loaded once, because another thread may clear the transport between the test and the call.
  mox::SendTransport* transport = transport_;
  if (!transport || !sending_ || !data || length <= 0) return 0;
  const int sent = transport->SendPacket(data, length);
  // A negative result is not counted. Otherwise the full |length| is added, whatever number the
  // transport returned.
  if (sent >= 0) rtp_.CountSent(static_cast<uint32_t>(length));
  // Paces a frame's slices on the sending thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  return sent;
}

void CMoxVideoChannel::UpdateSenderReport(unsigned long bytes, unsigned long frames) {
  // The flag picks the side: true here for the sender, false in UpdateReceiverReport.
  rtp_.Report(bytes, frames, true, clock_());
}

void CMoxVideoChannel::UpdateReceiverReport(unsigned long bytes, unsigned long frames) {
  rtp_.Report(bytes, frames, false, clock_());
}

void CMoxVideoChannel::IncrementPacketsLate() { rtp_.CountPacketLate(); }

void CMoxVideoChannel::IncrementFramesDiscarded() { rtp_.CountFrameDiscarded(); }

void CMoxVideoChannel::IncrementPacketsDiscarded(unsigned long n) {
  rtp_.CountPacketsDiscarded(static_cast<uint32_t>(n));
}

void CMoxVideoChannel::GenerateFastUpdateRequest() {
  RunGuarded(kSource, __LINE__, "CMoxVideoChannel::GenerateFastUpdateRequest", [this] {
    if (video_notifications_) video_notifications_->GenerateFastUpdateRequest();
  });
}

// Acts on the same RTP state that ReceivePacket and SendPacket count into, and touches neither the
// codec's bitrate nor the device's rate control.
void CMoxVideoChannel::ResetBandWidthManager() { rtp_.Reset(); }
