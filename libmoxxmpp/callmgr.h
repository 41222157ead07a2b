// The call manager, its calls and their media channels as the policy sees
// them. The session makes one call manager on first request and keeps it for
// its lifetime; the call and media-channel layer fills in the calls. The
// manager's and its calls' notifications arrive on the session's notifier
// thread ("Session Notifications"), except ChannelCreated, which arrives on
// the thread that made the channel (or, for a channel made before the
// subscriber came, inside its Subscribe); the channels report as they say.
#ifndef LIBMOXXMPP_CALLMGR_H_
#define LIBMOXXMPP_CALLMGR_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/calldisposition.h"
#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/mediachannelstats.h"
#include "libmoxxmpp/publisher.h"

namespace mox {

class Call;
class CallMediaChannel;
class MultimediaEngine;
typedef std::shared_ptr<Call> CallPtr;
typedef std::shared_ptr<CallMediaChannel> CallMediaChannelPtr;

// The states of a call's signalling session, in the call library's order.
namespace CallSessionState {
enum Type {
  STATE_INIT = 0,
  STATE_SENTINITIATE = 1,
  STATE_RECEIVEDINITIATE = 2,
  STATE_SENTACCEPT = 3,
  STATE_RECEIVEDACCEPT = 4,
  STATE_SENTMODIFY = 5,
  STATE_RECEIVEDMODIFY = 6,
  STATE_SENTREJECT = 7,
  STATE_RECEIVEDREJECT = 8,
  STATE_SENTREDIRECT = 9,
  STATE_SENTTERMINATE = 10,
  STATE_RECEIVEDTERMINATE = 11,
  STATE_INPROGRESS = 12,  // Media flow.
  STATE_DEINIT = 13,      // The session is gone; nothing follows.
};
}  // namespace CallSessionState

// "STATE_SENTINITIATE" and so on; "STATE_UNKNOWN" for other values.
const char* CallSessionStateName(int state);

// Media types of a channel.
namespace CallMediaType {
enum Type {
  AUDIO = 0,
  VIDEO = 1,
};
}  // namespace CallMediaType

// What a video channel reports to its subscribers, on the media thread
// that renders.
class VideoNotifications {
 public:
  virtual ~VideoNotifications() {}
  // The channel's send bitrate became |bitrate| bit/s.
  virtual void BitrateChanged(CallMediaChannelPtr channel, uint32_t bitrate) {}
  // A key frame of the far end's video was rendered.
  virtual void RenderingIframe(CallMediaChannelPtr channel) {}
};

// The control interface of a video channel (found by a dynamic cast of the
// channel): subscribers are kept by weak reference. The operations below
// Unsubscribe answer as a channel without a video engine channel does
// unless the channel overrides them; none catches what the engine throws.
class VideoChannelControl : public Publisher<VideoNotifications> {
 public:
  // The send codec's "width" and "height" (0 when absent); both 0 without
  // an engine channel. Null outputs are skipped.
  virtual void GetSendResolution(int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
  }
  // Gives the send codec the frame size (a 0 removes its parameter); the
  // engine's answer, false without an engine channel.
  virtual bool SetSendResolution(int width, int height) { return false; }
  // The decoder's frame size; both 0 without an engine channel.
  virtual void GetDecoderResolution(int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
  }
  // Kept for the order of the operations; they answer 0 and false.
  virtual int ReservedQuery() { return 0; }
  virtual bool ReservedQuery(int) { return false; }
  // Forwarded to the engine channel; nothing without one.
  virtual void SetAllowVideoErrors(bool allow) {}
  virtual void SetCameraZoom(float zoom) {}
  // The engine channel's zoom; 0 without one.
  virtual float GetCameraZoom() { return 0; }
};

// What a media channel reports to its subscribers; each notification
// carries the channel. Readable, writable and route changes arrive on the
// Jingle worker thread; ChannelClosed on the thread that closes the channel.
class CallMediaChannelNotifications {
 public:
  virtual ~CallMediaChannelNotifications() {}
  virtual void ChannelReadable(CallMediaChannelPtr channel, bool readable) {}
  // Also replayed to every subscriber after each Subscribe.
  virtual void ChannelWritable(CallMediaChannelPtr channel, bool writable) {}
  virtual void RouteChanged(CallMediaChannelPtr channel) {}
  virtual void ChannelClosed(CallMediaChannelPtr channel) {}
};

// A taker of received datagrams ahead of the media engine (robot control,
// MTU probes). Called on the Jingle worker thread under the channel's lock.
class PacketFilter {
 public:
  virtual ~PacketFilter() {}
  // True when the filter consumed the datagram (read during the call only).
  virtual bool FilterPacket(const void* data, size_t length) = 0;
};

// Whether the far end takes reports on the media path; the bitrate
// managers send reports only while it is on.
class SupportRTCP {
 public:
  virtual ~SupportRTCP() {}
  virtual void SetRTCPSupport(bool support) = 0;
  virtual bool GetRTCPSupport() = 0;
};

class SendTransport;

// One media channel of a call. A channel kept only for its statistics may
// leave the operations below GetStatistics as they are: they answer as a
// channel without a voice channel does.
class CallMediaChannel : public Publisher<CallMediaChannelNotifications> {
 public:
  virtual ~CallMediaChannel() {}
  virtual int GetMediaType() = 0;  // A CallMediaType value, 3 motion control, -1 unknown.
  virtual int GetChannelId() = 0;
  // Fills |stats| (owned by the caller) with the channel's current values;
  // the caller marks the record audio or video first.
  virtual void GetStatistics(MediaChannelStats* stats) = 0;

