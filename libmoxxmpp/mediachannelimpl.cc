/*
 * Joins an engine's media channel to a network interface. Packets from the engine go out through
 * SendLocked under lock_, and datagrams coming in pass the filters and the receive gate into the
 * engine. Three locks split the state: lock_ guards the interface, the voice face, the filters and
 * the bitrate manager, engine_lock_ the engine channel pointer, and stats_lock_ the routes and
 * round trip figures. Engine calls are made without lock_, since an engine's sending thread may be
 * waiting for it. Signals of the voice face update the state first and then reach the subscribers
 * through Deliver.
 */
#include "libmoxxmpp/mediachannelimpl.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/mediaenginewrapper.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/rtcpreport.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannelproxy.h"
#include "net/base/thread.h"
#include "net/session/phone/voicechannel.h"

namespace mox {

namespace {

// The fixed part of an RTP header, before any contributing sources or extension.
const size_t kRtpHeaderBytes = 12;

// The best connection of |channel|'s implementation; |has_impl| tells
// whether it has one at all.
p2p::Connection* BestConnectionOf(p2p::TransportChannel* channel, bool* has_impl) {
  // The channel may be a proxy, whose implementation can still be null, or the implementation
  // itself.
  p2p::TransportChannelImpl* impl = nullptr;
  if (auto* proxy = dynamic_cast<p2p::TransportChannelProxy*>(channel)) {
    impl = proxy->impl();
  } else {
    impl = dynamic_cast<p2p::TransportChannelImpl*>(channel);
  }
  *has_impl = impl != nullptr;
  // The cast of a null pointer gives null, so a missing implementation needs no check of its own
  // here.
  auto* p2p_channel = dynamic_cast<p2p::P2PTransportChannel*>(impl);
  return p2p_channel ? p2p_channel->best_connection() : nullptr;
}

// |a| - |b|, stopping at 0.
uint64_t Saturated(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// A figure past the 32-bit range reads as the maximum rather than wrapping to a small one:
// 4294967296 gives 4294967295.
uint32_t ClampTo32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

// The share lost of what was sent, in percent; 0 when nothing was.
double LostPercent(uint64_t dropped, uint64_t received) {
  // Dropped and received together stand for what was sent: 5 dropped and 95 received give 5.0. The
  // sum is made in double, where it cannot wrap.
  const double all = static_cast<double>(dropped) + static_cast<double>(received);
  return all > 0 ? static_cast<double>(dropped) * 100.0 / all : 0.0;
}

// The face of the phone layer's voice channel: its names and requests, and
// its four signals relayed as the face's. It keeps the writable state from
// the voice channel's reports and the half pause from the requests it
// passed on. Made and deleted by the media channel's SetInterface.
class VoiceChannelAdapter : public VoiceChannelFace,
                            public netbase::MessageHandler,
                            public sigs::has_slots<> {
 public:
  // The message id alone carries the direction of the mute, so no message data has to be allocated
  // or freed.
  enum { MSG_MUTE_INDICATION = 1, MSG_UNMUTE_INDICATION = 2 };

  ~VoiceChannelAdapter() override {
    // Indications still queued name this adapter as their handler; they are taken back before it
    // goes.
    if (netbase::Thread* signaling = SignalingThread()) signaling->Clear(this);
  }
  explicit VoiceChannelAdapter(p2p::VoiceChannel* voice) : voice_(voice) {
    voice_->SignalRouteChange.connect(this, &VoiceChannelAdapter::OnRouteChange);
    voice_->SignalWritableState.connect(this, &VoiceChannelAdapter::OnWritableState);
    voice_->SignalReadableState.connect(this, &VoiceChannelAdapter::OnReadableState);
    voice_->SignalConnectionMonitor.connect(this, &VoiceChannelAdapter::OnConnectionMonitor);
  }

  std::string content_name() const override { return voice_->content_name(); }
  int media_mode() const override { return 0; }  // The phone layer has one mode.
  int media_type() const override { return voice_->media_type(); }
  bool writable() const override { return writable_.load(); }
  bool half_paused() const override { return half_paused_.load(); }
  netbase::Thread* worker_thread() const override { return voice_->worker_thread(); }
  void Pause(bool pause) override { voice_->Pause(pause); }
  void HalfPause(bool half_pause) override {
    // Stored before the request is passed on, so whoever asks half_paused() during the call
    // already gets the new state.
    half_paused_.store(half_pause);
    voice_->HalfPause(half_pause);
  }
  // The indication is a session stanza, which is sent on the session's
  // signalling thread only.
  void MuteWithIndication(bool mute) override {
    // The mute itself takes effect from the calling thread. Without a session or its manager the
    // voice channel is still muted and just no indication is posted.
    voice_->Mute(mute);
    if (netbase::Thread* signaling = SignalingThread()) {
      signaling->Post(this, mute ? MSG_MUTE_INDICATION : MSG_UNMUTE_INDICATION);
    }
  }
  void OnMessage(netbase::Message* msg) override {
    // Asked for again here, because the session may have gone between the post and this run; the
    // indication is then dropped.
    p2p::Session* session = voice_->session();
    if (!session) return;
    session->SendMuteIndication(msg->message_id == MSG_MUTE_INDICATION,
                                std::to_string(media_mode()), content_name());
  }

 private:
  netbase::Thread* SignalingThread() const {
    p2p::Session* session = voice_->session();
    return session && session->session_manager() ? session->session_manager()->signaling_thread()
                                                 : nullptr;
  }

  void OnRouteChange(p2p::TransportChannel* channel, const netbase::SocketAddress& remote) {
    SignalRouteChange(channel, remote);
  }
  void OnWritableState(p2p::VoiceChannel*, bool writable) {
    // Stored before the relay, so a listener that asks writable() from its handler gets the value
    // it is being told. The relay passes the adapter in place of the voice channel, as listeners
    // know only the face.
    writable_.store(writable);
    SignalWritableState(this, writable);
  }
  void OnReadableState(p2p::VoiceChannel*, bool readable) { SignalReadableState(this, readable); }
  void OnConnectionMonitor(p2p::VoiceChannel*, const std::vector<p2p::ConnectionInfo>& infos) {
    SignalConnectionMonitor(this, infos);
  }

  p2p::VoiceChannel* const voice_;  // Not owned; outlives the adapter.
  // Both start false whatever state the voice channel is in, and change only with its next report
  // or the next HalfPause. They are atomic so that a thread other than the writer's can read them
  // without a lock.
  std::atomic<bool> writable_{false};
  std::atomic<bool> half_paused_{false};
};

}  // namespace

const char* VoiceMediaTypeName(int media_type) {
  switch (media_type) {
    case VoiceChannelFace::kLegacyAudio:
      return "MEDIA_LEGACY_AUDIO";
    case VoiceChannelFace::kAudio:
      return "MEDIA_AUDIO";
    case VoiceChannelFace::kVideo:
      return "MEDIA_VIDEO";
    default:
      return "UNKNOWN MEDIA TYPE!";
  }
}

// Gives 2 for relay, 1 for STUN, 0 for local and -1 when no mark is found. The order of the tests
// decides mixed descriptions: one that holds both ":local:" and ":relay:" gives 2.
int ClassifyRoute(const std::string& description) {
  if (description.find(":relay:") != std::string::npos) return 2;
  if (description.find(":stun:") != std::string::npos) return 1;
  if (description.find(":local:") != std::string::npos) return 0;
  return -1;
}

// Payload ids from 96 up are dynamic in RTP, given out per session, so they say nothing across the
// two ends and the name decides. With equal clock rate and channels, engine id 97 and remote id
// 104 of the same name match, while remote id 0 matches only engine id 0. Only the remote's id
// chooses the rule.
bool SameCodec(const Codec& engine, const Codec& remote) {
  const bool same = remote.id > 95 ? engine.name == remote.name : engine.id == remote.id;
  return same && engine.clockrate == remote.clockrate && engine.channels == remote.channels;
}

Codec ToEngineCodec(const p2p::Codec& codec) {
  Codec out;
  out.id = codec.id;
  out.name = codec.name;
  out.clockrate = codec.clockrate;
  out.preference = codec.preference;
  out.bitrate = codec.bitrate;
  out.channels = codec.channels;
  out.params = codec.params;
  return out;
}

// Without a wrapper, an engine or a channel from it, engine_channel_ stays null, and the later
// calls that use it check for that. The send transport is set before the gate opens, so the engine
// has its way out before the first datagram can reach it.
MediaChannelImpl::MediaChannelImpl(MediaEngineWrapper* wrapper) : wrapper_(wrapper) {
  std::shared_ptr<MediaEngine> engine = wrapper_ ? wrapper_->GetMediaEngine() : nullptr;
  if (engine) engine_channel_ = engine->CreateChannel();
  if (engine_channel_) engine_channel_->SetSendTransport(this);
  receive_gate_.Open(engine_channel_);
  send_calculator_.Start();
  receive_calculator_.Start();
}

// Subscribers hear nothing from here: weak_from_this no longer locks inside a destructor, so
// ChannelClosed comes from CloseChannel only.
MediaChannelImpl::~MediaChannelImpl() {
  send_calculator_.Stop();
  receive_calculator_.Stop();
  // The owners close the channel first; one that was never closed still
  // gives its engine channel back rather than leaking it.
  ReleaseEngineChannel(false);
}

namespace {

// The engine's own threads are stopped with no lock of ours held.
void FreeEngineChannel(mox::MediaChannel* engine_channel) {
  // The transport is the media channel itself, so it is withdrawn before the delete. Nothing else
  // of the media channel is touched, because the gate may run this function later, when a
  // datagram's engine call returns.
  engine_channel->SetSendTransport(nullptr);
  delete engine_channel;
}

}  // namespace

// Can be called again, as the destructor does after CloseChannel: the pointer is swapped for null
// under the lock, so one caller alone gets the engine channel and later ones find nothing. When
// Shut returns true this caller frees it; otherwise the freeing is left to the gate.
void MediaChannelImpl::ReleaseEngineChannel(bool log_missing) {
  mox::MediaChannel* engine_channel;
  {
    std::lock_guard<std::recursive_mutex> engine_hold(engine_lock_);
    engine_channel = engine_channel_;
    engine_channel_ = nullptr;
  }
  if (!engine_channel) {
    if (log_missing) MOXLOG(3) << "Channel was never fully up";
    return;
  }
  // Taken out under the lock, so no other caller is inside it any more; the
  // gate returns once no datagram is. Shut from inside a datagram's own
  // engine call, it frees the channel when that call returns.
  if (receive_gate_.Shut(&FreeEngineChannel)) FreeEngineChannel(engine_channel);
}

// The lock covers only the read. The pointer may belong to an adapter that the next SetInterface
// deletes, so it must not be kept across a change of interface.
VoiceChannelFace* MediaChannelImpl::voice_channel() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return voice_;
}

void MediaChannelImpl::SetInterface(NetworkInterface* iface) {
  // Declared ahead of the lock, these are destroyed at the end of the function with lock_
  // released. The old adapter must last that long, because old_voice may point to it and is still
  // used for the disconnects below.
  std::unique_ptr<BitrateManagerBase> dropped;
  std::unique_ptr<VoiceChannelFace> old_adapter;
  VoiceChannelFace* old_voice;
  VoiceChannelFace* new_voice = dynamic_cast<VoiceChannelFace*>(iface);
  std::unique_ptr<VoiceChannelFace> new_adapter;
  // An interface that is no face but a phone layer voice channel gets an adapter. For any other
  // one the voice face stays null, and packets can still be sent through it.
  if (!new_voice) {
    if (auto* phone_channel = dynamic_cast<p2p::VoiceChannel*>(iface)) {
      new_adapter = std::make_unique<VoiceChannelAdapter>(phone_channel);
      new_voice = new_adapter.get();
    }
  }
  {
    // Held across the change: a hand-over to the old interface under way
    // ends first, and none starts after.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    old_voice = voice_;
    old_adapter = std::move(adapter_);
    adapter_ = std::move(new_adapter);
    network_interface_ = iface;
    voice_ = new_voice;
    if (new_voice) worker_thread_ = new_voice->worker_thread();
    // Only a detach stops the manager and gives it up; a change from one interface to another
    // keeps it. It is stopped under the lock but destroyed after it.
    if (!iface && bitrate_manager_) {
      bitrate_manager_->Stop();
      dropped = std::move(bitrate_manager_);
    }
  }
  // The signals are joined outside the channel lock: an emission holds the
  // signal's lock while its handler takes ours. A handler that still runs
  // for the old voice channel reads only the current one.
  if (old_voice && old_voice != new_voice) {
    old_voice->SignalRouteChange.disconnect(this);
    old_voice->SignalReadableState.disconnect(this);
    old_voice->SignalWritableState.disconnect(this);
    old_voice->SignalConnectionMonitor.disconnect(this);
  }
  // A face that is set again keeps its connections. A phone channel gets a new adapter on each
  // call, so it never compares equal here, even when it is the same channel.
  if (new_voice && new_voice != old_voice) {
    new_voice->SignalRouteChange.connect(this, &MediaChannelImpl::OnRouteChange);
    new_voice->SignalReadableState.connect(this, &MediaChannelImpl::OnChannelReadable);
    new_voice->SignalWritableState.connect(this, &MediaChannelImpl::OnChannelWritable);
    new_voice->SignalConnectionMonitor.connect(this, &MediaChannelImpl::OnConnectionMonitor);
  }
  // Comes last, when the interface is stored, the signals are joined and this function holds no
  // lock. A detach does not reach it.
  if (iface) OnInterfaceSet();
}

void MediaChannelImpl::SetBitrateManager(std::unique_ptr<BitrateManagerBase> manager) {
  // Declared before the guard, so the replaced manager is destroyed after lock_ is released.
  std::unique_ptr<BitrateManagerBase> old;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  old = std::move(bitrate_manager_);
  bitrate_manager_ = std::move(manager);
}

std::string MediaChannelImpl::Describe() {
  // Several callers already hold lock_ when they log through this, which works only because the
  // mutex is recursive. A result looks like "audio, 0, MEDIA_AUDIO".
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!voice_) return "UNKNOWN";
  std::ostringstream out;
  out << voice_->content_name() << ", " << voice_->media_mode() << ", "
      << VoiceMediaTypeName(voice_->media_type());
  return out.str();
}

