/*
 * Joins a media channel to the session's transport channel: outgoing packets are queued, protected
 * and sent, incoming ones are checked, unprotected and delivered. Two threads share the work. The
 * signalling thread hears session states and turns them into Steps carrying copies of codecs and
 * crypto parameters; the worker applies those steps in order, owns the SRTP filter and runs the
 * media flags. Requests such as Enable or Mute are posted to the worker, where each flips one flag
 * and the media state is worked out again from the whole set. Senders on other threads meet the
 * worker at a ring of packet slots guarded by queue_mu_. The object is to be built and destroyed
 * on the worker.
 */
#include "net/session/phone/voicechannel.h"

#include <cstring>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannel.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/mediaengine.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/rtputils.h"

namespace p2p {

namespace {

const char kRtpChannelName[] = "rtp";
const char kWorkerCheck[] =
    "ASSERTION FAILED!: (channel_manager_->worker_thread() == netbase::Thread::Current())";

// Runs |work| on the session's signalling thread, where its channels are
// made and given back and its states and descriptions are read, and waits
// for it (the signalling thread may itself be waiting for this worker: a
// Send between the two serves both ways). The worker does nothing else
// meanwhile, so |work| may also set up the transport channel.
template <class Work>
void OnSignalingThread(Session* session, Work work) {
  // The runner and the work it refers to live in this stack frame. That is enough because Send
  // returns after OnMessage has run; a Post would reach the runner when the frame is gone.
  struct Runner : public netbase::MessageHandler {
    explicit Runner(Work& w) : work(w) {}
    void OnMessage(netbase::Message*) override { work(); }
    Work& work;
  } runner(work);
  session->session_manager()->signaling_thread()->Send(&runner);
}

// Used twice: OnSessionState turns these states into an END step, and EndSession takes them as a
// sign that there is nothing left to terminate.
bool IsEndState(Session::State state) {
  switch (state) {
    case Session::STATE_SENTREJECT:
    case Session::STATE_RECEIVEDREJECT:
    case Session::STATE_SENTREDIRECT:
    case Session::STATE_SENTTERMINATE:
    case Session::STATE_RECEIVEDTERMINATE:
    case Session::STATE_DEINIT:
      return true;
    default:
      return false;
  }
}

// The states a channel made late goes through to reach |state|: the offer
// and the answer it missed come first, in the order the session saw them.
std::vector<Session::State> CatchUpStates(Session::State state, bool initiator) {
  switch (state) {
    // An answer we sent means the peer made the offer, so its RECEIVEDINITIATE is replayed first.
    // The next case is the mirror image.
    case Session::STATE_SENTACCEPT:
      return {Session::STATE_RECEIVEDINITIATE, state};
    case Session::STATE_RECEIVEDACCEPT:
      return {Session::STATE_SENTINITIATE, state};
    // This state does not tell which side made the offer, so the initiator flag picks the pair to
    // replay.
    case Session::STATE_INPROGRESS:
      if (initiator) return {Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDACCEPT, state};
      return {Session::STATE_RECEIVEDINITIATE, Session::STATE_SENTACCEPT, state};
    default:
      // An offer state has nothing before it to replay. An end state is replayed alone too, so a
      // channel made for an ended session takes no keys.
      return {state};
  }
}

}  // namespace

// Carries a Step through the message queue. OnMessage deletes it once the step has been applied.
struct VoiceChannel::StepData : public netbase::MessageData {
  explicit StepData(Step s) : step(std::move(s)) {}
  Step step;
};

// Connects on the signalling thread first, then gives the media channel its interface, applies the
// steps that were missed, and turns writable last. The session and the media channel may be null,
// and CreateChannel may give no transport channel; the object then exists but the parts that need
// them are skipped.
VoiceChannel::VoiceChannel(ChannelManager* manager, Session* session,
                           MediaChannel* media_channel, int description_id, int media_type,
                           const std::string& content_name)
    : channel_manager_(manager),
      session_(session),
      media_channel_(media_channel),
      transport_channel_(nullptr),
      description_id_(description_id),
      media_type_(media_type),
      content_name_(content_name),
      ring_(kSendQueueLength),
      spare_(kSendQueueLength) {
  CheckWorker();
  std::vector<Step> steps;
  bool writable = false;
  if (session_) {
    OnSignalingThread(session_, [&] {
      transport_channel_ = session_->CreateChannel(kRtpChannelName, description_id_);
      if (transport_channel_) {
        transport_channel_->SignalWritableState.connect(this, &VoiceChannel::OnWritableState);
        transport_channel_->SignalReadableState.connect(this, &VoiceChannel::OnReadableState);
        transport_channel_->SignalReadPacket.connect(this, &VoiceChannel::OnChannelRead);
        transport_channel_->SignalRouteChange.connect(this, &VoiceChannel::OnRouteChange);
        if (is_video()) transport_channel_->SetOption(OPT_RCVBUF, 65535);
        // A refusal is logged and nothing more: the channel works without the marking.
        if (!transport_channel_->SetTypeOfService(true, true, false, 5)) {
          LOG(LS_WARNING) << "Unable to set QoS";
        }
        // A channel bound to a transport that is writable already hears no
        // change of it.
        writable = transport_channel_->writable();
      }
      session_->SignalState.connect(this, &VoiceChannel::OnSessionState);
      // Caught up in the same step as the connection, so that no state is
      // missed or seen twice; applied below, before any later state.
      catch_up_ = &steps;
      // With catch_up_ set, HandOver collects into the local vector instead of posting. For an
      // initiator in STATE_INPROGRESS the replay is SENTINITIATE, RECEIVEDACCEPT, INPROGRESS. If
      // both descriptions are found, that leaves three steps: local offer, codecs, remote answer;
      // INPROGRESS itself adds none.
      for (Session::State s : CatchUpStates(session_->state(), session_->initiator())) {
        OnSessionState(session_, s);
      }
      // The vector is a local of the constructor, so the pointer must not outlive this block; from
      // here on steps are posted.
      catch_up_ = nullptr;
    });
  }
  if (media_channel_) media_channel_->SetInterface(this);
  LOG(LS_INFO) << "VoiceChannel::Created " << (is_video() ? "video" : "audio") << " channel";
  // Applied by direct call, as this already is the worker. The split by kind is the one HandOver
  // makes when it chooses a message id.
  for (const Step& step : steps) {
    if (step.kind == Step::CODECS) {
      SetSendCodec_w(step.found, step.codecs);
    } else {
      ApplyStep_w(step);
    }
  }
  // Comes after the replayed steps, so that the keys they bring are in place before the flag opens
  // sending.
  if (writable) SetWritable_w(true);
}

// Takes things down in the reverse direction of the data: new sends are refused, the media channel
// is silenced and detached, the monitors go, pending messages are cleared, and the transport
// channel is given back last. The monitors must go before it because the socket monitor was built
// on that channel.
VoiceChannel::~VoiceChannel() {
  CheckWorker();
  {
    // Waits for a send under way; later ones are refused.
    std::lock_guard<std::mutex> hold(queue_mu_);
    // Both are needed: SendPacket reads send_open_ before it takes the lock, so a sender may
    // already be past that test; it then finds closed_ under the lock.
    closed_ = true;
    send_open_ = false;
  }
  // Written directly because SetFlag_w would compute send_open_ anew. With enabled_ false,
  // UpdateMediaState_w switches playout and sending off.
  enabled_ = false;
  UpdateMediaState_w();
  if (media_channel_) {
    media_channel_->SignalMediaInfo.disconnect(this);
    media_channel_->SetInterface(nullptr);
  }
  delete socket_monitor_;
  socket_monitor_ = nullptr;
  delete audio_monitor_;
  audio_monitor_ = nullptr;
  if (netbase::Thread::Current()) netbase::Thread::Current()->Clear(this);
  if (session_) {
    OnSignalingThread(session_, [this] {
      session_->SignalState.disconnect(this);
      // A refused answer may have left MSG_ENDSESSION waiting on this thread; delivered later it
      // would reach a deleted object.
      session_->session_manager()->signaling_thread()->Clear(this);
      if (!transport_channel_) return;
      transport_channel_->SignalWritableState.disconnect(this);
      transport_channel_->SignalReadableState.disconnect(this);
      transport_channel_->SignalReadPacket.disconnect(this);
      transport_channel_->SignalRouteChange.disconnect(this);
      session_->DestroyChannel(transport_channel_);
    });
  }
  transport_channel_ = nullptr;
  LOG(LS_INFO) << "VoiceChannel::Destroyed " << (is_video() ? "video" : "voice") << " channel";
}

netbase::Thread* VoiceChannel::worker_thread() const { return channel_manager_->worker_thread(); }

bool VoiceChannel::is_video() const { return media_type_ == MEDIA_TYPE_VIDEO; }

// Reports a call from the wrong thread but does not stop it: the callers here ignore the result
// and carry on.
bool VoiceChannel::CheckWorker() const {
  const bool on = channel_manager_->worker_thread() == netbase::Thread::Current();
  if (!on) LOG(LS_ERROR) << kWorkerCheck;
  return on;
}

// Requests ---------------------------------------------------------------------

void VoiceChannel::Enable(bool enable) {
  // The requests in this section only post, so they return before the change has taken effect, and
  // the worker handles them in the order posted.
  worker_thread()->Post(this, enable ? MSG_ENABLE : MSG_DISABLE);
}
void VoiceChannel::Mute(bool mute) { worker_thread()->Post(this, mute ? MSG_MUTE : MSG_UNMUTE); }
void VoiceChannel::Pause(bool pause) {
  worker_thread()->Post(this, pause ? MSG_PAUSE : MSG_UNPAUSE);
}
void VoiceChannel::HalfPause(bool half_pause) {
  worker_thread()->Post(this, half_pause ? MSG_HALFPAUSE : MSG_UNHALFPAUSE);
}
void VoiceChannel::StartConnectionMonitor(int interval_ms) {
  // The interval travels in a heap object that OnMessage deletes.
  worker_thread()->Post(this, MSG_STARTCONNECTIONMONITOR,
                        new netbase::TypedMessageData<int>(interval_ms));
}
void VoiceChannel::StopConnectionMonitor() {
  worker_thread()->Post(this, MSG_STOPCONNECTIONMONITOR);
}

// Serves both threads. MSG_ENDSESSION is posted to the signalling thread because it acts on the
// session; the other messages are posted to the worker.
void VoiceChannel::OnMessage(netbase::Message* message) {
  switch (message->message_id) {
    case MSG_ENABLE: EnableMedia_w(); break;
    case MSG_DISABLE: DisableMedia_w(); break;
    case MSG_MUTE: MuteMedia_w(); break;
    case MSG_UNMUTE: UnmuteMedia_w(); break;
    case MSG_SETSENDCODEC: {
      const Step& step = static_cast<StepData*>(message->pdata)->step;
      SetSendCodec_w(step.found, step.codecs);
      break;
    }
    case MSG_STARTCONNECTIONMONITOR:
      StartConnectionMonitor_w(
          static_cast<netbase::TypedMessageData<int>*>(message->pdata)->data());
      break;
    case MSG_STOPCONNECTIONMONITOR: StopConnectionMonitor_w(); break;
    case MSG_PAUSE: PauseMedia_w(); break;
    case MSG_UNPAUSE: UnpauseMedia_w(); break;
    case MSG_HALFPAUSE: HalfPauseMedia_w(); break;
    case MSG_UNHALFPAUSE: UnHalfPauseMedia_w(); break;
    case MSG_SRTPSTEP: ApplyStep_w(static_cast<StepData*>(message->pdata)->step); break;
    case MSG_SENDQUEUED: DrainSendQueue_w(); break;
    case MSG_WRITABLESTATE:
      // The flag as it is now: a later change on the worker may have passed
      // the one that was posted.
      if (transport_channel_) SetWritable_w(transport_channel_->writable());
      break;
    case MSG_READABLESTATE:
      // No flag is kept for readability, so the channel's present value is simply signalled on.
      if (transport_channel_) SignalReadableState(this, transport_channel_->readable());
      break;
    case MSG_ENDSESSION: EndSession(); break;
    default: break;
  }
  // Frees the payload after the handler has returned. The steps above are references into it, so a
  // handler must copy whatever it wants to keep. Messages posted without data carry a null
  // pointer, which delete accepts.
  delete message->pdata;
}

// Media states -----------------------------------------------------------------

void VoiceChannel::UpdateMediaState_w() {
  if (!media_channel_) return;
  // Example: enabled, writable and muted gives SetSend(false) and SetPlayout(true), so the peer is
  // still heard. Half pause has the same effect as mute here, while a full pause, a disabled
  // channel or a transport that is not writable stops both directions.
  if (!paused_ && enabled_ && writable_) {
    media_channel_->SetSend(!(muted_ || half_paused_));
    media_channel_->SetPlayout(true);
  } else {
    media_channel_->SetPlayout(false);
    media_channel_->SetSend(false);
  }
}

// The common path of the flag setters below. They differ in the flag, its value and the log text,
// so the rule for what media does stays in UpdateMediaState_w.
void VoiceChannel::SetFlag_w(bool* flag, bool value, const char* audio_text,
                             const char* video_text) {
  CheckWorker();
  // A repeated request ends here, without a log line or another call into the media channel.
  if (*flag == value) return;
  LOG(LS_INFO) << (is_video() ? video_text : audio_text);
  *flag = value;
  // Must follow the assignment: this is the copy of the worker's decision that SendPacket reads
  // from other threads without a lock.
  send_open_ = Sending_w();
  UpdateMediaState_w();
}

void VoiceChannel::EnableMedia_w() {
  SetFlag_w(&enabled_, true, "Audio channel enabled", "Video channel enabled");
}
void VoiceChannel::DisableMedia_w() {
  SetFlag_w(&enabled_, false, "Audio channel disabled", "Video channel disabled");
}
void VoiceChannel::MuteMedia_w() {
  SetFlag_w(&muted_, true, "Voice channel muted", "Video channel muted");
}
void VoiceChannel::UnmuteMedia_w() {
  SetFlag_w(&muted_, false, "Voice channel unmuted", "Video channel unmuted");
}
void VoiceChannel::PauseMedia_w() {
  SetFlag_w(&paused_, true, "Voice channel paused", "Video channel paused");
}
void VoiceChannel::UnpauseMedia_w() {
  SetFlag_w(&paused_, false, "Voice channel unpaused", "Video channel unpaused");
}
void VoiceChannel::HalfPauseMedia_w() {
  SetFlag_w(&half_paused_, true, "Voice channel half paused", "Video channel half paused");
}
void VoiceChannel::UnHalfPauseMedia_w() {
  SetFlag_w(&half_paused_, false, "Voice channel un-half paused",
            "Video channel un-half paused");
}
// Writability is one more flag beside the user's own, so losing the transport stops media without
// touching enabled or muted, and getting it back restores what was set before.
void VoiceChannel::ChannelWritable_w() {
  SetFlag_w(&writable_, true, "Audio channel socket writable", "Video channel socket writable");
}
void VoiceChannel::ChannelNotWritable_w() {
  SetFlag_w(&writable_, false, "Voice channel socket not writable",
            "Video channel socket not writable");
}

// Session states (signalling thread) -------------------------------------------

void VoiceChannel::HandOver(Step step) {
  // Set only while the constructor replays states. Posting then would put the missed steps after
  // the constructor's own work.
  if (catch_up_) {
    catch_up_->push_back(std::move(step));
    return;
  }
  // The kind is read before the step is moved from in the next statement.
  const uint32_t id = step.kind == Step::CODECS ? MSG_SETSENDCODEC : MSG_SRTPSTEP;
  worker_thread()->Post(this, id, new StepData(std::move(step)));
}

void VoiceChannel::OnSessionState(Session* session, Session::State state) {
  LOG(LS_INFO) << "ChannelType: " << (is_video() ? "Video" : "Audio")
               << " OnSessionState received state change: " << static_cast<int>(state);
  // A session passes each state once; a channel made inside the emission of
  // a state it caught up with hears it again, and must not answer twice.
  const uint32_t bit = 1u << (static_cast<unsigned>(state) & 31);
  if (states_handled_ & bit) return;
  states_handled_ |= bit;
  switch (state) {
    case Session::STATE_SENTINITIATE:
      HandOverSrtp(session, CA_OFFER, CS_LOCAL, "local");
      break;
    case Session::STATE_RECEIVEDINITIATE:
      // Send codecs are taken from the peer's description, so they are handed over in the two
      // RECEIVED states and not in the SENT ones.
      HandOverSendCodecs(session);
      HandOverSrtp(session, CA_OFFER, CS_REMOTE, "remote");
      break;
    case Session::STATE_SENTACCEPT:
      HandOverSrtp(session, CA_ANSWER, CS_LOCAL, "local");
      break;
    case Session::STATE_RECEIVEDACCEPT:
      HandOverSendCodecs(session);
      HandOverSrtp(session, CA_ANSWER, CS_REMOTE, "remote");
      break;
    default:
      // Of the remaining states just the end states matter to the worker; others, such as
      // STATE_INPROGRESS, leave no step.
      if (IsEndState(state)) {
        Step step;
        step.kind = Step::END;
        HandOver(std::move(step));
      }
      break;
  }
}

void VoiceChannel::HandOverSrtp(Session* session, int action, int source, const char* which) {
  // Without a matching description no step is handed over, and the filter keeps the state it has.
  const PhoneSessionDescription* d = GetFirstMediaContent(session, source, media_type_);
  if (!d) {
    LOG(LS_INFO) << "Did not find " << which
                 << " SessionDescription for channel type: " << media_type_;
    return;
  }
  Step step;
  step.kind = Step::SRTP;
  step.action = action;
  step.source = source;
  // Copied, so that the worker does not read the session's description. An empty list is handed
  // over as well; ApplyStep_w treats such an offer as one that asks for no protection.
  step.cryptos = d->cryptos();
  HandOver(std::move(step));
}

// The codec list is read here, where the session keeps it, and handed over
// as a copy: the worker never walks the session's lists.
void VoiceChannel::HandOverSendCodecs(Session* session) {
  Step step;
  step.kind = Step::CODECS;
  for (const SessionDescription* base : session->remote_descriptions()) {
    const PhoneSessionDescription* d = dynamic_cast<const PhoneSessionDescription*>(base);
    if (!d) continue;
    // The match is by id, or by a description with no media type, unlike GetFirstMediaContent,
    // which compares types. The first match wins.
    if (d->type() == MEDIA_TYPE_NONE || d->id() == description_id_) {
      step.found = true;
      step.codecs = d->codecs();
      break;
    }
  }
  // Handed over even when nothing matched; found is then unset and SetSendCodec_w leaves the
  // codecs as they are.
  HandOver(std::move(step));
}

// Gives the first phone description of the wanted type, or null for a null session, an unknown
// source, an empty list or no match. The pointer goes into the session's own list, so callers use
// it at once on the signalling thread.
const PhoneSessionDescription* VoiceChannel::GetFirstMediaContent(Session* session, int source,
                                                                  int media_type) {
  if (!session) return nullptr;
  LOG(LS_INFO) << "VoiceChannel::GetFirstMediaContent getting session description list "
               << (source == CS_REMOTE ? "remote" : "local")
               << " for type: " << (media_type == MEDIA_TYPE_VIDEO ? "video" : "audio");
  if (source != CS_LOCAL && source != CS_REMOTE) return nullptr;
  const SessionDescriptions& list =
      source == CS_LOCAL ? session->descriptions() : session->remote_descriptions();
  if (list.empty()) return nullptr;
  LOG(LS_INFO) << "Got session description list with " << list.size() << " entries.";
  for (const SessionDescription* base : list) {
    // Only phone descriptions carry a media type; another client's are not ours.
    const PhoneSessionDescription* d = dynamic_cast<const PhoneSessionDescription*>(base);
    if (!d) continue;
    LOG(LS_INFO) << "PhoneSessionDescription type: "
                 << (d->type() == MEDIA_TYPE_VIDEO ? "video" : "audio")
                 << " NbrCryptoDesc: " << d->cryptos().size();
    if (d->type() == media_type) {
      LOG(LS_INFO) << "Found proper type";
      return d;
    }
  }
  return nullptr;
}

void VoiceChannel::EndSession() {
  // Runs some time after the worker posted it. The session may have ended meanwhile, and must not
  // be terminated a second time.
  if (!session_ || IsEndState(session_->state())) return;
  LOG(LS_WARNING) << "VoiceChannel: the peer's SRTP parameters were refused; ending the session";
  session_->Terminate();
}

// SRTP (worker thread) ---------------------------------------------------------

bool VoiceChannel::SetSrtp_w(const std::vector<CryptoParams>& cryptos, int action, int source) {
  const ContentSource from = source == CS_LOCAL ? CS_LOCAL : CS_REMOTE;
  if (action == CA_OFFER) return srtp_filter_.SetOffer(cryptos, from);
  // Actions other than offer and answer leave the filter alone and count as success.
  if (action != CA_ANSWER) return true;
  const bool result = srtp_filter_.SetAnswer(cryptos, from);
  // Only a completed answer can make the filter active here, so the option is set at this point.
  // Its own result is ignored; the method reports what SetAnswer said.
  if (srtp_filter_.IsActive() && transport_channel_) {
    transport_channel_->SetOption(OPT_DONTFRAGMENT, 1);
  }
  return result;
}

// Drives the keying state. An offer with crypto parameters sets crypto_pending_; an accepted
// answer clears it and sets secure_ to whether the filter became active, so an accepted answer
// without encryption leaves secure_ false. A refused answer sets refused_ and leaves
// crypto_pending_ as it was.
void VoiceChannel::ApplyStep_w(const Step& step) {
  CheckWorker();
  if (step.kind == Step::END) {
    ended_ = true;
    return;
  }
  // A session that ended keys nothing more: an answer that arrives after
  // the end (a clear answer the phone client refused) opens nothing.
  if (ended_) return;
  const bool ok = SetSrtp_w(step.cryptos, step.action, step.source);
  if (step.action == CA_OFFER) {
    if (!ok) {
      LOG(LS_ERROR) << (step.source == CS_LOCAL ? "Failure" : "Failed")
                    << " to set crypto parameters in SetSrtp_w with CA_OFFER";
    }
    // Held until the answer, also when the filter refused the offer.
    if (!step.cryptos.empty()) crypto_pending_ = true;
    return;
  }
  if (!ok) {
    LOG(LS_ERROR) << "Failure to set crypto parameters in SetSrtp_w with CA_ANSWER";
    refused_ = true;
    // Posted because the session is terminated on its signalling thread, not here.
    if (session_) session_->session_manager()->signaling_thread()->Post(this, MSG_ENDSESSION);
    return;
  }
  crypto_pending_ = false;
  secure_ = srtp_filter_.IsActive();
}

// Packets ----------------------------------------------------------------------

bool VoiceChannel::SendPacket(const void* data, size_t length) {
  // A cheap refusal before the lock. A true result from this method means the packet was accepted,
  // not that it was sent: it may still be dropped in the queue or by SendQueued_w.
  if (!send_open_.load()) return false;
  if (!data || length < kMinPacketLength || length > kMaxPacketLength) {
    LOG(LS_ERROR) << "Dropping outgoing packet: wrong size = " << length;
    return false;
  }
  std::unique_lock<std::mutex> hold(queue_mu_);
  // Looked at again under the lock, since the destructor may have closed the channel after the
  // first test.
  if (closed_) return false;
  // drain_posted_ stays true while DrainSendQueue_w is sending a batch, even though ring_count_ is
  // already 0. Testing the count alone would let a packet overtake that batch.
  if (ring_count_ == 0 && !drain_posted_ && worker_thread()->IsCurrent()) {
    // A packet sent from the worker itself (an answer to a received one)
    // goes at once: nothing queued is ahead of it, and keys and routes only
    // change on this thread.
    hold.unlock();
    // The lock is not held here, so a send that leads to another SendPacket on this thread does
    // not block on itself.
    SendQueued_w(static_cast<const uint8_t*>(data), length);
    return true;
  }
  // When full, the oldest packet gives way to the newest. With four slots, head 0 and count 4, the
  // head moves to 1 and the count to 3; the new packet goes to slot (1 + 3) % 4 = 0, the one just
  // freed.
  if (ring_count_ == kSendQueueLength) {
    ring_head_ = (ring_head_ + 1) % kSendQueueLength;
    --ring_count_;
    queue_drops_.fetch_add(1);
  }
  Slot& slot = ring_[(ring_head_ + ring_count_) % kSendQueueLength];
  memcpy(slot.bytes, data, length);
  slot.length = length;
  ++ring_count_;
  // One message serves however many packets gather before the worker gets to it.
  if (!drain_posted_) {
    drain_posted_ = true;
    worker_thread()->Post(this, MSG_SENDQUEUED);
  }
  return true;
}

// One queue's worth a step, so that a busy sender does not hold the worker
// from its other work. The queue is taken whole by swapping rings, so the
// sender and the worker meet once per batch, not once per packet.
void VoiceChannel::DrainSendQueue_w() {
  size_t head = 0, count = 0;
  {
    std::lock_guard<std::mutex> hold(queue_mu_);
    // Both rings have the same length, so the swap exchanges buffers without copying slots. spare_
    // is then the worker's alone and can be read without the lock.
    ring_.swap(spare_);
    head = ring_head_;
    count = ring_count_;
    // Head and count describe ring_, which is now the other, empty ring. The batch goes on with
    // the local copies.
    ring_head_ = 0;
    ring_count_ = 0;
  }
  for (size_t i = 0; i < count; ++i) {
    const Slot& slot = spare_[(head + i) % kSendQueueLength];
    SendQueued_w(slot.bytes, slot.length);
  }
  std::lock_guard<std::mutex> hold(queue_mu_);
  // Packets that came in during the loop found drain_posted_ true and posted nothing, so the next
  // message must be posted here or they would stay in the ring. Clearing the flag under the same
  // lock leaves no gap between the test and a new packet.
  if (ring_count_ == 0) {
    drain_posted_ = false;
  } else {
    worker_thread()->Post(this, MSG_SENDQUEUED);
  }
}

void VoiceChannel::SendQueued_w(const uint8_t* data, size_t length) {
  // Checked again because flags and transport may have changed while the packet was queued. A
  // packet that fails here is dropped, not put back.
  if (!Sending_w() || !transport_channel_ || !transport_channel_->writable()) return;
  if (Held_w()) return;
  if (!srtp_filter_.IsActive()) {
    // packets_sent_ counts packets the transport took; a result of zero or less is not counted or
    // retried.
    if (transport_channel_->SendPacket(reinterpret_cast<const char*>(data), length) > 0) {
      packets_sent_.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  uint8_t* protected_data = nullptr;
  size_t protected_length = 0;
  if (!srtp_filter_.ProtectRtp(data, length, &protected_data, &protected_length)) {
    int seq = -1;
    uint32_t ssrc = 0;
    GetRtpSeqNum(data, length, &seq);
    GetRtpSsrc(data, length, &ssrc);
    LOG(LS_ERROR) << "Failed to protect RTP packet: size= " << length << ", seqnum= " << seq
                  << ", SSRC=" << ssrc;
    return;
  }
  // The peer takes no more than this, protected or not.
  if (protected_length > kMaxPacketLength) {
    LOG(LS_ERROR) << "Dropping outgoing packet: wrong size = " << protected_length;
  } else {
    if (transport_channel_->SendPacket(reinterpret_cast<const char*>(protected_data),
                                       protected_length) > 0) {
      packets_sent_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // The protected copy is owned here, and is freed whether it was sent or found too long.
  delete[] protected_data;
}

void VoiceChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t length) {
  if (channel != transport_channel_) LOG(LS_ERROR) << "ASSERTION FAILED!: (channel == transport_channel_)";
  const bool active = srtp_filter_.IsActive();
  // Protection makes a packet longer, so an active filter raises the limit by kMaxProtectGrowth;
  // without one, kMaxPacketLength + 1 bytes is already too long. The plain length is held to the
  // usual limit further down.
  const size_t limit = kMaxPacketLength + (active ? kMaxProtectGrowth : 0);
  if (!data || length < kMinPacketLength || length > limit) {
    LOG(LS_ERROR) << "Dropping incoming packet: wrong size = " << length;
    return;
  }
  if (Held_w()) return;
  // Starts out pointing at the caller's data. If UnprotectRtp puts the result in a new buffer the
  // pointers differ, and that buffer is deleted here; the comparison at each exit keeps the
  // caller's memory from being freed.
  const uint8_t* plain = reinterpret_cast<const uint8_t*>(data);
  size_t plain_length = length;
  if (active) {
    if (!srtp_filter_.UnprotectRtp(data, length, &plain, &plain_length)) {
      int seq = -1;
      uint32_t ssrc = 0;
      GetRtpSeqNum(data, length, &seq);
      GetRtpSsrc(data, length, &ssrc);
      LOG(LS_ERROR) << "Failed to unprotect " << " RTP packet: size=" << length
                    << ", seqnum=" << seq << ", SSRC=" << ssrc;
      if (plain != reinterpret_cast<const uint8_t*>(data)) delete[] plain;
      return;
    }
    // The first test allowed for the growth and saw the protected length, so the unprotected
    // packet can still be too short or too long.
    if (plain_length < kMinPacketLength || plain_length > kMaxPacketLength) {
      LOG(LS_ERROR) << "Dropping incoming packet: wrong size = " << plain_length;
      if (plain != reinterpret_cast<const uint8_t*>(data)) delete[] plain;
      return;
    }
  }
  CheckWorker();
  // The media channel must be done with the bytes when this returns, as the buffer may be deleted
  // right after.
  if (media_channel_) media_channel_->OnPacketReceived(plain, plain_length);
  if (plain != reinterpret_cast<const uint8_t*>(data)) delete[] plain;
}

// Transport events -------------------------------------------------------------

// The session attaches the transport's channel on the signalling thread,
// which then reports its flags there; the worker reads them itself.
void VoiceChannel::OnWritableState(TransportChannel* channel) {
  if (channel != transport_channel_) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (channel == transport_channel_)";
  }
  if (!worker_thread()->IsCurrent()) {
    worker_thread()->Post(this, MSG_WRITABLESTATE);
    return;
  }
  SetWritable_w(channel->writable());
}

void VoiceChannel::SetWritable_w(bool writable) {
  if (writable) {
    ChannelWritable_w();
  } else {
    ChannelNotWritable_w();
  }
  // Sent after the flag and the media state have changed, so listeners see the new state. It is
  // sent even when the flag already had this value.
  SignalWritableState(this, writable);
}

void VoiceChannel::OnReadableState(TransportChannel* channel) {
  if (channel != transport_channel_) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (channel == transport_channel_)";
  }
  if (!worker_thread()->IsCurrent()) {
    worker_thread()->Post(this, MSG_READABLESTATE);
    return;
  }
  SignalReadableState(this, channel->readable());
}

void VoiceChannel::OnRouteChange(TransportChannel* channel,
                                 const netbase::SocketAddress& address) {
  // Passed on in the thread it arrived on, with no hop to the worker. Listeners get the transport
  // channel as sender, where the other signals pass this object.
  SignalRouteChange(channel, address);
}

void VoiceChannel::SetSendCodec_w(bool found, const std::vector<Codec>& codecs) {
  CheckWorker();
  LOG(LS_INFO) << "VoiceChannel::SetSendCodec - setting the Tx "
               << (is_video() ? "video" : "audio") << " codec";
  // Without a match the media channel keeps its codecs, while a matching description with an empty
  // list is still passed on.
  if (found && media_channel_) media_channel_->SetCodecs(codecs);
}

// Monitors ---------------------------------------------------------------------

void VoiceChannel::StartConnectionMonitor_w(int interval_ms) {
  CheckWorker();
  // Starting again replaces the running monitor, so a new interval takes effect. With no session
  // or transport channel the old one is gone and none takes its place.
  delete socket_monitor_;
  socket_monitor_ = nullptr;
  if (!session_ || !transport_channel_) return;
  socket_monitor_ = new SocketMonitor(session_, transport_channel_, netbase::Thread::Current());
  socket_monitor_->SignalUpdate.connect(this, &VoiceChannel::OnConnectionMonitorUpdate);
  // A negative interval becomes 0; cast directly, -1 would turn into 4294967295 ms.
  socket_monitor_->Start(static_cast<uint32_t>(interval_ms < 0 ? 0 : interval_ms));
}

void VoiceChannel::StopConnectionMonitor_w() {
  CheckWorker();
  if (!socket_monitor_) return;
  socket_monitor_->Stop();
  socket_monitor_->SignalUpdate.disconnect(this);
  delete socket_monitor_;
  socket_monitor_ = nullptr;
}

void VoiceChannel::StartAudioMonitor(int interval_ms) {
  delete audio_monitor_;
  // Made directly in the caller's thread, which is also the thread given to the monitor; unlike
  // the connection monitor, no request is posted to the worker.
  audio_monitor_ = new AudioMonitor(this, netbase::Thread::Current());
  audio_monitor_->SignalUpdate.connect(this, &VoiceChannel::OnAudioMonitorUpdate);
  audio_monitor_->Start(static_cast<uint32_t>(interval_ms < 0 ? 0 : interval_ms));
}

void VoiceChannel::StopAudioMonitor() {
  if (!audio_monitor_) return;
  audio_monitor_->Stop();
  audio_monitor_->SignalUpdate.disconnect(this);
  delete audio_monitor_;
  audio_monitor_ = nullptr;
}

// The media channel does the measuring itself; this object listens to SignalMediaInfo and relays
// it, so there is no monitor object to own.
void VoiceChannel::StartMediaMonitor(int interval_ms) {
  if (!media_channel_) return;
  media_channel_->SignalMediaInfo.connect(this, &VoiceChannel::OnMediaMonitorUpdate);
  media_channel_->BeginMediaMonitor(this, interval_ms);
}

void VoiceChannel::StopMediaMonitor() {
  if (!media_channel_) return;
  media_channel_->SignalMediaInfo.disconnect(this);
  media_channel_->EndMediaMonitor();
}

void VoiceChannel::OnConnectionMonitorUpdate(SocketMonitor*,
                                             const std::vector<ConnectionInfo>& infos) {
  // Listeners get this channel as the sender in place of the monitor, which may be replaced at the
  // next start.
  SignalConnectionMonitor(this, infos);
}

void VoiceChannel::OnAudioMonitorUpdate(AudioMonitor*, const AudioInfo& info) {
  SignalAudioMonitor(this, info);
}

void VoiceChannel::OnMediaMonitorUpdate(MediaChannel* media_channel, const MediaInfo& info) {
  if (media_channel != media_channel_) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (media_channel == media_channel_)";
  }
  SignalMediaMonitor(this, info);
}

// Levels -----------------------------------------------------------------------

int VoiceChannel::GetInputLevel_w() {
  // The local shared pointer keeps the engine alive while the raw pointer taken from it below is
  // in use.
  std::shared_ptr<MultimediaEngine> engine = channel_manager_->media_engine();
  if (!engine) return 0;
  // Types other than video fall to the audio engine. The input level is asked of the engine, the
  // output level of this channel's own media channel; both read 0 when there is nobody to ask.
  MediaEngine* media =
      media_type_ == MEDIA_TYPE_VIDEO ? engine->GetVideoEngine() : engine->GetAudioEngine();
  return media ? media->QueryInputLevel() : 0;
}

int VoiceChannel::GetOutputLevel_w() {
  return media_channel_ ? media_channel_->QueryOutputLevel() : 0;
}

}  // namespace p2p
