// Joins one XMPP engine to one socket and runs the connection as a task of
// the networking runtime. It is the parent of every XMPP task and their only
// way to the network: tasks register with it as stanza handlers and send
// through it. The login pump creates it, connects it, starts it, and restarts
// it for each reconnection over the same socket and engine.
//
// Lives on the signalling thread; takes no locks. Owns the engine and the
// socket.
#ifndef NET_XMPP_XMPPCLIENT_H_
#define NET_XMPP_XMPPCLIENT_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/base/task.h"
#include "net/base/threadchecker.h"
#include "net/xmpp/asyncsocket.h"
#include "net/xmpp/xmppclientsettings.h"
#include "net/xmpp/xmppengine.h"

namespace jabber {

class PreXmppAuth;
class XmppTask;
class CaptchaChallenge;

class XmppClient : public netbase::Task, public sigs::has_slots<> {
 public:
  // A child task of |parent| (usually the login pump); the runner deletes it
  // once it is started and done. Every method runs on the signalling thread
  // it lives on; a call from another thread is reported (ASSERT).
  explicit XmppClient(netbase::Task* parent);
  // Deletes the engine, then the socket (which closes an open connection)
  // with none of its signals heard any more; sends no stream end. The
  // runner deletes it once done; on the signalling thread.
  ~XmppClient() override;

  // Takes |socket| and |preauth| (may be null) and makes the engine from
  // |settings| and the stream language |lang|; does not start the task.
  // RETURN_BAD_ARGUMENT for a null socket; RETURN_BAD_STATE (deleting both)
  // when it already has a socket.
  XmppReturnStatus Connect(const XmppClientSettings& settings, const std::string& lang,
                           AsyncSocket* socket, PreXmppAuth* preauth);

  // The client itself: the task its XMPP child tasks find by walking up
  // their parents. Not owned by the caller.
  netbase::Task* GetClient() override { return this; }
  // "PRE_XMPP_LOGIN" and "START_XMPP_LOGIN" for the client's own steps, the
  // task's names for the others; used in the runner's step log lines.
  std::string GetStateName(int state) const override;
  // The task's steps: the pre-login, then the socket's connect; it stays
  // blocked while the stream lives and ends once the engine has closed.
  int ProcessStart() override;
  int ProcessResponse() override;
  // Ends the stream (the engine's Disconnect): "</stream:stream>", then the
  // socket is closed and SignalStateChange(STATE_CLOSED) follows.
  // RETURN_BAD_STATE before Connect.
  XmppReturnStatus Disconnect();

  // The engine's state changes, on the signalling thread; STATE_CLOSED is
  // raised once. A slot may call back into the client, Disconnect included.
  sigs::signal1<XmppEngine::State> SignalStateChange;
  // STATE_NONE before Connect.
  XmppEngine::State GetState() const;
  // What ended the login or the stream; ERROR_NONE before Connect. |subcode|
  // (may be null) receives the socket error or TLS status.
  XmppEngine::Error GetError(int* subcode);
  // The stream error the server sent, or null.
  const XmlElement* GetStreamError();
  // The cookie the pre-login gave (or the settings' one); empty before
  // Connect.
  std::string GetAuthCookie();
  // The captcha the pre-login asked the user to solve; an empty one before
  // Connect or when none was asked.
  CaptchaChallenge GetCaptchaChallenge();

  // The bound JID; empty before the session exists.
  const Jid& jid() const;
  // A new stanza id; empty before Connect.
  std::string NextId();
  // The engine's SendStanza, SendRaw, SendStanzaError, SendIq and
  // RemoveIqHandler (see XmppEngine for what each returns); all are
  // RETURN_BAD_STATE before Connect.
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  XmppReturnStatus SendRaw(const std::string& text);
  XmppReturnStatus SendStanzaError(const XmlElement* pelOriginal, StanzaError code,
                                   const std::string& text);
  XmppReturnStatus SendIq(const XmlElement* stanza, XmppIqHandler* iq_handler,
                          XmppIqCookie* cookie);
  XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** iq_handler);

  // Gives up the current connection: the engine waits for a reconnection
  // (SignalStateChange(STATE_RECONNECT)) and the pump starts one. No effect
  // before Connect.
  void ForceReconnect();
  // Closes the socket without a state change, before a reconnection.
  virtual void ForceClose();

  // The engine (owned by the client); null before Connect.
  XmppEngine* engine();

  // The bytes read and written, for the traffic log; valid during the call.
  sigs::signal2<const char*, int> SignalLogInput;
  sigs::signal2<const char*, int> SignalLogOutput;
  // XMPP tasks follow it; the client never raises it itself.
  sigs::signal0<> SignalDisconnected;

  enum {
    STATE_PRE_XMPP_LOGIN = STATE_NEXT,
    STATE_START_XMPP_LOGIN = STATE_NEXT + 1,
  };

 protected:
  int Process(int state) override;

 private:
  friend class XmppTask;

  void OnAuthDone();
  int ProcessPreXmppLogin();
  int ProcessStartXmppLogin();
  void EnsureClosed();

  void AddXmppTask(XmppStanzaHandler* task, XmppEngine::HandlerLevel level);
  void RemoveXmppTask(XmppStanzaHandler* task);
  // A task kept a received stanza for a later step, or took one it kept.
  void StanzaQueued() { ++queued_stanzas_; }
  void StanzaTaken() {
    if (queued_stanzas_ > 0) --queued_stanzas_;
  }

  class Private;
  friend class Private;
  std::unique_ptr<Private> d_;

  bool delivering_signal_;
  // Received stanzas that the tasks keep and have not taken yet: a read
  // turn that added to them ends, so that their steps run before more is
  // read and no task's queue is filled by a stream that is merely fast.
  size_t queued_stanzas_ = 0;
  netbase::ThreadChecker thread_checker_;  // The signalling thread it lives on.
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPCLIENT_H_
