// Test support for the call layer: a scripted call manager that a test
// drives as the far end (it stands where the call library will be, and
// notifies on the session's signalling thread as that library does), its
// calls and media channels, stand-ins of the media engines that record
// what reaches them, and a UI call subscriber that records every
// notification as a line of text.
#ifndef BASEPOLICY_TESTS_CALLTESTSUPPORT_H_
#define BASEPOLICY_TESTS_CALLTESTSUPPORT_H_

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "basepolicy/basepolicy.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/mediatestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "basepolicy/uipolicycallmanager.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/mediaengine.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"

namespace mox {
namespace testing {

using S = CallSessionState::Type;

// Runs the work posted to it on the thread it was posted to.
class JobRunner : public netbase::MessageHandler {
 public:
  struct Job : public netbase::MessageData {
    explicit Job(std::function<void()> f) : work(std::move(f)) {}
    std::function<void()> work;
  };
  // The handler's base takes what is still queued for it off every queue:
  // the thread may be gone by now (the session that owns this manager
  // stops its threads first).
  void SetThread(netbase::Thread* thread) { thread_ = thread; }
  void Post(std::function<void()> work) {
    ++pending_;
    thread_->Post(this, 0, new Job(std::move(work)));
  }
  // Returns once everything posted has run, and what that work posted in
  // turn (a Send would be handled before what is posted).
  void Flush() {
    do {
      Marker marker;
      thread_->Post(&marker, 0);
      std::unique_lock<std::mutex> lock(marker.mu);
      if (!marker.cv.wait_for(lock, std::chrono::seconds(20), [&] { return marker.done; })) return;
    } while (pending_ > 0);
  }
  void OnMessage(netbase::Message* msg) override {
    std::unique_ptr<Job> job(static_cast<Job*>(msg->pdata));
    msg->pdata = nullptr;
    if (job) job->work();
    --pending_;
  }

 private:
  netbase::Thread* thread_ = nullptr;
  std::atomic<int> pending_{0};  // Posted jobs that have not run yet.
};

// A media channel whose statistics the test sets; a video channel also
// publishes rendered key frames.
class ScriptedChannel : public CallMediaChannel, public VideoChannelControl {
 public:
  ScriptedChannel(int type, int id) : type_(type), id_(id) {}
  int GetMediaType() override { return type_; }
  int GetChannelId() override { return id_; }
  void GetStatistics(MediaChannelStats* stats) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen_kind_ = stats->m_kind;
    // A record marked video is the video record, as the call library reads it.
    if (stats->m_kind == CallMediaType::VIDEO) {
      auto* video = static_cast<MediaChannelStatsEx*>(stats);
      seen_video_zeroed_ = video->m_framesSent == 0 && video->m_IFramesReceived == 0;
      *video = video_stats_;
    } else {
      *stats = static_cast<const MediaChannelStats&>(video_stats_);
    }
    stats->m_kind = seen_kind_;
  }
  void Subscribe(const std::shared_ptr<VideoNotifications>& s) override { subscribers_.Add(s); }
  void Unsubscribe(const std::shared_ptr<VideoNotifications>& s) override {
    subscribers_.Remove(s);
  }
  int subscribers() { return static_cast<int>(subscribers_.Snapshot().size()); }
  // A key frame rendered, reported on the calling thread (a media thread).
  // The video error tolerance last switched (false at first).
  void SetAllowVideoErrors(bool allow) override { allow_errors_ = allow; }
  bool allows_errors() const { return allow_errors_; }
  // The half pause (a media channel's Mute) and how often it was asked.
  void Mute(bool mute) override {
    muted_ = mute;
    ++mute_requests_;
  }
  bool IsMuted() override { return muted_; }
  int mute_requests() const { return mute_requests_; }
  void RenderIframe(const CallMediaChannelPtr& self) {
    for (const auto& s : subscribers_.Snapshot()) s->RenderingIframe(self);
  }
  void SetStats(const MediaChannelStatsEx& stats) {
    std::lock_guard<std::mutex> lock(mu_);
    video_stats_ = stats;
  }
  int seen_kind() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_kind_;
  }
  bool seen_video_zeroed() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_video_zeroed_;
  }

 private:
  const int type_, id_;
  std::mutex mu_;
  MediaChannelStatsEx video_stats_;
  int seen_kind_ = -2;
  bool seen_video_zeroed_ = false;
  std::atomic<bool> allow_errors_{false};
  std::atomic<bool> muted_{false};
  std::atomic<int> mute_requests_{0};
  SubscriberList<VideoNotifications> subscribers_;
};