// The strong pointer keeps the channel alive until the last subscriber has been told. The loop
// walks a snapshot, so a subscriber may join or leave from inside its call; one that leaves
// meanwhile may still be told.
template <class Notify>
void MediaChannelImpl::Deliver(Notify notify) {
  CallMediaChannelPtr self = weak_from_this().lock();
  if (!self) return;  // Not shared (yet or any more): nobody can hold it.
  for (const auto& subscriber : subscribers_.Snapshot()) notify(subscriber.get(), self);
}

void MediaChannelImpl::Subscribe(const std::shared_ptr<CallMediaChannelNotifications>& s) {
  if (!s) return;
  // Listed before the state is read, so a change that falls in between is reported rather than
  // missed.
  subscribers_.AddUnlessListed(s);
  // Read under the lock: a detach may delete the face right after it.
  VoiceChannelFace* voice;
  bool writable = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    voice = voice_;
    if (voice) writable = voice->writable();
  }
  // Gives a new subscriber the current state without waiting for a change. It goes through the
  // common path, so the subscribers already listed hear the state again too.
  if (voice) OnChannelWritable(voice, writable);
}

void MediaChannelImpl::Unsubscribe(const std::shared_ptr<CallMediaChannelNotifications>& s) {
  subscribers_.Remove(s);
}

