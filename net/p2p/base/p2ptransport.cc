/*
 * Carries candidates between a session's stanzas and its channels: incoming ones are checked,
 * limited in number and passed to the channel they name, outgoing messages are wrapped in one
 * transport element and signalled. A candidate whose address is a host name waits in deferred_
 * while a Lookup thread resolves it, and OnLookupDone finishes it on the signalling thread. The
 * answer to such a stanza may have to wait as well, so deferred_ keeps a copy of it and answered_
 * marks the copies already refused. ParseCandidate and WriteCandidate translate between one
 * element and a Candidate.
 */
#include "net/p2p/base/p2ptransport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "net/base/logging.h"
#include "net/base/signalthread.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"
#include "net/p2p/base/candidate.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/transportchannelimpl.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

using jabber::XmlElement;

namespace p2p {

namespace {

const char kTooLong[] = "candidate attribute too long";

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// A host name worth a lookup: letters, digits, '-' and '.', with a letter
// somewhere (so no odd number forms), at most 253 characters.
bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  bool letter = false;
  for (char c : text) {
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    letter = letter || alpha;
    if (!alpha && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return letter;
}

// The whole of |text| as a finite float, read in the C locale.
bool ReadPreference(const std::string& text, float* value) {
  const char* end = text.data() + text.size();
  // from_chars stops at the first character it can't use, so the end is compared too: "0.5x"
  // parses as 0.5 but is refused. It also takes "inf" and "nan", which isfinite turns away.
  std::from_chars_result r = std::from_chars(text.data(), end, *value);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*value);
}

// The whole of |text| as an unsigned 32-bit decimal.
bool ReadGeneration(const std::string& text, uint32_t* value) {
  // Ten digits at most, so the largest value, 9999999999, can't wrap 64 bits before the range
  // check. 4294967295 passes and 4294967296 doesn't.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Compares id and sender because a held stanza is a copy, whose pointer differs from the
// original's.
bool SameStanza(const XmlElement* a, const XmlElement* b) {
  return a->Attr(jabber::QN_ID) == b->Attr(jabber::QN_ID) &&
         a->Attr(jabber::QN_FROM) == b->Attr(jabber::QN_FROM);
}

}  // namespace

// One host-name lookup, on a thread of its own; reported on the signalling
// thread.
class P2PTransport::Lookup : public netbase::SignalThread {
 public:
  explicit Lookup(const std::string& host) : SignalThread("P2PTransport lookup"), host_(host) {}
  uint32_t ip() const { return ip_; }

 protected:
  // Runs on the lookup's own thread and may block as long as the resolver does, so it touches only
  // this object's fields.
  void DoWork() override { ip_ = netbase::SocketAddress::StringToIP(host_, true, nullptr); }

