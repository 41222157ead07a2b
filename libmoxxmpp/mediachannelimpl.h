// The IM library's media channel for one audio or video content of a call.
// It sits between the Jingle voice channel above the network (which owns it
// through a MediaChannelWrapper, hands it every received datagram and tells
// it of route, readable, writable and connection changes), the media
// engine's channel (made here from the engine, configured and fed with the
// received datagrams; it sends back through this object's SendTransport
// face) and the policy, which sees a mox::CallMediaChannel, subscribes to
// it, adds packet filters and reads its statistics.
//
// Threads: the voice channel's worker thread sets the interface, the codecs,
// playout and send, and delivers datagrams and the voice channel's signals;
// the media engine's own threads send; the policy's threads subscribe, add
// filters, mute, pause and read statistics. The channel lock guards the
// interface, the voice channel, the filters, the bitrate manager and each
// hand-over of a datagram to the interface, so SetInterface (null) returns
// only after a hand-over under way. The engine lock guards the engine
// channel and every call into it but the received datagrams, so closing
// never frees it under a caller; the two locks are never held together.
// The datagrams reach the engine channel through the receive gate, which
// closing shuts and waits on: the worker takes no lock per datagram and is
// never held behind a statistics reader's call into the engine. Counters
// are atomic.
//
// Ownership: shared (the voice channel's wrapper, the call, the policy);
// only subclasses are made, by an engine wrapper.
#ifndef LIBMOXXMPP_MEDIACHANNELIMPL_H_
#define LIBMOXXMPP_MEDIACHANNELIMPL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "libmoxxmpp/bitratecalculator.h"
#include "libmoxxmpp/bitratemanager.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/codec.h"
#include "libmoxxmpp/mediachannelstats.h"
#include "libmoxxmpp/mediaengine.h"
#include "libmoxxmpp/receivegate.h"
#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/session/phone/mediachannel.h"
#include "net/session/phone/socketmonitor.h"

namespace netbase {
class Thread;
}

namespace p2p {
class TransportChannel;
}

namespace mox {

class MediaEngineWrapper;

// The voice channel as the media channel under it sees it: what it reads
// (content name, media mode and type, writable and half-paused flags, the
// worker thread) and asks (pause, half pause: posted to the worker thread,
// they return at once), and the four signals it listens to. The media
// channel finds it behind the network interface it is given, or makes one
// over the phone layer's p2p::VoiceChannel found there.
class VoiceChannelFace {
 public:
  virtual ~VoiceChannelFace() {}
  // Media types of the voice channel.
  enum { kLegacyAudio = 0, kAudio = 1, kVideo = 2, kUnknown = -1 };

  virtual std::string content_name() const = 0;  // "audio", "video", or empty.
  virtual int media_mode() const = 0;
  virtual int media_type() const = 0;
  virtual bool writable() const = 0;
  virtual bool half_paused() const = 0;
  virtual netbase::Thread* worker_thread() const = 0;
  virtual void Pause(bool pause) = 0;
  virtual void HalfPause(bool half_pause) = 0;
  // Mutes or unmutes the media and has the session tell the far end (the
  // voice channel's media mode and content name), each on its own thread;
  // returns at once. Nothing for a voice channel without a session.
  virtual void MuteWithIndication(bool mute) = 0;