int MediaChannelImpl::GetMediaType() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!voice_) return -1;
  switch (voice_->media_type()) {
    case VoiceChannelFace::kVideo:
      return CallMediaType::VIDEO;
    case VoiceChannelFace::kLegacyAudio:
    case VoiceChannelFace::kAudio:
      return CallMediaType::AUDIO;
    // With no type from the voice channel the content name decides: "video" gives VIDEO, and a
    // name other than the two known ones gives -1.
    case VoiceChannelFace::kUnknown: {
      const std::string name = voice_->content_name();
      if (name == "audio") return CallMediaType::AUDIO;
      if (name == "video") return CallMediaType::VIDEO;
      return -1;
    }
    default:
      return -1;
  }
}

std::string MediaChannelImpl::GetName() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return voice_ ? voice_->content_name() : std::string();
}

// A mute is a half pause of the voice channel, and IsMuted reads that back. Without a voice
// channel the request is dropped, not kept for a later one.
void MediaChannelImpl::Mute(bool mute) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (voice_) voice_->HalfPause(mute);
}

bool MediaChannelImpl::IsMuted() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return voice_ ? voice_->half_paused() : false;
}

std::shared_ptr<SendTransport> MediaChannelImpl::GetSendTransport() {
  std::shared_ptr<MediaChannelImpl> self = weak_from_this().lock();
  if (!self) return nullptr;
  // The pointer shares ownership with the whole media channel, so whoever holds the transport
  // keeps the channel alive.
  return std::shared_ptr<SendTransport>(self, static_cast<SendTransport*>(this));
}