 private:
  const std::string host_;
  uint32_t ip_ = 0;  // Written by DoWork, read after SignalWorkDone.
};

P2PTransport::P2PTransport(SessionManager* session_manager,
                           const P2PChannelFactory& channel_factory)
    : Transport(session_manager, kNsP2pTransport), channel_factory_(channel_factory) {}

P2PTransport::~P2PTransport() {
  for (Deferred& d : deferred_) d.lookup->Destroy();
  deferred_.clear();
  // Done here and not left to the base: once this destructor ends, a virtual call no longer
  // reaches this class's DestroyTransportChannel.
  DestroyAllChannels();
}

XmlElement* P2PTransport::CreateTransportOffer() { return new XmlElement(kQnP2pTransport, true); }

XmlElement* P2PTransport::CreateTransportAnswer() { return new XmlElement(kQnP2pTransport, true); }

bool P2PTransport::OnTransportOffer(const XmlElement* elem) {
  ASSERT(elem->Name() == kQnP2pTransport);
  return true;
}

bool P2PTransport::OnTransportAnswer(const XmlElement* elem) {
  ASSERT(elem->Name() == kQnP2pTransport);
  return elem->FirstChild() == nullptr;
}

// Returns false once the stanza is refused, true when its candidates were all forwarded, held or
// given to a lookup. Candidates ahead of a refused one may already be with their channels and
// aren't taken back.
bool P2PTransport::OnTransportMessage(const XmlElement* msg, const XmlElement* stanza) {
  ASSERT(msg->Name() == kQnP2pTransport);
  // Lengths first: an oversized candidate refuses the whole message before
  // any of it reaches a channel.
  for (const XmlElement* child = msg->FirstElement(); child; child = child->NextElement()) {
    if (child->Name() != kQnP2pCandidate) continue;
    for (const jabber::XmlAttr* attr = child->FirstAttr(); attr; attr = attr->NextAttr()) {
      if (attr->Value().size() > CandidateLimits::kMaxAttributeLength)
        return ReportBadRequest(stanza, kTooLong, nullptr);
    }
  }

  std::shared_ptr<XmlElement> held_stanza;  // Copied once a lookup needs it.
  // A refusal can leave lookups of the same stanza running; the mark keeps OnLookupDone from
  // answering it again. The bare pointer stays valid because the Deferred entries share the copy,
  // and the last of them removes the mark.
  auto refuse = [&]() {
    if (held_stanza) answered_.push_back(held_stanza.get());
    return false;
  };
  size_t count = 0;
  for (const XmlElement* child = msg->FirstElement(); child; child = child->NextElement()) {
    if (child->Name() != kQnP2pCandidate) continue;
    if (++count > CandidateLimits::kMaxCandidatesPerMessage) {
      ReportBadRequest(stanza, "too many candidates in transport message", nullptr);
      return refuse();
    }
    Candidate candidate;
    bool unknown_channel = false;
    if (!CheckCandidate(stanza, child, &candidate, &unknown_channel)) return refuse();
    if (unknown_channel) continue;  // Held for its channel.

    const std::string& address = child->Attr(QN_ADDRESS);
    if (netbase::SocketAddress::StringToIP(address, false, nullptr) == 0 && IsHostName(address) &&
        deferred_.size() < CandidateLimits::kMaxLookups) {
      // A relay server's name: looked up on a thread of its own, the
      // candidate forwarded once it has an address.
      if (!held_stanza) held_stanza = std::make_shared<XmlElement>(*stanza);
      Deferred d;
      d.stanza = held_stanza;
      d.candidate.reset(new XmlElement(*child));
      d.lookup = new Lookup(address);
      d.lookup->SignalWorkDone.connect(this, &P2PTransport::OnLookupDone);
      Lookup* lookup = d.lookup;
      // Queued before Start, so that OnLookupDone finds the entry.
      deferred_.push_back(std::move(d));
      lookup->Start();
      continue;
    }
    netbase::SocketAddress checked;
    if (!ParseAddress(stanza, child, &checked)) return refuse();
    if (!Forward(stanza, new XmlElement(*child))) return refuse();
  }
  return true;
}

// True while a lookup of this stanza is pending; its acceptance then comes from OnLookupDone, once
// the last lookup is in.
bool P2PTransport::AnswerPending(const XmlElement* stanza) const {
  for (const Deferred& d : deferred_) {
    if (SameStanza(d.stanza.get(), stanza)) return true;
  }
  return false;
}

void P2PTransport::OnLookupDone(netbase::SignalThread* thread) {
  auto it = std::find_if(deferred_.begin(), deferred_.end(),
                         [thread](const Deferred& d) { return d.lookup == thread; });
  if (it == deferred_.end()) return;
  // The entry leaves the list first, so that the search for the stanza's other lookups below
  // doesn't count this one; d keeps the copy and the candidate alive meanwhile.
  Deferred d = std::move(*it);
  deferred_.erase(it);
  const uint32_t ip = d.lookup->ip();
  d.lookup->Release();
  XmlElement* stanza = d.stanza.get();
  bool answered = std::find(answered_.begin(), answered_.end(), stanza) != answered_.end();

  // The channel gets the address, so it never looks the name up itself.
  d.candidate->SetAttr(QN_ADDRESS, netbase::SocketAddress::IPToString(ip));
  // One answer per stanza: after a refusal the others go on unreported.
  const XmlElement* report_to = answered ? nullptr : stanza;
  netbase::SocketAddress checked;
  // release runs only if ParseAddress succeeds, and Forward then owns the element; otherwise d
  // frees it.
  bool ok = ParseAddress(report_to, d.candidate.get(), &checked) &&
            Forward(report_to, d.candidate.release());
  if (!ok) {
    if (!answered) answered_.push_back(stanza);
    answered = true;
  }
  // Acceptance waits for the last lookup. With names A, B and C finishing in that order and A
  // failing, A is reported and marked, B is forwarded unreported, and C clears the mark without
  // signalling acceptance.
  bool last = std::none_of(deferred_.begin(), deferred_.end(),
                           [stanza](const Deferred& o) { return o.stanza.get() == stanza; });
  if (!last) return;
  answered_.erase(std::remove(answered_.begin(), answered_.end(), stanza), answered_.end());
  if (!answered) SignalTransportMessageAccepted(this, stanza);
}

// Checks all but the address, which is ParseAddress's part. True with unknown_channel set means
// the element was held and candidate left unfilled; on false, candidate may be partly filled.
bool P2PTransport::CheckCandidate(const XmlElement* stanza, const XmlElement* elem,
                                  Candidate* candidate, bool* unknown_channel) {
  *unknown_channel = false;
  if (!elem->HasAttr(jabber::QN_NAME) || !elem->HasAttr(QN_ADDRESS) || !elem->HasAttr(QN_PORT) ||
      !elem->HasAttr(QN_USERNAME) || !elem->HasAttr(QN_PREFERENCE) ||
      !elem->HasAttr(QN_PROTOCOL) || !elem->HasAttr(QN_GENERATION)) {
    return ReportBadRequest(stanza, "candidate missing required attribute", nullptr);
  }
  const std::string& name = elem->Attr(jabber::QN_NAME);
  if (!HasChannel(name)) {
    if (stanza && holding_unknown_channels() && HoldChannelMessage(name, new XmlElement(*elem))) {
      *unknown_channel = true;
      return true;
    }
    LOG(LS_WARNING) << "Couldn't find channel for candidate: P2PTransport::name=" << this->name()
                    << ", candidate name=" << name;
    // Names the missing channel for the other end, whose OnTransportError looks for this element
    // and attribute.
    XmlElement extra(kQnP2pUnknownChannelName);
    extra.AddAttr(jabber::QN_NAME, name);
    return ReportBadRequest(stanza, "channel named in candidate does not exist", &extra);
  }
  candidate->set_name(name);
  candidate->set_username(elem->Attr(QN_USERNAME));
  candidate->set_protocol(elem->Attr(QN_PROTOCOL));
  float preference = 0;
  if (!ReadPreference(elem->Attr(QN_PREFERENCE), &preference))
    return ReportBadRequest(stanza, "candidate has invalid preference", nullptr);
  candidate->set_preference(preference);
  uint32_t generation = 0;
  if (!ReadGeneration(elem->Attr(QN_GENERATION), &generation))
    return ReportBadRequest(stanza, "candidate has invalid generation", nullptr);
  candidate->set_generation(generation);
  const std::string& username = candidate->username();
  if (username.size() > CandidateLimits::kMaxUsernameLength)
    return ReportBadRequest(stanza, "candidate username is too long", nullptr);
  if (!std::all_of(username.begin(), username.end(), IsBase64Char))
    return ReportBadRequest(stanza, "candidate username has non-base64 encoded characters",
                            nullptr);
  // OnTransportMessage has checked lengths already, but ParseCandidate comes here without that
  // pass.
  for (const jabber::XmlAttr* attr = elem->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (attr->Value().size() > CandidateLimits::kMaxAttributeLength)
      return ReportBadRequest(stanza, kTooLong, nullptr);
  }
  if (elem->HasAttr(QN_PASSWORD)) candidate->set_password(elem->Attr(QN_PASSWORD));
  if (elem->HasAttr(jabber::QN_TYPE)) candidate->set_type(elem->Attr(jabber::QN_TYPE));
  if (elem->HasAttr(QN_NETWORK)) candidate->set_network_name(elem->Attr(QN_NETWORK));
  return true;
}

// False doesn't always mean a refusal: an element held for its channel gives false too. With a
// null stanza nothing is held.
bool P2PTransport::ParseCandidate(const XmlElement* stanza, const XmlElement* elem,
                                  Candidate* candidate) {
  bool unknown_channel = false;
  if (!CheckCandidate(stanza, elem, candidate, &unknown_channel)) return false;
  if (unknown_channel) return false;
  netbase::SocketAddress address;
  if (!ParseAddress(stanza, elem, &address)) return false;
  candidate->set_address(address);
  return true;
}

// Takes ownership of candidate and deletes it when refusing. The name is copied because the
// element is given away in the same call that uses it.
bool P2PTransport::Forward(const XmlElement* stanza, XmlElement* candidate) {
  const std::string name = candidate->Attr(jabber::QN_NAME);
  // An unseen channel starts at 0. The count runs on from message to message, so the limit holds
  // for the channel and not for one stanza.
  size_t& count = forwarded_[name];
  if (count >= CandidateLimits::kMaxCandidatesPerChannel) {
    delete candidate;
    return ReportBadRequest(stanza, "too many candidates for channel", nullptr);
  }
  ++count;
  ForwardChannelMessage(name, candidate);
  return true;
}

XmlElement* P2PTransport::WriteCandidate(const Candidate& candidate) {
  XmlElement* elem = new XmlElement(kQnP2pCandidate);
  elem->AddAttr(jabber::QN_NAME, candidate.name());
  const netbase::SocketAddress& address = candidate.address();
  elem->AddAttr(QN_ADDRESS, address.IPAsString());
  elem->AddAttr(QN_PORT, address.PortAsString());
  char buf[32];
  // Six significant digits whatever the locale, in a form ReadPreference takes: a third becomes
  // "0.333333". Even "-1.17549e-38" needs only 12 of the 32 bytes, so r.ec isn't examined.
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), candidate.preference(),
                                         std::chars_format::general, 6);
  elem->AddAttr(QN_PREFERENCE, std::string(buf, r.ptr));
  elem->AddAttr(QN_USERNAME, candidate.username());
  elem->AddAttr(QN_PROTOCOL, candidate.protocol());
  elem->AddAttr(QN_GENERATION, std::to_string(candidate.generation()));
  if (!candidate.password().empty()) elem->AddAttr(QN_PASSWORD, candidate.password());
  if (!candidate.type().empty()) elem->AddAttr(jabber::QN_TYPE, candidate.type());
  if (!candidate.network_name().empty()) elem->AddAttr(QN_NETWORK, candidate.network_name());
  return elem;
}

