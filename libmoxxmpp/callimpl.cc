/*
 * Turns a p2p::Call's signals into a record that can be read from any thread, and turns requests
 * into messages handled where the p2p::Call lives. Signals come in through the On... slots, which
 * update the record under the state lock and then post to the notifier thread; requests check the
 * record and post to the XMPP thread. Both kinds of message end in OnMessage, which tells them
 * apart by id. Each one travels in a Carrier that holds a reference to the call, so the object
 * must be owned by a shared_ptr before it can post anything. STATE_DEINIT clears the call and
 * session pointers, and the null checks and pointer comparisons elsewhere then turn late signals
 * and requests away.
 */
#include "libmoxxmpp/callimpl.h"

#include <cstdio>
#include <cstdlib>

#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/resourceimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/thread.h"
#include "net/session/phone/call.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/voicechannel.h"

namespace mox {

namespace {

// Recursive because locked code calls methods that lock again: HangUp and OnSessionState call
// SetDisposition under the state lock, and OnChannelCreated calls Subscribers under the subscriber
// lock. A plain mutex would deadlock there.
typedef std::lock_guard<std::recursive_mutex> Lock;

const char* MediaTypeName(int type) {
  switch (type) {
    case 0:
      return "MEDIA_LEGACY_AUDIO";
    case 1:
      return "MEDIA_AUDIO";
    case 2:
      return "MEDIA_VIDEO";
    default:
      return "UNKNOWN MEDIA TYPE!";
  }
}

// Decides by content name alone: any name except exactly "audio" counts as video, and the
// placeholder then sends its Mute to MuteVideo.
int MediaTypeOfName(const std::string& name) {
  return name == "audio" ? CallMediaType::AUDIO : CallMediaType::VIDEO;
}

}  // namespace

// The payload of MSG_ANSWER. The same object is moved from one retry message to the next, which is
// how tries keeps its count.
struct CallImpl::AnswerData : public netbase::MessageData {
  AnswerData(bool audio, bool video, bool encrypted)
      : audio(audio), video(video), encrypted(encrypted) {}
  const bool audio, video, encrypted;
  int tries = 0;  // Answers given again while the session has no transport.
};

// Every message of the call carries the call and its own payload.
struct CallImpl::Carrier : public netbase::MessageData {
  Carrier(std::shared_ptr<CallImpl> call, std::unique_ptr<netbase::MessageData> data)
      : call(std::move(call)), data(std::move(data)) {}
  std::shared_ptr<CallImpl> call;
  std::unique_ptr<netbase::MessageData> data;
};

struct CallImpl::ChannelData : public netbase::MessageData {
  explicit ChannelData(std::shared_ptr<Placeholder> channel) : channel(std::move(channel)) {}
  std::shared_ptr<Placeholder> channel;
};

// What a mute indication or a transport change names: the channel's id,
// name and media type, and the new flag. Mute reaches the call.
class CallImpl::Placeholder : public CallMediaChannel,
                              public std::enable_shared_from_this<Placeholder> {
 public:
  // Holds the call weakly, so a subscriber that keeps a placeholder does not keep the call alive.
  // Once the call is gone, Mute does nothing and IsMuted answers true.
  Placeholder(const std::weak_ptr<CallImpl>& call, int id, const std::string& name, int type,
              bool flag)
      : call_(call), id_(id), name_(name), type_(type), flag_(flag) {}
  int GetMediaType() override { return type_; }
  int GetChannelId() override { return id_; }
  void GetStatistics(MediaChannelStats*) override {}
  std::string GetName() override { return name_; }
  void Mute(bool mute) override {
    std::shared_ptr<CallImpl> call = call_.lock();
    if (!call) return;
    if (type_ == CallMediaType::AUDIO) call->MuteAudio(mute);
    if (type_ == CallMediaType::VIDEO) call->MuteVideo(mute);
  }
  // Reads the call's current mute state for this media type, not flag_, which stays as it was when
  // the placeholder was made.
  bool IsMuted() override {
    std::shared_ptr<CallImpl> call = call_.lock();
    if (!call) return true;
    if (type_ == CallMediaType::AUDIO) return call->IsAudioMuted();
    if (type_ == CallMediaType::VIDEO) return call->IsVideoMuted();
    return false;
  }
  bool GetFlag() override { return flag_; }

 private:
  const std::weak_ptr<CallImpl> call_;
  const int id_;
  const std::string name_;
  const int type_;
  const bool flag_;
};

CallImpl::CallImpl(CallMgrImpl* manager, p2p::Call* call,
                   const std::shared_ptr<SessionImpl>& session, ElapsedTimer::Clock* clock)
    : manager_(manager),
      session_handle_(session),
      xmpp_thread_(session ? session->GetXmppThread() : nullptr),
      id_(std::to_string(call->id())),
      call_(call),
      timer_(clock) {
  // Timing starts with the object, so the duration includes the ringing; it runs until
  // STATE_DEINIT stops it.
  timer_.Restart();
  call->SignalSessionState.connect(this, &CallImpl::OnSessionState);
  call->SignalSessionError.connect(this, &CallImpl::OnSessionError);
  call->SignalConnectionMonitor.connect(this, &CallImpl::OnConnectionMonitor);
  call->SignalChannelCreated.connect(this, &CallImpl::OnChannelCreated);
  call->SignalReceivedMuteIndication.connect(this, &CallImpl::OnRemoteMute);
  call->SignalChannelReadableState.connect(this, &CallImpl::OnReadable);
  call->SignalChannelWritableState.connect(this, &CallImpl::OnWritable);
  call->SignalCallTimeout.connect(this, &CallImpl::OnNoAnswer);
}

CallImpl::~CallImpl() {
  // The handler's base takes what is still queued for this call off every
  // queue; the signals go with the slots' base.
}

netbase::Thread* CallImpl::XmppThread() {
  // The stored thread pointer is handed out while the session can still be locked. After that the
  // result is null and Post drops the message.
  std::shared_ptr<SessionImpl> session = session_handle_.lock();
  return session ? xmpp_thread_ : nullptr;
}

netbase::Thread* CallImpl::NotifierThread() {
  std::shared_ptr<SessionImpl> session = session_handle_.lock();
  return session ? session->GetNotifierThread() : nullptr;
}

void CallImpl::PostXmpp(uint32_t id, netbase::MessageData* data) { Post(XmppThread(), id, data); }

void CallImpl::PostNotification(uint32_t id, netbase::MessageData* data) {
  Post(NotifierThread(), id, data);
}

void CallImpl::Post(netbase::Thread* thread, uint32_t id, netbase::MessageData* data) {
  // Owned from the first line, so the early return below frees the payload. Callers can pass a
  // fresh new and forget it.
  std::unique_ptr<netbase::MessageData> payload(data);
  // The message holds the call: the last holder may let go on any thread,
  // and a message being handled on another must not meet a call that is
  // going. A call that is going already posts nothing.
  std::shared_ptr<CallImpl> self = weak_from_this().lock();
  if (!thread || !self) return;
  thread->Post(this, id, new Carrier(std::move(self), std::move(payload)));
}

// Subscribers ----------------------------------------------------------------

void CallImpl::Subscribe(const std::shared_ptr<CallNotifications>& subscriber) {
  // The channels made before it came. Read under the subscriber lock, under
  // which OnChannelCreated adds a channel and copies the list: each channel
  // is told either here or there. One already subscribed has heard them.
  std::vector<CallMediaChannelPtr> made;
  {
    Lock hold(subscriber_lock_);
    bool known = false;
    // Must run before the push_back: afterwards the subscriber would find its own entry, count as
    // known and miss the channels made earlier.
    for (const auto& weak : subscribers_) known = known || weak.lock() == subscriber;
    subscribers_.push_back(subscriber);
    if (!known && subscriber) made = GetChannels();
  }
  // Null when the call is not, or no longer, owned by a shared_ptr; the subscriber stays listed
  // but is told of no channels.
  const CallPtr self = weak_from_this().lock();
  if (!self) return;
  for (const CallMediaChannelPtr& channel : made) {
    GuardedCall([&] { subscriber->ChannelCreated(self, channel); });
  }
}

void CallImpl::Unsubscribe(const std::shared_ptr<CallNotifications>& subscriber) {
  Lock hold(subscriber_lock_);
  // Removes one entry, the first that matches. Subscribe adds an entry each time it is called, so
  // a subscriber added twice hears every state twice and needs two calls here. Returning right
  // after the erase also avoids using the invalidated iterator.
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    if (it->lock() == subscriber) {
      subscribers_.erase(it);
      return;
    }
  }
}

