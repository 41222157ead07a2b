#include "net/session/phone/call.h"

#include <algorithm>

#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {

Call::Call(PhoneSessionClient* session_client)
    : id_(CreateRandomId()), session_client_(session_client) {}

Call::~Call() {
  while (!sessions_.empty()) {
    Session* session = sessions_.front();
    RemoveSession(session);
    session_client_->session_manager()->DestroySession(session);
  }
  netbase::Thread::Current()->Clear(this);
}

netbase::Thread* Call::signaling_thread() const {
  return session_client_->session_manager()->signaling_thread();
}

bool Call::IsMember(Session* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

void Call::ArmTimeout() {
  ClearTimeout();
  signaling_thread()->PostDelayed(timeout_ms_, this, MSG_CALLTIMEOUT);
}

void Call::ClearTimeout() { signaling_thread()->Clear(this, MSG_CALLTIMEOUT); }

Session* Call::InitiateSession(const jabber::Jid& jid, const XmlElements* extra, int call_type,
                               bool secure) {
  Session* session = session_client_->CreateSession(this);
  AddSession(session);
  if (call_type == 1) {
    has_audio_ = true;
    session->Initiate(jid.Str(), extra, session_client_->CreateOfferSessionDescription());
  } else {
    has_audio_ = call_type == 2 || call_type == 3;
    has_video_ = call_type == 3 || call_type == 4;
    local_secure_ = secure;
    PhoneSessionDescriptions offers =
        session_client_->CreateOfferSessionDescriptions(has_audio_, has_video_, local_secure_);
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
  const std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions) TerminateSession(session);
}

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

void Call::RemoveSession(Session* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return;
  sessions_.erase(it);
  SignalRemoveSession(this, session);
  netbase::Thread::Current()->Post(this, MSG_CHECKAUTODESTROY);
}

// A joined session keeps relaying its mute indications too: the peer's
// mute state must not go unseen because two calls became one.
void Call::Join(Call* call, bool enable) {
  (void)enable;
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
  }
}

void Call::OnSessionState(Session* session, Session::State state) {
  LOG(LS_INFO) << "--STATE-- : " << Session::StateToString(state);
  switch (state) {
    case Session::STATE_SENTINITIATE:
    case Session::STATE_RECEIVEDINITIATE:
      UpdateMediaFlags(session, state == Session::STATE_SENTINITIATE);
      signaling_thread()->Post(this, MSG_CREATECHANNELS);
      break;
    case Session::STATE_SENTACCEPT:
    case Session::STATE_RECEIVEDACCEPT:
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
      if (!sessions_.empty()) return;
      LOG(LS_INFO) << "Call::OnMessage() - About to DestroyCall() due to MSG_CHECKAUTODESTROY";
      session_client_->DestroyCall(this);
      return;  // Deleted.
    case MSG_CALLTIMEOUT:
      SignalCallTimeout(this);
      Terminate();
      return;
    case MSG_CREATECHANNELS:
      if (!sessions_.empty()) CreateChannels(sessions_.front());
      return;
  }
}

}  // namespace p2p
