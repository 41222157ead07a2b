/*
 * Groups sessions into calls and negotiates their codecs and keys. A session is filed under its
 * call in session_map_, by CreateSession when outgoing and by OnSessionCreate when incoming, and
 * OnSessionDestroy uses that entry to take it out of the call again. State changes arrive in
 * OnSessionState, which answers a received initiate and checks a received accept against the
 * encryption rules. Offers and answers draw their codecs from the channel manager's current
 * engine; TranslateSessionDescription writes them as XML and CreateSessionDescription reads the
 * peer's, within the limits of PhoneDescriptionLimits.
 */
#include "net/session/phone/phonesessionclient.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/call.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/mediaengine.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {

namespace {

using jabber::QN_ID;
using jabber::QN_NAME;
using jabber::QN_TYPE;
using jabber::QN_VALUE;
using jabber::XmlElement;
using Limits = PhoneDescriptionLimits;

// Decimal integer at the start of |text| after white space, with a sign;
// false when there is no digit. Values beyond int are clamped.
bool ParseLeadingInt(const std::string& text, int* out) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // A sign alone, as in "-", or blank text fails here with *out untouched, so the caller picks its
  // own fallback.
  if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return false;
  long long value = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at INT_MAX + 1 keeps the next multiplication within long long however many
    // digits follow. The extra unit is the magnitude of INT_MIN: "-2147483648" comes out exact,
    // while "99999999999" is brought down to INT_MAX after the loop.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  *out = static_cast<int>(value);
  return true;
}

void AddXmlAttr(XmlElement* element, const jabber::QName& name, int value) {
  element->AddAttr(name, std::to_string(value));
}

void AddXmlAttr(XmlElement* element, const jabber::QName& name, const std::string& value) {
  element->AddAttr(name, value);
}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for callers.
const jabber::QName& QnEncryption() {
  static const jabber::QName name(QN_ENCRYPTION);
  return name;
}
const jabber::QName& QnCrypto() {
  static const jabber::QName name(QN_CRYPTO);
  return name;
}

}  // namespace

int GetIntAttr(const XmlElement* element, const jabber::QName& name, int def) {
  const std::string& text = element->Attr(name);
  if (text.empty()) return def;
  int value = 0;
  // The default stands in for missing text only: with a default of 1, as for channels, "abc" gives
  // 0 and "2x" gives 2.
  return ParseLeadingInt(text, &value) ? value : 0;
}

namespace {
// A share of an engine that its caller keeps and frees.
std::shared_ptr<MultimediaEngine> Borrowed(MultimediaEngine* engine) {
  if (!engine) return nullptr;
  // The deleter does nothing, so dropping the last share leaves the engine alone. Its owner must
  // keep it alive while any share may still be used.
  return std::shared_ptr<MultimediaEngine>(engine, [](MultimediaEngine*) {});
}
}  // namespace

PhoneSessionClient::PhoneSessionClient(const jabber::Jid& jid, SessionManager* session_manager,
                                       MultimediaEngine* engine)
    : PhoneSessionClient(jid, session_manager, Borrowed(engine)) {}

PhoneSessionClient::PhoneSessionClient(const jabber::Jid& jid, SessionManager* session_manager,
                                       std::shared_ptr<MultimediaEngine> engine)
    : jid_(jid),
      session_manager_(session_manager),
      channel_manager_(new ChannelManager(session_manager->worker_thread(), engine)),
      description_counter_(0),
      session_type_(NS_PHONE),
      encryption_enabled_(false),
      encryption_required_(false) {
  // Registration comes last because it hands out a pointer to this client. session_type() reads
  // session_type_, which must be set by then.
  session_manager_->AddClient(session_type(), this);
}

PhoneSessionClient::~PhoneSessionClient() {
  // Calls go first, while the channel manager and the registration still exist. Each DestroyCall
  // erases its own entry from calls_, which is what ends the loop.
  if (!calls_.empty()) LOG(LS_WARNING) << "Cleaning up remaining calls!";
  while (!calls_.empty()) DestroyCall(calls_.begin()->second);
  delete channel_manager_;
  session_manager_->RemoveClient(session_type());
}