std::vector<std::shared_ptr<CallNotifications>> CallImpl::Subscribers() {
  std::vector<std::weak_ptr<CallNotifications>> copy;
  {
    Lock hold(subscriber_lock_);
    copy = subscribers_;
  }
  // The strong references are taken after the lock is released and keep each subscriber alive
  // while the caller goes through the list. Expired entries are skipped here but stay in
  // subscribers_.
  std::vector<std::shared_ptr<CallNotifications>> live;
  for (const auto& weak : copy) {
    if (std::shared_ptr<CallNotifications> s = weak.lock()) live.push_back(s);
  }
  return live;
}

// Reads ----------------------------------------------------------------------

std::string CallImpl::GetSessionId() {
  Lock hold(state_lock_);
  return session_id_;
}

p2p::Call* CallImpl::call() {
  Lock hold(state_lock_);
  return call_;
}

// Returns a copy, so callers can go through it without the lock. Entries are not removed at
// STATE_DEINIT, so an ended call still lists its channels.
std::vector<CallMediaChannelPtr> CallImpl::GetChannels() {
  std::vector<CallMediaChannelPtr> out;
  Lock hold(state_lock_);
  for (const auto& entry : channels_) out.push_back(entry.second);
  return out;
}

bool CallImpl::IsAudioMuted() {
  Lock hold(state_lock_);
  // An ended call reads as muted whatever the last copied flag was; IsVideoMuted does the same.
  return call_ ? audio_muted_ : true;
}