  sigs::signal2<p2p::TransportChannel*, const netbase::SocketAddress&> SignalRouteChange;
  sigs::signal2<VoiceChannelFace*, bool> SignalWritableState;
  sigs::signal2<VoiceChannelFace*, bool> SignalReadableState;
  sigs::signal2<VoiceChannelFace*, const std::vector<p2p::ConnectionInfo>&>
      SignalConnectionMonitor;
};

// "MEDIA_LEGACY_AUDIO", "MEDIA_AUDIO", "MEDIA_VIDEO", "UNKNOWN MEDIA TYPE!".
const char* VoiceMediaTypeName(int media_type);

// The connection type of a route from its connection's description: 2 for
// ":relay:", 1 for ":stun:", 0 for ":local:", -1 otherwise.
int ClassifyRoute(const std::string& description);

// Whether an engine codec and a remote one are the same format: by name for
// payload ids above 95, by id otherwise; equal clock rates and channels.
bool SameCodec(const Codec& engine, const Codec& remote);

// The engine's record of a phone-layer codec, field by field.
Codec ToEngineCodec(const p2p::Codec& codec);

class MediaChannelImpl : public CallMediaChannel,
                         public std::enable_shared_from_this<MediaChannelImpl>,
                         public p2p::MediaChannel,
                         public SendTransport,
                         public SupportRTCP {
 public:
  ~MediaChannelImpl() override;

  // p2p::MediaChannel, from the voice channel's worker thread.
  void SetInterface(NetworkInterface* iface) override;
  void SetCodecs(const std::vector<p2p::Codec>& codecs) override;
  // Final: the wrapper reaches it with a direct call, once per datagram.
  void OnPacketReceived(const void* data, size_t length) final;
  void SetPlayout(bool playout) override;
  void SetSend(bool send) override;
  int QueryOutputLevel() override { return 0; }
  void BeginMediaMonitor(p2p::VoiceChannel*, int) override {}
  void EndMediaMonitor() override {}
  // Hands |data| to the interface while sending (not counted); answers 1.
  int SendDirect(uint32_t ignored, const void* data, size_t length) override;
  int SendViaTransport(uint32_t, uint32_t, uint32_t) override { return 0; }

  // CallMediaChannel, from any thread.
  void Subscribe(const std::shared_ptr<CallMediaChannelNotifications>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<CallMediaChannelNotifications>& subscriber) override;
  int GetMediaType() override;
  std::string GetName() override;
  int GetChannelId() override { return 0; }
  void Mute(bool mute) override;
  bool IsMuted() override;
  bool GetFlag() override { return false; }
  std::shared_ptr<SendTransport> GetSendTransport() override;
  void GetStatistics(MediaChannelStats* stats) override { GetConnectionStats(stats); }
  void AddPacketFilter(const std::shared_ptr<PacketFilter>& filter) override;
  void RemovePacketFilter(const std::shared_ptr<PacketFilter>& filter) override;
  void Pause(bool pause) override;

  // SendTransport, from the engine's threads. SendPacket drops media while
  // sending is off; SendRtcp goes out whenever an interface is attached.
  // Both answer the bytes handed over, or -1.
  int SendPacket(const void* data, int length) override;
  int SendRtcp(const void* data, int length) override;

  // SupportRTCP.
  void SetRTCPSupport(bool support) override { rtcp_support_.store(support); }
  bool GetRTCPSupport() override { return rtcp_support_.load(); }

  // Fills |stats| (may be null: an assertion line) from the counters, the
  // calculators, the far end's reports and, with |named_values|, the
  // engine's named statistics; the record's kind is kept.
  void GetConnectionStats(MediaChannelStats* stats, bool named_values = true);
  // The statistics a reception report is filled from, for the bitrate
  // manager: GetStatistics but for the engine's named values, which no
  // report carries and which cost a map of strings per report. A video
  // channel gives its full figures.
  virtual void GetReportStatistics(MediaChannelStats* stats) { GetConnectionStats(stats, false); }
  // Calls |work| with the engine channel (null when there is none) under
  // the engine lock, for the bitrate manager; |work| takes no channel lock.
  template <class Work>
  void WithEngineChannel(Work work) {
    std::lock_guard<std::recursive_mutex> engine_hold(engine_lock_);
    work(engine_channel_);
  }
  // Writes |stats| (nothing for null) as "name=value, " entries.
  virtual void FormatConnectionStats(const MediaChannelStats* stats, std::ostream& out);
  // Releases the engine channel and tells every subscriber ChannelClosed.
  // An exception of a subscriber reaches the caller.
  virtual void CloseChannel();

  // The voice channel's handlers.
  void OnRouteChange(p2p::TransportChannel* channel, const netbase::SocketAddress& remote);
  void OnChannelWritable(VoiceChannelFace* voice, bool writable);
  void OnChannelReadable(VoiceChannelFace* voice, bool readable);
  void OnConnectionMonitor(VoiceChannelFace* voice, const std::vector<p2p::ConnectionInfo>& infos);

 protected:
  // Creates the engine channel from |wrapper|'s engine (not owned; outlives
  // the channel) and starts the calculators on the calling runtime thread.
  explicit MediaChannelImpl(MediaEngineWrapper* wrapper);

  virtual void HandleReceivedPacket(const void* data, size_t length);
  virtual void RouteChanged(p2p::TransportChannel* channel, const netbase::SocketAddress& remote);
  virtual void ChannelWritable(VoiceChannelFace* voice, bool writable) {}
  virtual void ChannelReadable(VoiceChannelFace* voice, bool readable) {}
  // The subclasses make their bitrate manager here.
  virtual void OnInterfaceSet() {}

  // A route change to a best connection described by |description|.
  void RecordRoute(const std::string& description, uint32_t rtt);
  // "content, mode, MEDIA_TYPE" of the voice channel; "UNKNOWN" without one.
  std::string Describe();
  void SetBitrateManager(std::unique_ptr<BitrateManagerBase> manager);
  // The bitrate manager (not owned; may be null). It is made and dropped on
  // the worker thread, so it stays valid there until the next SetInterface
  // or SetBitrateManager, and a caller there may use it without the lock.
  BitrateManagerBase* bitrate_manager() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return bitrate_manager_.get();
  }
  void set_selected_bitrate(uint32_t bitrate) { selected_bitrate_.store(bitrate); }
  void CountOversizedPacket() { oversized_packets_.fetch_add(1); }
  // A received datagram of |length| bytes dropped before the engine: it
  // adds to the dropped packet and byte figures.
  void CountDroppedPacket(size_t length) {
    refused_packets_.fetch_add(1);
    refused_bytes_.fetch_add(length);
  }
  VoiceChannelFace* voice_channel();
  // Hands |data| to the interface whatever the send flag; the bytes handed
  // over, or -1.
  int InternalSendPacket(int length, const void* data);
  // InternalSendPacket's work once the lock is held and an interface is
  // attached.
  int SendLocked(int length, const void* data);
  MediaEngineWrapper* engine_wrapper() const { return wrapper_; }