MultimediaEngine* PhoneSessionClient::media_engine() const {
  // The plain pointer carries no share, so it does not keep the engine alive once SetMediaEngine
  // replaces it. The offer and answer builders take the shared pointer instead.
  return channel_manager_->media_engine().get();
}

void PhoneSessionClient::SetMediaEngine(MultimediaEngine* engine) {
  channel_manager_->set_media_engine(Borrowed(engine));
}

void PhoneSessionClient::SetMediaEngine(std::shared_ptr<MultimediaEngine> engine) {
  channel_manager_->set_media_engine(std::move(engine));
}

namespace {

// Carries the caller's result slot to the signalling thread.
struct CreateCallData : public netbase::MessageData {
  // The slot is a local variable of CreateCall, valid because that caller waits for the message to
  // be handled.
  explicit CreateCallData(Call** out) : out(out) {}
  Call** out;
};

}  // namespace

Call* PhoneSessionClient::CreateCall() {
  netbase::Thread* thread = session_manager_->signaling_thread();
  // Without a signalling thread the call is made on the calling thread; on the signalling thread
  // itself no message is needed.
  if (!thread || thread->IsCurrent()) return CreateCallHere();
  // Stays null unless OnMessage writes to it, so a message that is not handled gives a null
  // result.
  Call* call = nullptr;
  thread->Send(this, MSG_CREATECALL, new CreateCallData(&call));
  return call;
}

Call* PhoneSessionClient::CreateCallHere() {
  Call* call = new Call(this);
  if (call_timeout_ms_ > 0) call->set_timeout_ms(call_timeout_ms_);
  // Entered in calls_ before the signal, so listeners are told of a call that the client already
  // knows by its id.
  calls_[call->id()] = call;
  SignalCallCreate(call);
  return call;
}

void PhoneSessionClient::OnMessage(netbase::Message* message) {
  if (message->message_id != MSG_CREATECALL) return;
  // The handler owns the message data: CreateCall allocates it, and it is freed here once the
  // result is in the waiting caller's slot.
  CreateCallData* data = static_cast<CreateCallData*>(message->pdata);
  *data->out = CreateCallHere();
  delete data;
}

void PhoneSessionClient::DestroyCall(Call* call) {
  // Focus is dropped while the call is still alive, because SetFocus disables its channels and
  // passes it to the SignalFocus listeners as the previous call. SignalCallDestroy likewise runs
  // before the delete, so its listeners may still use the pointer.
  if (call == focus_call_) SetFocus(nullptr);
  SignalCallDestroy(call);
  calls_.erase(call->id());
  delete call;
  // A session filed under the call that the call no longer holds (left it,
  // or never added) must not lead to the deleted call when it goes.
  for (auto it = session_map_.begin(); it != session_map_.end();) {
    // erase returns the following entry, which keeps the walk valid while entries are removed.
    it = it->second == call ? session_map_.erase(it) : std::next(it);
  }
}

Session* PhoneSessionClient::CreateSession(Call* call) {
  LOG(LS_INFO) << "PhoneSessionClient::CreateSession calling session manager to create session.";
  Session* session = session_manager_->CreateSession(jid_.Str(), session_type());
  // The entry has to be there before the session sends its initiate: OnSessionState looks for it
  // in that state, and OnSessionDestroy needs it to reach the call.
  session_map_[session->id()] = call;
  return session;
}

void PhoneSessionClient::SetFocus(Call* call) {
  // Setting the same focus again changes nothing and sends no signal.
  if (call == focus_call_) return;
  Call* previous = focus_call_;
  // The old call's channels are disabled before the new call's are enabled, so the two are not
  // enabled together by this switch.
  if (previous) previous->EnableChannels(false);
  focus_call_ = call;
  if (call) call->EnableChannels(true);
  // Sent after the change, so listeners reading focus_call() see the new value. The new call comes
  // first and the previous one second, and either may be null.
  SignalFocus(call, previous);
}