bool CallImpl::IsVideoMuted() {
  Lock hold(state_lock_);
  return call_ ? video_muted_ : true;
}

bool CallImpl::IsInitiator() {
  Lock hold(state_lock_);
  return outgoing_;
}

bool CallImpl::HasAudio() {
  Lock hold(state_lock_);
  return call_ ? has_audio_ : false;
}

bool CallImpl::HasVideo() {
  Lock hold(state_lock_);
  return has_video_;
}

// A true answer comes from the cached flag. A false one is checked with the p2p::Call, which
// blocks a caller on another thread until the XMPP thread has replied. Don't call this with the
// state lock held: the MSG_SECURE handler takes that lock on the XMPP thread, and the two would
// wait for each other.
bool CallImpl::IsEncrypted() {
  netbase::Thread* xmpp = nullptr;
  {
    Lock hold(state_lock_);
    if (!call_) return false;
    if (secure_) return true;
    xmpp = XmppThread();
  }
  // The channels' packet filters come up on the worker thread after the
  // accept: the call is asked again where it lives, with no lock held.
  bool secure = false;
  std::shared_ptr<CallImpl> self = weak_from_this().lock();
  if (!xmpp || !self) return false;
  // The message carries the address of a local variable. That works because both ways below finish
  // before this function returns; a Post would leave the pointer dangling.
  std::unique_ptr<netbase::MessageData> out(new netbase::TypedMessageData<bool*>(&secure));
  netbase::Message ask(this, MSG_SECURE, new Carrier(self, std::move(out)));
  if (xmpp->IsCurrent()) {
    OnMessage(&ask);
  } else {
    xmpp->Send(this, MSG_SECURE, ask.pdata);
  }
  return secure;
}

CallDisposition::Enum CallImpl::GetDisposition() {
  Lock hold(state_lock_);
  return static_cast<CallDisposition::Enum>(disposition_);
}

void CallImpl::SetDisposition(CallDisposition::Enum disposition) {
  Lock hold(state_lock_);
  // The first reason wins, so a specific cause recorded early survives the general one that
  // follows. If the ring time runs out, NoAnswer is recorded, and a later STATE_SENTTERMINATE that
  // would give LocalCancelled changes nothing.
  if (disposition_ == CallDisposition::Unknown) disposition_ = disposition;
}

std::chrono::microseconds CallImpl::Elapsed() {
  Lock hold(state_lock_);
  return timer_.Elapsed();
}

std::tm CallImpl::GetStartTime() {
  Lock hold(state_lock_);
  return timer_.GetStartTime();
}

