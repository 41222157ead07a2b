/*
 * Moves task work onto the XMPP thread. Start and the stanza calls first test which thread they
 * are on: on the XMPP thread they go on to the base class, elsewhere they post a message to the
 * task itself, and OnMessage later does the same work there. A posted stanza is a copy owned by
 * its message data, so the caller keeps its own. When the client closes, client_valid_ is cleared,
 * and OnMessage tests it before handling a message, so sends still queued at that moment are
 * dropped.
 */
#include "libmoxxmpp/moxxmpptask.h"

#include <cstdio>
#include <memory>
#include <typeinfo>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmppclient.h"

namespace {

// Copies of this struct share one stanza through the pointer, so handing it to the message data
// makes no second deep copy, and the stanza goes with its last holder.
struct SendStanzaErrorData {
  std::shared_ptr<jabber::XmlElement> stanza;  // A deep copy.
  int code;
  std::string text;
};

typedef netbase::TypedMessageData<jabber::XmlElement*> StanzaData;
typedef netbase::TypedMessageData<SendStanzaErrorData> StanzaErrorData;

// Deletes the stanza copy a posted message holds, with the message data.
class OwnedStanzaData : public StanzaData {
 public:
  explicit OwnedStanzaData(jabber::XmlElement* stanza) : StanzaData(stanza) {}
  // Runs for handled and dropped messages alike, as OnMessage owns the data in both cases.
  ~OwnedStanzaData() override { delete data(); }
};

std::string Hex(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

}  // namespace

// The base class is built before m_parent is set, so it takes its tree parent from the argument.
// Without a client the task is still built, but client_valid_ stays false for good and OnMessage
// drops the sends posted to it.
MoxXmppTask::MoxXmppTask(MoxXmppTaskParent* parent, jabber::XmppEngine::HandlerLevel level)
    : jabber::XmppTask(parent->GetTaskParent(), level),
      m_parent(parent),
      client_valid_(false),
      creator_thread_name_(mox::GetCurrentThreadName()),
      creator_thread_(netbase::Thread::Current()),
      created_on_xmpp_thread_(m_parent->GetXmppThread() == netbase::Thread::Current()) {
  if (!created_on_xmpp_thread_) {
    MOXLOG(3) << "Task is being created in the wrong thread! Attempted to create task in thread "
              << creator_thread_name_ << " [" << Hex(creator_thread_) << "]\n"
              << "More information will be printed after constructor finishes.";
  }
  MOX_ASSERT(m_parent->GetXmppThread()->IsCurrent());
  jabber::XmppClient* client = m_parent->GetXmppClient();
  if (!client) {
    MOXLOG(4) << "Parent task is not valid (yet?)";
    MOX_ASSERT(m_parent->GetXmppClient());
  }
  client_valid_ = client != nullptr;
  if (client) client->SignalStateChange.connect(this, &MoxXmppTask::OnClientStateChange);
}

MoxXmppTask::~MoxXmppTask() {}

jabber::XmppClient* MoxXmppTask::GetXmppClient() { return m_parent->GetXmppClient(); }

netbase::Thread* MoxXmppTask::GetXmppThread() { return m_parent->GetXmppThread(); }

QueryPacer* MoxXmppTask::GetQueryPacer() { return m_parent->GetQueryPacer(); }

bool MoxXmppTask::OnXmppThread() {
  netbase::Thread* thread = m_parent->GetXmppThread();
  return thread && thread->IsCurrent();
}

void MoxXmppTask::Start() {
  if (!m_parent) return;
  if (!OnXmppThread()) {
    // OnMessage calls Start again on the XMPP thread, where the test above passes and the start
    // goes through.
    m_parent->GetXmppThread()->Post(this, MSG_START);
    return;
  }
  mox::GuardedCall([this] {
    if (!created_on_xmpp_thread_) {
      // typeid gives the derived class here; inside the constructor it would still give
      // MoxXmppTask, so the message there can't name the real type.
      MOXLOG(3) << "Task was created in the wrong thread! Attempted to create "
                << typeid(*this).name() << " in thread " << creator_thread_name_ << " ["
                << Hex(creator_thread_) << "]";
    }
    OnStarting();
  });
  netbase::Task::Start();
}

jabber::XmppReturnStatus MoxXmppTask::SendStanza(const jabber::XmlElement* stanza) {
  if (!m_parent) return jabber::RETURN_BAD_STATE;
  if (OnXmppThread()) return jabber::XmppTask::SendStanza(stanza);
  // The message may run after the caller has deleted its stanza, hence the copy. The result says
  // only that the work was posted; what the base's SendStanza returns later reaches nobody.
  m_parent->GetXmppThread()->Post(this, MSG_SEND_STANZA,
                                  new OwnedStanzaData(new jabber::XmlElement(*stanza)));
  return RETURN_PENDING;
}

jabber::XmppReturnStatus MoxXmppTask::SendStanzaError(const jabber::XmlElement* stanza,
                                                      const std::string& text) {
  if (!m_parent) return jabber::RETURN_BAD_STATE;
  if (OnXmppThread())
    return jabber::XmppTask::SendStanzaError(stanza, jabber::STANZA_ERROR_UNEXPECTED_REQUEST,
                                             text);
  SendStanzaErrorData data{std::make_shared<jabber::XmlElement>(*stanza),
                           jabber::STANZA_ERROR_UNEXPECTED_REQUEST, text};
  m_parent->GetXmppThread()->Post(this, MSG_SEND_STANZA_ERROR, new StanzaErrorData(data));
  return RETURN_PENDING;
}

void MoxXmppTask::QueueStanza(const jabber::XmlElement* stanza) {
  if (!m_parent) return;
  if (OnXmppThread()) {
    jabber::XmppTask::QueueStanza(stanza);
    return;
  }
  m_parent->GetXmppThread()->Post(this, MSG_QUEUE_STANZA,
                                  new OwnedStanzaData(new jabber::XmlElement(*stanza)));
}

void MoxXmppTask::OnClientStateChange(jabber::XmppEngine::State state) {
  if (state != jabber::XmppEngine::STATE_CLOSED) return;
  // Cleared before the signal, so a slot that asks IsClientValid() already gets false.
  client_valid_ = false;
  mox::GuardedCall([this] { SignalTaskInvalid(this); }, "Slot threw unknown exception");
}

void MoxXmppTask::OnMessage(netbase::Message* msg) {
  // Takes the data over from the message: it is freed on each way out, early return included, and
  // the nulled pointer keeps it from being deleted twice.
  std::unique_ptr<netbase::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  if (!client_valid_) {
    MOXLOG(3) << "Client is no longer valid. Ingoring client-oriented thread messages";
    // A start that comes too late ends the task unrun; handed to the runner
    // it is deleted there (a task never started is never deleted).
    if (msg->message_id == MSG_START) {
      Abort();
      netbase::Task::Start();
    }
    return;
  }
  mox::GuardedCall([this, msg, &data] {
    switch (msg->message_id) {
      case MSG_START:
        Start();
        break;
      case MSG_SEND_STANZA:
        jabber::XmppTask::SendStanza(static_cast<StanzaData*>(data.get())->data());
        break;
      case MSG_QUEUE_STANZA:
        jabber::XmppTask::QueueStanza(static_cast<StanzaData*>(data.get())->data());
        break;
      case MSG_SEND_STANZA_ERROR: {
        const SendStanzaErrorData& e = static_cast<StanzaErrorData*>(data.get())->data();
        jabber::XmppTask::SendStanzaError(e.stanza.get(),
                                          static_cast<jabber::StanzaError>(e.code), e.text);
        MOXLOG(2) << "Send error: " << e.stanza->Str() << ", m_code=" << e.code
                  << ", m_text=" << e.text;
        break;
      }
      default:
        break;
    }
  });
}