void PhoneSessionClient::JoinCalls(Call* call_to_keep, Call* call_to_join) {
  // Focus does not pass to the kept call: if the joined call had it, focus_call_ is null by the
  // next line and Join is told false.
  if (call_to_join == focus_call_) SetFocus(nullptr);
  call_to_keep->Join(call_to_join, call_to_keep == focus_call_);
  // The taken sessions are the kept call's now, also when they go.
  for (auto& entry : session_map_) {
    if (entry.second == call_to_join) entry.second = call_to_keep;
  }
  // Must follow the refiling above: DestroyCall erases the entries that still lead to the joined
  // call, and OnSessionDestroy would then find no call for the moved sessions.
  DestroyCall(call_to_join);
}

// Outgoing sessions are filed by CreateSession; their states are still
// followed, for the check of the peer's answer.
void PhoneSessionClient::OnSessionCreate(Session* session, bool received_initiate) {
  session->SignalState.connect(this, &PhoneSessionClient::OnSessionState);
  if (!received_initiate) return;
  const jabber::Jid peer(session->remote_name());
  Call* call = nullptr;
  // An incoming session from the peer of an existing call joins that call instead of opening
  // another. Calls are tried in order of id and the first match wins; only a call's first session
  // is compared, so a call without sessions cannot match.
  for (const auto& entry : calls_) {
    const std::vector<Session*>& sessions = entry.second->sessions();
    if (sessions.empty()) continue;
    if (jabber::Jid(sessions.front()->remote_name()) == peer) {
      call = entry.second;
      break;
    }
  }
  if (!call) call = CreateCall();
  // Filed before the call receives the session, so a state change during AddSession already finds
  // the entry.
  session_map_[session->id()] = call;
  call->AddSession(session);
}

void PhoneSessionClient::OnSessionDestroy(Session* session) {
  auto it = session_map_.find(session->id());
  if (it == session_map_.end()) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (it != session_map_.end())";
    return;
  }
  // The call is copied out before the erase, which invalidates the iterator. The entry is gone by
  // the time RemoveSession runs, so whatever that sets off no longer finds this session in the
  // map.
  Call* call = it->second;
  session_map_.erase(it);
  call->RemoveSession(session);
}

void PhoneSessionClient::OnSessionState(Session* session, Session::State state) {
  if (state == Session::STATE_RECEIVEDINITIATE) {
    OnReceivedInitiate(session);
  } else if (state == Session::STATE_RECEIVEDACCEPT) {
    OnReceivedAccept(session);
  }
  if ((state == Session::STATE_SENTINITIATE || state == Session::STATE_RECEIVEDINITIATE) &&
      session_map_.find(session->id()) == session_map_.end()) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (it != session_map_.end())";
  }
}

namespace {

// Whether every description holds a crypto line.
bool AllHaveCryptos(const SessionDescriptions& descriptions) {
  for (const SessionDescription* d : descriptions) {
    // The cast is unchecked: it relies on sessions of this type holding only descriptions made as
    // PhoneSessionDescription, as this client's own builders and parser make them.
    if (!static_cast<const PhoneSessionDescription*>(d)->has_cryptos()) return false;
  }
  // An empty list counts as having no crypto, so an answer without descriptions cannot satisfy a
  // demand for encryption.
  return !descriptions.empty();
}

// One description that demands encryption binds the whole session, not just its own medium.
bool AnyRequires(const SessionDescriptions& descriptions) {
  for (const SessionDescription* d : descriptions) {
    if (static_cast<const PhoneSessionDescription*>(d)->required()) return true;
  }
  return false;
}

}  // namespace

bool PhoneSessionClient::AllowRedirect(Session* session, const std::string& target) {
  // A single keyed description is enough to refuse, even if the others carry no keys.
  for (const SessionDescription* d : session->descriptions()) {
    if (static_cast<const PhoneSessionDescription*>(d)->has_cryptos()) {
      LOG(LS_WARNING) << "PhoneSessionClient: no redirect of a keyed offer";
      return false;
    }
  }
  const jabber::Jid to(target);
  // The target must be a full address, one with a resource, and with no roster set no target
  // passes.
  if (!to.IsFull() || !roster_ || !roster_->IsInRoster(to)) {
    // The peer chooses this text, so the log takes 256 characters of it at most.
    LOG(LS_WARNING) << "PhoneSessionClient: no redirect to " << target.substr(0, 256)
                    << ": not in the roster";
    return false;
  }
  return true;
}