// Splits the elapsed microseconds into fields: 3725000000 gives 1 hour, 62 % 60 = 2 minutes and
// 3725 % 60 = 5 seconds. Hours are not wrapped at 24, so a 25-hour call has tm_hour 25 and no day
// count.
std::tm CallImpl::GetDuration() {
  const long long us = Elapsed().count();
  std::tm out = {};
  out.tm_hour = static_cast<int>(us / 3600000000LL);
  out.tm_min = static_cast<int>((us / 60000000LL) % 60);
  out.tm_sec = static_cast<int>((us / 1000000LL) % 60);
  out.tm_isdst = -1;
  return out;
}

uint32_t CallImpl::GetDurationSeconds() {
  // Rounds down: 1999999 microseconds is 1 second.
  return static_cast<uint32_t>(Elapsed().count() / 1000000LL);
}

std::string CallImpl::GetDurationText() {
  const long long us = Elapsed().count();
  char text[48];
  const long long fraction = us % 1000000LL;
  // The fraction appears only when there is one: 3725000000 microseconds gives "01:02:05", and
  // 3725250000 gives "01:02:05.250000". A parser must accept both forms.
  if (fraction != 0) {
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld.%06lld", us / 3600000000LL,
                  (us / 60000000LL) % 60, (us / 1000000LL) % 60, fraction);
  } else {
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", us / 3600000000LL,
                  (us / 60000000LL) % 60, (us / 1000000LL) % 60);
  }
  return text;
}

ResourcePtr CallImpl::Remote() {
  Lock hold(state_lock_);
  // The first answer is kept, so it still works after STATE_DEINIT. If nobody asked before then,
  // session_ is null, the name stays empty and the result is null.
  if (remote_resource_) return remote_resource_;
  std::string full;
  if (call_ && session_) full = session_->remote_name();
  if (full.empty()) {
    MOXLOG(3) << "Returning NULL Remote object";
    return nullptr;
  }
  std::shared_ptr<SessionImpl> session = session_handle_.lock();
  RosterPtr roster = session ? session->GetRoster() : RosterPtr();
  if (roster) remote_resource_ = roster->GetResource(full);
  if (remote_resource_) {
    remote_contact_ = remote_resource_->contact();
    return remote_resource_;
  }
  // The roster has no such resource, or there is no roster. A resource is built from the full JID,
  // with the roster's contact for the bare JID or, failing that, a new one. It is cached like a
  // real one, so a later roster entry does not replace it.
  const jabber::Jid jid(full);
  if (roster) remote_contact_ = roster->GetContact(jid.BareJid().Str());
  if (!remote_contact_) remote_contact_ = std::make_shared<ContactImpl>(jid.BareJid().Str());
  jabber::Status status;
  status.set_jid(jid);
  remote_resource_ = std::make_shared<ResourceImpl>(status, remote_contact_);
  return remote_resource_;
}

// Requests -------------------------------------------------------------------

void CallImpl::Accept(bool audio, bool video, bool encrypted) {
  Lock hold(state_lock_);
  // An answer counts only while an incoming call is ringing; in any other state the request is
  // dropped without a log line.
  if (!call_ || !session_ || state_ != CallSessionState::STATE_RECEIVEDINITIATE) return;
  PostXmpp(MSG_ANSWER, new AnswerData(audio, video, encrypted));
}

// The reason argument is not used. The disposition follows later, when the session reports
// STATE_SENTREJECT.
void CallImpl::Reject(int reason) {
  Lock hold(state_lock_);
  if (!call_ || !session_) return;
  if (state_ == CallSessionState::STATE_RECEIVEDINITIATE) {
    PostXmpp(MSG_REJECT);
  } else {
    MOXLOG(3) << "Wrong state: " << state_.load();
  }
}

void CallImpl::HangUp(int reason) {
  Lock hold(state_lock_);
  // Has to come before the null check: call_ is already null in STATE_DEINIT, so the return below
  // would skip it. It fills in a reason for a call that ended without one.
  if (state_ == CallSessionState::STATE_DEINIT) SetDisposition(CallDisposition::LocalDropped);
  if (!call_) return;
  // Recorded before the terminate is posted. Otherwise STATE_SENTTERMINATE would come first with
  // LocalEnded, LocalCancelled or LocalRejected, and that value would stay.
  if (reason == 3) SetDisposition(CallDisposition::RemoteDropped);
  if (reason == 4) SetDisposition(CallDisposition::LocalDropped);
  PostXmpp(MSG_TERMINATE);
}

