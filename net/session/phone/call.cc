/*
 * Holds the sessions of one phone call together with the voice channels built for each, and drives
 * them from the first offer to teardown. State signals from a session land in OnSessionState,
 * which updates the media flags, posts the creation of channels and stops the call timeout.
 * Channels are kept in channel_map_ under the session's id, so a session and its entry have to be
 * added, moved and removed together. Most other signals from sessions and channels are passed on
 * with this call added as an argument. Delayed and deferred work comes back through OnMessage,
 * including the check that destroys the call once its last session is gone.
 */
#include "net/session/phone/call.h"

#include <algorithm>

#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/voicechannel.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {

Call::Call(PhoneSessionClient* session_client)
    : id_(CreateRandomId()), session_client_(session_client) {}

// RemoveSession comes before DestroySession because it still reads the session's id and tears down
// the channels built on it. It also takes the session out of sessions_, which is what lets the
// loop end.
Call::~Call() {
  while (!sessions_.empty()) {
    Session* session = sessions_.front();
    RemoveSession(session);
    session_client_->session_manager()->DestroySession(session);
  }
  // Each RemoveSession above posted a MSG_CHECKAUTODESTROY for this object. Clearing them keeps
  // the thread from delivering a message to a deleted call.
  netbase::Thread::Current()->Clear(this);
}

netbase::Thread* Call::signaling_thread() const {
  return session_client_->session_manager()->signaling_thread();
}

bool Call::IsMember(Session* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

// Clears any pending timeout first, so at most one is queued and the full timeout_ms_ counts from
// the latest call.
void Call::ArmTimeout() {
  ClearTimeout();
  signaling_thread()->PostDelayed(timeout_ms_, this, MSG_CALLTIMEOUT);
}

void Call::ClearTimeout() { signaling_thread()->Clear(this, MSG_CALLTIMEOUT); }

// AddSession runs before Initiate so that the handlers are already connected when the session
// reports its new state. Call type 1 takes the single-description offer and does not use the
// secure argument; the other types offer a list of descriptions.
Session* Call::InitiateSession(const jabber::Jid& jid, const XmlElements* extra, int call_type,
                               bool secure) {
  Session* session = session_client_->CreateSession(this);
  AddSession(session);
  if (call_type == 1) {
    has_audio_ = true;
    session->Initiate(jid.Str(), extra, session_client_->CreateOfferSessionDescription());
  } else {
    // Type 2 is audio only, 3 is audio and video, 4 is video only. With 3 both lines give true and
    // the offer covers both media.
    has_audio_ = call_type == 2 || call_type == 3;
    has_video_ = call_type == 3 || call_type == 4;
    local_secure_ = secure;
    PhoneSessionDescriptions offers =
        session_client_->CreateOfferSessionDescriptions(has_audio_, has_video_, local_secure_);
    // The range constructor converts each pointer to the base description type; a vector of
    // derived pointers does not convert to a vector of base pointers by itself.
    session->Initiate(jid.Str(), extra, SessionDescriptions(offers.begin(), offers.end()));
    LOG(LS_INFO) << "Call::InitiateSession initiated session.";
  }
  ArmTimeout();
  return session;
}

// The client placed its answers on the session when the initiate came in;
// the accept carries those. Only a session without any gets fresh ones, so
// no answer is built twice and none is dropped.
void Call::AcceptSession(Session* session, bool secure) {
  if (!IsMember(session)) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (it != sessions_.end())";
    return;
  }
  LOG(LS_INFO) << "Call::AcceptSession accepting session.";
  if (session->descriptions().empty()) {
    PhoneSessionDescriptions answers =
        session_client_->CreateAcceptSessionDescriptions(session->remote_descriptions(), secure);
    for (PhoneSessionDescription* answer : answers) {
      // A refused description has not been taken over by the session, so it is freed here.
      if (!session->AddDescription(answer)) delete answer;
    }
  }
  session->Accept(session->descriptions_copy());
}

void Call::RedirectSession(Session* session, const jabber::Jid& target) {
  if (!IsMember(session)) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (it != sessions_.end())";
  } else {
    session->Redirect(target.Str());
  }
  ArmTimeout();
}

void Call::RejectSession(Session* session) {
  if (!IsMember(session)) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (it != sessions_.end())";
    return;
  }
  session->Reject();
}

void Call::TerminateSession(Session* session) {
  if (!IsMember(session)) {
    LOG(LS_ERROR)
        << "ASSERTION FAILED!: (std::find(sessions_.begin(), sessions_.end(), session) != "
           "sessions_.end())";
    return;
  }
  session->Terminate();
}