void PhoneSessionClient::OnReceivedInitiate(Session* session) {
  LOG(LS_INFO) << "PhoneSessionClient::OnSessionState - RcvInitiate from FE.";
  const jabber::Jid from(session->remote_name());
  if (!roster_ || !roster_->IsInRoster(from)) {
    LOG(LS_WARNING) << "PhoneSessionClient: call from " << session->remote_name()
                    << " declined: not in the roster";
    session->Reject();
    return;
  }
  const SessionDescriptions& offers = session->remote_descriptions();
  // The answers belong to this method until AddDescription takes them, so each way out below
  // either frees them or hands them over.
  PhoneSessionDescriptions answers = CreateAcceptSessionDescriptions(offers, encryption_enabled_);
  size_t codecs = 0;
  SessionDescriptions answer_list;
  for (PhoneSessionDescription* answer : answers) {
    // Codecs are summed over all answers: two for audio and none for video make 2 and the call
    // goes on. Only a total of 0 is refused.
    codecs += answer->codecs().size();
    answer_list.push_back(answer);
  }
  // Either side can demand encryption. Every answer must then have a crypto line: a keyed audio
  // answer beside an unkeyed video one is refused.
  const bool required = encryption_required_ || AnyRequires(offers);
  const char* refusal = nullptr;
  if (codecs == 0) {
    refusal = "Couldn't find codecs";
  } else if (required && !(encryption_enabled_ && AllHaveCryptos(answer_list))) {
    refusal = "PhoneSessionClient: encryption is required and no crypto was agreed";
  }
  if (refusal) {
    LOG(LS_WARNING) << refusal;
    for (PhoneSessionDescription* answer : answers) delete answer;
    session->Reject();
    return;
  }
  // Reached only when nobody demands encryption, so an answer lacking a crypto line is logged and
  // still sent.
  if (encryption_enabled_ && !AllHaveCryptos(answer_list)) {
    LOG(LS_WARNING) << "PhoneSessionClient: answering " << session->remote_name()
                    << " without encryption";
  }
  for (PhoneSessionDescription* answer : answers) {
    // A false result means that the session did not take the answer, so it is freed here.
    if (!session->AddDescription(answer)) delete answer;
  }
}

// Our offer required encryption, or the peer's answer does: a clear answer
// ends the session rather than running it in the clear.
void PhoneSessionClient::OnReceivedAccept(Session* session) {
  const SessionDescriptions& answers = session->remote_descriptions();
  // The current setting is read when the answer arrives, not when the offer was made, so switching
  // it in between affects sessions already under way.
  const bool required = encryption_required_ || AnyRequires(answers);
  if (required && !AllHaveCryptos(answers)) {
    LOG(LS_WARNING) << "PhoneSessionClient: encryption is required and the answer of "
                    << session->remote_name() << " has no crypto; ending the session";
    session->Terminate();
  }
}

std::vector<std::string> PhoneSessionClient::SupportedCryptoSuites() {
  return std::vector<std::string>(1, CS_AES_CBC_128);
}

PhoneSessionDescription* PhoneSessionClient::CreateOfferSessionDescription() {
  PhoneSessionDescription* offer = new PhoneSessionDescription(NextDescriptionId());
  // Held for the call: a replaced engine stays alive until we are done.
  std::shared_ptr<MultimediaEngine> engine = channel_manager_->media_engine();
  MediaEngine* audio = engine ? engine->GetAudioEngine() : nullptr;
  // With no audio engine the offer is returned without codecs, not as null.
  // CreateOfferSessionDescriptions instead drops offers that have none.
  if (!audio) return offer;
  std::vector<Codec> codecs;
  audio->GetCodecs(&codecs);
  for (const Codec& codec : codecs) offer->AddCodec(codec);
  offer->SortCodecs();
  return offer;
}