void CallImpl::MuteAudio(bool mute) {
  // Only queued here. IsAudioMuted keeps giving the old value until the XMPP thread has handled
  // the message and copied the flags back.
  PostXmpp(MSG_MUTE_AUDIO, new netbase::TypedMessageData<bool>(mute));
}

void CallImpl::MuteVideo(bool mute) {
  PostXmpp(MSG_MUTE_VIDEO, new netbase::TypedMessageData<bool>(mute));
}

void CallImpl::PauseMedia(bool pause) {
  // Called with no lock held: a channel may call back into the call.
  for (const CallMediaChannelPtr& channel : GetChannels()) {
    GuardedCall([&] { channel->Pause(pause); });
  }
}

// The p2p::Call's signals
// ------------------------------------------------------

void CallImpl::CopyFlags() {
  // Reads call_ without a check, so each caller tests it for null first.
  has_audio_ = call_->has_audio();
  has_video_ = call_->has_video();
  secure_ = call_->secure();
  audio_muted_ = call_->audio_muted();
  video_muted_ = call_->video_muted();
}

void CallImpl::Disconnect(p2p::Call* call) {
  // Mirrors the connects in the constructor; a signal added there needs its disconnect here.
  call->SignalSessionState.disconnect(this);
  call->SignalSessionError.disconnect(this);
  call->SignalConnectionMonitor.disconnect(this);
  call->SignalChannelCreated.disconnect(this);
  call->SignalReceivedMuteIndication.disconnect(this);
  call->SignalChannelReadableState.disconnect(this);
  call->SignalChannelWritableState.disconnect(this);
  call->SignalCallTimeout.disconnect(this);
}

// Works in two locked steps: the first sorts out sessions that are not this call's, the second
// updates the record and notes what to do with the p2p::Call once the lock is released. The
// notification goes out last.
void CallImpl::OnSessionState(p2p::Call* call, p2p::Session* session, p2p::Session::State state) {
  p2p::Call* reject = nullptr;
  bool ignore = false;
  {
    Lock hold(state_lock_);
    if (call_ != call) MOXLOG(4) << "ASSERTION FAILED!: (m_call==call)";
    // A second session of the call is refused; its own states (the reject
    // among them) are not this call's.
    const bool other = session_
                           ? session != session_
                           : call_ && !call_->sessions().empty() && call_->sessions()[0] != session;
    // Before session_ is set, the first session in the call's list is the one that counts; if that
    // list is empty, the signalled session is accepted. Returning for the others keeps the end of
    // a refused second session from overwriting state_ or the disposition of the running call.
    if (other) {
      ignore = true;
      if (state == p2p::Session::STATE_RECEIVEDINITIATE) {
        MOXLOG(3) << "Unexpected (for now) that a single call will have "
                     "multiple sessions!";
        reject = call_;
      }
    }
  }
  if (reject) reject->RejectSession(session);
  if (ignore) return;
  // Calls out of the call happen after the state lock is released: the
  // signals' locks and the worker thread are taken under it elsewhere.
  p2p::Call* detach = nullptr;
  p2p::Call* monitor = nullptr;
  p2p::Session* monitored = nullptr;
  {
    Lock hold(state_lock_);
    MOXLOG(2) << "--STATE-- : " << p2p::Session::StateToString(state);
    // Saved before state_ is overwritten, because the terminate cases depend on where the call
    // was. STATE_RECEIVEDTERMINATE after STATE_RECEIVEDINITIATE gives Missed, but after
    // STATE_INPROGRESS it gives RemoteEnded.
    const int previous = state_.load();
    state_ = state;
    switch (state) {
      case p2p::Session::STATE_RECEIVEDINITIATE:
        outgoing_ = false;
        // From here on, signals are matched against this session; channel and mute signals that
        // arrive before it is set are dropped by the same comparison.
        session_ = session;
        session_id_ = session->id().id_str();
        if (call_) CopyFlags();
        break;
      case p2p::Session::STATE_SENTINITIATE:
        outgoing_ = true;
        session_ = session;
        session_id_ = session->id().id_str();
        if (call_) CopyFlags();
        break;
      case p2p::Session::STATE_SENTACCEPT:
      case p2p::Session::STATE_RECEIVEDACCEPT:
        if (call_) CopyFlags();
        break;
      case p2p::Session::STATE_SENTREJECT:
        SetDisposition(CallDisposition::LocalRejected);
        break;
      case p2p::Session::STATE_RECEIVEDREJECT:
        SetDisposition(CallDisposition::RemoteRejected);
        break;
      case p2p::Session::STATE_SENTTERMINATE:
        SetDisposition(
            previous == CallSessionState::STATE_SENTINITIATE       ? CallDisposition::LocalCancelled
            : previous == CallSessionState::STATE_RECEIVEDINITIATE ? CallDisposition::LocalRejected
                                                                   : CallDisposition::LocalEnded);
        break;
      case p2p::Session::STATE_RECEIVEDTERMINATE:
        SetDisposition(
            previous == CallSessionState::STATE_SENTINITIATE       ? CallDisposition::RemoteRejected
            : previous == CallSessionState::STATE_RECEIVEDINITIATE ? CallDisposition::Missed
                                                                   : CallDisposition::RemoteEnded);
        break;
      case p2p::Session::STATE_INPROGRESS:
        // Only noted here; the monitor is started below, without the lock.
        if (call_ && session_) {
          monitor = call_;
          monitored = session_;
        }
        if (call_) CopyFlags();
        break;
      case p2p::Session::STATE_DEINIT:
        // Stopping the timer fixes the duration for later reads. The call pointer is saved in
        // detach before it is cleared, since Disconnect still needs it. The session id, channels
        // and disposition are left in place.
        timer_.Stop();
        detach = call_;
        call_ = nullptr;
        session_ = nullptr;
        MOXLOG(2) << "Call duration: " << timer_.Elapsed().count() / 1000000LL << " seconds";
        break;
      default:
        MOXLOG(2) << "Unhandled call state " << p2p::Session::StateToString(state);
        break;
    }
  }
  // On the XMPP thread, where the call is deleted: the pointers hold.
  if (monitor) monitor->StartConnectionMonitor(monitored, kConnectionMonitorMs);
  if (detach) Disconnect(detach);
  // The state's number doubles as the message id. Posted after the record is updated, so a
  // subscriber that reads the call from CallState finds this state or a later one.
  PostNotification(static_cast<uint32_t>(state));
}

