// The media channel of a call's video content. Beside the media channel it
// keeps the engine's encoder fitted to the path: after a route change it
// sends the far end an MTU test, and a test that arrives sets the encoder's
// largest payload (within 700..1412 bytes); it asks the far end for a key
// frame when its decoder needs one (at most one request per 0.5 s) and
// answers the far end's requests (at most one key frame per 0.5 s); it
// follows the video bitrate manager's target, muting the video below
// 64000 bit/s and unmuting it at 64000 or more; and it counts oversized
// datagrams against the last MTU test.
//
// Threads and ownership as MediaChannelImpl: datagrams, route changes and
// the bitrate manager's signal on the worker thread, the engine's
// notifications on its own threads; the counters are atomics, the timers
// are guarded by |timer_lock_|, a leaf.
#ifndef LIBMOXXMPP_VIDEOCHANNELIMPL_H_
#define LIBMOXXMPP_VIDEOCHANNELIMPL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/elapsedtimer.h"
#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/mediaengine.h"

namespace mox {

class VideoChannelImpl : public MediaChannelImpl,
                         public VideoChannelControl,
                         public VideoChannelNotifications {
 public:
  static constexpr uint32_t kDefaultMtu = 1400;
  static constexpr uint32_t kFirstPayload = 800;
  static constexpr uint32_t kLeastPayload = 700;
  // 1424-byte tests less the 12-byte RTP header: no slice past the
  // codec's buffers, whatever a peer sends.
  static constexpr uint32_t kLargestPayload = 1412;
  static constexpr uint32_t kMuteBelow = 64000;
  static constexpr int kRequestSpacingMs = 500;

  // |wrapper| (not owned) outlives the channel; |clock| (not owned, null
  // for the system's) times the key-frame requests.
  explicit VideoChannelImpl(MediaEngineWrapper* wrapper, ElapsedTimer::Clock* clock = nullptr);
  ~VideoChannelImpl() override;

  using MediaChannelImpl::Subscribe;
  using MediaChannelImpl::Unsubscribe;
  // VideoChannelControl: the channel's one monitor, kept by weak reference;
  // a second replaces the first (with an assertion line).
  void Subscribe(const std::shared_ptr<VideoNotifications>& monitor) override;
  void Unsubscribe(const std::shared_ptr<VideoNotifications>& monitor) override;
  // VideoChannelControl's engine operations, on the engine channel when it
  // is a video channel.
  void GetSendResolution(int* width, int* height) override;
  bool SetSendResolution(int width, int height) override;
  void GetDecoderResolution(int* width, int* height) override;
  void SetAllowVideoErrors(bool allow) override;
  void SetCameraZoom(float zoom) override;
  float GetCameraZoom() override;

  int GetMediaType() override { return CallMediaType::VIDEO; }
  void SetInterface(NetworkInterface* iface) override;
  // Then a key frame when sending is now on. Sending closed while the
  // video is muted for its bitrate leaves the bitrate manager sending, so
  // that its monitor steps can unmute it.
  void SetSend(bool send) override;
  // Counts a datagram longer than the last MTU test, and sends it.
  int SendPacket(const void* data, int length) override;
  // Logs "VideoConnectionStats={ ...NULL}" and closes as every media
  // channel does.
  void CloseChannel() override;
  // The media channel's figures with the named values "Video Encode" and
  // "Video Decode": "SD" for 320 x 240, "HQ" for 640 x 480, otherwise
  // width "x" height.
  void GetStatistics(MediaChannelStats* stats) override;
  void GetReportStatistics(MediaChannelStats* stats) override { GetStatistics(stats); }
  // Those and the video counters and the engine's frame figures.
  void GetVideoStatistics(MediaChannelStatsEx* stats);
  // The media channel's text, then the video figures.
  void FormatVideoStatistics(const MediaChannelStatsEx& stats, std::ostream& out);

  // Asks the encoder for a key frame; false without a video engine channel.
  bool GenerateIFrame();
  // The bitrate manager's new target.
  void OnNewBitrate(unsigned long bitrate);

  // VideoChannelNotifications, from the engine's threads.
  void RenderingIFrame(int channel) override;
  void CapturedIFrame() override;
  void CaptureFPS(int fps) override;
  void RenderFPS(int channel, int fps) override;
  void CodecChanged(int channel) override;
  void GenerateFastUpdateRequest() override;

  uint32_t encoder_payload() const { return encoder_payload_.load(); }
  uint32_t mtu() const { return mtu_.load(); }
  uint32_t furs_sent() const { return furs_sent_.load(); }
  uint32_t furs_received() const { return furs_received_.load(); }
  uint32_t furs_ignored() const { return furs_ignored_.load(); }
  uint32_t packets_discarded() const { return packets_discarded_.load(); }
  // Media datagrams shorter than an RTP header, dropped before the engine.
  static constexpr size_t kRtpHeaderLength = 12;

  // Where a received datagram goes: the control messages to this channel,
  // reports to the bitrate manager, media to the engine; on a video
  // channel media shorter than an RTP header is dropped.
  enum class DatagramKind {
    kControl,  // An RTP-framed control message (MTU test, key-frame request).
    kReport,   // A sender or receiver report.
    kShort,    // Media shorter than an RTP header.
    kMedia,    // Anything else.
  };
  static DatagramKind Classify(const void* data, size_t length);
  bool muted_by_bitrate() const { return muted_by_bitrate_.load(); }
  BitrateManagerBase* bitrate_manager_for_test() { return bitrate_manager(); }

 protected:
  void HandleReceivedPacket(const void* data, size_t length) override;
  void RouteChanged(p2p::TransportChannel* channel, const netbase::SocketAddress& remote) override;
  void ChannelWritable(VoiceChannelFace* voice, bool writable) override;
  // A new video bitrate manager on the worker thread, resumed.
  void OnInterfaceSet() override;

 private:
  void HandleRouteChange();
  // Whether the voice channel says it carries video.
  bool CarriesVideo();
  void HandleControlMessage(const void* data, size_t length);
  void OnMtuTest(size_t length);
  void OnFastUpdateRequest();
  // Calls |work| with the engine channel when it is a video channel.
  template <class Work>
  bool WithVideoChannel(Work work);
  void RegisterNotifications(bool on);
  // |ex|, when not null, is |stats| as the extended record.
  void FillStatistics(MediaChannelStats* stats, MediaChannelStatsEx* ex);
  std::shared_ptr<VideoNotifications> monitor();

  ElapsedTimer::Clock* const clock_;  // Not owned.
  std::mutex timer_lock_;  // Guards the timers and flags below.
  ElapsedTimer since_request_sent_;
  ElapsedTimer since_request_answered_;
  bool request_answered_ = false;

  std::mutex monitor_lock_;  // Guards monitor_.
  std::weak_ptr<VideoNotifications> monitor_;

  std::atomic<uint32_t> encoder_payload_{0};
  std::atomic<uint32_t> mtu_{kDefaultMtu};
  std::atomic<uint32_t> furs_sent_{0};
  std::atomic<uint32_t> furs_received_{0};
  std::atomic<uint32_t> furs_ignored_{0};
  std::atomic<uint32_t> iframes_received_{0};
  std::atomic<uint32_t> iframes_sent_{0};
  std::atomic<uint32_t> capture_fps_{0};
  std::atomic<uint32_t> render_fps_{0};
  std::atomic<uint32_t> packets_discarded_{0};
  std::atomic<bool> route_change_pending_{false};
  std::atomic<bool> muted_by_bitrate_{false};
};

}  // namespace mox

#endif  // LIBMOXXMPP_VIDEOCHANNELIMPL_H_