PhoneSessionDescriptions PhoneSessionClient::CreateOfferSessionDescriptions(bool audio,
                                                                            bool video,
                                                                            bool secure) {
  std::vector<CryptoParams> cryptos;
  if (secure) cryptos = GenerateCryptoParams(SupportedCryptoSuites());
  PhoneSessionDescriptions created;
  // The names "audio" and "video" are more than labels: GetEngine below picks the engine by them,
  // so they must stay the words it knows.
  if (audio) created.push_back(new PhoneSessionDescription(NextDescriptionId(), MEDIA_TYPE_AUDIO,
                                                           "audio"));
  if (video) created.push_back(new PhoneSessionDescription(NextDescriptionId(), MEDIA_TYPE_VIDEO,
                                                           "video"));
  PhoneSessionDescriptions result;
  std::shared_ptr<MultimediaEngine> multimedia = channel_manager_->media_engine();
  for (PhoneSessionDescription* offer : created) {
    offer->set_cryptos(cryptos);
    MediaEngine* engine = multimedia ? multimedia->GetEngine(offer->name()) : nullptr;
    if (engine) {
      std::vector<Codec> codecs;
      engine->GetCodecs(&codecs);
      for (const Codec& codec : codecs) offer->AddCodec(codec);
      offer->SortCodecs();
    }
    // A medium with no engine or no codecs is left out, so the result may be shorter than asked
    // for, or empty. Its id is used up all the same: if audio took 5 and video 6, dropping audio
    // leaves only 6.
    if (offer->codecs().empty()) {
      delete offer;
    } else {
      result.push_back(offer);
    }
  }
  return result;
}

PhoneSessionDescription* PhoneSessionClient::CreateAcceptSessionDescription(
    const SessionDescription* offer_base) {
  LOG(LS_INFO) << "PhoneSessionClient::CreateAcceptSessionDescription";
  const PhoneSessionDescription* offer = static_cast<const PhoneSessionDescription*>(offer_base);
  std::shared_ptr<MultimediaEngine> multimedia = channel_manager_->media_engine();
  PhoneSessionDescription* answer;
  MediaEngine* engine = nullptr;
  if (offer->type() != MEDIA_TYPE_NONE) {
    // The answer repeats the offer's id, type and name, so it can be matched to the description it
    // answers.
    answer = new PhoneSessionDescription(offer->id(), offer->type(), offer->name());
    if (multimedia) engine = multimedia->GetEngine(offer->name());
  } else {
    answer = new PhoneSessionDescription(offer->id());
    if (multimedia) engine = multimedia->GetAudioEngine();
  }
  // An answer without codecs is returned, not null. It adds 0 to the total in OnReceivedInitiate,
  // which refuses the call if no other answer has a codec.
  if (!engine) {
    LOG(LS_WARNING) << "Unsupported/unhandled description type: " << offer->name();
    LOG(LS_WARNING) << "Media engine is NULL";
    return answer;
  }
  for (const Codec& offered : offer->codecs()) {
    // Bit rates are the sender's to choose: the probe leaves them out.
    Codec probe = offered;
    // A bit rate of 0 reads as unstated in FindCodec. PCMU offered at 64000 thus matches whatever
    // rate the engine lists, and the answer carries the codec as offered, with its 64000.
    probe.bitrate = 0;
    if (engine->FindCodec(probe)) {
      answer->AddCodec(offered);
    } else {
      LOG(LS_WARNING) << "codec not found for " << offered.name;
    }
  }
  answer->SortCodecs();
  return answer;
}