// A call as the call library would hand it over: an id and a far end (none
// for an empty |peer|); it publishes nothing, notes the reasons of its last
// Reject and HangUp, and does nothing else.
class StubCall : public Call {
 public:
  explicit StubCall(std::string id, const std::string& peer = "mirla-r1@tovo.test/robot")
      : id_(std::move(id)),
        remote_(peer.empty() ? nullptr : std::make_shared<FakeResource>(peer, 5)) {}
  void Subscribe(const std::shared_ptr<CallNotifications>&) override {}
  void Unsubscribe(const std::shared_ptr<CallNotifications>&) override {}
  std::string GetId() override { return id_; }
  int GetState() override { return S::STATE_INIT; }
  std::string GetSessionId() override { return std::string(); }
  ResourcePtr Remote() override { return remote_; }
  std::vector<CallMediaChannelPtr> GetChannels() override { return {}; }
  void Accept(bool, bool, bool) override {}
  void Reject(int reason) override { last_reject = reason; }
  void HangUp(int reason) override { last_hangup = reason; }
  void MuteAudio(bool) override {}
  void MuteVideo(bool) override {}
  bool IsAudioMuted() override { return false; }
  bool IsVideoMuted() override { return false; }
  void Hold(bool) override {}
  void PauseMedia(bool) override {}
  bool IsInitiator() override { return true; }
  bool HasAudio() override { return true; }
  bool HasVideo() override { return true; }
  bool IsEncrypted() override { return false; }
  CallDisposition::Enum GetDisposition() override { return CallDisposition::Unknown; }
  std::tm GetStartTime() override { return std::tm(); }
  std::tm GetDuration() override {
    std::tm t = {};
    t.tm_isdst = -1;
    return t;
  }
  uint32_t GetDurationSeconds() override { return 0; }
  std::string GetDurationText() override { return "00:00:00"; }

  std::atomic<int> last_reject{-1};
  std::atomic<int> last_hangup{-1};

 private:
  const std::string id_;
  ResourcePtr remote_;
};

class ScriptedCallMgr;

// One call of the scripted manager. What the policy asks of it is noted
// in |ops| ("Accept 1 1 0", "HangUp 4", "MuteAudio 1"); the answers of the
// call library (its states, its end) follow on the signalling thread.
class ScriptedCall : public Call, public std::enable_shared_from_this<ScriptedCall> {
 public:
  ScriptedCall(ScriptedCallMgr* mgr, const std::string& id, ResourcePtr remote, bool initiator,
               bool video, bool encrypted)
      : mgr_(mgr), id_(id), remote_(remote), initiator_(initiator), video_(video),
        encrypted_(encrypted), started_(std::time(nullptr)) {
    channels_.push_back(std::make_shared<ScriptedChannel>(CallMediaType::AUDIO, 1));
    if (video) channels_.push_back(std::make_shared<ScriptedChannel>(CallMediaType::VIDEO, 2));
  }
  void Subscribe(const std::shared_ptr<CallNotifications>& s) override { subscribers_.Add(s); }
  void Unsubscribe(const std::shared_ptr<CallNotifications>& s) override {
    subscribers_.Remove(s);
  }
  int subscribers() { return static_cast<int>(subscribers_.Snapshot().size()); }
  std::string GetId() override { return id_; }
  int GetState() override { return state(); }
  std::string GetSessionId() override { return "session-" + id_; }
  ResourcePtr Remote() override { return remote_; }
  std::vector<CallMediaChannelPtr> GetChannels() override {
    return std::vector<CallMediaChannelPtr>(channels_.begin(), channels_.end());
  }
  std::shared_ptr<ScriptedChannel> channel(int type) {
    for (const auto& c : channels_)
      if (c->GetMediaType() == type) return c;
    return nullptr;
  }
  void Accept(bool audio, bool video, bool encrypted) override;
  void Reject(int reason) override;
  void HangUp(int reason) override;
  void MuteAudio(bool mute) override {
    ops.Add("MuteAudio " + std::to_string(mute));
    audio_muted_ = mute;
  }
  void MuteVideo(bool mute) override {
    ops.Add("MuteVideo " + std::to_string(mute));
    video_muted_ = mute;
  }
  bool IsAudioMuted() override { return audio_muted_ || state() == S::STATE_DEINIT; }
  bool IsVideoMuted() override { return video_muted_ || state() == S::STATE_DEINIT; }
  void Hold(bool hold) override { ops.Add("Hold " + std::to_string(hold)); }
  void PauseMedia(bool pause) override { ops.Add("PauseMedia " + std::to_string(pause)); }
  bool IsInitiator() override { return initiator_; }
  bool HasAudio() override { return true; }
  bool HasVideo() override { return video_; }
  bool IsEncrypted() override { return encrypted_; }
  CallDisposition::Enum GetDisposition() override {
    std::lock_guard<std::mutex> lock(mu_);
    return disposition_;
  }
  std::tm GetStartTime() override {
    std::tm local = {};
    localtime_r(&started_, &local);
    return local;
  }
  std::tm GetDuration() override {
    std::tm t = {};
    const uint32_t seconds = duration_;
    t.tm_hour = static_cast<int>(seconds / 3600);
    t.tm_min = static_cast<int>(seconds / 60 % 60);
    t.tm_sec = static_cast<int>(seconds % 60);
    t.tm_isdst = -1;
    return t;
  }
  uint32_t GetDurationSeconds() override { return duration_; }
  std::string GetDurationText() override { return "00:00:07"; }

