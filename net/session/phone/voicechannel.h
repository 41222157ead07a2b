// One media stream of a call (its "audio" or its "video" content) over the
// session's "rtp" transport channel, with the media channel that the
// channel manager made for it. It carries every RTP and RTCP packet between
// the two, protected by the SRTP filter once the session's offer and answer
// have keyed it, gives the media channel the peer's codecs, and turns the
// call's and the media channel's requests (enable, mute, pause, half-pause)
// and the transport's writability into the media channel's send and
// playout switches.
//
// Three threads meet here:
// - The worker thread (the channel manager's) owns the channel: it makes and
//   deletes it, runs every _w operation and message, applies the SRTP
//   negotiation, and is the only thread that touches the filter and the
//   transport channel after construction; the P2P channel switches its
//   connections on the same thread, so no packet meets a half-switched route
//   or a half-applied key.
// - The signalling thread (the session's) reports the session's states; the
//   channel reads the description lists there and hands each negotiation
//   step, as a copy, to the worker thread in order. The transport channel is
//   taken and given back there, while the worker waits.
// - The media channel's sending thread calls SendPacket: the packet is copied
//   into a bounded queue (no allocation) and the worker thread protects and
//   sends it. Teardown closes the queue under its lock, so it waits for a
//   send under way and no later send reaches the channel.
//
// No packet leaves or is delivered in the clear while a crypto offer waits
// for its answer, after the filter refused an answer (the session is then
// ended), or once the session has ended; only a negotiation without crypto
// lines, or an empty answer, gives a clear channel, and secure() is true
// only while the filter is active.
//
// The channel manager owns the channel and deletes its media channel after it.
#ifndef NET_SESSION_PHONE_VOICECHANNEL_H_
#define NET_SESSION_PHONE_VOICECHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/p2p/base/session.h"
#include "net/session/phone/audiomonitor.h"
#include "net/session/phone/codec.h"
#include "net/session/phone/cryptoparams.h"
#include "net/session/phone/mediachannel.h"
#include "net/session/phone/socketmonitor.h"
#include "net/session/phone/srtpfilter.h"

namespace netbase {
class Thread;
}