 private:
  // Takes the engine channel away and deletes it; |log_missing| logs a
  // channel that never had one.
  void ReleaseEngineChannel(bool log_missing);
  // The receive path's rare steps, kept out of its way: a datagram that
  // may be a report, or arrives while the first datagram's line is pending
  // or filters are listed, takes ReceiveRarely (the whole path after the
  // receive counters); its parts are the first media datagram's line and
  // the filters (true when one consumed the datagram).
  void ReceiveRarely(const void* data, size_t length, uint32_t length32);
  void LogFirstReceived(size_t length);
  bool OfferToFilters(const void* data, size_t length);
  // Calls |notify| with this channel for every live subscriber.
  template <class Notify>
  void Deliver(Notify notify);

  // Guards network_interface_, voice_, adapter_, filters_, bitrate_manager_
  // and every hand-over to the interface; recursive: a filter may send.
  std::recursive_mutex lock_;
  VoiceChannelFace* voice_ = nullptr;  // Behind network_interface_, or adapter_.
  std::unique_ptr<VoiceChannelFace> adapter_;  // Over a phone-layer voice channel.
  std::vector<std::weak_ptr<PacketFilter>> filters_;
  std::atomic<size_t> filter_count_{0};  // filters_.size(), read without the lock.
  std::unique_ptr<BitrateManagerBase> bitrate_manager_;
  netbase::Thread* worker_thread_ = nullptr;  // The voice channel's; not owned.