void MediaChannelImpl::AddPacketFilter(const std::shared_ptr<PacketFilter>& filter) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The list holds weak references, so the caller must keep the filter alive. A filter added twice
  // is listed twice, and one RemovePacketFilter takes out one entry.
  filters_.push_back(filter);
  // A copy of the list's size that the receive path reads without lock_. It has to be stored again
  // after each change to the list.
  filter_count_.store(filters_.size(), std::memory_order_release);
}

void MediaChannelImpl::RemovePacketFilter(const std::shared_ptr<PacketFilter>& filter) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    std::shared_ptr<PacketFilter> live = it->lock();
    // The test of the live pointer keeps a null argument from matching an entry whose filter is
    // gone.
    if (live && live == filter) {
      filters_.erase(it);
      filter_count_.store(filters_.size(), std::memory_order_release);
      return;
    }
  }
}

void MediaChannelImpl::Pause(bool pause) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // One hold covers the voice channel and the manager, so two callers at once cannot leave one
  // paused and the other running.
  if (voice_) voice_->Pause(pause);
  if (bitrate_manager_) {
    if (pause) {
      bitrate_manager_->Pause();
    } else {
      bitrate_manager_->Resume();
    }
  }
}

__attribute__((noinline)) void MediaChannelImpl::ReceiveRarely(const void* data, size_t length,
                                                               uint32_t length32) {
  if (RTCPReport::IsValid(length, data)) {
    // The count is saved before it is cleared: when a report comes after 50 datagrams,
    // packets_last_interval_ becomes 50. GetConnectionStats holds that against the far end's count
    // for the interval.
    packets_last_interval_.store(packets_since_report_.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    packets_since_report_.store(0, std::memory_order_relaxed);
    bytes_since_report_.store(0, std::memory_order_relaxed);
  } else if (first_received_pending_.load(std::memory_order_relaxed)) {
    LogFirstReceived(length);
  }
  // A report counts as the first datagram of the new interval.
  AddOnWriterThread(&packets_since_report_, 1u);
  AddOnWriterThread(&bytes_since_report_, length32);
  // The count is tested first so that a datagram takes lock_ only when a filter is listed. One
  // that a filter consumes never reaches the engine, but it has been counted above.
  if (filter_count_.load(std::memory_order_acquire) != 0 && OfferToFilters(data, length)) return;
  HandleReceivedPacket(data, length);
}

__attribute__((noinline, cold)) void MediaChannelImpl::LogFirstReceived(size_t length) {
  // The exchange settles who logs: of several callers that saw the flag set, only one gets true
  // back.
  if (!first_received_pending_.exchange(false)) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  MOXLOG(2) << "~~~ Media channel (" << Describe() << ") received first data packet (" << length
            << " bytes)";
}

// Each live filter is offered the datagram, even after an earlier one has consumed it; a single
// taker is enough to keep it from the engine.
__attribute__((noinline)) bool MediaChannelImpl::OfferToFilters(const void* data, size_t length) {
  bool consumed = false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (size_t i = 0; i < filters_.size(); ++i) {
    // By index and on a strong copy: a filter may add or remove filters.
    std::shared_ptr<PacketFilter> filter = filters_[i].lock();
    if (filter && filter->FilterPacket(data, length)) consumed = true;
  }
  return consumed;
}

// Flattened: the guard and the gate are inlined; only a caught exception's
// logging and a thread's first guard leave the function.
__attribute__((flatten)) void MediaChannelImpl::HandleReceivedPacket(const void* data,
                                                                    size_t length) {
  GuardedCall([&] {
    if (RTCPReport::IsValid(length, data)) {
      packets_since_report_.store(0);
      bytes_since_report_.store(0);
    }
    // The gate, not engine_lock_, guards this call, so a datagram does not wait behind a long
    // engine call such as SetPlayout. ReleaseEngineChannel shuts the same gate before the engine
    // channel is freed.
    receive_gate_.Pass([&](mox::MediaChannel* engine) {
      engine->ReceivePacket(data, ClampTo32(length));
    });
  });
}

void MediaChannelImpl::SetPlayout(bool playout) {
  // The former value tells a real change from a repeat: the log of the first packet is armed again
  // only when playout goes from off to on. Two calls with true arm it once.
  const bool was = playout_.exchange(playout);
  if (!playout) {
    first_received_pending_.store(false);
  } else if (!was) {
    first_received_pending_.store(true);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    MOXLOG(2) << "~~~ Media channel (" << Describe() << ") is " << (playout ? "" : "NOT ")
              << "READABLE";
  }
  // Outside the channel lock: an engine's sending thread may be waiting for
  // it while the engine call waits for that thread.
  GuardedCall([&] {
    std::lock_guard<std::recursive_mutex> engine_hold(engine_lock_);
    if (engine_channel_) engine_channel_->SetPlayout(playout);
  });
}

void MediaChannelImpl::SetSend(bool send) {
  // The flag changes before the engine is told. On the way off, SendPacket refuses packets while
  // the engine is still winding down; on the way on, the engine's first packet already finds the
  // channel open.
  const bool was = send_.exchange(send);
  if (!send) {
    first_sent_pending_.store(false);
  } else if (!was) {
    first_sent_pending_.store(true);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    MOXLOG(2) << "~~~ Media channel (" << Describe() << ") is " << (send ? "" : "NOT ")
              << "WRITEABLE";
  }
  GuardedCall([&] {
    {
      // The inner scope gives engine_lock_ back before lock_ is taken, so neither is waited for
      // while the other is held.
      std::lock_guard<std::recursive_mutex> engine_hold(engine_lock_);
      if (engine_channel_) engine_channel_->SetSend(send);
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (bitrate_manager_) bitrate_manager_->SetSend(send);
  });
}

int MediaChannelImpl::SendPacket(const void* data, int length) {
  if (length < 0 || (length > 0 && !data)) {
    MOXLOG(3) << "Sending invalid RTP packet";
    return -1;  // Nothing to hand over.
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Looks for RTP version 2 in the top two bits and a clear padding bit: a first byte of 0x80
  // passes, 0xA0 does not. The length is tested first, so no byte of a short or empty packet is
  // read. A packet that fails is logged and still goes on to be sent.
  if (static_cast<size_t>(length) < kRtpHeaderBytes || (bytes[0] >> 6) != 2 ||
      (bytes[0] & 0x20) != 0) {
    MOXLOG(3) << "Sending invalid RTP packet";
  }
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!send_.load() || !network_interface_) {
      MOXLOG(3) << "Channel not in writeable state, discarding packet before sending! m_send="
                << (send_.load() ? "true" : "false")
                << ", network_interface_=" << static_cast<const void*>(network_interface_);
      return -1;
    }
    if (first_sent_pending_.exchange(false)) {
      MOXLOG(2) << "~~~ Media channel (" << Describe() << ") sending first data packet ("
                << length << " bytes)";
    }
    // Under the same hold as the checks: the interface checked is the one used.
    return SendLocked(length, data);
  }
}

// Unlike SendPacket this does not ask send_, so control packets go out while media sending is off;
// an interface is all they need.
int MediaChannelImpl::SendRtcp(const void* data, int length) {
  if (length < 0 || (length > 0 && !data)) return -1;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!network_interface_) return -1;
  return SendLocked(length, data);
}

