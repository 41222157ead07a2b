// The base of every XMPP conversation: a task of the runtime's task tree that
// is also a stanza handler of the client's engine. It finds its client by
// asking its parent, registers with the engine at a handler level, keeps the
// stanzas it accepts in its own queue until its state machine takes them,
// sends through the client, and fails when the client disconnects.
//
// Built, run, fed and stopped on the thread that owns the client.
#ifndef NET_XMPP_XMPPTASK_H_
#define NET_XMPP_XMPPTASK_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/base/task.h"
#include "net/xmpp/xmppclient.h"
#include "net/xmpp/xmppengine.h"

namespace netbase {
class MessageClock;
}

namespace jabber {

class XmppTask : public netbase::Task, public XmppStanzaHandler, public sigs::has_slots<> {
 public:
  // A child of |parent| working for the nearest XMPP client above it: it
  // takes a stanza id from the client and, unless |level| is LEVEL_NONE, is
  // offered incoming stanzas at |level|. Without a client it logs an error
  // and every send is refused. On the client's (signalling) thread.
  XmppTask(netbase::Task* parent, XmppEngine::HandlerLevel level = XmppEngine::LEVEL_NONE);
  // Leaves the client's handler lists and drops the stanzas it queued.
  ~XmppTask() override;

  // The client this task works for; null without one or once stopped.
  XmppClient* GetClient() override { return client_; }
  // The stanza id the task was given (matched by MatchResponseIq).
  std::string task_id() const { return id_; }
  // Replaces that id, for a task that sends a request of its own id;
  // before the request goes out.
  void set_task_id(const std::string& id) { id_ = id; }

  // Offered each incoming stanza at the task's level; true claims it. The
  // default claims nothing. |stanza| is valid only during the call: a task
  // that wants it later calls QueueStanza.
  bool HandleStanza(const XmlElement* stanza) override { return false; }

  // Within the limit when fewer than |max_count| events were recorded, or
  // the event |max_count| events ago is at least |per_x_seconds| old;
  // records the event then. Process-wide, per name; any thread.
  static bool CheckRateLimit(const std::string& event_name, int max_count, int per_x_seconds);
  // The clock the rate limit reads (not owned; it must outlive its use);
  // null, the default, restores netbase::Time(). For tests.
  static void SetRateLimitClock(netbase::MessageClock* clock);

 protected:
  friend class XmppClient;

  // Leaves the client (no more stanzas, no more sends), then the task tree.
  void Stop() override;
  int ProcessResponse() override { return STATE_DONE; }
  // The client's SignalDisconnected: ends the task with an error.
  virtual void OnDisconnect();

  // Through the client (see XmppClient); RETURN_BAD_STATE once stopped or
  // without a client.
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  XmppReturnStatus SendStanzaError(const XmlElement* element_original, StanzaError code,
                                   const std::string& text);
  // Keeps a copy of |stanza| for a later step and wakes the task.
  virtual void QueueStanza(const XmlElement* stanza);
  // The oldest queued stanza, or null; valid until the next call or the
  // task's end.
  const XmlElement* NextStanza();

  // True when |stanza| is the result or error iq with id |task_id| from |to|;
  // for a request to the server (|to| empty) the answer may also come from
  // the user's domain or bare JID.
  bool MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& task_id);
  // True when |stanza| is an iq of |type| with a child named |qn|.
  static bool MatchRequestIq(const XmlElement* stanza, const std::string& type,
                             const QName& qn);
  // A new result iq answering |query| (to its sender, with its id); the
  // caller owns it.
  static XmlElement* MakeIqResult(const XmlElement* query);
  // A new iq of |type| to |to| with |task_id| (each left out when empty);
  // the caller owns it.
  static XmlElement* MakeIq(const std::string& type, const Jid& to, const std::string& task_id);

 private:
  void StopImpl();

  XmppClient* client_;  // Not owned; null without client or once stopped.
  std::deque<XmlElement*> stanza_queue_;  // Owned copies, oldest first.
  std::unique_ptr<XmlElement> next_stanza_;
  std::string id_;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPTASK_H_
