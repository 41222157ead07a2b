// The policy's view of one call: it follows the call's Jingle session
// through its states, records why the call ended and how long it lasted,
// tells its subscribers every state, runs the policy's requests (answer,
// reject, hang up, mute) on the session's "XMPP" thread, where the
// p2p::Call lives, keeps the call's media channels by voice channel, and
// reports the far end's mute indications and each channel's readable and
// writable changes through small placeholder channels.
//
// Threads: the policy calls it from any thread; the p2p::Call's signals
// arrive on the XMPP thread (the readable, writable and connection reports
// on the Jingle worker thread); notifications run on the session's
// "Session Notifications" thread, ChannelCreated on the thread that made
// the channel. The subscribers come on the notification thread, when the
// manager announces the call, while its channels are being made on the
// XMPP thread: a subscriber that comes after a channel was made is told of
// it as it subscribes, on its own thread, so that each hears of every
// channel once. Subscribers are called on a copy of the list with no lock of
// the call held, so one may call back into the call from any thread. What
// the policy reads (mute, media and encryption flags, the duration) is the
// call's own copy under the state lock: the p2p::Call is never read off the
// XMPP thread.
//
// Ownership: shared by the call manager (until the call is destroyed), the
// policy and the notifications under way. After STATE_DEINIT it keeps only
// its record (ids, far end, disposition, duration, flags, channels).
#ifndef LIBMOXXMPP_CALLIMPL_H_
#define LIBMOXXMPP_CALLIMPL_H_

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/elapsedtimer.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/session.h"
#include "net/session/phone/socketmonitor.h"

namespace netbase {
class Thread;
}

namespace p2p {
class Call;
class VoiceChannel;
}  // namespace p2p

namespace mox {

class CallMgrImpl;
class SessionImpl;

class CallImpl : public Call,
                 public sigs::has_slots<>,
                 public std::enable_shared_from_this<CallImpl>,
                 public netbase::MessageHandler {
 public:
  enum {
    // 0..13: CallState with the id as the state.
    MSG_ANSWER = 14,
    MSG_REJECT = 15,
    MSG_TERMINATE = 16,
    MSG_MUTE_AUDIO = 17,
    MSG_MUTE_VIDEO = 18,
    MSG_REMOTE_MUTE = 19,
    MSG_READABLE = 20,
    MSG_WRITABLE = 21,
    MSG_SECURE = 22,  // Sent to the XMPP thread: whether the call is secure now.
  };
  // How often a running call logs its best connection.
  static constexpr int kConnectionMonitorMs = 10000;
  // An answer given while the session is still choosing its transport is
  // given again every kAnswerRetryMs, at most kAnswerTries times.
  static constexpr int kAnswerRetryMs = 10;
  static constexpr int kAnswerTries = 500;

  // Connects to |call|'s signals; |manager| (not owned) outlives the call.
  // |clock| (not owned, null for the system's) times the call.
  CallImpl(CallMgrImpl* manager, p2p::Call* call, const std::shared_ptr<SessionImpl>& session,
           ElapsedTimer::Clock* clock = nullptr);
  ~CallImpl() override;

  // mox::Call
  void Subscribe(const std::shared_ptr<CallNotifications>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<CallNotifications>& subscriber) override;
  std::string GetId() override { return id_; }
  int GetState() override { return state_.load(); }
  std::string GetSessionId() override;
  ResourcePtr Remote() override;
  std::vector<CallMediaChannelPtr> GetChannels() override;
  void Accept(bool audio, bool video, bool encrypted) override;
  void Reject(int reason) override;
  void HangUp(int reason) override;
  void MuteAudio(bool mute) override;
  void MuteVideo(bool mute) override;
  bool IsAudioMuted() override;
  bool IsVideoMuted() override;
  void Hold(bool hold) override {}
  void PauseMedia(bool pause) override;
  bool IsInitiator() override;
  bool HasAudio() override;
  bool HasVideo() override;
  bool IsEncrypted() override;
  CallDisposition::Enum GetDisposition() override;
  std::tm GetStartTime() override;
  std::tm GetDuration() override;
  uint32_t GetDurationSeconds() override;
  std::string GetDurationText() override;

  // The underlying call; null after STATE_DEINIT. XMPP thread only.
  p2p::Call* call();
  // Records |disposition| unless one is recorded already.
  void SetDisposition(CallDisposition::Enum disposition);

  // The p2p::Call's signals (public for the manager, which fakes the last
  // state of a call destroyed without it).
  void OnSessionState(p2p::Call* call, p2p::Session* session, p2p::Session::State state);
  void OnMessage(netbase::Message* msg) override;

 private:
  struct AnswerData;
  struct Carrier;
  struct ChannelData;
  class Placeholder;

  netbase::Thread* XmppThread();
  netbase::Thread* NotifierThread();
  void PostXmpp(uint32_t id, netbase::MessageData* data = nullptr);
  void PostNotification(uint32_t id, netbase::MessageData* data = nullptr);
  // Posts |data| (taken over) with a hold on the call; nothing while the
  // call is going.
  void Post(netbase::Thread* thread, uint32_t id, netbase::MessageData* data);
  // Leaves |call|'s signals (XMPP thread, no lock of the call held).
  void Disconnect(p2p::Call* call);
  void OnSessionError(p2p::Call* call, p2p::Session* session, p2p::Session::Error error);
  void OnConnectionMonitor(p2p::Call* call, p2p::VoiceChannel* channel,
                           const std::vector<p2p::ConnectionInfo>& infos);
  void OnChannelCreated(p2p::VoiceChannel* channel, p2p::Call* call, p2p::Session* session);
  void OnRemoteMute(p2p::Call* call, p2p::Session* session, const std::string& id,
                    const std::string& name, bool muted);
  void OnReadable(p2p::Call* call, p2p::VoiceChannel* channel, bool readable);
  void OnWritable(p2p::Call* call, p2p::VoiceChannel* channel, bool writable);
  void OnTransportState(p2p::Call* call, p2p::VoiceChannel* channel, bool flag, uint32_t id);
  void OnNoAnswer(p2p::Call* call) { SetDisposition(CallDisposition::NoAnswer); }
  // The flags the policy reads, copied from the call (XMPP thread, state lock).
  void CopyFlags();
  std::vector<std::shared_ptr<CallNotifications>> Subscribers();
  std::chrono::microseconds Elapsed();

  CallMgrImpl* const manager_;  // Not owned.
  const std::weak_ptr<SessionImpl> session_handle_;
  // The session's, read at construction: asking the session takes its lock.
  netbase::Thread* const xmpp_thread_;
  const std::string id_;
  std::atomic<int> state_{0};

  std::recursive_mutex state_lock_;  // Guards the members below.
  p2p::Call* call_;                  // Null after STATE_DEINIT.
  p2p::Session* session_ = nullptr;  // Null after STATE_DEINIT.
  std::string session_id_;
  bool outgoing_ = true;
  ContactPtr remote_contact_;
  ResourcePtr remote_resource_;
  // In the order they were made.
  std::vector<std::pair<p2p::VoiceChannel*, CallMediaChannelPtr>> channels_;
  int disposition_ = CallDisposition::Unknown;
  ElapsedTimer timer_;
  bool has_audio_ = false;
  bool has_video_ = false;
  bool secure_ = false;
  bool audio_muted_ = false;
  bool video_muted_ = false;

  // Guards subscribers_; taken before the state lock where both are held.
  std::recursive_mutex subscriber_lock_;
  std::vector<std::weak_ptr<CallNotifications>> subscribers_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_CALLIMPL_H_