namespace p2p {

class ChannelManager;
class PhoneSessionDescription;
class TransportChannel;

class VoiceChannel : public netbase::MessageHandler,
                     public sigs::has_slots<>,
                     public MediaChannel::NetworkInterface {
 public:
  enum {
    MSG_ENABLE = 1,
    MSG_DISABLE = 2,
    MSG_MUTE = 3,
    MSG_UNMUTE = 4,
    MSG_SETSENDCODEC = 5,            // StepData: the peer's codecs.
    MSG_STARTCONNECTIONMONITOR = 6,  // TypedMessageData<int>: the interval, ms.
    MSG_STOPCONNECTIONMONITOR = 7,
    MSG_PAUSE = 8,
    MSG_UNPAUSE = 9,
    MSG_HALFPAUSE = 10,
    MSG_UNHALFPAUSE = 11,
    MSG_SRTPSTEP = 12,       // StepData: a negotiation step or the end.
    MSG_SENDQUEUED = 13,     // The sending thread queued packets.
    MSG_WRITABLESTATE = 14,  // The transport channel changed off the worker thread.
    MSG_READABLESTATE = 15,
    MSG_ENDSESSION = 16,     // On the signalling thread: a refused answer ends the session.
  };
  // SRTP negotiation steps.
  enum { CA_OFFER = 0, CA_ANSWER = 1 };

  // A packet is 12 (the fixed RTP header) to 2048 bytes, plain and, when
  // sent, protected. A received protected packet may carry the transform's
  // growth on top: up to 15 bytes of padding and the 16-byte IV.
  static const size_t kMinPacketLength = 12;
  static const size_t kMaxPacketLength = 2048;
  static const size_t kMaxProtectGrowth = 31;
  // Packets the sending thread may queue ahead of the worker; when full the
  // oldest goes.
  static const size_t kSendQueueLength = 64;

  // Takes the session's "rtp" channel of |description_id| and catches up with
  // the session's state. |manager|, |session| (may be null: then no
  // transport channel) and |media_channel| are not owned. Worker thread.
  VoiceChannel(ChannelManager* manager, Session* session, MediaChannel* media_channel,
               int description_id, int media_type, const std::string& content_name);
  // Stops the media, detaches from the media channel and gives the transport
  // channel back. Worker thread.
  ~VoiceChannel() override;

  Session* session() const { return session_; }
  MediaChannel* media_channel() const { return media_channel_; }
  netbase::Thread* worker_thread() const;
  TransportChannel* transport_channel() const { return transport_channel_; }
  int media_type() const { return media_type_; }
  int description_id() const { return description_id_; }
  const std::string& content_name() const { return content_name_; }
  // Worker thread.
  bool paused() const { return paused_; }
  // The filter is keyed and every packet is protected (any thread).
  bool secure() const { return secure_.load(); }

  // Requests, posted to the worker thread; any thread.
  void Enable(bool enable);
  void Mute(bool mute);
  void Pause(bool pause);
  void HalfPause(bool half_pause);
  void StartConnectionMonitor(int interval_ms);
  void StopConnectionMonitor();

  // The media states, worker thread.
  void EnableMedia_w();
  void DisableMedia_w();
  void MuteMedia_w();
  void UnmuteMedia_w();
  void PauseMedia_w();
  void UnpauseMedia_w();
  void HalfPauseMedia_w();
  void UnHalfPauseMedia_w();
  void ChannelWritable_w();
  void ChannelNotWritable_w();

  // Monitors that run at once on the caller's thread.
  void StartAudioMonitor(int interval_ms);
  void StopAudioMonitor();
  void StartMediaMonitor(int interval_ms);
  void StopMediaMonitor();

  // The capture level of the engine that serves this content type (0
  // without one) and the playout level of the media channel. Worker thread.
  int GetInputLevel_w();
  int GetOutputLevel_w();

  // MediaChannel::NetworkInterface, on the media channel's sending thread:
  // false when the packet is refused (wrong size, channel not writable or
  // closing). Queued packets go out from the worker thread.
  bool SendPacket(const void* data, size_t length) override;

  void OnMessage(netbase::Message* message) override;

  // Packets dropped at the queue because the worker fell behind, and
  // packets the transport channel took (any thread).
  uint64_t send_queue_drops() const { return queue_drops_.load(); }
  uint64_t packets_sent() const { return packets_sent_.load(); }

  sigs::signal2<VoiceChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
  sigs::signal2<VoiceChannel*, const AudioInfo&> SignalAudioMonitor;
  sigs::signal2<VoiceChannel*, const MediaInfo&> SignalMediaMonitor;
  sigs::signal2<TransportChannel*, const netbase::SocketAddress&> SignalRouteChange;
  // Worker thread.
  sigs::signal2<VoiceChannel*, bool> SignalWritableState;
  sigs::signal2<VoiceChannel*, bool> SignalReadableState;

 protected:
  // Gives the media channel the peer's codecs; |found| false when no remote
  // description qualified. Worker thread.
  virtual void SetSendCodec_w(bool found, const std::vector<Codec>& codecs);

 private:
  // One step that the signalling thread read from the session for the
  // worker thread: a negotiation step, the peer's codecs, or the end.
  struct Step {
    enum Kind { SRTP, CODECS, END } kind = SRTP;
    int action = CA_OFFER;
    int source = CS_LOCAL;
    std::vector<CryptoParams> cryptos;
    bool found = false;  // CODECS: a remote description qualified.
    std::vector<Codec> codecs;
  };
  struct StepData;

  // Signalling thread.
  void OnSessionState(Session* session, Session::State state);
  // Hands |step| to the worker thread, or to the constructor's catch-up.
  void HandOver(Step step);
  const PhoneSessionDescription* GetFirstMediaContent(Session* session, int source,
                                                      int media_type);
  void HandOverSrtp(Session* session, int action, int source, const char* which);
  void HandOverSendCodecs(Session* session);
  void EndSession();

  // Worker thread.
  bool SetSrtp_w(const std::vector<CryptoParams>& cryptos, int action, int source);
  void ApplyStep_w(const Step& step);
  // The media may go out: enabled (the call has the focus), writable and not
  // paused. A muted or half-paused channel still passes what its media
  // channel sends (its reports).
  bool Sending_w() const { return enabled_ && writable_ && !paused_; }
  // No packet may pass in either direction.
  bool Held_w() const { return ended_ || refused_ || (crypto_pending_ && !srtp_filter_.IsActive()); }
  void SetWritable_w(bool writable);
  void UpdateMediaState_w();
  void SetFlag_w(bool* flag, bool value, const char* audio_text, const char* video_text);
  void DrainSendQueue_w();
  void SendQueued_w(const uint8_t* data, size_t length);
  bool CheckWorker() const;
  void StopConnectionMonitor_w();
  void StartConnectionMonitor_w(int interval_ms);

  // Transport channel slots.
  void OnWritableState(TransportChannel* channel);
  void OnReadableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t length);
  void OnRouteChange(TransportChannel* channel, const netbase::SocketAddress& address);
  // Monitor slots.
  void OnConnectionMonitorUpdate(SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos);
  void OnAudioMonitorUpdate(AudioMonitor* monitor, const AudioInfo& info);
  void OnMediaMonitorUpdate(MediaChannel* media_channel, const MediaInfo& info);

