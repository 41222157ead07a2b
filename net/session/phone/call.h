// A call: the Jingle sessions of one conversation with one peer, grouped by
// the phone session client. It places, answers, rejects and ends its
// sessions, follows their states (media and secure flags, the unanswered-
// call time-out), relays their errors, terminate reasons and mute
// indications, and asks the client to destroy it once its last session is
// gone. For each session it makes one voice channel per description through
// the channel manager (and has it destroyed when the session leaves),
// enables them while it has the focus, mutes them with a notice to the peer
// and relays their monitors and transport states. Lives on the session
// manager's signalling thread; the channels' reports and transport states
// arrive on the thread that made them (the worker thread for the
// connection monitor and the transport states).
#ifndef NET_SESSION_PHONE_CALL_H_
#define NET_SESSION_PHONE_CALL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionid.h"
#include "net/session/phone/audiomonitor.h"
#include "net/session/phone/mediachannel.h"
#include "net/session/phone/socketmonitor.h"
#include "net/xmpp/jid.h"

namespace jabber {
class XmlElement;
}

namespace netbase {
class Thread;
}

namespace p2p {

class PhoneSessionClient;
class VoiceChannel;

class Call : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  typedef std::vector<jabber::XmlElement*> XmlElements;

  // How long a placed or redirected call may go without reaching
  // STATE_INPROGRESS, rejected or terminated.
  static constexpr int kCallTimeoutMs = 180000;

  enum { MSG_CHECKAUTODESTROY = 1, MSG_CALLTIMEOUT, MSG_CREATECHANNELS };

  // Only the phone session client's CreateCall makes calls.
  explicit Call(PhoneSessionClient* session_client);
  ~Call() override;

  void OnMessage(netbase::Message* message) override;

  // Call types: 1 the client's untyped description, 2 audio, 3 audio and
  // video, 4 video; any other an empty description list.
  virtual Session* InitiateSession(const jabber::Jid& jid, const XmlElements* extra,
                                   int call_type, bool secure);
  void AcceptSession(Session* session, bool secure);
  void RedirectSession(Session* session, const jabber::Jid& target);
  void RejectSession(Session* session);
  void TerminateSession(Session* session);
  void Terminate();

  void AddSession(Session* session);
  void RemoveSession(Session* session);
  // Takes over every session of |call|, which the client destroys next.
  void Join(Call* call, bool enable);

  // One voice channel per description of |session| (its own offer when
  // this side initiated, else the peer's); a description that the channel
  // manager gives no channel is logged and left without one. A session that
  // has its channels already gets no second set.
  virtual void CreateChannels(Session* session);
  // The first channel of |session|, or null when it has none.
  VoiceChannel* GetChannel(Session* session);
  // Every channel of the call; the phone session client calls it as the
  // focus moves.
  void EnableChannels(bool enable);
  // Mute and unmute channels, with a mute indication to the peer for each.
  // The flags also hold for channels made later.
  void Mute(bool mute);
  void MuteAudio(bool mute);
  void MuteVideo(bool mute);
  // Monitors of the channels of |session|; nothing when it has none.
  void StartConnectionMonitor(Session* session, int interval_ms);
  void StopConnectionMonitor(Session* session);
  void StartAudioMonitor(Session* session, int interval_ms);
  void StopAudioMonitor(Session* session);

  uint32_t id() const { return id_; }
  const std::vector<Session*>& sessions() const { return sessions_; }
  bool audio_muted() const { return audio_muted_; }
  bool video_muted() const { return video_muted_; }
  bool has_audio() const { return has_audio_; }
  bool has_video() const { return has_video_; }
  // Both sides offered crypto and every channel of the call protects its
  // packets; a call without channels is not secure.
  bool secure() const;

  // The time-out that InitiateSession and RedirectSession arm; tests shorten it.
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }
  int timeout_ms() const { return timeout_ms_; }

  sigs::signal2<Call*, Session*> SignalAddSession;
  sigs::signal2<Call*, Session*> SignalRemoveSession;
  sigs::signal3<Call*, Session*, Session::State> SignalSessionState;
  sigs::signal3<Call*, Session*, Session::Error> SignalSessionError;
  sigs::signal3<Call*, Session*, const std::string&> SignalReceivedTerminateReason;
  sigs::signal3<Call*, VoiceChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
  sigs::signal3<Call*, Session*, const AudioInfo&> SignalAudioMonitor;
  sigs::signal3<Call*, Session*, const MediaInfo&> SignalMediaMonitor;
  sigs::signal5<Call*, Session*, const std::string&, const std::string&, bool>
      SignalReceivedMuteIndication;
  sigs::signal3<Call*, VoiceChannel*, bool> SignalChannelReadableState;
  sigs::signal3<Call*, VoiceChannel*, bool> SignalChannelWritableState;
  sigs::signal3<VoiceChannel*, Call*, Session*> SignalChannelCreated;
  sigs::signal1<Call*> SignalCallTimeout;

 private:
  void OnSessionState(Session* session, Session::State state);
  void OnSessionError(Session* session, Session::Error error);
  void OnReceivedTerminateReason(Session* session, const std::string& reason);
  void OnSessionInfoMessage(Session* session, const XmlElements& elements);
  void UpdateMediaFlags(Session* session, bool local);
  void ArmTimeout();
  void ClearTimeout();
  netbase::Thread* signaling_thread() const;
  bool IsMember(Session* session) const;
  void ConnectSession(Session* session);
  // Mutes the channels that |selects| picks, telling the peer of each.
  template <class Selects>
  void MuteChannels(bool mute, Selects selects);
  void OnConnectionMonitor(VoiceChannel* channel, const std::vector<ConnectionInfo>& infos);
  void OnAudioMonitor(VoiceChannel* channel, const AudioInfo& info);
  void OnMediaMonitor(VoiceChannel* channel, const MediaInfo& info);
  void OnChannelReadableState(VoiceChannel* channel, bool readable);
  void OnChannelWritableState(VoiceChannel* channel, bool writable);

  uint32_t id_;
  PhoneSessionClient* session_client_;
  std::vector<Session*> sessions_;
  // The channels of each session, in creation order; the channel manager
  // owns them.
  std::map<SessionID, std::vector<VoiceChannel*>> channel_map_;
  bool audio_muted_ = false;
  bool video_muted_ = false;
  bool has_audio_ = false;
  bool has_video_ = false;
  bool local_secure_ = false;
  bool remote_secure_ = false;
  int timeout_ms_ = kCallTimeoutMs;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_CALL_H_