  // The far end's side, and the call library's own steps.
  int state() {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
  }
  // The first recorded disposition stays.
  void Record(CallDisposition::Enum d) {
    std::lock_guard<std::mutex> lock(mu_);
    if (disposition_ == CallDisposition::Unknown) disposition_ = d;
  }
  // Reports |state| to the subscribers (signalling thread only).
  void Report(int state) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      previous_ = state_;
      state_ = state;
    }
    CallPtr self = shared_from_this();
    for (const auto& s : subscribers_.Snapshot()) s->CallState(self, state);
  }
  int previous() {
    std::lock_guard<std::mutex> lock(mu_);
    return previous_;
  }
  template <typename F>
  void ForEachSubscriber(F&& f) {
    for (const auto& s : subscribers_.Snapshot()) f(s.get());
  }
  void set_duration(uint32_t seconds) { duration_ = seconds; }

  EventLog ops;

 private:
  ScriptedCallMgr* mgr_;
  const std::string id_;
  ResourcePtr remote_;
  const bool initiator_, video_, encrypted_;
  const std::time_t started_;
  std::atomic<uint32_t> duration_{7};
  std::atomic<bool> audio_muted_{false}, video_muted_{false};
  std::vector<std::shared_ptr<ScriptedChannel>> channels_;
  std::mutex mu_;  // Guards the fields below.
  int state_ = S::STATE_INIT;
  int previous_ = S::STATE_INIT;
  CallDisposition::Enum disposition_ = CallDisposition::Unknown;
  SubscriberList<CallNotifications> subscribers_;
};
typedef std::shared_ptr<ScriptedCall> ScriptedCallPtr;

// The call manager a test installs in the session (SessionImpl::SetCallMgr)
// and drives as the far end. Every notification runs on |signalling|.
class ScriptedCallMgr : public CallMgr {
 public:
  explicit ScriptedCallMgr(netbase::Thread* signalling) { runner_.SetThread(signalling); }

  void Subscribe(const std::shared_ptr<CallMgrNotifications>& s) override { subscribers_.Add(s); }
  void Unsubscribe(const std::shared_ptr<CallMgrNotifications>& s) override {
    subscribers_.Remove(s);
  }
  std::vector<CallPtr> GetCalls() override {
    std::lock_guard<std::mutex> lock(mu_);
    return std::vector<CallPtr>(calls_.begin(), calls_.end());
  }
  // Every resource takes audio and video.
  void GetCallSupport(ResourcePtr resource, bool* audio, bool* video) override {
    if (audio) *audio = resource != nullptr;
    if (video) *video = resource != nullptr;
  }
  CallPtr CreateCall(ResourcePtr remote, bool audio, bool video, bool encrypted) override {
    JidPtr jid = remote ? remote->jid() : JidPtr();
    ops.Add("CreateCall " + (jid ? jid->Str() : std::string()) + " " + std::to_string(audio) +
            " " + std::to_string(video) + " " + std::to_string(encrypted));
    auto call = Make(remote, true, video, encrypted);
    runner_.Post([this, call] {
      NotifyCreated(call);
      call->Report(S::STATE_SENTINITIATE);
    });
    return call;
  }
  // A voice call to the contact's JID, placed as CreateCall places one.
  CallPtr MakeCall(ContactPtr contact) override {
    JidPtr jid = contact ? contact->jid() : JidPtr();
    const std::string text = jid ? jid->Str() : std::string();
    ops.Add("MakeCall " + text);
    auto call = Make(text.empty() ? nullptr : std::make_shared<FakeResource>(text, 5), true, false,
                     true);
    runner_.Post([this, call] {
      NotifyCreated(call);
      call->Report(S::STATE_SENTINITIATE);
    });
    return call;
  }
  void SetMultimediaEngine(std::shared_ptr<MultimediaEngine>) override {}

