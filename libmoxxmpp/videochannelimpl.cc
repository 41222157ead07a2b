/*
 * Adapts one call's video to its network path, standing between the engine's video channel, the
 * bitrate manager and the call's monitor. Engine work goes through WithVideoChannel, which does
 * nothing when the engine channel is not a video one. Received datagrams are sorted by Classify,
 * then go to the control handlers, the bitrate manager or the base class. A new target arrives in
 * OnNewBitrate, which settles the mute, then the send codec, then tells the monitor. These paths
 * share the payload size, counters and mute flag as atomics, while the monitor and the key-frame
 * timers each have a lock.
 */
#include "libmoxxmpp/videochannelimpl.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/mediaenginewrapper.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/videobitratemanager.h"
#include "net/base/thread.h"

namespace mox {

namespace {

// The requests sent since the last key frame rendered, over all video
// channels: it only shapes a log line.
std::atomic<uint32_t> g_requests_since_key_frame{0};

// Each byte becomes two digits and a space, high half first: 0x3f gives "3f ". A zero length gives
// an empty string.
std::string HexDump(const uint8_t* bytes, size_t length) {
  std::ostringstream out;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    out << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 0xF] << ' ';
  }
  return out.str();
}

// Only these exact sizes have a name: 240 x 320 gives "240x320", and a codec with no size set
// gives "0x0".
std::string ResolutionName(int width, int height) {
  if (width == 320 && height == 240) return "SD";
  if (width == 640 && height == 480) return "HQ";
  return std::to_string(width) + "x" + std::to_string(height);
}

// The cast drops the fraction, so 500.9 ms reads as 500. That matters at the limit:
// GenerateFastUpdateRequest still refuses at 500, while OnFastUpdateRequest already answers there.
int64_t ElapsedMs(const ElapsedTimer& timer) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(timer.Elapsed()).count();
}

}  // namespace

VideoChannelImpl::VideoChannelImpl(MediaEngineWrapper* wrapper, ElapsedTimer::Clock* clock)
    : MediaChannelImpl(wrapper),
      clock_(clock),
      since_request_sent_(clock),
      since_request_answered_(clock) {
  // Starts the spacing at construction, so GenerateFastUpdateRequest sends nothing during the
  // channel's first 500 ms.
  since_request_sent_.Restart();
  // Comes last: the engine may call back on its own threads once registered, and by then the
  // fields are set up.
  RegisterNotifications(true);
}

VideoChannelImpl::~VideoChannelImpl() {
  // Done before the fields are destroyed, because the engine's notifications use the counters,
  // timers and locks.
  RegisterNotifications(false);
  std::lock_guard<std::mutex> hold(monitor_lock_);
  monitor_.reset();
}

// The result says that a video channel was there, not that |work| succeeded, since |found| is set
// before the call. A caller that needs the outcome carries it out in a captured variable, as
// SetSendResolution does. A null engine channel fails the cast and counts as not found.
template <class Work>
bool VideoChannelImpl::WithVideoChannel(Work work) {
  bool found = false;
  WithEngineChannel([&](mox::MediaChannel* engine) {
    auto* video = dynamic_cast<mox::VideoChannel*>(engine);
    if (!video) return;
    found = true;
    GuardedCall([&] { work(video); });
  });
  return found;
}

void VideoChannelImpl::RegisterNotifications(bool on) {
  WithVideoChannel([&](mox::VideoChannel* video) {
    if (on) {
      video->RegisterForVideoChannelNotifications(this);
    } else {
      video->UnregisterFromVideoChannelNotifications();
    }
  });
}

void VideoChannelImpl::Subscribe(const std::shared_ptr<VideoNotifications>& monitor) {
  std::lock_guard<std::mutex> hold(monitor_lock_);
  // A monitor that has already been destroyed counts as none, so replacing it logs nothing.
  if (!monitor_.expired()) MOXLOG(4) << "ASSERTION FAILED!: (" "!m_channelMonitor" ")";
  monitor_ = monitor;
}