// Sends whatever the state of send_ is. The length must not be negative, as neither this method
// nor SendLocked checks it. Note that length and data stand the other way round than in
// SendPacket.
int MediaChannelImpl::InternalSendPacket(int length, const void* data) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!network_interface_) {
    MOXLOG(3) << "Can't send packet, network_interface_ is NULL";
    return -1;
  }
  return SendLocked(length, data);
}

// The caller holds lock_, has checked that network_interface_ is set and passes a length of 0 or
// more; the casts would turn a negative one into a huge count. The counters rise before the
// attempt, so a packet the interface refuses is counted as sent too.
int MediaChannelImpl::SendLocked(int length, const void* data) {
  // Only here, under the lock, are they written: a plain add and store
  // serves, and the readers on other threads still see whole values.
  bytes_sent_.store(bytes_sent_.load(std::memory_order_relaxed) + static_cast<uint64_t>(length),
                    std::memory_order_relaxed);
  packets_sent_.store(packets_sent_.load(std::memory_order_relaxed) + 1,
                      std::memory_order_relaxed);
  send_calculator_.AddBytes(static_cast<uint32_t>(length));
  // Stays -1 when the interface refuses the packet, and also when it throws, since GuardedCall
  // catches the exception.
  int result = -1;
  GuardedCall([&] {
    if (network_interface_->SendPacket(data, static_cast<size_t>(length))) result = length;
  });
  return result;
}