  // The far end calls: CallCreated, then STATE_RECEIVEDINITIATE.
  ScriptedCallPtr Incoming(ResourcePtr remote, bool video) {
    auto call = Arrive(remote, video);
    Report(call, S::STATE_RECEIVEDINITIATE);
    return call;
  }
  // The far end's call is created (CallCreated alone); the test reports
  // its first state when it chooses.
  ScriptedCallPtr Arrive(ResourcePtr remote, bool video) {
    auto call = Make(remote, false, video, false);
    runner_.Post([this, call] { NotifyCreated(call); });
    return call;
  }
  // The far end answers an outgoing call; media flow.
  void RemoteAccept(const ScriptedCallPtr& call) {
    runner_.Post([call] {
      call->Report(S::STATE_RECEIVEDACCEPT);
      call->Report(S::STATE_INPROGRESS);
    });
  }
  // Media flow after this side accepted.
  void MediaUp(const ScriptedCallPtr& call) {
    runner_.Post([call] { call->Report(S::STATE_INPROGRESS); });
  }
  void RemoteReject(const ScriptedCallPtr& call) {
    runner_.Post([this, call] {
      call->Record(CallDisposition::RemoteRejected);
      call->Report(S::STATE_RECEIVEDREJECT);
      call->Report(S::STATE_SENTTERMINATE);
      Finish(call);
    });
  }
  void RemoteHangUp(const ScriptedCallPtr& call) {
    runner_.Post([this, call] {
      const int before = call->state();
      call->Record(before == S::STATE_SENTINITIATE       ? CallDisposition::RemoteRejected
                   : before == S::STATE_RECEIVEDINITIATE ? CallDisposition::Missed
                                                         : CallDisposition::RemoteEnded);
      call->Report(S::STATE_RECEIVEDTERMINATE);
      Finish(call);
    });
  }
  // Any state, as the library reports it.
  void Report(const ScriptedCallPtr& call, int state) {
    runner_.Post([call, state] { call->Report(state); });
  }
  // The library closes the call without its last states.
  void CloseAbruptly(const ScriptedCallPtr& call) {
    runner_.Post([this, call] { Close(call); });
  }
  template <typename F>
  void Notify(const ScriptedCallPtr& call, F&& f) {
    runner_.Post([call, f] { call->ForEachSubscriber(f); });
  }
  void Flush() { runner_.Flush(); }
  // Work of the call library, on the signalling thread.
  void Post(std::function<void()> work) { runner_.Post(std::move(work)); }
  // STATE_DEINIT and the close.
  void Finish(const ScriptedCallPtr& call) {
    call->Report(S::STATE_DEINIT);
    Close(call);
  }
  ScriptedCallPtr Find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& c : calls_)
      if (c->GetId() == id) return c;
    return nullptr;
  }

  EventLog ops;

 private:
  ScriptedCallPtr Make(ResourcePtr remote, bool initiator, bool video, bool encrypted) {
    std::lock_guard<std::mutex> lock(mu_);
    auto call = std::make_shared<ScriptedCall>(this, "call-" + std::to_string(++next_id_), remote,
                                               initiator, video, encrypted);
    calls_.push_back(call);
    return call;
  }
  void NotifyCreated(const ScriptedCallPtr& call) {
    for (const auto& s : subscribers_.Snapshot()) s->CallCreated(call);
  }
  void Close(const ScriptedCallPtr& call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (*it == call) {
          calls_.erase(it);
          break;
        }
      }
    }
    for (const auto& s : subscribers_.Snapshot()) s->CallClosed(call);
  }

  JobRunner runner_;
  std::mutex mu_;  // Guards calls_, next_id_.
  std::vector<ScriptedCallPtr> calls_;
  int next_id_ = 0;
  SubscriberList<CallMgrNotifications> subscribers_;
};