bool P2PTransport::OnTransportError(const XmlElement* stanza, const XmlElement* error) {
  (void)stanza;
  ASSERT(error->Name().Namespace() == kNsP2pTransport);
  if (error->Name() == kQnP2pUnknownChannelName && error->HasAttr(jabber::QN_NAME)) {
    const std::string& name = error->Attr(jabber::QN_NAME);
    // The name comes from the peer, so it is signalled only if such a channel exists. Other errors
    // of this namespace are accepted without action.
    if (HasChannel(name)) SignalChannelGone(this, name);
  }
  return true;
}

TransportChannelImpl* P2PTransport::CreateTransportChannel(const std::string& name,
                                                           const std::string& session_type) {
  // Without a factory of its own the transport makes the real channels.
  if (!channel_factory_)
    return new P2PTransportChannel(name, session_type, this, session_manager()->port_allocator());
  return channel_factory_(name, session_type, this, session_manager()->port_allocator());
}

void P2PTransport::DestroyTransportChannel(TransportChannelImpl* channel) { delete channel; }

void P2PTransport::OnTransportChannelMessages(const std::vector<XmlElement*>& msgs) {
  // The messages share one transport element, so a receiving OnTransportMessage counts their
  // candidates together against its per-message limit.
  XmlElement* transport = new XmlElement(kQnP2pTransport, true);
  for (XmlElement* msg : msgs) transport->AddElement(msg);
  std::vector<XmlElement*> elements(1, transport);
  SignalTransportMessage(this, elements);
}

TransportFactory P2PTransportFactory(const P2PChannelFactory& channel_factory) {
  // Captured by value, so the returned factory may outlive the argument.
  return [channel_factory](const std::string& name, SessionManager* manager) -> Transport* {
    if (name != std::string(kNsP2pTransport)) return nullptr;
    return new P2PTransport(manager, channel_factory);
  };
}

}  // namespace p2p