void Call::Terminate() {
  // Works on a copy, so that a session leaving sessions_ while another is being terminated does
  // not invalidate the iteration. TerminateSession checks membership again and skips one that has
  // already left.
  const std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions) TerminateSession(session);
}

// Connects the signals that AddSession and Join have in common; both connect SignalInfoMessage
// themselves afterwards.
void Call::ConnectSession(Session* session) {
  session->SignalState.connect(this, &Call::OnSessionState);
  session->SignalError.connect(this, &Call::OnSessionError);
  session->SignalReceivedTerminateReason.connect(this, &Call::OnReceivedTerminateReason);
}

void Call::AddSession(Session* session) {
  sessions_.push_back(session);
  ConnectSession(session);
  session->SignalInfoMessage.connect(this, &Call::OnSessionInfoMessage);
  SignalAddSession(this, session);
}

// Stops and destroys the session's channels but not the session itself, which must still be valid
// here because its id is the key to the channels. A session that is not in this call is ignored.
void Call::RemoveSession(Session* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return;
  sessions_.erase(it);
  auto channels = channel_map_.find(session->id());
  if (channels != channel_map_.end()) {
    for (VoiceChannel* channel : channels->second) {
      channel->StopMediaMonitor();
      session_client_->channel_manager()->DestroyVoiceChannel(channel);
    }
    channel_map_.erase(channels);
  }
  SignalRemoveSession(this, session);
  // The check is posted instead of made here because it can delete this call, while callers such
  // as the destructor's loop go on using it after the return.
  netbase::Thread::Current()->Post(this, MSG_CHECKAUTODESTROY);
}

// A joined session keeps relaying its mute indications too: the peer's
// mute state must not go unseen because two calls became one.
void Call::Join(Call* call, bool enable) {
  // The argument must be another call: joining a call to itself would append each session again
  // and the loop would never end. The other call is left without sessions but is not destroyed
  // here, and no add or remove signal is sent.
  while (!call->sessions_.empty()) {
    Session* session = call->sessions_.front();
    call->sessions_.erase(call->sessions_.begin());
    session->SignalState.disconnect(call);
    session->SignalError.disconnect(call);
    session->SignalReceivedTerminateReason.disconnect(call);
    session->SignalInfoMessage.disconnect(call);
    sessions_.push_back(session);
    ConnectSession(session);
    session->SignalInfoMessage.connect(this, &Call::OnSessionInfoMessage);
    auto channels = call->channel_map_.find(session->id());
    if (channels == call->channel_map_.end()) continue;
    std::vector<VoiceChannel*>& mine = channel_map_[session->id()];
    for (VoiceChannel* channel : channels->second) {
      channel->SignalMediaMonitor.disconnect(call);
      channel->SignalReadableState.disconnect(call);
      channel->SignalWritableState.disconnect(call);
      channel->SignalConnectionMonitor.disconnect(call);
      channel->SignalAudioMonitor.disconnect(call);
      // Media, readable and writable signals carry over at once. Connection and audio monitor
      // reports reach this call only after StartConnectionMonitor or StartAudioMonitor is called
      // on it, since those connect the signals.
      channel->SignalMediaMonitor.connect(this, &Call::OnMediaMonitor);
      channel->SignalReadableState.connect(this, &Call::OnChannelReadableState);
      channel->SignalWritableState.connect(this, &Call::OnChannelWritableState);
      mine.push_back(channel);
      channel->Enable(enable);
    }
    call->channel_map_.erase(channels);
  }
}

void Call::OnSessionState(Session* session, Session::State state) {
  LOG(LS_INFO) << "--STATE-- : " << Session::StateToString(state);
  switch (state) {
    case Session::STATE_SENTINITIATE:
    case Session::STATE_RECEIVEDINITIATE:
      UpdateMediaFlags(session, state == Session::STATE_SENTINITIATE);
      // Posted so that channels are built from the message loop and not inside the session's state
      // signal. On the signaling thread this means listeners of SignalSessionState hear of the
      // state before the channels exist.
      signaling_thread()->Post(this, MSG_CREATECHANNELS);
      break;
    case Session::STATE_SENTACCEPT:
    case Session::STATE_RECEIVEDACCEPT:
      // The answer replaces what the offer suggested. If audio and video were offered and only
      // audio is accepted, has_video_ goes from true to false here and UpdateMediaFlags sets only
      // has_audio_ again.
      has_audio_ = false;
      has_video_ = false;
      UpdateMediaFlags(session, state == Session::STATE_SENTACCEPT);
      break;
    case Session::STATE_RECEIVEDREJECT:
    case Session::STATE_RECEIVEDTERMINATE:
    case Session::STATE_INPROGRESS:
      ClearTimeout();
      break;
    default:
      break;
  }
  SignalSessionState(this, session, state);
}