inline void ScriptedCall::Accept(bool audio, bool video, bool encrypted) {
  ops.Add("Accept " + std::to_string(audio) + " " + std::to_string(video) + " " +
          std::to_string(encrypted));
  auto self = shared_from_this();
  mgr_->Post([self] {
    if (self->state() == S::STATE_RECEIVEDINITIATE) self->Report(S::STATE_SENTACCEPT);
  });
}

inline void ScriptedCall::Reject(int reason) {
  ops.Add("Reject " + std::to_string(reason));
  auto self = shared_from_this();
  mgr_->Post([self] {
    if (self->state() != S::STATE_RECEIVEDINITIATE) return;
    self->Record(CallDisposition::LocalRejected);
    self->Report(S::STATE_SENTREJECT);
    self->mgr_->Finish(self);
  });
}

inline void ScriptedCall::HangUp(int reason) {
  ops.Add("HangUp " + std::to_string(reason));
  if (reason == 3) Record(CallDisposition::RemoteDropped);
  if (reason == 4) Record(CallDisposition::LocalDropped);
  auto self = shared_from_this();
  mgr_->Post([self] {
    const int before = self->state();
    if (before == S::STATE_DEINIT || before == S::STATE_SENTTERMINATE ||
        !self->mgr_->Find(self->GetId()))
      return;
    self->Record(before == S::STATE_SENTINITIATE       ? CallDisposition::LocalCancelled
                 : before == S::STATE_RECEIVEDINITIATE ? CallDisposition::LocalRejected
                                                       : CallDisposition::LocalEnded);
    self->Report(S::STATE_SENTTERMINATE);
    self->mgr_->Finish(self);
  });
}

// The UI's call subscriber: one line per notification.
class CallRecorder : public UiPolicyCallNotifications, public EventLog {
 public:
  void CallCreated(const std::string& id, const std::string& jid, bool initiator, bool audio,
                   bool video) override {
    Add("CallCreated " + id + " " + jid + " " + std::to_string(initiator) +
        std::to_string(audio) + std::to_string(video));
  }
  void CallDestroyed(const std::string& id, CallDisposition::Enum d) override {
    Add("CallDestroyed " + id + " " + std::to_string(static_cast<int>(d)));
  }
  void CallStateChanged(const std::string& id, CallState state) override {
    Add("CallStateChanged " + id + " " + std::to_string(static_cast<int>(state)));
  }
  void CallActivated(const std::string& id) override { Add("CallActivated " + id); }
  void RemoteAudioMute(const std::string& id, int channel, bool mute) override {
    Add("RemoteAudioMute " + id + " " + std::to_string(channel) + " " + std::to_string(mute));
  }
  void RemoteVideoMute(const std::string& id, int channel, bool mute) override {
    Add("RemoteVideoMute " + id + " " + std::to_string(channel) + " " + std::to_string(mute));
  }
  void RemoteHold(const std::string& id, bool hold) override {
    Add("RemoteHold " + id + " " + std::to_string(hold));
  }
  void RemoteVideoAvailable(const std::string& id, int channel, bool available) override {
    Add("RemoteVideoAvailable " + id + " " + std::to_string(channel) + " " +
        std::to_string(available));
  }
  void RemoteVideoSize(const std::string&, int, uint16_t, uint16_t) override {}
  void LocalAudioMute(const std::string&, int, bool) override {}
  void LocalVideoMute(const std::string&, int, bool) override {}
  void LocalHold(const std::string&, bool) override {}
  void SpeakerUpdate(const std::string&, int, bool, float) override {}
  void EncryptionStatus(const std::string& id, bool enabled) override {
    Add("EncryptionStatus " + id + " " + std::to_string(enabled));
  }
  // The state numbers sent for |id|, in order: "0 3 5".
  std::string States(const std::string& id) {
    std::string out;
    const std::string prefix = "CallStateChanged " + id + " ";
    for (const std::string& line : Find(prefix)) {
      if (!out.empty()) out += " ";
      out += line.substr(prefix.size());
    }
    return out;
  }
};