PhoneSessionDescriptions PhoneSessionClient::CreateAcceptSessionDescriptions(
    const SessionDescriptions& offers, bool secure) {
  LOG(LS_INFO) << "PhoneSessionClient::CreateAcceptSessionDescriptions creating accept "
                  "description.";
  PhoneSessionDescriptions answers;
  // Each offer gets one answer in the same order, also when no codec or crypto was agreed; the
  // decision to refuse is left to OnReceivedInitiate.
  for (const SessionDescription* offer_base : offers) {
    PhoneSessionDescription* answer = CreateAcceptSessionDescription(offer_base);
    const PhoneSessionDescription* offer =
        static_cast<const PhoneSessionDescription*>(offer_base);
    CryptoParams pick;
    // The pick is made from the offered lines whose suite we support, and the answer then carries
    // that single line under the offer's tag.
    if (secure && offer->has_cryptos() &&
        SelectCrypto(offer->cryptos(), SupportedCryptoSuites(), &pick)) {
      // The answer names the chosen line with a key of our own: each
      // direction is keyed by its sender, and the offer's key is not echoed.
      answer->AddCrypto(CryptoParams(pick.tag, pick.cipher_suite,
                                     GenerateCryptoKey(pick.cipher_suite), ""));
      answer->set_symmetric(false);
      answer->SortCodecs();
      LOG(LS_INFO) << "PhoneSessionClient::CreateAcceptSessionDescriptions Added crypto "
                      "parameter to session description.";
    } else if (secure && offer->has_cryptos()) {
      LOG(LS_WARNING) << "PhoneSessionClient::CreateAcceptSessionDescriptions no offered "
                         "crypto has a supported suite";
    }
    answers.push_back(answer);
  }
  return answers;
}

XmlElement* PhoneSessionClient::TranslateSessionDescription(
    const SessionDescription* description_base) {
  const PhoneSessionDescription* description =
      static_cast<const PhoneSessionDescription*>(description_base);
  XmlElement* element = new XmlElement(QN_PHONE_DESCRIPTION, true);
  // A description of neither type is written without id, type and name. CreateSessionDescription
  // gives such an element a fresh id when reading it.
  if (description->type() == MEDIA_TYPE_AUDIO || description->type() == MEDIA_TYPE_VIDEO) {
    const char* type = description->type() == MEDIA_TYPE_AUDIO ? "audio" : "video";
    AddXmlAttr(element, QN_ID, description->id());
    AddXmlAttr(element, QN_TYPE, std::string(type));
    if (!description->name().empty()) AddXmlAttr(element, QN_NAME, description->name());
    LOG(LS_INFO) << "PhoneSessionClient::TranslateSessionDescription translating XML for "
                    "session for type: "
                 << type;
  }
  for (const Codec& codec : description->codecs()) {
    XmlElement* payload = new XmlElement(QN_PHONE_PAYLOADTYPE, true);
    AddXmlAttr(payload, QN_ID, codec.id);
    AddXmlAttr(payload, QN_NAME, codec.name);
    // Values left out match what the reader assumes: a clock rate or bit rate of 0 and one
    // channel. A bit rate of -1 is therefore not written and reads back as 0, still unstated to
    // the codec match.
    if (codec.clockrate > 0) AddXmlAttr(payload, QN_CLOCKRATE, codec.clockrate);
    if (codec.channels > 1) AddXmlAttr(payload, QN_CHANNELS, codec.channels);
    if (codec.bitrate > 0) AddXmlAttr(payload, QN_BITRATE, codec.bitrate);
    for (const auto& param : codec.params) {
      XmlElement* parameter = new XmlElement(QN_PARAMETER, true);
      AddXmlAttr(parameter, QN_NAME, param.first);
      AddXmlAttr(parameter, QN_VALUE, param.second);
      payload->AddElement(parameter);
    }
    element->AddElement(payload);
  }
  // While encryption is enabled the element is written even with no crypto lines, as it also
  // carries the required flag.
  if (encryption_enabled_) {
    element->AddElement(CreateJingleEncryptionElem(description->cryptos(), encryption_required_,
                                                   description->symmetric()));
  }
  return element;
}

