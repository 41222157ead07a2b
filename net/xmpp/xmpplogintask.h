// Takes a freshly opened client stream to an established session: stream
// header, STARTTLS, SASL, stream restart, resource bind and (when the server
// asks for it) session. Owned by the engine, which hands it every incoming
// element while it is active; stanzas that others send meanwhile wait in its
// queue until the session exists. After success the engine keeps it and
// resets and reruns it for each reconnection.
#ifndef NET_XMPP_XMPPLOGINTASK_H_
#define NET_XMPP_XMPPLOGINTASK_H_

#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/jid.h"

namespace jabber {

class XmlElement;
class XmppEngineImpl;
class SaslMechanism;

class XmppLoginTask {
 public:
  explicit XmppLoginTask(XmppEngineImpl* pctx);
  ~XmppLoginTask();
  XmppLoginTask(const XmppLoginTask&) = delete;
  XmppLoginTask& operator=(const XmppLoginTask&) = delete;

  enum LoginTaskState {
    LOGIN_INIT = 0,
    LOGIN_STREAM_START_SENT = 1,
    LOGIN_STARTED_XMPP = 2,
    LOGIN_TLS_INIT = 3,
    LOGIN_AUTH_INIT = 4,
    LOGIN_BIND_INIT = 5,
    LOGIN_TLS_REQUESTED = 6,
    LOGIN_AUTH_STARTED = 7,
    LOGIN_BIND_REQUESTED = 8,
    LOGIN_SESSION_REQUESTED = 9,
    LOGIN_DONE = 10,
  };

  bool IsDone() const { return state_ == LOGIN_DONE; }
  // |element| null and |isStart| false starts the login.
  bool IncomingStanza(const XmlElement* element, bool isStart);
  // Keeps a copy until the session exists.
  void OutgoingStanza(const XmlElement* element);
  // Back to the start, for a reconnection; TLS is required again.
  void Reset();
  // The engine calls this when TLS could not be established: the login
  // stops (the stream stays unencrypted and no credentials are sent).
  void TlsFailed(int subcode);

  LoginTaskState state() const { return state_; }
  size_t queued_count() const { return queued_stanzas_.size(); }

 private:
  bool Advance();
  bool HandleStartStream(const XmlElement* element);
  bool Failure(int reason, int subcode = 0);
  const XmlElement* NextStanza();
  void FlushQueuedStanzas();

  XmppEngineImpl* engine_;  // Owner; not owned.
  bool auth_needed_;
  LoginTaskState state_;
  const XmlElement* stanza_;  // Not owned; set only inside IncomingStanza.
  bool is_start_;
  std::string iq_id_;
  std::unique_ptr<XmlElement> features_;
  Jid full_jid_;
  std::string stream_id_;
  std::vector<std::unique_ptr<XmlElement>> queued_stanzas_;
  std::unique_ptr<SaslMechanism> sasl_mech_;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPLOGINTASK_H_