void CallImpl::OnSessionError(p2p::Call*, p2p::Session*, p2p::Session::Error error) {
  // Only the reason is recorded here. The state change and its notification come through
  // OnSessionState, and with the reason already set, a terminate that follows does not replace it.
  if (error == p2p::Session::ERROR_NONE) return;
  MOXLOG(3) << "Received session error " << static_cast<int>(error)
            << " (see p2p::Session::Error) - setting disposition as MediaTimeout";
  SetDisposition(CallDisposition::MediaTimeout);
}

void CallImpl::OnConnectionMonitor(p2p::Call*, p2p::VoiceChannel* channel,
                                   const std::vector<p2p::ConnectionInfo>& infos) {
  // Logs the first connection marked best and stops; with none marked, nothing is logged. Rates
  // are turned from bytes into bits and cut to whole kbps: 4100 bytes a second is 32800 bits,
  // shown as 32. No member is touched, so this needs no lock on the worker thread.
  for (const p2p::ConnectionInfo& info : infos) {
    if (!info.best_connection) continue;
    const char* state = info.readable && info.writable ? "CONNECTED"
                        : info.readable                ? "READ-ONLY"
                        : info.writable                ? "WRITE-ONLY"
                                                       : "DISCONNECTED";
    MOXLOG(1) << "**** Current best connection: name=" << channel->content_name()
              << " id=" << channel->description_id()
              << " type=" << MediaTypeName(channel->media_type()) << "\n\t" << info.text
              << "\n\tsent: " << info.sent_total_bytes / 1000 << " kbytes (total), "
              << static_cast<uint32_t>(info.sent_bytes_second * 8u) / 1000 << " kbps"
              << "\n\trecv: " << info.recv_total_bytes / 1000 << " kbytes (total), "
              << static_cast<uint32_t>(info.recv_bytes_second * 8u) / 1000 << " kbps"
              << "\n\t" << state;
    return;
  }
}

