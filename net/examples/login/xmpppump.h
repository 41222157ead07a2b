// The task runner of one XMPP client: owns the client task, runs the task
// tree on the signalling thread through messages posted to it, starts the
// login and carries the reconnection policy: after a communication error up
// to three immediate attempts over the same socket, with the intermediate
// states kept from the receiver until an attempt succeeds or the policy
// gives up. Lives on the signalling thread; takes no locks.
#ifndef NET_EXAMPLES_LOGIN_XMPPPUMP_H_
#define NET_EXAMPLES_LOGIN_XMPPPUMP_H_

#include <string>

#include "net/base/messagequeue.h"
#include "net/base/taskrunner.h"
#include "net/xmpp/xmppclient.h"
#include "net/xmpp/xmppengine.h"

namespace jabber {
class PreXmppAuth;
}

// The user's language as a BCP 47 tag for the stream header, from the
// locale of messages ("de_CH.UTF-8" gives "de-CH"); empty for the C locale
// or none, which the engine sends as "en".
std::string UserLanguageTag();

// Hears the pump's states: STATE_START at each login, the client's states
// while no reconnection runs, then exactly one of STATE_RECONNECT
// (reconnected), STATE_CONNECT_ERROR (given up) or STATE_CLOSED.
class XmppPumpNotify {
 public:
  virtual ~XmppPumpNotify() {}
  virtual void OnStateChange(jabber::XmppEngine::State state) = 0;
};

class XmppPump : public netbase::MessageHandler, public netbase::TaskRunner {
 public:
  static const int kMaxReconnectAttempts = 3;

  explicit XmppPump(XmppPumpNotify* notify = nullptr);
  ~XmppPump() override;

  jabber::XmppClient* client() { return client_; }

  // Takes |socket| and |auth|.
  void DoLogin(const jabber::XmppClientSettings& xcs, jabber::AsyncSocket* socket,
               jabber::PreXmppAuth* auth);
  void DoDisconnect();

  void OnStateChange(jabber::XmppEngine::State state);

  void WakeTasks() override;
  int64_t CurrentTime() override;
  void OnMessage(netbase::Message* pmsg) override;

  int reconnect_count() const { return reconnect_count_; }
  bool notify_enabled() const { return notify_; }

 private:
  void ReDoLogin();

  jabber::XmppClient* client_;  // A child task; the task tree deletes it once started.
  bool client_started_;  // client_ was handed to the runner.
  jabber::XmppEngine::State state_;
  XmppPumpNotify* notify_receiver_;  // Not owned.
  bool notify_;
  int reconnect_count_;
};

#endif  // NET_EXAMPLES_LOGIN_XMPPPUMP_H_