// The result is 1 whether or not anything was sent, so it tells a caller nothing. What goes out
// here is not added to the sent counters.
int MediaChannelImpl::SendDirect(uint32_t, const void* data, size_t length) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (send_.load() && network_interface_) {
    GuardedCall([&] { network_interface_->SendPacket(data, length); });
  }
  return 1;
}

void MediaChannelImpl::SetCodecs(const std::vector<p2p::Codec>& codecs) {
  remote_codecs_.clear();
  for (const p2p::Codec& c : codecs) remote_codecs_.push_back(ToEngineCodec(c));
  std::shared_ptr<MediaEngine> engine = wrapper_ ? wrapper_->GetMediaEngine() : nullptr;
  const std::vector<Codec> engine_codecs = engine ? engine->GetCodecs() : std::vector<Codec>();

  std::lock_guard<std::recursive_mutex> engine_hold(engine_lock_);
  if (!engine_channel_) return;
  bool receive_set = false;
  // The engine's order decides the receive codec and, further down, the remote's order decides the
  // send codec. With engine codecs A, B and remote codecs B, A, the channel receives A and sends
  // B. A pair that the engine channel refuses is passed over for the next one.
  for (size_t m = 0; m < engine_codecs.size() && !receive_set; ++m) {
    for (size_t r = 0; r < remote_codecs_.size() && !receive_set; ++r) {
      if (SameCodec(engine_codecs[m], remote_codecs_[r])) {
        receive_set = engine_channel_->SetReceiveCodec(engine_codecs[m]);
      }
    }
  }
  for (const Codec& theirs : remote_codecs_) {
    for (const Codec& mine : engine_codecs) {
      // Sending asks for more than receiving: width and height must be equal as well.
      if (!SameCodec(mine, theirs) || mine.width() != theirs.width() ||
          mine.height() != theirs.height()) {
        continue;
      }
      // Starts from the remote's record, so the engine channel gets the payload id the far end
      // uses: 104 when the engine's own id for the codec is 97.
      Codec send = theirs;
      // The sizes were found equal above, so a zero here is zero on both sides. The default goes
      // into the copy only; remote_codecs_ keeps what the remote said.
      if (send.id == 96 && (send.width() == 0 || send.height() == 0)) {
        MOXLOG(2) << "MediaChannelImpl::SetCodecs(), Remote decoder resolution not specified. "
                     "Assuming QVGA.";
        send.params["width"] = "320";
        send.params["height"] = "240";
      }
      if (engine_channel_->SetSendCodec(send)) return;
    }
  }
}

void MediaChannelImpl::OnRouteChange(p2p::TransportChannel* channel,
                                     const netbase::SocketAddress& remote) {
  GuardedCall(
      [&] {
        // The channel's own figures are updated before the subscribers are told, so one that asks
        // for the stats finds the new route. Both steps share one guard: an exception from a
        // subscriber is caught, but those after it are not told.
        RouteChanged(channel, remote);
        Deliver([](CallMediaChannelNotifications* s, const CallMediaChannelPtr& self) {
          s->RouteChanged(self);
        });
      },
      "Route change handler threw unknown exception");
}

void MediaChannelImpl::OnChannelWritable(VoiceChannelFace* voice, bool writable) {
  GuardedCall([&] {
    // The channel's own handling comes first. Subscribe uses this path too, so the same value may
    // arrive more than once in a row.
    ChannelWritable(voice, writable);
    Deliver([writable](CallMediaChannelNotifications* s, const CallMediaChannelPtr& self) {
      s->ChannelWritable(self, writable);
    });
  });
}

void MediaChannelImpl::OnChannelReadable(VoiceChannelFace* voice, bool readable) {
  GuardedCall([&] {
    ChannelReadable(voice, readable);
    Deliver([readable](CallMediaChannelNotifications* s, const CallMediaChannelPtr& self) {
      s->ChannelReadable(self, readable);
    });
  });
}

void MediaChannelImpl::RouteChanged(p2p::TransportChannel* channel,
                                    const netbase::SocketAddress& remote) {
  uint64_t count;
  {
    std::lock_guard<std::mutex> hold(stats_lock_);
    // Read before RecordRoute raises it, so a first route is logged as #0. The lock is released
    // before Describe takes lock_, which keeps the two from being nested.
    count = route_count_;
  }
  MOXLOG(2) << "Media channel " << Describe() << " detected a route change (#" << count
            << ") to " << remote.ToString();
  bool has_impl = false;
  p2p::Connection* best = channel ? BestConnectionOf(channel, &has_impl) : nullptr;
  // There are three outcomes. A best connection is recorded as a route; an implementation without
  // one only sets the round trip time back to 0; with no implementation nothing changes, and the
  // bitrate manager is not told either.
  if (best) {
    RecordRoute(best->ToString(), best->rtt());
  } else if (has_impl) {
    std::lock_guard<std::mutex> hold(stats_lock_);
    round_trip_time_ = 0;
  }
  if (has_impl) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (bitrate_manager_) bitrate_manager_->NewRoute();
  }
}