XmlElement* PhoneSessionClient::CreateJingleEncryptionElem(
    const std::vector<CryptoParams>& cryptos, bool required, bool symmetric) {
  XmlElement* encryption = new XmlElement(QnEncryption());
  // The flags are written only when set; ParseJingleEncryption reads a missing one as 0.
  if (required) encryption->AddAttr(jabber::QName(QN_ENCRYPTION_REQUIRED), "1");
  if (symmetric) encryption->AddAttr(jabber::QName(QN_ENCRYPTION_SYMMETRIC), "1");
  // Only the number of lines is logged, since the lines hold keys.
  LOG(LS_INFO) << "   Adding " << cryptos.size() << " crypto caps.";
  for (const CryptoParams& crypto : cryptos) {
    XmlElement* line = new XmlElement(QnCrypto());
    line->AddAttr(jabber::QName(QN_CRYPTO_TAG), crypto.tag);
    line->AddAttr(jabber::QName(QN_CRYPTO_SUITE), crypto.cipher_suite);
    line->AddAttr(jabber::QName(QN_CRYPTO_KEY_PARAMS), crypto.key_params);
    // Session parameters are optional. The three attributes above are always written, because
    // ParseCryptoParams refuses a line that lacks one.
    if (!crypto.session_params.empty()) {
      line->AddAttr(jabber::QName(QN_CRYPTO_SESSION_PARAMS), crypto.session_params);
    }
    encryption->AddElement(line);
  }
  return encryption;
}

const SessionDescription* PhoneSessionClient::CreateSessionDescription(
    const XmlElement* element) {
  const std::string& type_text = element->Attr(QN_TYPE);
  // Any other type text, or none, gives an untyped description, whose id and name attributes are
  // then not read.
  int type = type_text == "audio" ? MEDIA_TYPE_AUDIO
                                  : (type_text == "video" ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_NONE);
  PhoneSessionDescription* description;
  if (type != MEDIA_TYPE_NONE) {
    int id = 0;
    // The peer's id is kept when it starts with a number, "7" giving 7, so that the answer can
    // repeat it. Otherwise the client's counter supplies one.
    if (!ParseLeadingInt(element->Attr(QN_ID), &id)) id = NextDescriptionId();
    std::string name = element->Attr(QN_NAME);
    if (name.size() > Limits::kMaxNameLength) {
      LOG(LS_WARNING) << "PhoneSessionClient::CreateSessionDescription description name of "
                      << name.size() << " bytes dropped";
      // Only the over-long name is lost; the description goes on with an empty one.
      name.clear();
    }
    description = new PhoneSessionDescription(id, type, name);
  } else {
    description = new PhoneSessionDescription(NextDescriptionId());
  }

  size_t payload_types = 0;
  for (const XmlElement* payload = element->FirstNamed(QN_PHONE_PAYLOADTYPE); payload;
       payload = payload->NextNamed(QN_PHONE_PAYLOADTYPE)) {
    // Counted before any check, so elements that are skipped still count and the default codecs
    // below stay out.
    ++payload_types;
    if (!payload->HasAttr(QN_ID)) continue;
    // The limit is on codecs taken, not on elements seen: with 32 held, the next element that has
    // an id ends the reading.
    if (description->codecs().size() >= Limits::kMaxPayloadTypes) {
      LOG(LS_WARNING) << "PhoneSessionClient::CreateSessionDescription more than "
                      << Limits::kMaxPayloadTypes << " payload types; the rest ignored";
      break;
    }
    const std::string& name = payload->Attr(QN_NAME);
    if (name.size() > Limits::kMaxNameLength) {
      LOG(LS_WARNING) << "PhoneSessionClient::CreateSessionDescription payload type with a name "
                         "of "
                      << name.size() << " bytes ignored";
      continue;
    }
    Codec codec(GetIntAttr(payload, QN_ID, 0), name, GetIntAttr(payload, QN_CLOCKRATE, 0),
                GetIntAttr(payload, QN_BITRATE, 0), GetIntAttr(payload, QN_CHANNELS, 1), 0);
    for (const XmlElement* param = payload->FirstNamed(QN_PARAMETER); param;
         param = param->NextNamed(QN_PARAMETER)) {
      const std::string& param_name = param->Attr(QN_NAME);
      if (param_name.empty()) continue;
      const std::string& value = param->Attr(QN_VALUE);
      if (param_name.size() > Limits::kMaxNameLength || value.size() > Limits::kMaxValueLength) {
        LOG(LS_WARNING) << "PhoneSessionClient::CreateSessionDescription over-long parameter of "
                        << codec.name << " ignored";
        continue;
      }
      // With 16 parameters held, repeating a held name still passes and replaces its value, while
      // a 17th name ends the reading for this codec.
      if (codec.params.size() >= Limits::kMaxParameters && !codec.params.count(param_name)) {
        LOG(LS_WARNING) << "PhoneSessionClient::CreateSessionDescription more than "
                        << Limits::kMaxParameters << " parameters for " << codec.name
                        << "; the rest ignored";
        break;
      }
      codec.params[param_name] = value;
    }
    description->AddCodec(codec);
    LOG(LS_INFO) << "PhoneSessionClient::CreateSessionDescription Added Payload description "
                    "type: "
                 << codec.name;
  }
  // An element without any payload type stands for these two codecs. The bit rate of -1 is below 1
  // and so counts as unstated when codecs are matched.
  if (payload_types == 0) {
    description->AddCodec(Codec(103, "ISAC", 16000, -1, 1, 1));
    description->AddCodec(Codec(0, "PCMU", 8000, 64000, 1, 0));
  }
  if (!ParseJingleEncryption(element, description)) {
    LOG(LS_ERROR) << "Failed to parse encryption block";
  }
  return description;
}