// The policy's signals as lines: "Started <id> <jid>", "Up <id>",
// "Ended <id>", "AudioMuted 1", "VideoMuted 0".
class SignalSink : public sigs::has_slots<sigs::multi_threaded_local>, public EventLog {
 public:
  void Connect(policy::BasePolicy* policy) {
    policy->SignalCallStarted.connect(this, &SignalSink::OnStarted);
    policy->SignalCallUp.connect(this, &SignalSink::OnUp);
    policy->SignalCallEnded.connect(this, &SignalSink::OnEnded);
    policy->SignalAudioMuted.connect(this, &SignalSink::OnAudioMuted);
    policy->SignalVideoMuted.connect(this, &SignalSink::OnVideoMuted);
  }
  void OnStarted(std::string id, std::string jid) { Add("Started " + id + " " + jid); }
  void OnUp(std::string id) { Add("Up " + id); }
  void OnEnded(std::string id) { Add("Ended " + id); }
  void OnAudioMuted(bool mute) { Add("AudioMuted " + std::to_string(mute)); }
  void OnVideoMuted(bool mute) { Add("VideoMuted " + std::to_string(mute)); }
};

// A policy whose session has the scripted call manager in place of its own;
// it counts the resets (message 6) it handles.
class CallTestPolicy : public policy::BasePolicy {
 public:
  CallTestPolicy() : BasePolicy(PolicyStartParams()) {}
  // Made as the program makes it (a shared owner, then Init), with short
  // call timers unless |timers| says otherwise; with |recording_managers|
  // its multimedia and file-transfer managers record what reaches them.
  static std::shared_ptr<CallTestPolicy> Make(const policy::CallTimers& timers = ShortTimers(),
                                              bool recording_managers = false) {
    auto policy = std::make_shared<CallTestPolicy>();
    policy->recording_ = recording_managers;
    policy->Init(PolicyStartParams());
    policy->SetCallTimers(timers);
    auto session = std::dynamic_pointer_cast<SessionImpl>(policy->GetSession());
    policy->calls_ = std::make_shared<ScriptedCallMgr>(session->GetXmppThread());
    // The session's own manager posts to the XMPP thread as it starts; that
    // message is handled before the manager goes, or the thread dispatches
    // into a deleted handler.
    FlushSessionThreads(session);
    session->SetCallMgr(policy->calls_);
    return policy;
  }
  static policy::CallTimers ShortTimers() {
    policy::CallTimers t;
    t.auto_answer_ms = 50;
    t.auto_answer_long_ms = 150;
    t.reset_ms = 300;
    return t;
  }
  bool IsMyDevice(const std::string&) override { return false; }
  ScriptedCallMgr* calls() { return calls_.get(); }
  // Subscribes the policy to its call manager, as a sign-in does.
  void Listen() { calls_->Subscribe(shared_from_this()); }
  int resets() { return resets_; }
  RecordingMultimediaManager* recording_mm() { return recording_mm_; }
  RecordingFileTransferManager* recording_ft() { return recording_ft_; }
  void CreateComponents(const PolicyStartParams& params) override {
    BasePolicy::CreateComponents(params);
    if (!recording_) return;
    auto* mm = new RecordingMultimediaManager();
    mm_manager_.reset(mm, policy::MultimediaManagerBase::Deleter());
    mm->SetPolicy(this);
    recording_mm_ = mm;
    auto* ft = new RecordingFileTransferManager();
    ft_manager_.reset(ft, policy::FileTransferManager::Deleter());
    ft->SetPolicy(this);
    recording_ft_ = ft;
  }
  using BasePolicy::SetMultimediaEngine;
  // Returns once the worker has handled what is due within |delay_ms|.
  bool DrainWorker(int delay_ms = 0) {
    Marker marker;
    GetWorkerThread()->PostDelayed(delay_ms, &marker, 0);
    std::unique_lock<std::mutex> lock(marker.mu);
    return marker.cv.wait_for(lock, std::chrono::seconds(20), [&] { return marker.done; });
  }

 protected:
  void OnMessage(netbase::Message* msg) override {
    if (msg->message_id == MSG_RESETCALLABLE) ++resets_;
    BasePolicy::OnMessage(msg);
  }

 private:
  std::shared_ptr<ScriptedCallMgr> calls_;
  std::atomic<int> resets_{0};
  bool recording_ = false;
  RecordingMultimediaManager* recording_mm_ = nullptr;  // Owned by the policy.
  RecordingFileTransferManager* recording_ft_ = nullptr;  // Owned by the policy.
};

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_CALLTESTSUPPORT_H_