void CallImpl::OnChannelCreated(p2p::VoiceChannel* voice, p2p::Call* call, p2p::Session* session) {
  CallMediaChannelPtr channel;
  std::vector<std::shared_ptr<CallNotifications>> subscribers;
  {
    // Added and the list copied as one step against Subscribe.
    Lock listed(subscriber_lock_);
    {
      Lock hold(state_lock_);
      // Drops channels of a refused second session, and those that arrive after STATE_DEINIT has
      // cleared both pointers.
      if (call != call_ || session != session_ || !voice) return;
      MediaChannelWrapper* wrapper = dynamic_cast<MediaChannelWrapper*>(voice->media_channel());
      // A channel whose media channel is not a MediaChannelWrapper has no object to hand to
      // subscribers, so it is neither stored nor announced.
      if (!wrapper) return;
      // The voice channel's address is the key. A repeated signal keeps the first entry and tells
      // nobody again.
      for (const auto& entry : channels_) {
        if (entry.first != voice) continue;
        MOXLOG(3) << "Media channel already exists";
        return;
      }
      channel = wrapper->impl();
      channels_.emplace_back(voice, channel);
    }
    subscribers = Subscribers();
  }
  // On this thread, with no lock of the call held.
  // As the interface takes it: no converted copy per subscriber.
  const CallPtr self = shared_from_this();
  for (const auto& subscriber : subscribers) {
    GuardedCall([&] { subscriber->ChannelCreated(self, channel); });
  }
}

void CallImpl::OnRemoteMute(p2p::Call* call, p2p::Session* session, const std::string& id,
                            const std::string& name, bool muted) {
  std::shared_ptr<Placeholder> channel;
  {
    Lock hold(state_lock_);
    if (call != call_ || session != session_) return;
    // atoi turns "12" into 12 and an id that does not start with a number into 0, so 0 may also
    // mean an unreadable id.
    channel = std::make_shared<Placeholder>(weak_from_this(), std::atoi(id.c_str()), name,
                                            MediaTypeOfName(name), muted);
  }
  PostNotification(MSG_REMOTE_MUTE, new ChannelData(channel));
}

void CallImpl::OnReadable(p2p::Call* call, p2p::VoiceChannel* channel, bool readable) {
  OnTransportState(call, channel, readable, MSG_READABLE);
}

void CallImpl::OnWritable(p2p::Call* call, p2p::VoiceChannel* channel, bool writable) {
  OnTransportState(call, channel, writable, MSG_WRITABLE);
}

void CallImpl::OnTransportState(p2p::Call* call, p2p::VoiceChannel* channel, bool flag,
                                uint32_t id) {
  std::shared_ptr<Placeholder> placeholder;
  {
    Lock hold(state_lock_);
    // This can run on the worker thread while the XMPP thread ends the call. The comparison under
    // the lock drops reports that come after STATE_DEINIT or belong to another session.
    if (call != call_ || !channel || channel->session() != session_) return;
    placeholder = std::make_shared<Placeholder>(weak_from_this(), channel->description_id(),
                                                channel->content_name(),
                                                MediaTypeOfName(channel->content_name()), flag);
  }
  PostNotification(id, new ChannelData(placeholder));
}

// Messages -------------------------------------------------------------------