void VideoChannelImpl::Unsubscribe(const std::shared_ptr<VideoNotifications>& monitor) {
  std::lock_guard<std::mutex> hold(monitor_lock_);
  // Only the current monitor is removed: once B has replaced A, a late Unsubscribe(A) leaves B in
  // place.
  if (monitor_.lock() == monitor) monitor_.reset();
}

void VideoChannelImpl::GetSendResolution(int* width, int* height) {
  // These zeros are the answer when there is no video channel. Either out pointer may be null.
  int w = 0, h = 0;
  WithVideoChannel([&](mox::VideoChannel* video) {
    Codec codec;
    video->GetSendCodec(&codec);
    w = codec.width();
    h = codec.height();
  });
  if (width) *width = w;
  if (height) *height = h;
}

bool VideoChannelImpl::SetSendResolution(int width, int height) {
  bool taken = false;
  WithVideoChannel([&](mox::VideoChannel* video) {
    Codec codec;
    // Starting from the codec in use keeps its name, bitrate and parameters, so that only the size
    // changes.
    video->GetSendCodec(&codec);
    codec.set_width(width);
    codec.set_height(height);
    taken = video->SetSendCodec(codec);
  });
  return taken;
}

void VideoChannelImpl::GetDecoderResolution(int* width, int* height) {
  int w = 0, h = 0;
  WithVideoChannel([&](mox::VideoChannel* video) { video->GetDecoderResolution(w, h); });
  if (width) *width = w;
  if (height) *height = h;
}

void VideoChannelImpl::SetAllowVideoErrors(bool allow) {
  WithVideoChannel([&](mox::VideoChannel* video) { video->SetAllowVideoErrors(allow); });
}

void VideoChannelImpl::SetCameraZoom(float zoom) {
  WithVideoChannel([&](mox::VideoChannel* video) { video->SetCameraZoom(zoom); });
}

float VideoChannelImpl::GetCameraZoom() {
  float zoom = 0;
  WithVideoChannel([&](mox::VideoChannel* video) { zoom = video->GetCameraZoom(); });
  return zoom;
}

// Hands out a strong reference and releases the lock before the caller uses it. The monitor thus
// lives through its callback, and may call Subscribe or Unsubscribe from there without deadlocking
// on the non-recursive mutex.
std::shared_ptr<VideoNotifications> VideoChannelImpl::monitor() {
  std::lock_guard<std::mutex> hold(monitor_lock_);
  return monitor_.lock();
}

void VideoChannelImpl::SetInterface(NetworkInterface* iface) {
  MediaChannelImpl::SetInterface(iface);
  if (!iface) RegisterNotifications(false);
}

void VideoChannelImpl::OnInterfaceSet() {
  VoiceChannelFace* voice = voice_channel();
  netbase::Thread* thread = voice ? voice->worker_thread() : nullptr;
  // Without a voice channel or its worker thread, the manager runs on the thread making this call.
  if (!thread) thread = netbase::Thread::Current();
  auto manager = std::make_unique<VideoBitrateManager>(thread, this, clock_);
  // Taken now because |manager| gives up ownership below, and Resume is called only after the
  // manager is installed.
  VideoBitrateManager* resumed = manager.get();
  // Connected before Resume, so that a target signalled while resuming is not missed.
  manager->SignalNewBitrate.connect(this, &VideoChannelImpl::OnNewBitrate);
  SetBitrateManager(std::move(manager));
  resumed->Resume();
}

void VideoChannelImpl::SetSend(bool send) {
  MediaChannelImpl::SetSend(send);
  if (send) {
    GenerateIFrame();
  } else if (muted_by_bitrate_.load()) {
    // The bitrate's own mute closed sending: the manager's steps go on, or
    // no later bitrate could ever lift the mute.
    if (BitrateManagerBase* manager = bitrate_manager()) manager->SetSend(true);
  }
}