  void Subscribe(const std::shared_ptr<CallMediaChannelNotifications>&) override {}
  void Unsubscribe(const std::shared_ptr<CallMediaChannelNotifications>&) override {}
  // The content name: "audio", "video", "motioncontrol"; empty when unknown.
  virtual std::string GetName() { return std::string(); }
  // Stops (true) or resumes sending the local media; playout goes on.
  virtual void Mute(bool mute) {}
  virtual bool IsMuted() { return false; }
  virtual bool GetFlag() { return false; }
  // The face control traffic is sent through; shares the channel's
  // ownership; may be empty.
  virtual std::shared_ptr<SendTransport> GetSendTransport() { return nullptr; }
  // Kept by weak reference and asked in the order added; a filter may be
  // added twice. Remove takes away the first entry of |filter|.
  virtual void AddPacketFilter(const std::shared_ptr<PacketFilter>& filter) {}
  virtual void RemovePacketFilter(const std::shared_ptr<PacketFilter>& filter) {}
  // Pauses (true) or resumes the media both ways.
  virtual void Pause(bool pause) {}
};

// What a call reports to its subscribers, on the signalling thread. Every
// notification carries the call.
class CallNotifications {
 public:
  virtual ~CallNotifications() {}
  // The media path came up, or went down.
  virtual void Connected(CallPtr call) {}
  virtual void CallDisconnected(CallPtr call) {}
  // The far end muted or unmuted |channel|.
  virtual void RemoteMute(CallPtr call, CallMediaChannelPtr channel, bool mute) {}
  // The transport of |channel| became readable or writable, or stopped
  // being so; |channel| names the channel (its id, name and media type).
  virtual void ChannelReadable(CallPtr call, CallMediaChannelPtr channel, bool readable) {}
  virtual void ChannelWritable(CallPtr call, CallMediaChannelPtr channel, bool writable) {}
  // The signalling session moved to |state| (a CallSessionState value).
  virtual void CallState(CallPtr call, int state) {}
  // A media channel of the call was made; once per channel and subscriber,
  // also for those made before it subscribed.
  virtual void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) {}
};

