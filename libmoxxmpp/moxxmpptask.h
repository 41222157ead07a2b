// The base of every XMPP task of the IM library and of the layers above it.
// A task is bound to a parent that supplies the client and the one thread on
// which all XMPP work runs (the session's "XMPP" thread). Starting the task
// and sending, queueing or answering stanzas are safe from any thread: off
// that thread the work is posted to it with a deep copy of the stanza; on it
// the work runs at once. Once the client closes the task is invalid and work
// posted afterwards is dropped.
//
// Built preferably on the XMPP thread (elsewhere it says so in the log); it
// lives in the client's task tree, which deletes it.
#ifndef LIBMOXXMPP_MOXXMPPTASK_H_
#define LIBMOXXMPP_MOXXMPPTASK_H_

#include <string>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/xmpp/xmppengine.h"
#include "net/xmpp/xmpptask.h"

class QueryPacer;

namespace netbase {
class Thread;
}

namespace jabber {
class XmppClient;
}

// Whatever XMPP tasks hang from: the session, or another task.
class MoxXmppTaskParent {
 public:
  virtual ~MoxXmppTaskParent() {}
  // The client the tasks run on; null when there is none.
  virtual jabber::XmppClient* GetXmppClient() = 0;
  // The thread that owns the client.
  virtual netbase::Thread* GetXmppThread() = 0;
  // The task-tree parent of a new child task.
  virtual netbase::Task* GetTaskParent() = 0;
  // The pacer of the queries the client starts on its own (the session's),
  // or null: such a query then goes out at once.
  virtual QueryPacer* GetQueryPacer() { return nullptr; }
};

class MoxXmppTask : public MoxXmppTaskParent,
                    public jabber::XmppTask,
                    public netbase::MessageHandler {
 public:
  // A result of the sends made off the XMPP thread: the work was posted and
  // its outcome is not reported.
  static constexpr jabber::XmppReturnStatus RETURN_PENDING =
      static_cast<jabber::XmppReturnStatus>(3);

  // |parent| (not owned) outlives the task.
  MoxXmppTask(MoxXmppTaskParent* parent, jabber::XmppEngine::HandlerLevel level);
  ~MoxXmppTask() override;

  jabber::XmppClient* GetXmppClient() override;
  netbase::Thread* GetXmppThread() override;
  netbase::Task* GetTaskParent() override { return this; }
  QueryPacer* GetQueryPacer() override;

  // Starts the task on the XMPP thread (posted from elsewhere).
  void Start();
  jabber::XmppReturnStatus SendStanza(const jabber::XmlElement* stanza);
  // Answers |stanza| with the error "unexpected-request" and |text|.
  jabber::XmppReturnStatus SendStanzaError(const jabber::XmlElement* stanza,
                                           const std::string& text);
  void QueueStanza(const jabber::XmlElement* stanza) override;

  bool IsClientValid() const { return client_valid_; }

  // Raised on the XMPP thread when the client closes; holders of pointers to
  // the task drop them.
  sigs::signal1<MoxXmppTask*> SignalTaskInvalid;

  void OnMessage(netbase::Message* msg) override;

 protected:
  // Runs on the XMPP thread right before the task starts.
  virtual void OnStarting() {}

 private:
  enum {
    MSG_START = 0,
    MSG_SEND_STANZA = 1,
    MSG_QUEUE_STANZA = 2,
    MSG_SEND_STANZA_ERROR = 4,
  };

  bool OnXmppThread();
  void OnClientStateChange(jabber::XmppEngine::State state);

  MoxXmppTaskParent* m_parent;  // Not owned.
  bool client_valid_;           // XMPP thread only after construction.
  std::string creator_thread_name_;
  netbase::Thread* creator_thread_;  // Not owned; null on a foreign thread.
  bool created_on_xmpp_thread_;
};

#endif  // LIBMOXXMPP_MOXXMPPTASK_H_