// Reads this side's descriptions or the peer's, depending on local. It only ever raises the media
// flags, so a caller that wants a fresh result clears them first. A description of type
// MEDIA_TYPE_NONE counts as audio.
void Call::UpdateMediaFlags(Session* session, bool local) {
  const SessionDescriptions& list =
      local ? session->descriptions() : session->remote_descriptions();
  bool secure = false;
  for (const SessionDescription* d : list) {
    const PhoneSessionDescription* phone = static_cast<const PhoneSessionDescription*>(d);
    if (phone->type() == MEDIA_TYPE_AUDIO || phone->type() == MEDIA_TYPE_NONE) {
      has_audio_ = true;
      secure = phone->has_cryptos();
    } else if (phone->type() == MEDIA_TYPE_VIDEO) {
      has_video_ = true;
      secure = phone->has_cryptos();
    }
  }
  if (secure) (local ? local_secure_ : remote_secure_) = true;
}

void Call::OnSessionError(Session* session, Session::Error error) {
  ClearTimeout();
  SignalSessionError(this, session, error);
}

void Call::OnReceivedTerminateReason(Session* session, const std::string& reason) {
  ClearTimeout();
  SignalReceivedTerminateReason(this, session, reason);
}

// One message can carry several elements; each mute or unmute gives its own signal, and other
// elements are skipped.
void Call::OnSessionInfoMessage(Session* session, const XmlElements& elements) {
  for (const jabber::XmlElement* element : elements) {
    const bool mute = element->Name() == QN_MUTE;
    if (!mute && element->Name() != QN_UNMUTE) continue;
    SignalReceivedMuteIndication(this, session, element->Attr(jabber::QN_ID),
                                 element->Attr(jabber::QN_NAME), mute);
  }
}

void Call::OnMessage(netbase::Message* message) {
  switch (message->message_id) {
    case MSG_CHECKAUTODESTROY:
      // A session may have been added between the post and its delivery, in which case the call
      // stays. If two sessions were removed, two checks are queued: the first destroys the call
      // and the destructor clears the second.
      if (!sessions_.empty()) return;
      LOG(LS_INFO) << "Call::OnMessage() - About to DestroyCall() due to MSG_CHECKAUTODESTROY";
      session_client_->DestroyCall(this);
      return;  // Deleted.
    case MSG_CALLTIMEOUT:
      // Listeners hear of the timeout before the sessions are terminated.
      SignalCallTimeout(this);
      Terminate();
      return;
    case MSG_CREATECHANNELS:
      // The last session may have left while this message was queued.
      if (!sessions_.empty()) CreateChannels(sessions_.front());
      return;
  }
}

// Channels -----------------------------------------------------------------

void Call::CreateChannels(Session* session) {
  std::vector<VoiceChannel*>& channels = channel_map_[session->id()];
  if (!channels.empty()) return;  // The session's proxies are taken.
  // Both sides build from the initiator's offer: the initiator reads its own descriptions, the
  // other side the remote ones.
  const SessionDescriptions list =
      session->initiator() ? session->descriptions_copy() : session->remote_descriptions();
  for (const SessionDescription* base : list) {
    const PhoneSessionDescription* d = dynamic_cast<const PhoneSessionDescription*>(base);
    if (!d) continue;
    VoiceChannel* channel = session_client_->channel_manager()->CreateVoiceChannel(session, d);
    if (!channel) {
      LOG(LS_WARNING) << "Call::CreateChannels no channel for description " << d->id() << " ("
                      << (d->name().empty() ? "untyped" : d->name()) << "); the call goes on";
      continue;
    }
    channel_map_[session->id()].push_back(channel);
    // Listeners get the channel before its monitor starts and before it is muted or enabled.
    SignalChannelCreated(channel, this, session);
    channel->SignalMediaMonitor.connect(this, &Call::OnMediaMonitor);
    channel->SignalReadableState.connect(this, &Call::OnChannelReadableState);
    channel->SignalWritableState.connect(this, &Call::OnChannelWritableState);
    channel->StartMediaMonitor(15000);
    // A mute asked for before the channel existed holds for it too.
    const bool video = channel->media_type() == MEDIA_TYPE_VIDEO;
    if (video ? video_muted_ : audio_muted_) channel->Mute(true);
    // Channels of a call without the focus are left as created until EnableChannels is called.
    if (session_client_->focus_call() == this) channel->Enable(true);
  }
}