bool VideoChannelImpl::GenerateIFrame() {
  return WithVideoChannel([](mox::VideoChannel* video) {
    MOXLOG(1) << "Sending fast update request to encoder";
    video->GenerateIFrame();
  });
}

int VideoChannelImpl::SendPacket(const void* data, int length) {
  // The sign is tested first, since a negative length cast to unsigned would look like a huge
  // datagram. With the default limit of 1400, a datagram of 1401 bytes is counted and still sent.
  if (length > 0 && static_cast<uint32_t>(length) > mtu_.load()) CountOversizedPacket();
  return MediaChannelImpl::SendPacket(data, length);
}

void VideoChannelImpl::GetStatistics(MediaChannelStats* stats) {
  if (!stats) {
    MOX_ASSERT(stats);
    GetConnectionStats(stats);  // Its own assertion line.
    return;
  }
  FillStatistics(stats, nullptr);
}

void VideoChannelImpl::GetVideoStatistics(MediaChannelStatsEx* stats) {
  if (!stats) {
    MOX_ASSERT(stats);
    return;
  }
  FillStatistics(stats, stats);
}

// The channel's own counters are copied first, then the engine's figures inside the callback.
// Without a video channel the engine figures and the two resolution names are not filled in.
void VideoChannelImpl::FillStatistics(MediaChannelStats* stats, MediaChannelStatsEx* ex) {
  GetConnectionStats(stats);
  if (ex) {
    ex->m_mtu = static_cast<uint16_t>(encoder_payload_.load() & 0xFFFF);
    ex->m_FURsSent = furs_sent_.load();
    ex->m_FURsReceived = furs_received_.load();
    ex->m_IFramesSent = iframes_sent_.load();
    ex->m_IFramesReceived = iframes_received_.load();
    ex->m_captureFPS = capture_fps_.load();
    ex->m_renderFPS = render_fps_.load();
    ex->m_packetsDiscarded = packets_discarded_.load();
    ex->m_framesDiscarded = 0;
  }
  int encode_width = 0, encode_height = 0, decode_width = 0, decode_height = 0;
  const bool video = WithVideoChannel([&](mox::VideoChannel* engine) {
    if (ex) {
      MULTIMEDIA_NETWORK_STATS net;
      engine->GetNetworkStats(&net);
      // Each 64-bit byte count is stored as two 32-bit halves, low half first: 5000000000 sent
      // gives 705032704 in slot 0 and 1 in slot 1.
      ex->m_engineStats[0] = static_cast<uint32_t>(net.bytes_sent);
      ex->m_engineStats[1] = static_cast<uint32_t>(net.bytes_sent >> 32);
      ex->m_engineStats[2] = static_cast<uint32_t>(net.bytes_received);
      ex->m_engineStats[3] = static_cast<uint32_t>(net.bytes_received >> 32);
      ex->m_framesSent = net.frames_sent;
      ex->m_framesRecvd = net.frames_received;
      ex->m_packetsDiscarded = net.packets_discarded;
      ex->m_packetsLate = net.packets_late;
      ex->m_framesDiscarded = net.frames_discarded;
      ex->m_avgTimeSinceLastFrameSent = net.send_interval;
      ex->m_avgTimeSinceLastFrameRecvd = net.receive_interval;
    }
    Codec codec;
    engine->GetSendCodec(&codec);
    encode_width = codec.width();
    encode_height = codec.height();
    engine->GetDecoderResolution(decode_width, decode_height);
  });
  if (video) {
    stats->m_values["Video Encode"] = ResolutionName(encode_width, encode_height);
    stats->m_values["Video Decode"] = ResolutionName(decode_width, decode_height);
  }
}