bool PhoneSessionClient::ParseJingleEncryption(const XmlElement* element,
                                               PhoneSessionDescription* description) {
  const XmlElement* encryption = element->FirstNamed(QnEncryption());
  if (!encryption) {
    LOG(LS_INFO) << "ParseJingleEncryption: failed to find encryption parameters.";
    // Encryption is optional in a description, so a missing element is no error and leaves the
    // description's flags as they were.
    return true;
  }
  // The flags are set before the lines are read, so a demand for encryption stands even if a line
  // is refused, and AnyRequires still sees it.
  description->set_required(
      GetIntAttr(encryption, jabber::QName(QN_ENCRYPTION_REQUIRED), 0) != 0);
  description->set_symmetric(
      GetIntAttr(encryption, jabber::QName(QN_ENCRYPTION_SYMMETRIC), 0) != 0);
  for (const XmlElement* line = encryption->FirstNamed(QnCrypto()); line;
       line = line->NextNamed(QnCrypto())) {
    if (description->cryptos().size() >= Limits::kMaxCryptos) {
      LOG(LS_WARNING) << "ParseJingleEncryption: more than " << Limits::kMaxCryptos
                      << " crypto lines; the rest ignored";
      break;
    }
    CryptoParams crypto;
    // One malformed line ends the reading with false, and the lines added before it stay in the
    // description.
    if (!ParseCryptoParams(line, &crypto)) return false;
    description->AddCrypto(crypto);
  }
  return true;
}

bool PhoneSessionClient::ParseCryptoParams(const XmlElement* element, CryptoParams* out) {
  const jabber::QName suite(QN_CRYPTO_SUITE), key(QN_CRYPTO_KEY_PARAMS), tag(QN_CRYPTO_TAG),
      session(QN_CRYPTO_SESSION_PARAMS);
  // Suite, key and tag must be present; session parameters may be absent and are then taken as
  // empty. *out is written only after all checks pass, so a refused line leaves it unchanged.
  if (!element->HasAttr(suite)) {
    LOG(LS_INFO) << "crypto: crypto-suite attribute missing";
    return false;
  }
  if (!element->HasAttr(key)) {
    LOG(LS_INFO) << "crypto: key-params attribute missing";
    return false;
  }
  if (!element->HasAttr(tag)) {
    LOG(LS_INFO) << "crypto: tag attribute missing";
    return false;
  }
  // Lengths only: the key itself is never logged.
  if (element->Attr(tag).size() > Limits::kMaxNameLength ||
      element->Attr(suite).size() > Limits::kMaxNameLength ||
      element->Attr(key).size() > Limits::kMaxValueLength ||
      element->Attr(session).size() > Limits::kMaxValueLength) {
    LOG(LS_WARNING) << "crypto: over-long attribute (key-params of "
                    << element->Attr(key).size() << " bytes)";
    return false;
  }
  *out = CryptoParams(element->Attr(tag), element->Attr(suite), element->Attr(key),
                      element->Attr(session));
  return true;
}

}  // namespace p2p
