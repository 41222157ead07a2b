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

namespace jabber {

class XmppTask : public netbase::Task, public XmppStanzaHandler, public sigs::has_slots<> {
 public:
  XmppTask(netbase::Task* parent, XmppEngine::HandlerLevel level = XmppEngine::LEVEL_NONE);
  ~XmppTask() override;

  // The client this task works for; null without one or once stopped.
  XmppClient* GetClient() override { return client_; }
  std::string task_id() const { return id_; }
  void set_task_id(const std::string& id) { id_ = id; }

  bool HandleStanza(const XmlElement* stanza) override { return false; }

  // Within the limit when the event |max_count| events ago is at least
  // |per_x_seconds| old; records the event then. Process-wide, per name.
  static bool CheckRateLimit(const std::string& event_name, int max_count, int per_x_seconds);

 protected:
  friend class XmppClient;

  void Stop() override;
  int ProcessResponse() override { return STATE_DONE; }
  virtual void OnDisconnect();

  XmppReturnStatus SendStanza(const XmlElement* stanza);
  XmppReturnStatus SendStanzaError(const XmlElement* element_original, StanzaError code,
                                   const std::string& text);
  virtual void QueueStanza(const XmlElement* stanza);
  const XmlElement* NextStanza();

  bool MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& task_id);
  static bool MatchRequestIq(const XmlElement* stanza, const std::string& type,
                             const QName& qn);
  static XmlElement* MakeIqResult(const XmlElement* query);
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
