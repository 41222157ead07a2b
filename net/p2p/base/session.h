// One Jingle session between the local client and one peer: its state
// machine, the session stanzas it sends and judges, the transports it offers,
// chooses and carries messages for, and the channel proxies it hands to its
// clients. The session manager creates it, routes its peer's stanzas to it
// and deletes it. It lives on the manager's signalling thread (the channel
// calls may come from the worker while the signalling thread waits) and
// talks to the rest of the system only through signals.
#ifndef NET_P2P_BASE_SESSION_H_
#define NET_P2P_BASE_SESSION_H_

#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/sessionid.h"

namespace jabber {
class QName;
class XmlElement;
}  // namespace jabber

namespace p2p {

class SessionClient;
class SessionDescription;
class SessionManager;
class Transport;
class TransportChannel;
class TransportChannelImpl;
class TransportChannelProxy;

typedef std::vector<jabber::XmlElement*> XmlElements;
typedef std::vector<const SessionDescription*> SessionDescriptions;
// Transports of one type, by description id.
typedef std::map<int, Transport*> TransportMap;

class Session : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE,      // Initiate sent.
    STATE_RECEIVEDINITIATE,  // A valid initiate received.
    STATE_SENTACCEPT,        // Accept sent.
    STATE_RECEIVEDACCEPT,    // A valid accept received.
    STATE_SENTMODIFY,        // Never entered.
    STATE_RECEIVEDMODIFY,    // Never entered.
    STATE_SENTREJECT,        // Reject sent.
    STATE_RECEIVEDREJECT,    // A reject received while initiating.
    STATE_SENTREDIRECT,      // Redirect sent.
    STATE_SENTTERMINATE,     // Terminate called.
    STATE_RECEIVEDTERMINATE, // A terminate received.
    STATE_INPROGRESS,        // After an accept, sent or received.
    STATE_DEINIT,            // Being destroyed.
  };
  enum Error {
    ERROR_NONE = 0,      // No error.
    ERROR_TIMEOUT = 1,   // No transport became writable within the session time-out.
    ERROR_RESPONSE = 2,  // The peer answered a session stanza with a fatal error.
  };
  // Messages the session posts to itself on the signalling thread.
  enum { MSG_TIMEOUT = 1, MSG_ERROR, MSG_STATE };

  // Only the session manager creates sessions; |client| is not owned.
  Session(SessionManager* session_manager, const std::string& name, const SessionID& id,
          const std::string& session_type, SessionClient* client,
          const std::string& remote_name);
  // Only the session manager deletes sessions.
  ~Session() override;

  static std::string StateToString(State state);

  State state() const { return state_; }
  Error error() const { return error_; }
  SessionManager* session_manager() const { return session_manager_; }
  SessionClient* client() const { return client_; }
  bool initiator() const { return initiator_; }
  const SessionID& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& remote_name() const { return remote_name_; }
  const std::string& session_type() const { return session_type_; }
  const SessionDescriptions& descriptions() const { return descriptions_; }
  SessionDescriptions descriptions_copy() const { return descriptions_; }
  // Adds a local description (the session's from now on) unless that very
  // one is listed already: a received session's answers, before the
  // list form of Accept sends them.
  bool AddDescription(const SessionDescription* description);
  const SessionDescriptions& remote_descriptions() const { return remote_descriptions_; }
  bool compatibility_mode() const { return compatibility_mode_; }
  // The first chosen transport, or null while none is chosen.
  Transport* transport() const;

  // Signalling. Each returns false, and sends nothing, outside the states it
  // works in. |extra| may be null; the caller keeps its elements. The
  // descriptions become the session's.
  bool Initiate(const std::string& to, const XmlElements* extra,
                const SessionDescriptions& descriptions);
  bool Initiate(const std::string& to, const XmlElements* extra,
                const SessionDescription* description);
  // False also while no transport is chosen: nothing could be carried yet.
  bool Accept(const SessionDescription* description);
  // The answers must have been added (AddDescription); the list is only
  // counted.
  bool Accept(const SessionDescriptions& descriptions);
  bool Reject();
  bool Redirect(const std::string& target);
  bool Terminate();
  // Takes ownership of the elements.
  void SendInfoMessage(XmlElements& elements);
  void SendMuteIndication(bool mute, const std::string& id, const std::string& name);

  // From the session manager: a session stanza of this session's peer.
  void OnIncomingMessage(const jabber::XmlElement* stanza);
  // From the session manager: |stanza| was answered with |error_stanza|, or
  // got no answer (the manager then built a "cancel" error).
  void OnFailedSend(const jabber::XmlElement* stanza, const jabber::XmlElement* error_stanza);
  // From the session manager, right after a received initiate was handled.
  bool ChooseTransport(const jabber::XmlElement* stanza);
  // From the session manager when the XMPP side is ready to signal.
  void OnSignalingReady();

  // Transport lookups; never add an entry.
  TransportMap GetTransports(const std::string& name) const;
  Transport* GetTransport(const std::string& name) const;
  Transport* GetTransport(const std::string& name, int description_id) const;
  int GetDescriptionId(Transport* transport) const;

  // Channels; the session keeps the proxies. Description id 0 by default.
  TransportChannel* CreateChannel(const std::string& name, int description_id = 0);
  TransportChannel* GetChannel(const std::string& name, int description_id = 0);
  void DestroyChannel(TransportChannel* channel);
  TransportChannelImpl* GetImplementation(TransportChannel* channel);
  TransportChannelImpl* GetImplementation(TransportChannel* channel, int description_id);

  void SetState(State state);
  void SetError(Error error);
  void OnMessage(netbase::Message* msg) override;

  sigs::signal2<Session*, State> SignalState;
  sigs::signal2<Session*, const std::string&> SignalReceivedTerminateReason;
  sigs::signal2<Session*, Error> SignalError;
  sigs::signal2<Session*, const XmlElements&> SignalInfoMessage;
  sigs::signal2<Session*, const std::string&> SignalChannelGone;
  sigs::signal1<Session*> SignalRequestSignaling;
  sigs::signal2<Session*, const jabber::XmlElement*> SignalOutgoingMessage;
  // (stanza, condition, type, text, extra or null): answer |stanza| with an error.
  sigs::signal6<Session*, const jabber::XmlElement*, const jabber::QName&, const std::string&,
                const std::string&, const jabber::XmlElement*>
      SignalErrorMessage;

 private:
  typedef std::map<int, TransportChannelProxy*> ProxyMap;

  // The initiate of both Initiate forms, with the elements of |translate|.
  void SendInitiate(const std::string& to, const XmlElements* extra,
                    const SessionDescriptions& translate, const char* label);
  void SendSessionMessage(const std::string& type, XmlElements& elements);
  void SendAcknowledgementMessage(const jabber::XmlElement* stanza);
  void SendError(const jabber::XmlElement* stanza, const jabber::QName& condition,
                 const std::string& type, const std::string& text);

  bool CheckState(const jabber::XmlElement* stanza, State state);
  bool FindRequiredElement(const jabber::XmlElement* stanza, const jabber::XmlElement* parent,
                           const jabber::QName& name, const jabber::XmlElement** element);
  bool FindRequiredAttribute(const jabber::XmlElement* stanza,
                             const jabber::XmlElement* element, const jabber::QName& name,
                             std::string* value);
  bool FindRemoteSessionDescription(const jabber::XmlElement* stanza,
                                    const jabber::XmlElement* session);

  bool OnInitiateMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);
  bool OnAcceptMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);
  bool OnRejectMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);
  bool OnRedirectMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);
  bool OnInfoMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);
  bool OnTerminateMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);
  bool OnTransportAcceptMessage(const jabber::XmlElement* stanza,
                                const jabber::XmlElement* session);
  bool OnTransportInfoMessage(const jabber::XmlElement* stanza,
                              const jabber::XmlElement* session);
  bool OnCandidatesMessage(const jabber::XmlElement* stanza, const jabber::XmlElement* session);

  void CreateTransports();
  void SetPotentialTransports(const std::vector<std::string>& names);
  void SetTransports(const TransportMap& transports);
  const SessionDescriptions& InitiatorDescriptions() const;
  bool AddId(Transport* transport, jabber::XmlElement* element);
  void CreateDefaultTransportChannel(const std::string& name, int description_id);
  void ConnectDefaultTransportChannels(bool create);

  void OnTransportConnecting(Transport* transport);
  void OnTransportWritable(Transport* transport);
  void OnTransportRequestSignaling(Transport* transport);
  void OnTransportSendMessage(Transport* transport, const XmlElements& elements);
  void OnTransportSendError(Transport* transport, const jabber::XmlElement* stanza,
                            const jabber::QName& condition, const std::string& type,
                            const std::string& text, const jabber::XmlElement* extra);
  void OnTransportChannelGone(Transport* transport, const std::string& name);
  // A transport message whose answer waited for its candidates' lookups.
  void OnTransportMessageAccepted(Transport* transport, const jabber::XmlElement* stanza);

  SessionManager* session_manager_;  // Not owned.
  std::string name_;
  std::string remote_name_;
  bool initiator_;
  SessionID id_;
  std::string session_type_;
  SessionClient* client_;  // Not owned.
  SessionDescriptions remote_descriptions_;  // Owned, each deleted once.
  SessionDescriptions descriptions_;         // Owned.
  State state_;
  Error error_;
  std::list<TransportMap> potential_transports_;  // Owned transports.
  TransportMap transports_;                       // Owned transports.
  std::map<std::string, ProxyMap> channels_;      // Owned proxies.
  bool compatibility_mode_;
  // The stanza being handled is answered later by a transport.
  bool answer_held_ = false;
  XmlElements early_transport_messages_;  // Owned copies.
};

const char* SessionErrorName(Session::Error error);  // "ERROR_TIMEOUT"
// |element| as XML text for the log, with the values of every "key-params",
// "password" and "username" attribute and element replaced.
std::string RedactedXml(const jabber::XmlElement* element);
void PrintTo(Session::State state, std::ostream* os);
void PrintTo(Session::Error error, std::ostream* os);

}  // namespace p2p

#endif  // NET_P2P_BASE_SESSION_H_
