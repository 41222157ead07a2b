/*
 * Files every session under its SessionID and moves stanzas between those sessions and the XMPP
 * side. An incoming stanza is measured first, then matched to a live session by key and sender;
 * one that matches none must be an acceptable initiate, which makes a session, or it is answered
 * with an error. Outgoing stanzas take the reverse path: CreateSession connects each session's
 * signals to handlers here, which emit the manager's own signals. The session map is the shared
 * state behind routing, the limits on live sessions and destruction, so sessions enter it through
 * CreateSession and leave it through DestroySession.
 */
#include "net/p2p/base/sessionmanager.h"

#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionclient.h"
#include "net/p2p/base/transport.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/jingleconstants.h"

using jabber::QName;
using jabber::XmlElement;

namespace p2p {

namespace {

// Running totals for one stanza. One instance is passed down the whole recursion, so the bounds
// hold for the stanza together and not for each branch.
struct LimitCount {
  size_t elements = 0;
  size_t descriptions = 0;
  size_t transports = 0;
  size_t candidates = 0;
};

// Walks |element|'s subtree; false with |why| at the first limit passed.
bool WithinLimits(const XmlElement* element, size_t depth, LimitCount* count,
                  std::string* why) {
  typedef SessionStanzaLimits L;
  // The session element is depth 0 and its children depth 1, so an element at depth 8 is still
  // walked and one at depth 9 is refused. This also bounds the recursion.
  if (depth > L::kMaxDepth) {
    *why = "nested too deep";
    return false;
  }
  for (jabber::XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (attr->Value().size() > L::kMaxTextLength) {
      *why = "attribute '" + attr->Name().Merged() + "' too long";
      return false;
    }
  }
  for (const jabber::XmlChild* child = element->FirstChild(); child;
       child = child->NextChild()) {
    if (child->IsText()) {
      // The bound applies to each run of text by itself; the lengths are not added up.
      if (child->AsText()->Text().size() > L::kMaxTextLength) {
        *why = "text too long";
        return false;
      }
      continue;
    }
    const XmlElement* e = child->AsElement();
    const std::string& local = e->Name().LocalPart();
    // Counted before the descent, so the walk stops at the 513th element whatever the shape of the
    // tree. The session element itself is not counted.
    if (++count->elements > L::kMaxElements) {
      *why = "too many elements";
      return false;
    }
    // The increment runs only when the tests before it hold, so just direct children of the
    // session element count, by local name in any namespace. The ninth fails; a "description"
    // nested deeper counts only as an element.
    if (depth == 0 && local == "description" && ++count->descriptions > L::kMaxDescriptions) {
      *why = "too many descriptions";
      return false;
    }
    if (depth == 0 && local == "transport" && ++count->transports > L::kMaxTransports) {
      *why = "too many transports";
      return false;
    }
    // Unlike descriptions and transports, candidates count at every depth, since they sit inside
    // other elements.
    if (local == "candidate" && ++count->candidates > L::kMaxCandidates) {
      *why = "too many candidates";
      return false;
    }
    if (!WithinLimits(e, depth + 1, count, why)) return false;
  }
  return true;
}

}  // namespace

SessionManager::SessionManager(PortAllocator* allocator, netbase::Thread* worker)
    : allocator_(allocator),
      signaling_thread_(netbase::Thread::Current()),
      worker_thread_(worker ? worker : netbase::Thread::Current()),
      timeout_(50) {}

// The map holds plain pointers, so its own destruction deletes no session; each must have gone
// through DestroySession by now.
SessionManager::~SessionManager() { ASSERT(session_map_.empty()); }

Transport* SessionManager::CreateTransport(const std::string& name) {
  // Calling an empty std::function throws, so a missing factory is turned into the same null that
  // an unknown transport type gives.
  if (!transport_factory_) return nullptr;
  return transport_factory_(name, this);
}

void SessionManager::AddClient(const std::string& session_type, SessionClient* client) {
  ASSERT(client_map_.find(session_type) == client_map_.end());
  client_map_[session_type] = client;
}

// Only later lookups change. A live session keeps the client pointer it was created with, and
// DestroySession still calls that client, so the client must outlive its sessions.
void SessionManager::RemoveClient(const std::string& session_type) {
  auto iter = client_map_.find(session_type);
  ASSERT(iter != client_map_.end());
  if (iter != client_map_.end()) client_map_.erase(iter);
}

SessionClient* SessionManager::GetClient(const std::string& session_type) {
  // Uses find and not operator[], which would add a null entry for an unknown type;
  // OnIncomingMessage would then count that type as registered.
  auto iter = client_map_.find(session_type);
  return iter == client_map_.end() ? nullptr : iter->second;
}

Session* SessionManager::CreateSession(const std::string& name,
                                       const std::string& session_type) {
  SessionID id(name, std::to_string(CreateRandomId()));
  // The remote name starts empty because no peer has been named yet.
  return CreateSession(name, id, session_type, false, std::string());
}

Session* SessionManager::CreateSession(const std::string& name, const SessionID& id,
                                       const std::string& session_type, bool received,
                                       const std::string& remote_name) {
  SessionClient* client = GetClient(session_type);
  ASSERT(client != NULL);
  Session* session = new Session(this, name, id, session_type, client, remote_name);
  // The session is filed and its signals connected before anyone hears of it, so a listener or
  // client that sends from its callback already has a working path out, and the session can be
  // found by its key.
  session_map_[id] = session;
  session->SignalRequestSignaling.connect(this, &SessionManager::OnRequestSignaling);
  session->SignalOutgoingMessage.connect(this, &SessionManager::OnOutgoingMessage);
  session->SignalErrorMessage.connect(this, &SessionManager::OnErrorMessage);
  SignalSessionCreate(session, received);
  if (client) client->OnSessionCreate(session, received);
  return session;
}

void SessionManager::DestroySession(Session* session) {
  if (!session) return;
  auto it = session_map_.find(session->id());
  // The entry must hold this very pointer, not just an equal key. The id is read from the session
  // itself, so the pointer must still be a live one.
  if (it == session_map_.end() || it->second != session) return;
  // Listeners and the client are told while the session is still whole and filed. The entry goes
  // before the delete, so the map does not hold a dead pointer while the destructor runs.
  SignalSessionDestroy(session);
  if (session->client()) session->client()->OnSessionDestroy(session);
  session_map_.erase(it);
  delete session;
}

Session* SessionManager::FindSessionForStanza(const XmlElement* stanza, bool incoming) {
  const XmlElement* session_xml = stanza->FirstNamed(QN_SESSION);
  ASSERT(session_xml != NULL);
  if (!session_xml) return nullptr;
  // Both texts come from the stanza, so the key alone proves nothing about who sent it; the peer
  // test below does that.
  SessionID id(session_xml->Attr(QN_INITIATOR), session_xml->Attr(jabber::QN_ID));
  auto it = session_map_.find(id);
  if (it == session_map_.end()) return nullptr;
  const std::string& peer = stanza->Attr(incoming ? jabber::QN_FROM : jabber::QN_TO);
  // Compared as Jid values rather than raw text. A stranger who names a live session's key gets
  // the same null as for an unknown session.
  if (jabber::Jid(it->second->remote_name()) != jabber::Jid(peer)) return nullptr;
  return it->second;
}

bool SessionManager::IsSessionMessage(const XmlElement* stanza) {
  if (stanza->Name() != jabber::QN_IQ) return false;
  // Only requests of type "set" pass; results and errors reach the manager through
  // OnIncomingResponse and OnFailedSend. The attribute tests below ask for presence only, so empty
  // values pass.
  if (!stanza->HasAttr(jabber::QN_TYPE) || stanza->Attr(jabber::QN_TYPE) != jabber::STR_SET) {
    return false;
  }
  const XmlElement* session = stanza->FirstNamed(QN_SESSION);
  if (!session) return false;
  return session->HasAttr(jabber::QN_TYPE) && session->HasAttr(jabber::QN_ID) &&
         session->HasAttr(QN_INITIATOR);
}

std::string SessionManager::CheckLimits(const XmlElement* stanza, const XmlElement* session) {
  typedef SessionStanzaLimits L;
  // These attributes have a tighter bound than the 4096 that the walk below allows for any value.
  // A length of exactly 256 passes and 257 is refused.
  if (stanza->Attr(jabber::QN_FROM).size() > L::kMaxAttributeLength ||
      stanza->Attr(jabber::QN_ID).size() > L::kMaxAttributeLength) {
    return "stanza attribute too long";
  }
  if (session->Attr(jabber::QN_TYPE).size() > L::kMaxAttributeLength ||
      session->Attr(jabber::QN_ID).size() > L::kMaxAttributeLength ||
      session->Attr(QN_INITIATOR).size() > L::kMaxAttributeLength) {
    return "session attribute too long";
  }
  LimitCount count;
  std::string why;
  if (!WithinLimits(session, 0, &count, &why)) return why;
  return std::string();
}

bool SessionManager::AcceptableInitiate(const XmlElement* stanza, const XmlElement* session,
                                        const SessionID& id) {
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  jabber::Jid from_jid(from);
  // A peer may only start sessions in its own name: otherwise it could
  // speak for someone else, or take over the key of their live session.
  if (jabber::Jid(session->Attr(QN_INITIATOR)) != from_jid) {
    LOG(LS_WARNING) << "SessionManager: refused initiate from " << from
                    << ": initiator is not the sender";
    SendErrorMessage(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
                     "initiator is not the sender", nullptr);
    return false;
  }
  // OnIncomingMessage has already handed over stanzas whose key and sender both match a session,
  // so a key found here belongs to a session with a different remote name.
  if (session_map_.count(id)) {
    LOG(LS_WARNING) << "SessionManager: refused initiate from " << from
                    << ": session id in use";
    SendErrorMessage(stanza, jabber::QN_STANZA_CONFLICT, "cancel", "session id in use",
                     nullptr);
    return false;
  }
  typedef SessionStanzaLimits L;
  const jabber::Jid from_bare = from_jid.BareJid();
  size_t live = 0, live_bare = 0;
  // Counts by walking the map, so no separate counters must be kept in step with creation and
  // destruction. Sessions started from this side count as well.
  for (const auto& entry : session_map_) {
    const jabber::Jid remote(entry.second->remote_name());
    if (remote == from_jid) ++live;
    if (remote.BareJid() == from_bare) ++live_bare;
  }
  std::string why;
  // Each bound is tested before the new session exists, so eight live sessions are allowed and the
  // next initiate is refused. With five sessions on one resource and three on another, live is 5
  // or 3 but live_bare is 8, and the second test refuses.
  if (live >= L::kMaxSessionsPerPeer) {
    why = std::to_string(live) + " live sessions";
  } else if (live_bare >= L::kMaxSessionsPerBareJid) {
    why = std::to_string(live_bare) + " live sessions with " + from_bare.Str();
  } else if (session_map_.size() >= L::kMaxSessions) {
    why = std::to_string(session_map_.size()) + " live sessions in all";
  }
  if (!why.empty()) {
    LOG(LS_WARNING) << "SessionManager: refused initiate from " << from << ": " << why;
    SendErrorMessage(stanza, jabber::QN_STANZA_RESOURCE_CONSTRAINT, "wait", "too many sessions",
                     nullptr);
    return false;
  }
  return true;
}

void SessionManager::OnIncomingMessage(const XmlElement* stanza) {
  ASSERT(stanza->Attr(jabber::QN_TYPE) == jabber::STR_SET);
  const XmlElement* session_xml = stanza->FirstNamed(QN_SESSION);
  ASSERT(session_xml != NULL);
  if (!session_xml) return;

  // Measured before any lookup, so neither a session nor a client gets a stanza over the limits.
  std::string why = CheckLimits(stanza, session_xml);
  if (!why.empty()) {
    // The sender is cut to 256 characters because its length may be the very reason for the
    // refusal.
    LOG(LS_WARNING) << "SessionManager: refused session message from "
                    << stanza->Attr(jabber::QN_FROM).substr(0, 256) << ": " << why;
    SendErrorMessage(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify", "session message too large",
                     nullptr);
    return;
  }

  Session* session = FindSessionForStanza(stanza, true);
  if (session) {
    session->OnIncomingMessage(stanza);
    return;
  }

  // Only an initiate may arrive without a session. Any other type is answered here, which also
  // covers a known key used by the wrong sender.
  if (session_xml->Attr(jabber::QN_TYPE) != "initiate") {
    SendErrorMessage(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify", "unknown session",
                     nullptr);
    return;
  }

  std::string session_type;
  // The first description, in document order, whose namespace has a registered client decides the
  // session type. Offers of unregistered types before it are skipped, not refused.
  for (const XmlElement* child = session_xml->FirstElement(); child;
       child = child->NextElement()) {
    if (child->Name().LocalPart() == "description" &&
        client_map_.count(child->Name().Namespace())) {
      session_type = child->Name().Namespace();
      break;
    }
  }
  if (session_type.empty()) {
    SendErrorMessage(stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
                     "unknown session description type", nullptr);
    return;
  }

  SessionID id(session_xml->Attr(QN_INITIATOR), session_xml->Attr(jabber::QN_ID));
  if (!AcceptableInitiate(stanza, session_xml, id)) return;

  session = CreateSession(stanza->Attr(jabber::QN_TO), id, session_type, true,
                          stanza->Attr(jabber::QN_FROM));
  // The new session handles the same initiate that made it; its state afterwards tells whether the
  // stanza was accepted.
  session->OnIncomingMessage(stanza);
  // A faulty initiate has had its one answer; the session it made must not
  // stay behind, nor answer a second time for a missing transport.
  if (session->state() != Session::STATE_RECEIVEDINITIATE) {
    DestroySession(session);
    return;
  }
  // Chooses a transport only if handling the initiate has not already done so. A session left
  // without one is destroyed at once.
  if (!session->transport() && !session->ChooseTransport(stanza)) {
    DestroySession(session);
  }
}

// A successful answer changes nothing here; only failures are passed on to the session.
void SessionManager::OnIncomingResponse(const XmlElement* stanza, const XmlElement* response) {
  (void)stanza;
  (void)response;
}

void SessionManager::OnFailedSend(const XmlElement* stanza, const XmlElement* response) {
  // The stanza is one of our own, so the peer is its "to". The session may have been destroyed
  // since it was sent, and the failure is then dropped.
  Session* session = FindSessionForStanza(stanza, false);
  if (!session) return;
  // Stays null when the peer did answer, so the delete below frees only an error built here and
  // never the caller's response.
  XmlElement* built = nullptr;
  if (!response) {
    built = CreateErrorMessage(stanza, jabber::QN_STANZA_ITEM_NOT_FOUND, "cancel",
                               "Recipient did not respond", nullptr);
    response = built;
  }
  session->OnFailedSend(stanza, response);
  delete built;
}

void SessionManager::OnSignalingReady() {
  // Readiness belongs to the whole connection, so every session hears of it, whichever one asked
  // for signalling.
  for (auto& entry : session_map_) entry.second->OnSignalingReady();
}

XmlElement* SessionManager::CreateErrorMessage(const XmlElement* stanza, const QName& condition,
                                               const std::string& type,
                                               const std::string& text,
                                               const XmlElement* extra) {
  // The answer goes back to the sender under the same id, which is how the peer pairs it with its
  // request.
  XmlElement* iq = new XmlElement(jabber::QN_IQ);
  iq->AddAttr(jabber::QN_TO, stanza->Attr(jabber::QN_FROM));
  iq->AddAttr(jabber::QN_ID, stanza->Attr(jabber::QN_ID));
  iq->AddAttr(jabber::QN_TYPE, "error");
  // No copy of what the stanza held: the id names it, and a refused stanza
  // (one too large among them) must not go back whole.
  XmlElement* error = new XmlElement(jabber::QN_ERROR);
  error->AddAttr(jabber::QN_TYPE, type);
  // XMPP wants a standard condition in every stanza error, so one from another namespace is
  // preceded by "undefined-condition". A standard condition stands alone.
  if (condition.Namespace() != jabber::NS_STANZA) {
    error->AddElement(new XmlElement(jabber::QN_STANZA_UNDEFINED_CONDITION));
  }
  error->AddElement(new XmlElement(condition));
  // Copied because AddElement hands the child to the error, while the caller keeps its own
  // element.
  if (extra) error->AddElement(new XmlElement(*extra));
  if (!text.empty()) {
    XmlElement* text_element = new XmlElement(jabber::QN_STANZA_TEXT);
    text_element->AddAttr(jabber::QN_XML_LANG, "en");
    text_element->SetBodyText(text);
    error->AddElement(text_element);
  }
  iq->AddElement(error);
  return iq;
}

void SessionManager::SendErrorMessage(const XmlElement* stanza, const QName& condition,
                                      const std::string& type, const std::string& text,
                                      const XmlElement* extra) {
  XmlElement* msg = CreateErrorMessage(stanza, condition, type, text, extra);
  SignalOutgoingMessage(msg);
  delete msg;
}

void SessionManager::OnRequestSignaling(Session* session) {
  (void)session;
  SignalRequestSignaling();
}

void SessionManager::OnOutgoingMessage(Session* session, const XmlElement* stanza) {
  (void)session;
  SignalOutgoingMessage(stanza);
}

void SessionManager::OnErrorMessage(Session* session, const XmlElement* stanza,
                                    const QName& condition, const std::string& type,
                                    const std::string& text, const XmlElement* extra) {
  (void)session;
  // Errors raised by sessions take the same path as the manager's own, so both have one form.
  SendErrorMessage(stanza, condition, type, text, extra);
}

}  // namespace p2p