void MediaChannelImpl::RecordRoute(const std::string& description, uint32_t rtt) {
  std::lock_guard<std::mutex> hold(stats_lock_);
  MediaChannelRoute route;
  route.description = description;
  route.time = std::time(nullptr);
  // The oldest routes fall out once the list passes kMaxRoutes, while route_count_ goes on
  // counting, so the count can be larger than the list.
  routes_.push_back(std::move(route));
  while (routes_.size() > MediaChannelStats::kMaxRoutes) routes_.pop_front();
  ++route_count_;
  round_trip_time_ = rtt;
  connection_type_ = ClassifyRoute(description);
}

void MediaChannelImpl::OnConnectionMonitor(VoiceChannelFace*,
                                           const std::vector<p2p::ConnectionInfo>& infos) {
  auto best = std::find_if(infos.begin(), infos.end(),
                           [](const p2p::ConnectionInfo& i) { return i.best_connection; });
  // Without a best connection the last known figures stay as they are.
  if (best == infos.end()) return;
  std::lock_guard<std::mutex> hold(stats_lock_);
  // Bit 1 stands for readable and bit 2 for writable, so 3 means both. The last round trip time is
  // taken in any state, but only a connection with both bits feeds the maximum, mean and variance
  // below.
  connection_state_ = (best->readable ? 1 : 0) | (best->writable ? 2 : 0);
  round_trip_time_ = best->rtt;
  if (!(best->readable && best->writable)) return;
  const uint64_t n = ++round_trip_samples_;
  round_trip_time_max_ = std::max(round_trip_time_max_, best->rtt);
  const float rtt = static_cast<float>(best->rtt);
  // The deviation is taken from the old mean and later multiplied by the one from the new mean, so
  // the mean must be updated in between. Times of 100 and then 200 give means of 100 and 150 and
  // variances of 0 and 100 * 50 / 2 = 2500. The first sample replaces the starting values without
  // a special case.
  const float d = rtt - round_trip_time_mean_;
  round_trip_time_mean_ += d / static_cast<float>(n);
  // The population variance, kept as a running mean of squared deviations.
  const float nf = static_cast<float>(n);
  round_trip_time_variance_ =
      ((nf - 1) * round_trip_time_variance_ + d * (rtt - round_trip_time_mean_)) / nf;
}

void MediaChannelImpl::GetConnectionStats(MediaChannelStats* stats, bool named_values) {
  if (!stats) {
    MOX_ASSERT(stats);
    return;
  }
  // Each counter is read once, and the losses and the reported totals are both made from these
  // copies, so the figures of one answer agree even while datagrams arrive.
  const uint32_t since_report = packets_since_report_.load();
  const uint32_t bytes_since = bytes_since_report_.load();
  const uint32_t last_interval = packets_last_interval_.load();
  const uint32_t received = packets_received_.load();
  const uint64_t bytes_received = bytes_received_.load();

  bool have_manager = false;
  RemoteReportFigures remote;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (bitrate_manager_) {
      have_manager = true;
      // Copied out under lock_, which is released before stats_lock_ is taken.
      remote = bitrate_manager_->GetRemoteReportFigures();
    }
  }

  const int kind = stats->m_kind;
  {
    std::lock_guard<std::mutex> hold(stats_lock_);
    if (have_manager) {
      // The far end's counts may lag ours (a report on its way): losses
      // then read 0, never a wrapped huge number.
      const uint64_t delta = remote.packets_delta > 0 ? remote.packets_delta : 0;
      // If the far end reports 60 packets for the interval and 50 arrived, 10 are lost.
      interval_packets_lost_ = ClampTo32(Saturated(delta, last_interval));
      // An interval with no packets keeps the former rate and avoids a division by zero.
      if (last_interval != 0) {
        // The loss in thousandths of what arrived, a fifth of which goes into the smoothed rate:
        // 10 lost against 50 gives 200, which moves a rate of 0 to 40 and then to 72. The step is
        // taken on each call, so the rate also depends on how often the stats are asked for.
        const uint64_t tenths = uint64_t{interval_packets_lost_} * 1000 / last_interval;
        smoothed_loss_rate_ = ClampTo32((tenths + 4 * uint64_t{smoothed_loss_rate_}) / 5);
      }
      // What the far end had sent at its last report, plus what has arrived since, less all that
      // arrived: 1000 + 20 - 990 gives 30. The sum is made in 64 bits so that it cannot wrap.
      packets_dropped_ =
          ClampTo32(Saturated(uint64_t{remote.packets_sent} + since_report, received));
      bytes_dropped_ = Saturated(uint64_t{remote.octets_sent} + bytes_since, bytes_received);
      remote_packets_lost_ = remote.cumulative_lost;
      remote_loss_rate_ = remote.fraction_lost_average;
    }
    stats->m_connectionState = connection_state_;
    stats->m_routes.assign(routes_.begin(), routes_.end());
    stats->m_routeCount = route_count_;
    stats->m_connectionType = connection_type_;
    stats->m_roundTripTime = round_trip_time_;
    stats->m_roundTripTimeMax = round_trip_time_max_;
    stats->m_roundTripTimeMean = round_trip_time_mean_;
    stats->m_roundTripTimeVariance = round_trip_time_variance_;
    stats->m_intervalPacketsLost = interval_packets_lost_;
    stats->m_smoothedLossRate = smoothed_loss_rate_;
    // The refused packets are added to the answer only, not to packets_dropped_, so repeated calls
    // do not add them twice.
    stats->m_networkPacketsDropped = ClampTo32(uint64_t{packets_dropped_} + refused_packets_.load());
    stats->m_networkBytesDropped = bytes_dropped_ + refused_bytes_.load();
    stats->m_remoteRcvrReportedPacketsLost = remote_packets_lost_;
    stats->m_remoteRcvrReportedPacketLossRate = remote_loss_rate_;
  }
  stats->m_kind = kind;
  stats->m_networkBytesSent = bytes_sent_.load();
  stats->m_networkBytesReceived = bytes_received;
  stats->m_networkPacketsSent = packets_sent_.load();
  stats->m_networkPacketsReceived = received;
  stats->m_selectedBitrate = selected_bitrate_.load();
  // The calculators are fed bytes; times 8 makes bits, in 64 bits first so that the product cannot
  // wrap.
  stats->m_estSendBitrate = ClampTo32(uint64_t{send_calculator_.Average()} * 8);
  stats->m_estRecvBitrate = ClampTo32(uint64_t{receive_calculator_.Average()} * 8);
  stats->m_packetsSinceReport = since_report;
  stats->m_bytesSinceReport = bytes_since;
  stats->m_intervalPackets = last_interval;
  stats->m_oversizedPackets = oversized_packets_.load();

  // The named values need the engine lock and a call into the engine, so they are fetched only on
  // request. They are merged into m_values: an equal name is overwritten and other entries stay.
  if (!named_values) return;
  std::lock_guard<std::recursive_mutex> engine_hold(engine_lock_);
  if (engine_channel_) {
    MULTIMEDIA_NETWORK_STATS engine_stats;
    engine_channel_->GetNetworkStats(&engine_stats);
    for (const auto& value : engine_stats.extra) stats->m_values[value.first] = value.second;
  }
}