  // Guards engine_channel_ (owned) and every call into it but
  // ReceivePacket, which goes through receive_gate_.
  std::recursive_mutex engine_lock_;
  mox::MediaChannel* engine_channel_ = nullptr;
  // Open onto engine_channel_ from construction until it is released.
  ReceiveGate<mox::MediaChannel> receive_gate_;
  MediaEngineWrapper* const wrapper_;  // Not owned.
  std::vector<Codec> remote_codecs_;   // Worker thread only.

  SubscriberList<CallMediaChannelNotifications> subscribers_;

  std::atomic<bool> send_{false};
  std::atomic<bool> playout_{false};
  std::atomic<bool> first_received_pending_{false};
  std::atomic<bool> first_sent_pending_{false};
  std::atomic<bool> rtcp_support_{false};

  BitrateCalculator send_calculator_;
  BitrateCalculator receive_calculator_;

  // A counter that only one thread writes (the worker, for the receive
  // counters): load and store, no read-modify-write.
  template <class T>
  static void AddOnWriterThread(std::atomic<T>* counter, T n) {
    counter->store(counter->load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }

  // The running counters: the engine's threads send while the worker
  // receives and the policy reads. The receive ones (bytes_received_,
  // packets_received_ and the since-report and interval counts) are written
  // by the worker alone, the send ones only under lock_.
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint64_t> bytes_received_{0};
  std::atomic<uint32_t> packets_sent_{0};
  std::atomic<uint32_t> packets_received_{0};
  std::atomic<uint32_t> packets_since_report_{0};
  std::atomic<uint32_t> bytes_since_report_{0};
  std::atomic<uint32_t> packets_last_interval_{0};
  std::atomic<uint32_t> selected_bitrate_{0};
  std::atomic<uint64_t> oversized_packets_{0};
  std::atomic<uint32_t> refused_packets_{0};  // CountDroppedPacket's.
  std::atomic<uint64_t> refused_bytes_{0};

  // Guards the route and round-trip figures and the derived loss figures.
  std::mutex stats_lock_;
  std::deque<MediaChannelRoute> routes_;  // The latest kMaxRoutes.
  uint64_t route_count_ = 0;
  int connection_state_ = -1;
  int connection_type_ = -1;
  uint32_t round_trip_time_ = 0;
  uint32_t round_trip_time_max_ = 0;
  float round_trip_time_mean_ = 0;
  float round_trip_time_variance_ = 0;
  uint64_t round_trip_samples_ = 0;
  uint32_t interval_packets_lost_ = 0;
  uint32_t smoothed_loss_rate_ = 0;
  uint32_t packets_dropped_ = 0;
  uint64_t bytes_dropped_ = 0;
  uint32_t remote_packets_lost_ = 0;
  uint32_t remote_loss_rate_ = 0;
};

// Here, so that the wrapper's call takes it in: it runs once per datagram.
inline void MediaChannelImpl::OnPacketReceived(const void* data, size_t length) {
  const uint32_t length32 = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
  // The receive counters have one writer, the voice channel's worker: a
  // plain add, without a locked instruction per datagram; readers on other
  // threads still see whole values.
  AddOnWriterThread(&bytes_received_, static_cast<uint64_t>(length));
  AddOnWriterThread(&packets_received_, 1u);
  receive_calculator_.AddBytesFromOneThread(length32);
  // A media datagram with no line to log and no filter to ask goes straight
  // on: this way calls only the hook, as its last step, and so keeps no
  // registers of its own. A filter being added meanwhile sees the next one.
  if (!RTCPReport::MayBeReport(length, data) &&
      !first_received_pending_.load(std::memory_order_relaxed) &&
      filter_count_.load(std::memory_order_acquire) == 0) {
    AddOnWriterThread(&packets_since_report_, 1u);
    AddOnWriterThread(&bytes_since_report_, length32);
    HandleReceivedPacket(data, length);
    return;
  }
  ReceiveRarely(data, length, length32);
}

}  // namespace mox

#endif  // LIBMOXXMPP_MEDIACHANNELIMPL_H_