void VideoChannelImpl::FormatVideoStatistics(const MediaChannelStatsEx& stats, std::ostream& out) {
  FormatConnectionStats(&stats, out);
  const MediaChannelStatsEx* ex = &stats;
  // The text ends with ", ", which CloseChannel follows with "NULL}" to finish its log line.
  out << "m_mtu=" << ex->m_mtu << ", "
      << "m_avgTimeSinceLastFrameRecvd=" << ex->m_avgTimeSinceLastFrameRecvd << ", "
      << "m_renderFPS=" << ex->m_renderFPS << ", "
      << "m_IFramesReceived=" << ex->m_IFramesReceived << ", "
      << "m_FURsSent=" << ex->m_FURsSent << ", "
      << "m_avgTimeSinceLastFrameSent=" << ex->m_avgTimeSinceLastFrameSent << ", "
      << "m_captureFPS=" << ex->m_captureFPS << ", "
      << "m_IFramesSent=" << ex->m_IFramesSent << ", "
      << "m_FURsReceived=" << ex->m_FURsReceived << ", "
      << "Video:m_framesRecvd=" << ex->m_framesRecvd << ", "
      << "Video:m_framesDiscarded=" << ex->m_framesDiscarded << ", "
      << "Video:m_packetsLate=" << ex->m_packetsLate << ", "
      << "Video:m_packetsDiscarded=" << ex->m_packetsDiscarded << ", "
      << "Video:m_framesSent=" << ex->m_framesSent << ", ";
}

void VideoChannelImpl::CloseChannel() {
  // The figures are read before the steps below unregister from the engine and close the base
  // channel.
  GuardedCall([&] {
    MediaChannelStatsEx stats;
    GetVideoStatistics(&stats);
    std::ostringstream text;
    FormatVideoStatistics(stats, text);
    MOXLOG(2) << "VideoConnectionStats={ " << text.str() << "NULL}";
  });
  {
    // The block ends the lock before the engine is called. From here monitor() returns null, so a
    // late engine notification still updates its counter but reaches no monitor.
    std::lock_guard<std::mutex> hold(monitor_lock_);
    monitor_.reset();
  }
  RegisterNotifications(false);
  if (BitrateManagerBase* manager = bitrate_manager()) manager->Stop();
  MediaChannelImpl::CloseChannel();
}

void VideoChannelImpl::RouteChanged(p2p::TransportChannel* channel,
                                    const netbase::SocketAddress& remote) {
  VoiceChannelFace* voice = voice_channel();
  // The MTU test needs a writable channel. Otherwise the change is only flagged, and several
  // changes before the channel opens lead to one test.
  if (voice && voice->writable()) {
    HandleRouteChange();
  } else {
    route_change_pending_.store(true);
  }
  MediaChannelImpl::RouteChanged(channel, remote);
  if (BitrateManagerBase* manager = bitrate_manager()) {
    manager->SetMaxBitrate(GetMaximumVideoBitrate());
  }
}

void VideoChannelImpl::ChannelWritable(VoiceChannelFace* voice, bool writable) {
  // |writable| is tested first, so that a call with false leaves the flag pending. The exchange
  // reads and clears it in one step, so one pending change is handled once.
  if (writable && route_change_pending_.exchange(false)) HandleRouteChange();
}

void VideoChannelImpl::HandleRouteChange() {
  // The size learned on the old route no longer counts; 1400 applies until another MTU test
  // arrives.
  mtu_.store(kDefaultMtu);
  WithVideoChannel([&](mox::VideoChannel* video) {
    const uint32_t payload = encoder_payload_.load();
    // Zero means that no payload has been stored yet, so the first route change starts at 800.
    // Later ones apply the last stored size again.
    video->SetMTU(payload ? payload : kFirstPayload);
    unsigned now = encoder_payload_.load();
    // The engine may settle on another size, so what it reports is stored rather than what was
    // asked.
    video->GetMTU(&now);
    encoder_payload_.store(now);
  });
  FakeRTPMessage test;
  test.Init(FakeRTPMessage::MTU_TEST, FakeRTPMessage::kMaxDataLength);
  test.ToNetworkOrder();
  // The test goes out at full size because OnMtuTest takes its measure from the length that
  // arrives.
  const size_t length = FakeRTPMessage::kMaxSize;
  MOXLOG(2) << "Media channel (" << Describe() << ") Sending test RTP packet with " << length
            << " bytes with data:\n"
            << HexDump(test.bytes(), length);
  InternalSendPacket(static_cast<int>(length), test.bytes());
}