void MediaChannelImpl::FormatConnectionStats(const MediaChannelStats* stats, std::ostream& out) {
  if (!stats) return;
  const MediaChannelStats& s = *stats;
  // The value printed as m_routes is the running count of routes, not the length of the kept list.
  out << "m_routes=" << s.m_routeCount << ", "
      << "m_connectionType=" << s.m_connectionType << ", "
      << "m_estSendBitrate=" << s.m_estSendBitrate << ", "
      << "m_estRecvBitrate=" << s.m_estRecvBitrate << ", "
      << "m_selectedBitrate=" << s.m_selectedBitrate << ", "
      << "m_roundTripTime=" << s.m_roundTripTime << ", "
      << "m_roundTripTimeMax=" << s.m_roundTripTimeMax << ", "
      << "m_roundTripTimeMean=" << s.m_roundTripTimeMean << ", "
      << "m_roundTripTimeVariance=" << s.m_roundTripTimeVariance << ", "
      << "m_networkPacketsReceived=" << s.m_networkPacketsReceived << ", "
      << "m_networkPacketsDropped=" << s.m_networkPacketsDropped << ", ";
  // The fixed format with two digits stays set on the stream, for the later figures here and for
  // whatever the caller writes next. A loss of 5 in 100 prints as 5.00%.
  out << std::fixed << std::setprecision(2) << "NetworkPacketsLost="
      << LostPercent(s.m_networkPacketsDropped, s.m_networkPacketsReceived) << "%, ";
  out << "m_networkPacketsSent=" << s.m_networkPacketsSent << ", "
      << "m_oversizedPackets=" << s.m_oversizedPackets << ", "
      << "m_networkBytesReceived=" << s.m_networkBytesReceived << ", "
      << "m_networkBytesDropped=" << s.m_networkBytesDropped << ", "
      << "NetworkBytesLost=" << LostPercent(s.m_networkBytesDropped, s.m_networkBytesReceived)
      << "%, "
      << "m_networkBytesSent=" << s.m_networkBytesSent << ", "
      << "m_remoteRcvrReportedPacketsLost=" << s.m_remoteRcvrReportedPacketsLost << ", "
      << "m_remoteRcvrReportedPacketLossRate=" << s.m_remoteRcvrReportedPacketLossRate << ", ";
  for (const auto& value : s.m_values) out << value.first << "=" << value.second << ", ";
}

// The monitor, the calculators and the engine channel are all dealt with before the subscribers
// hear of the close, so engine_channel_ is already null when ChannelClosed arrives. A second call
// finds no engine channel, logs that, and tells the subscribers again.
void MediaChannelImpl::CloseChannel() {
  EndMediaMonitor();
  send_calculator_.Stop();
  receive_calculator_.Stop();
  ReleaseEngineChannel(true);
  Deliver([](CallMediaChannelNotifications* s, const CallMediaChannelPtr& self) {
    s->ChannelClosed(self);
  });
}

}  // namespace mox