// Gives the first channel created for the session. An entry without channels yields null quietly,
// while a missing entry is logged as an error.
VoiceChannel* Call::GetChannel(Session* session) {
  auto it = channel_map_.find(session->id());
  if (it == channel_map_.end()) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (it != channel_map_.end())";
    return nullptr;
  }
  return it->second.empty() ? nullptr : it->second.front();
}

// Both sides must have offered or answered with cryptos and every channel must be secure. One
// secure audio channel beside an insecure video channel gives false, and so does a call that has
// no channels yet.
bool Call::secure() const {
  if (!local_secure_ || !remote_secure_) return false;
  bool any = false;
  for (const auto& entry : channel_map_) {
    for (const VoiceChannel* channel : entry.second) {
      if (!channel->secure()) return false;
      any = true;
    }
  }
  return any;
}

void Call::EnableChannels(bool enable) {
  for (Session* session : sessions_) {
    for (VoiceChannel* channel : channel_map_[session->id()]) {
      if (channel) channel->Enable(enable);
    }
  }
}

// For each channel whose media type is selected, tells the peer first and then mutes or unmutes it
// locally.
template <class Selects>
void Call::MuteChannels(bool mute, Selects selects) {
  for (Session* session : sessions_) {
    for (VoiceChannel* channel : channel_map_[session->id()]) {
      if (!channel || !selects(channel->media_type())) continue;
      session->SendMuteIndication(mute, std::to_string(channel->description_id()),
                                  channel->content_name());
      channel->Mute(mute);
    }
  }
}

// The flags outlive this call to MuteChannels: CreateChannels reads them for channels made later.
// After Mute(true) and MuteAudio(false), a new video channel still starts muted.
void Call::Mute(bool mute) {
  audio_muted_ = mute;
  video_muted_ = mute;
  MuteChannels(mute, [](int) { return true; });
}

void Call::MuteAudio(bool mute) {
  audio_muted_ = mute;
  MuteChannels(mute, [](int type) { return type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_NONE; });
}

void Call::MuteVideo(bool mute) {
  video_muted_ = mute;
  MuteChannels(mute, [](int type) { return type == MEDIA_TYPE_VIDEO; });
}

void Call::StartConnectionMonitor(Session* session, int interval_ms) {
  auto it = channel_map_.find(session->id());
  if (it == channel_map_.end()) return;
  for (VoiceChannel* channel : it->second) {
    // Connected before the monitor starts so that its first report is not missed;
    // StopConnectionMonitor undoes the two in reverse order.
    channel->SignalConnectionMonitor.connect(this, &Call::OnConnectionMonitor);
    channel->StartConnectionMonitor(interval_ms);
  }
}

void Call::StopConnectionMonitor(Session* session) {
  auto it = channel_map_.find(session->id());
  if (it == channel_map_.end()) return;
  for (VoiceChannel* channel : it->second) {
    channel->StopConnectionMonitor();
    channel->SignalConnectionMonitor.disconnect(this);
  }
}

void Call::StartAudioMonitor(Session* session, int interval_ms) {
  auto it = channel_map_.find(session->id());
  if (it == channel_map_.end()) return;
  for (VoiceChannel* channel : it->second) {
    channel->SignalAudioMonitor.connect(this, &Call::OnAudioMonitor);
    channel->StartAudioMonitor(interval_ms);
  }
}

void Call::StopAudioMonitor(Session* session) {
  auto it = channel_map_.find(session->id());
  if (it == channel_map_.end()) return;
  for (VoiceChannel* channel : it->second) {
    channel->StopAudioMonitor();
    channel->SignalAudioMonitor.disconnect(this);
  }
}

void Call::OnConnectionMonitor(VoiceChannel* channel, const std::vector<ConnectionInfo>& infos) {
  SignalConnectionMonitor(this, channel, infos);
}

// Reports the channel's session, not the channel, so listeners cannot tell from the arguments
// which of a session's channels the info came from.
void Call::OnAudioMonitor(VoiceChannel* channel, const AudioInfo& info) {
  SignalAudioMonitor(this, channel->session(), info);
}

void Call::OnMediaMonitor(VoiceChannel* channel, const MediaInfo& info) {
  SignalMediaMonitor(this, channel->session(), info);
}

void Call::OnChannelReadableState(VoiceChannel* channel, bool readable) {
  SignalChannelReadableState(this, channel, readable);
}

void Call::OnChannelWritableState(VoiceChannel* channel, bool writable) {
  SignalChannelWritableState(this, channel, writable);
}

}  // namespace p2p