// The order decides. Control messages are framed as RTP and would otherwise pass as media, and a
// report shorter than 12 bytes would be taken for kShort if the length were tested first.
VideoChannelImpl::DatagramKind VideoChannelImpl::Classify(const void* data, size_t length) {
  if (FakeRTPMessage::IsFakeRTPPacket(data, length)) return DatagramKind::kControl;
  if (RTCPReport::IsValid(length, data)) return DatagramKind::kReport;
  return length < kRtpHeaderLength ? DatagramKind::kShort : DatagramKind::kMedia;
}

void VideoChannelImpl::HandleReceivedPacket(const void* data, size_t length) {
  switch (Classify(data, length)) {
    case DatagramKind::kControl:
      HandleControlMessage(data, length);
      return;
    case DatagramKind::kReport: {
      BitrateManagerBase* manager = bitrate_manager();
      // A report ends here and is not passed to the base class; without a manager it is dropped.
      if (manager) GuardedCall([&] { manager->RTCPReportRecvd(data, length); });
      return;
    }
    case DatagramKind::kShort:
      // Only video drops these. On other content the datagram goes on to the base class like
      // normal media.
      if (CarriesVideo()) {
        MOXLOG(4) << "Packet is smaller than RTP header. Dropping.";
        CountDroppedPacket(length);
        return;
      }
      break;
    case DatagramKind::kMedia:
      break;
  }
  MediaChannelImpl::HandleReceivedPacket(data, length);
}

bool VideoChannelImpl::CarriesVideo() {
  VoiceChannelFace* voice = voice_channel();
  if (!voice) return false;
  const int type = voice->media_type();
  // The content name is consulted only while the type is unknown; a known type other than video
  // settles the answer as no.
  return type == VoiceChannelFace::kVideo ||
         (type == VoiceChannelFace::kUnknown && voice->content_name() == "video");
}

void VideoChannelImpl::HandleControlMessage(const void* data, size_t length) {
  bool loopback = false;
  bool video = false;
  // The callback only gathers two flags; replying and handling happen after it returns. A null
  // engine channel leaves both false, so the message is discarded below.
  WithEngineChannel([&](mox::MediaChannel* engine) {
    video = dynamic_cast<mox::VideoChannel*>(engine) != nullptr;
    loopback = engine && engine->IsLoopback();
  });
  // Tested first, so a loopback channel returns the message unchanged, without validating or
  // acting on it.
  if (loopback) {
    InternalSendPacket(static_cast<int>(length), data);
    return;
  }
  if (!video) {
    MOXLOG(3) << "Received FakeRTPMessage, but channel is not a VideoChannel. Discarding packet.";
    packets_discarded_.fetch_add(1);
    return;
  }
  if (!FakeRTPMessage::isValidPacket(data, length)) {
    MOXLOG(3) << "FakeRTPMessage packet is not completely valid. Discarding packet.";
    packets_discarded_.fetch_add(1);
    return;
  }
  const FakeRTPMessage message(data, length);
  switch (message.messageType()) {
    case FakeRTPMessage::MTU_TEST:
      OnMtuTest(length);
      break;
    case FakeRTPMessage::FAST_UPDATE_REQUEST:
      OnFastUpdateRequest();
      break;
    default:
      MOXLOG(3) << "Unknown FakeRTPMessage message type received: " << std::hex
                << static_cast<uint32_t>(message.messageType()) << std::dec
                << ". Discarding packet.";
      packets_discarded_.fetch_add(1);
      break;
  }
}

