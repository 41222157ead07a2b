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
#include "net/xmpp/asyncsocket.h"
#include "net/xmpp/xmppclientsettings.h"
#include "net/xmpp/xmppengine.h"

namespace jabber {

class PreXmppAuth;
class XmppTask;
class CaptchaChallenge;

class XmppClient : public netbase::Task, public sigs::has_slots<> {
 public:
  explicit XmppClient(netbase::Task* parent);
  ~XmppClient() override;

  // Takes |socket| and |preauth|; does not start the task.
  XmppReturnStatus Connect(const XmppClientSettings& settings, const std::string& lang,
                           AsyncSocket* socket, PreXmppAuth* preauth);

  netbase::Task* GetClient() override { return this; }
  std::string GetStateName(int state) const override;
  int ProcessStart() override;
  int ProcessResponse() override;
  XmppReturnStatus Disconnect();

  sigs::signal1<XmppEngine::State> SignalStateChange;
  XmppEngine::State GetState() const;
  XmppEngine::Error GetError(int* subcode);
  // The stream error the server sent, or null.
  const XmlElement* GetStreamError();
  std::string GetAuthCookie();
  CaptchaChallenge GetCaptchaChallenge();

  // The bound JID; empty before the session exists.
  const Jid& jid() const;
  std::string NextId();
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  XmppReturnStatus SendRaw(const std::string& text);
  XmppReturnStatus SendStanzaError(const XmlElement* pelOriginal, StanzaError code,
                                   const std::string& text);
  XmppReturnStatus SendIq(const XmlElement* stanza, XmppIqHandler* iq_handler,
                          XmppIqCookie* cookie);
  XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** iq_handler);

  // Gives up the current connection: the engine waits for a reconnection
  // and the pump starts one.
  void ForceReconnect();
  // Closes the socket without a state change, before a reconnection.
  virtual void ForceClose();

  XmppEngine* engine();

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

  class Private;
  friend class Private;
  std::unique_ptr<Private> d_;

  bool delivering_signal_;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPCLIENT_H_