// One call, outgoing or incoming. Accept, Reject, HangUp, MuteAudio and
// MuteVideo hand their work to the signalling thread and return before the
// call's state changes; the rest answer at once, from any thread.
class Call : public Publisher<CallNotifications> {
 public:
  // The id by which the policy and the user interface name the call.
  virtual std::string GetId() = 0;
  // The last state of the signalling session (a CallSessionState value).
  virtual int GetState() = 0;
  // The signalling session's id; empty before the first initiate.
  virtual std::string GetSessionId() = 0;
  // The far end's resource; empty when the call has none.
  virtual ResourcePtr Remote() = 0;
  // One channel per media type in use.
  virtual std::vector<CallMediaChannelPtr> GetChannels() = 0;
  // Only while an incoming call rings (STATE_RECEIVEDINITIATE).
  virtual void Accept(bool audio, bool video, bool encrypted) = 0;
  // Only while an incoming call rings; logs "Wrong state: " otherwise.
  // |reason| is the policy's: 1 busy, 4 unknown caller.
  virtual void Reject(int reason) = 0;
  // |reason|: 0 a plain hang-up, 3 the far end's resource went away, 4 the
  // session closed (they record dispositions 9 and 10).
  virtual void HangUp(int reason) = 0;
  virtual void MuteAudio(bool mute) = 0;
  virtual void MuteVideo(bool mute) = 0;
  // The local mute flags; true once the call is over.
  virtual bool IsAudioMuted() = 0;
  virtual bool IsVideoMuted() = 0;
  // Accepted and without effect: calls are not held.
  virtual void Hold(bool hold) = 0;
  // Pauses (true) or resumes the call's media, as around a camera switch.
  virtual void PauseMedia(bool pause) = 0;
  virtual bool IsInitiator() = 0;
  virtual bool HasAudio() = 0;
  virtual bool HasVideo() = 0;
  // Both media channels are encrypted.
  virtual bool IsEncrypted() = 0;
  // The first disposition recorded; Unknown (-1) until one is.
  virtual CallDisposition::Enum GetDisposition() = 0;
  // The start, as a broken-down local time.
  virtual std::tm GetStartTime() = 0;
  // The duration as hours, minutes (0-59) and seconds (0-59); the other
  // fields are 0 and tm_isdst is -1.
  virtual std::tm GetDuration() = 0;
  // Whole seconds from the start to the end (to now while it runs).
  virtual uint32_t GetDurationSeconds() = 0;
  // "HH:MM:SS", with ".uuuuuu" when the fraction is not zero.
  virtual std::string GetDurationText() = 0;
};

// The full JID text of |call|'s far end; empty without a call, a resource or
// a JID.
std::string CallRemoteJid(const CallPtr& call);

class CallMgrNotifications {
 public:
  virtual ~CallMgrNotifications() {}
  virtual void CallCreated(CallPtr call) {}
  virtual void CallClosed(CallPtr call) {}
};

class CallMgr : public Publisher<CallMgrNotifications> {
 public:
  // The current calls, outgoing and incoming, in order of creation, each
  // from its creation until it is closed.
  virtual std::vector<CallPtr> GetCalls() = 0;
  // Whether |resource| can take audio calls and video calls; either output
  // may be null. Both false for an empty resource.
  virtual void GetCallSupport(ResourcePtr resource, bool* audio, bool* video) = 0;
  // Starts an outgoing call to |remote|; it is reported by CallCreated and,
  // at its end, CallClosed. Empty when no call can be made.
  virtual CallPtr CreateCall(ResourcePtr remote, bool audio, bool video, bool encrypted) = 0;
  // Starts an encrypted voice call to |contact|'s JID (the older voice
  // format). Empty when no call can be made.
  virtual CallPtr MakeCall(ContactPtr contact) = 0;
  // The media engine later calls make their channels with; may be empty.
  virtual void SetMultimediaEngine(std::shared_ptr<MultimediaEngine> engine) = 0;
};
typedef std::shared_ptr<CallMgr> CallMgrPtr;

}  // namespace mox

#endif  // LIBMOXXMPP_CALLMGR_H_