void VideoChannelImpl::OnMtuTest(size_t length) {
  MOXLOG(2) << "Received MTU test message";
  // |mtu_| holds the whole datagram's length, which SendPacket compares with, while
  // |encoder_payload_| leaves out the 12 header bytes.
  mtu_.store(static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)));
  // The encoder already fits: with a payload of 1412, a test of 1424 bytes changes nothing more.
  if (length == size_t{encoder_payload_.load()} + 12) return;
  const size_t asked = length - 12;  // Valid messages are 24 bytes or more.
  // The upper bound is applied first, then the lower. A test of 1424 bytes gives 1412, one of 1000
  // gives 988, and one of 600 asks for 588 and is raised to 700.
  const uint32_t payload = static_cast<uint32_t>(
      std::max<size_t>(kLeastPayload, std::min<size_t>(asked, kLargestPayload)));
  // Stored before the engine is called, so the size is kept for the next route change even when no
  // video channel is there to take it.
  encoder_payload_.store(payload);
  MOXLOG(2) << "MTU size seems to have switched to " << payload << " bytes (" << length
            << " bytes requested)";
  WithVideoChannel([&](mox::VideoChannel* video) {
    video->SetMTU(payload);
    unsigned now = payload;
    video->GetMTU(&now);
    encoder_payload_.store(now);
  });
  MOXLOG(2) << "Encoder is using max \"mtu\" payload size of " << encoder_payload_.load()
            << " bytes)";
}

void VideoChannelImpl::OnFastUpdateRequest() {
  MOXLOG(1) << "Received fast update request";
  // Counts every request, including those ignored below.
  furs_received_.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(timer_lock_);
    // The flag lets the first request through whatever the timer says. An ignored request does not
    // restart the timer: of requests at 0, 300 and 600 ms, the first and third are answered.
    if (request_answered_ && ElapsedMs(since_request_answered_) < kRequestSpacingMs) {
      // A peer asking faster than this gets no more key frames.
      furs_ignored_.fetch_add(1);
      MOXLOG(1) << "Fast update request within " << kRequestSpacingMs << " ms of the last; no key frame";
      return;
    }
    request_answered_ = true;
    since_request_answered_.Restart();
  }
  if (BitrateManagerBase* manager = bitrate_manager()) {
    GuardedCall([&] { manager->FastUpdateRequest(); });
  }
  GenerateIFrame();
}

void VideoChannelImpl::GenerateFastUpdateRequest() {
  VoiceChannelFace* voice = voice_channel();
  if (!voice || !voice->writable() || voice->half_paused()) return;
  bool video = false;
  WithEngineChannel([&](mox::MediaChannel* engine) {
    video = dynamic_cast<mox::VideoChannel*>(engine) != nullptr;
  });
  if (!video) return;
  {
    std::lock_guard<std::mutex> hold(timer_lock_);
    // Tested after the other conditions, so a call refused above does not use up the interval.
    // Test and restart share one lock, so two engine threads cannot both pass.
    if (ElapsedMs(since_request_sent_) <= kRequestSpacingMs) return;
    since_request_sent_.Restart();
  }
  FakeRTPMessage request;
  request.Init(FakeRTPMessage::FAST_UPDATE_REQUEST, 0);
  // The number of requests sent before this one, so the first carries 0; the cast wraps it to 0
  // again after 65535. The count therefore has to rise only after this line.
  request.header.SequenceNumber(static_cast<uint16_t>(furs_sent_.load()));
  request.ToNetworkOrder();
  const size_t length = request.packetLength();
  MOXLOG(2) << "Media channel (" << Describe() << ") Sending FAST_UPDATE_REQUEST RTP packet with "
            << length << " bytes with data:\n"
            << HexDump(request.bytes(), length);
  g_requests_since_key_frame.fetch_add(1);
  furs_sent_.fetch_add(1);
  InternalSendPacket(static_cast<int>(length), request.bytes());
}