void CallImpl::OnMessage(netbase::Message* msg) {
  // Declared first, so released last: the call may go with it, after the
  // work is done.
  std::unique_ptr<Carrier> carrier(static_cast<Carrier*>(msg->pdata));
  // The carrier owns the payload now; clearing the pointer keeps whoever handles the message
  // afterwards from reaching freed data.
  msg->pdata = nullptr;
  if (!carrier) return;
  std::shared_ptr<CallImpl> self = carrier->call;
  netbase::MessageData* data_ptr = carrier->data.get();
  GuardedCall([&] {
    const uint32_t id = msg->message_id;
    // Ids up to STATE_DEINIT are states, the rest are the MSG_ values. A new message id must stay
    // above the last state, or it would be sent to subscribers as a CallState.
    if (id <= CallSessionState::STATE_DEINIT) {
      for (const auto& s : Subscribers())
        GuardedCall([&] { s->CallState(self, static_cast<int>(id)); });
      return;
    }
    if (id == MSG_REMOTE_MUTE || id == MSG_READABLE || id == MSG_WRITABLE) {
      CallMediaChannelPtr channel = static_cast<ChannelData*>(data_ptr)->channel;
      // The flag comes from the placeholder, so each notification reports the value it was posted
      // with, even if the state has changed again since.
      const bool flag = channel->GetFlag();
      for (const auto& s : Subscribers()) {
        GuardedCall([&] {
          if (id == MSG_REMOTE_MUTE) s->RemoteMute(self, channel, flag);
          if (id == MSG_READABLE) s->ChannelReadable(self, channel, flag);
          if (id == MSG_WRITABLE) s->ChannelWritable(self, channel, flag);
        });
      }
      return;
    }
    // The XMPP thread's work: the p2p::Call lives there and is deleted
    // there, so the pointer read under the lock stays good for this message.
    p2p::Call* call = this->call();
    // A request still queued when the call ended is dropped here. For MSG_SECURE the caller's
    // variable then keeps its initial false.
    if (!call) return;
    switch (id) {
      case MSG_ANSWER: {
        AnswerData* answer = static_cast<AnswerData*>(data_ptr);
        if (call->sessions().empty()) return;
        p2p::Session* ringing = call->sessions()[0];
        // An accept before the session has chosen its transport is not
        // taken: the answer is given again shortly, for a bounded time.
        if (!ringing->transport() &&
            ringing->state() == p2p::Session::STATE_RECEIVEDINITIATE) {
          // Counts before comparing: tries 1 to 500 each post another attempt 10 ms later, and the
          // next one gives up, after about 5000 ms. The call then goes on ringing unanswered from
          // this side.
          if (++answer->tries > kAnswerTries) {
            MOXLOG(3) << "Answer dropped: the session chose no transport in "
                      << kAnswerTries * kAnswerRetryMs << " ms";
            return;
          }
          // Posted with a delay rather than waited for, so the thread stays free for other
          // messages. Moving the payload keeps the tries count and leaves carrier->data empty, so
          // nothing may use it after this.
          netbase::Thread::Current()->PostDelayed(kAnswerRetryMs, this, MSG_ANSWER,
                                                  new Carrier(self, std::move(carrier->data)));
          return;
        }
        call->AcceptSession(call->sessions()[0], answer->encrypted);
        // The answer says what to send, the mute calls what to silence, hence the negation: audio
        // true and video false unmutes audio and mutes video. Both are posted, so they run as
        // later messages, after the accept.
        MuteAudio(!answer->audio);
        MuteVideo(!answer->video);
        p2p::PhoneSessionClient* client = manager_->phone_client();
        // The focus is moved only if the manager still finds the call.
        if (client && manager_->FindCall(call)) client->SetFocus(call);
        break;
      }
      case MSG_REJECT: {
        // A copy, so the loop does not depend on the call's own list while sessions are being
        // rejected; MSG_TERMINATE does the same.
        const std::vector<p2p::Session*> sessions = call->sessions();
        for (p2p::Session* s : sessions) call->RejectSession(s);
        p2p::PhoneSessionClient* client = manager_->phone_client();
        // Cleared only if this call has the focus, so rejecting a second incoming call leaves the
        // focus of a running one alone.
        if (client && client->focus_call() == call) client->SetFocus(nullptr);
        break;
      }
      case MSG_SECURE: {
        Lock hold(state_lock_);
        // Also updates the cached flag, so once this has found the call secure, IsEncrypted
        // answers without asking this thread again.
        if (call_) secure_ = call_->secure();
        *static_cast<netbase::TypedMessageData<bool*>*>(data_ptr)->data() = call_ && secure_;
        break;
      }
      case MSG_TERMINATE: {
        const std::vector<p2p::Session*> sessions = call->sessions();
        for (p2p::Session* s : sessions) call->TerminateSession(s);
        break;
      }
      case MSG_MUTE_AUDIO:
      case MSG_MUTE_VIDEO: {
        const bool mute = static_cast<netbase::TypedMessageData<bool>*>(data_ptr)->data();
        if (id == MSG_MUTE_AUDIO) {
          call->MuteAudio(mute);
        } else {
          call->MuteVideo(mute);
        }
        Lock hold(state_lock_);
        // Copied back after the change so that IsAudioMuted and IsVideoMuted report what the
        // p2p::Call now says, not what was requested.
        if (call_) CopyFlags();
        break;
      }
      default:
        break;
    }
  });
}

}  // namespace mox