  bool is_video() const;

  // Worker thread only, after construction.
  SrtpFilter srtp_filter_;
  bool enabled_ = false;
  bool paused_ = false;
  bool writable_ = false;
  bool muted_ = false;
  bool half_paused_ = false;
  // A crypto offer waits for its answer, an answer was refused, or the
  // session ended: no packet passes in the clear.
  bool crypto_pending_ = false;
  bool refused_ = false;
  bool ended_ = false;
  std::atomic<bool> secure_{false};

  ChannelManager* const channel_manager_;  // Not owned.
  Session* const session_;                 // Not owned.
  MediaChannel* const media_channel_;      // Not owned; the manager deletes it after us.
  TransportChannel* transport_channel_;    // The session's; given back at destruction.
  SocketMonitor* socket_monitor_ = nullptr;  // Owned; worker thread.
  AudioMonitor* audio_monitor_ = nullptr;    // Owned; the caller's thread.
  const int description_id_;
  const int media_type_;
  const std::string content_name_;

  // The packets from the sending thread, a ring of fixed slots; the worker
  // takes it whole in exchange for |spare_|.
  struct Slot {
    size_t length = 0;
    uint8_t bytes[kMaxPacketLength];
  };
  std::mutex queue_mu_;  // Guards the ring, its counters, |closed_| and |drain_posted_|.
  std::vector<Slot> ring_;
  std::vector<Slot> spare_;  // The worker's: the batch it sends now.
  size_t ring_head_ = 0;
  size_t ring_count_ = 0;
  bool closed_ = false;        // Teardown began: SendPacket refuses.
  bool drain_posted_ = false;  // A MSG_SENDQUEUED is on its way.
  std::atomic<bool> send_open_{false};  // Sending_w(), for the sender.
  std::atomic<uint64_t> queue_drops_{0};
  std::atomic<uint64_t> packets_sent_{0};
  // Signalling thread: where the constructor collects its catch-up steps.
  std::vector<Step>* catch_up_ = nullptr;
  uint32_t states_handled_ = 0;  // Signalling thread: one bit per session state.
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_VOICECHANNEL_H_