void VideoChannelImpl::OnNewBitrate(unsigned long bitrate) {
  set_selected_bitrate(static_cast<uint32_t>(bitrate));
  VoiceChannelFace* voice = voice_channel();
  // The limit itself is not muted: 63999 mutes, 64000 does not.
  if (bitrate < kMuteBelow) {
    MOXLOG(2) << "Requested bitrate is very low. Muting the video";
    if (voice) {
      // Set before the mute, because muting can close sending through SetSend(false), which reads
      // this flag to keep the manager's steps going.
      muted_by_bitrate_.store(true);
      voice->MuteWithIndication(true);
    }
  } else if (voice && muted_by_bitrate_.exchange(false)) {
    // Only a mute made here is lifted, since the flag stays false for a mute from elsewhere. After
    // 50000, a target of 64000 unmutes; a following 80000 finds the flag cleared and leaves the
    // mute state alone.
    MOXLOG(2) << "Requested bitrate is " << bitrate << ". Unmuting the video";
    voice->MuteWithIndication(false);
  }
  // The codec sent now, with the resolution chosen for it; the engine's
  // first codec only when none was set.
  WithVideoChannel([&](mox::VideoChannel* video) {
    Codec codec;
    video->GetSendCodec(&codec);
    if (codec.name.empty()) {
      MediaEngineWrapper* wrapper = engine_wrapper();
      std::shared_ptr<MediaEngine> engine = wrapper ? wrapper->GetMediaEngine() : nullptr;
      const std::vector<Codec> codecs = engine ? engine->GetCodecs() : std::vector<Codec>();
      // Leaves only the callback: the send codec stays as it is, and the monitor is still told the
      // new bitrate.
      if (codecs.empty()) return;
      codec = codecs.front();
    }
    // The codec's field is a signed 32-bit number, so a larger target is capped instead of turning
    // negative.
    codec.bitrate = static_cast<int32_t>(std::min<unsigned long>(bitrate, INT32_MAX));
    codec.params.erase("minQuant");
    video->SetSendCodec(codec);
  });
  if (std::shared_ptr<VideoNotifications> m = monitor()) {
    // shared_from_this() needs the channel to be owned by a shared_ptr at this point.
    GuardedCall([&] { m->BitrateChanged(shared_from_this(), static_cast<uint32_t>(bitrate)); });
  }
}

void VideoChannelImpl::RenderingIFrame(int channel) {
  MOXLOG(1) << "Rendering IFrame on channel " << channel << ". Previously initiated "
            << g_requests_since_key_frame.load() << " requests";
  iframes_received_.fetch_add(1);
  // Cleared after the log line above has read it. The count spans all video channels, so a key
  // frame on one clears it for the others too.
  g_requests_since_key_frame.store(0);
  if (std::shared_ptr<VideoNotifications> m = monitor()) {
    GuardedCall([&] { m->RenderingIframe(shared_from_this()); });
  }
}

void VideoChannelImpl::CapturedIFrame() {
  MOXLOG(1) << "Captured IFrame";
  iframes_sent_.fetch_add(1);
}

void VideoChannelImpl::CaptureFPS(int fps) {
  // The exchange stores the new rate and returns the old one in one step, so a repeated rate is
  // not logged again.
  const uint32_t was = capture_fps_.exchange(static_cast<uint32_t>(fps));
  if (was != static_cast<uint32_t>(fps)) MOXLOG(2) << "Capture FPS changed to " << fps;
}

void VideoChannelImpl::RenderFPS(int channel, int fps) {
  const uint32_t was = render_fps_.exchange(static_cast<uint32_t>(fps));
  if (was != static_cast<uint32_t>(fps)) {
    MOXLOG(1) << "Render FPS on channel " << channel << " changed to " << fps;
  }
}

void VideoChannelImpl::CodecChanged(int channel) {
  MOXLOG(1) << "Codec changed on channel " << channel;
}

}  // namespace mox
