// The one object through which Jingle signalling enters and leaves the
// client. It owns every session from creation to destruction, files it under
// its SessionID, routes each received session stanza to it, creates a session
// for a peer's initiate of a registered session type, answers stanzas that
// fit no session with an error, and hands every stanza to send to the XMPP
// side through SignalOutgoingMessage. Lives on the thread that constructs it
// (the signalling thread); the worker thread is only stored and handed out.
#ifndef NET_P2P_BASE_SESSIONMANAGER_H_
#define NET_P2P_BASE_SESSIONMANAGER_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "net/base/sigslot.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionid.h"

namespace jabber {
class QName;
class XmlElement;
}  // namespace jabber

namespace netbase {
class Thread;
}

namespace p2p {

class PortAllocator;
class SessionClient;
class Transport;

// Makes the transport of type |name| for one description of |session|;
// null for a type it does not know. The new transport is the session's.
typedef std::function<Transport*(const std::string& name, SessionManager* manager)>
    TransportFactory;

// What a peer may put in one session stanza. Bigger stanzas are refused
// with a "bad-request" of type "modify" before they reach any session.
struct SessionStanzaLimits {
  static constexpr size_t kMaxAttributeLength = 256;    // "type", "id", "initiator", "from".
  static constexpr size_t kMaxTextLength = 4096;        // Any attribute value or text below.
  static constexpr size_t kMaxDescriptions = 8;         // Description elements per stanza.
  static constexpr size_t kMaxTransports = 8;           // Transport elements per stanza.
  // Above the p2p transport's own bound per message (96), so that it answers
  // a burst itself and keeps the candidates within its bound.
  static constexpr size_t kMaxCandidates = 128;         // Candidates per stanza.
  static constexpr size_t kMaxElements = 512;           // Elements under the session element.
  static constexpr size_t kMaxDepth = 8;                // Nesting under the session element.
  static constexpr size_t kMaxSessionsPerPeer = 8;      // Live sessions with one full JID.
  // A peer that rotates resources is bounded by its bare JID, and every
  // peer together by the manager's bound.
  static constexpr size_t kMaxSessionsPerBareJid = 8;   // Live sessions with one bare JID.
  static constexpr size_t kMaxSessions = 32;            // Live sessions in all.
};

class SessionManager : public sigs::has_slots<> {
 public:
  // |allocator| (not owned) is handed to transports; a null |worker| means
  // the signalling thread, which is the calling thread.
  SessionManager(PortAllocator* allocator, netbase::Thread* worker);
  // Every session must have been destroyed before.
  ~SessionManager() override;

  netbase::Thread* signaling_thread() const { return signaling_thread_; }
  netbase::Thread* worker_thread() const { return worker_thread_; }
  PortAllocator* port_allocator() const { return allocator_; }
  // Seconds a session waits for a writable transport; 50 unless set.
  int session_timeout() const { return timeout_; }
  void set_session_timeout(int seconds) { timeout_ = seconds; }

  // The one place transports are made; without a factory no transport is
  // made and every offer fails.
  void set_transport_factory(const TransportFactory& factory) { transport_factory_ = factory; }
  bool has_transport_factory() const { return static_cast<bool>(transport_factory_); }
  Transport* CreateTransport(const std::string& name);

  // |client| is not owned; a second client for a type replaces the first.
  void AddClient(const std::string& session_type, SessionClient* client);
  void RemoveClient(const std::string& session_type);
  SessionClient* GetClient(const std::string& session_type);

  // A new outgoing session, with a new random id and |name| as initiator.
  Session* CreateSession(const std::string& name, const std::string& session_type);
  Session* CreateSession(const std::string& name, const SessionID& id,
                         const std::string& session_type, bool received,
                         const std::string& remote_name);
  // Null and unknown sessions are ignored.
  void DestroySession(Session* session);
  // The session of |stanza| whose peer is its "from" (|incoming|) or "to".
  Session* FindSessionForStanza(const jabber::XmlElement* stanza, bool incoming);
  size_t session_count() const { return session_map_.size(); }

  // Towards the XMPP side (the IM session's session-manager tasks).
  // IsSessionMessage picks the stanzas to hand to OnIncomingMessage, one at
  // a time on the signalling thread. Virtual only so that the IM library's
  // tests can watch what reaches the manager from a real connection.
  virtual bool IsSessionMessage(const jabber::XmlElement* stanza);
  virtual void OnIncomingMessage(const jabber::XmlElement* stanza);
  virtual void OnIncomingResponse(const jabber::XmlElement* stanza,
                                  const jabber::XmlElement* response);
  // |response| is the peer's error, or null when none came in time.
  virtual void OnFailedSend(const jabber::XmlElement* stanza, const jabber::XmlElement* response);
  virtual void OnSignalingReady();

  // A new error stanza answering |stanza|, owned by the caller; |extra| may
  // be null and is copied.
  jabber::XmlElement* CreateErrorMessage(const jabber::XmlElement* stanza,
                                         const jabber::QName& condition, const std::string& type,
                                         const std::string& text,
                                         const jabber::XmlElement* extra);
  void SendErrorMessage(const jabber::XmlElement* stanza, const jabber::QName& condition,
                        const std::string& type, const std::string& text,
                        const jabber::XmlElement* extra);

  sigs::signal2<Session*, bool> SignalSessionCreate;
  sigs::signal1<Session*> SignalSessionDestroy;
  // The emitter keeps the stanza: a listener copies what it keeps.
  sigs::signal1<const jabber::XmlElement*> SignalOutgoingMessage;
  sigs::signal0<> SignalRequestSignaling;

 private:
  // Empty when |session| is within SessionStanzaLimits, else why not.
  static std::string CheckLimits(const jabber::XmlElement* stanza,
                                 const jabber::XmlElement* session);
  // Whether a received initiate may make a session; answers it when not.
  bool AcceptableInitiate(const jabber::XmlElement* stanza, const jabber::XmlElement* session,
                          const SessionID& id);

  void OnRequestSignaling(Session* session);
  void OnOutgoingMessage(Session* session, const jabber::XmlElement* stanza);
  void OnErrorMessage(Session* session, const jabber::XmlElement* stanza,
                      const jabber::QName& condition, const std::string& type,
                      const std::string& text, const jabber::XmlElement* extra);

  PortAllocator* allocator_;  // Not owned.
  netbase::Thread* signaling_thread_;
  netbase::Thread* worker_thread_;
  int timeout_;
  TransportFactory transport_factory_;
  std::map<SessionID, Session*> session_map_;         // Owned sessions.
  std::map<std::string, SessionClient*> client_map_;  // Not owned.
};

}  // namespace p2p

#endif  // NET_P2P_BASE_SESSIONMANAGER_H_
