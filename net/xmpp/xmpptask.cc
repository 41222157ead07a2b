#include "net/xmpp/xmpptask.h"

#include <map>
#include <mutex>
#include <vector>

#include "net/base/logging.h"
#include "net/base/messagequeue.h"
#include "net/base/timeutils.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppclient.h"

namespace jabber {

namespace {

// Per event name: the times of the last |max_count| events, in a ring.
// Tasks of every client share it, and clients may live on threads of their
// own, so it takes a lock.
class TaskRateLimiter {
 public:
  bool Check(const std::string& name, int max_count, int per_x_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t now = clock_ ? clock_->Now() : netbase::Time();
    auto it = records_.find(name);
    // Until |max_count| events are recorded there is nothing to wait for;
    // an empty slot is no event at tick 0, which in the upper half of the
    // tick range would lie in the future and refuse every later event.
    if (it != records_.end() && it->second.filled == it->second.max_count) {
      Record& r = it->second;
      uint32_t since = r.times[r.counter] + static_cast<uint32_t>(r.seconds) * 1000u;
      if (netbase::TimeDiff(now, since) < 0) return false;
    }
    if (max_count <= 0) return true;
    Record& r = records_[name];
    if (r.times.empty()) {
      r.max_count = max_count;
      r.seconds = per_x_seconds;
      r.times.assign(max_count, 0);
    }
    r.times[r.counter] = now;
    r.counter = (r.counter + 1) % r.max_count;
    if (r.filled < r.max_count) ++r.filled;
    return true;
  }

  void set_clock(netbase::MessageClock* clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = clock;
  }

 private:
  struct Record {
    int counter = 0;
    int filled = 0;  // Slots of |times| that hold an event.
    int max_count = 0;
    int seconds = 0;
    std::vector<uint32_t> times;
  };
  std::mutex mutex_;                       // Guards the members below.
  netbase::MessageClock* clock_ = nullptr;  // Not owned; null: netbase::Time().
  std::map<std::string, Record> records_;
};

TaskRateLimiter& RateLimiter() {
  static TaskRateLimiter* limiter = new TaskRateLimiter();
  return *limiter;
}

}  // namespace

XmppTask::XmppTask(netbase::Task* parent, XmppEngine::HandlerLevel level)
    : netbase::Task(parent), client_(nullptr) {
  if (parent) client_ = dynamic_cast<XmppClient*>(parent->GetClient());
  if (client_) {
    id_ = client_->NextId();
    client_->AddXmppTask(this, level);
    client_->SignalDisconnected.connect(this, &XmppTask::OnDisconnect);
  } else {
    LOG(LS_ERROR) << "Xmpp Task is invalid!  This is serious!  "
                  << (parent ? "No XMPP client." : "Null parent.");
  }
}

XmppTask::~XmppTask() { StopImpl(); }

void XmppTask::StopImpl() {
  while (NextStanza() != nullptr) {
  }
  if (client_) {
    client_->RemoveXmppTask(this);
    client_->SignalDisconnected.disconnect(this);
    client_ = nullptr;
  }
}

void XmppTask::Stop() {
  StopImpl();
  Task::Stop();
}

void XmppTask::OnDisconnect() { Error(); }

XmppReturnStatus XmppTask::SendStanza(const XmlElement* stanza) {
  if (!client_) return RETURN_BAD_STATE;
  return client_->SendStanza(stanza);
}

XmppReturnStatus XmppTask::SendStanzaError(const XmlElement* element_original, StanzaError code,
                                           const std::string& text) {
  if (!client_) return RETURN_BAD_STATE;
  return client_->SendStanzaError(element_original, code, text);
}

void XmppTask::QueueStanza(const XmlElement* stanza) {
  stanza_queue_.push_back(new XmlElement(*stanza));
  if (client_) client_->StanzaQueued();
  Wake();
}

const XmlElement* XmppTask::NextStanza() {
  XmlElement* result = nullptr;
  if (!stanza_queue_.empty()) {
    result = stanza_queue_.front();
    stanza_queue_.pop_front();
    if (client_) client_->StanzaTaken();
  }
  next_stanza_.reset(result);
  return result;
}

XmlElement* XmppTask::MakeIq(const std::string& type, const Jid& to, const std::string& id) {
  XmlElement* result = new XmlElement(QN_IQ);
  if (!type.empty()) result->AddAttr(QN_TYPE, type);
  if (to != JID_EMPTY) result->AddAttr(QN_TO, to.Str());
  if (!id.empty()) result->AddAttr(QN_ID, id);
  return result;
}

XmlElement* XmppTask::MakeIqResult(const XmlElement* query) {
  XmlElement* result = new XmlElement(QN_IQ);
  result->AddAttr(QN_TYPE, STR_RESULT);
  if (query->HasAttr(QN_FROM)) result->AddAttr(QN_TO, query->Attr(QN_FROM));
  result->AddAttr(QN_ID, query->Attr(QN_ID));
  return result;
}

bool XmppTask::MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& id) {
  if (stanza->Name() != QN_IQ) return false;
  if (stanza->Attr(QN_ID) != id) return false;
  const std::string& type = stanza->Attr(QN_TYPE);
  if (type != STR_RESULT && type != STR_ERROR) return false;

  Jid from(stanza->Attr(QN_FROM));
  if (from == to) return true;
  if (to != JID_EMPTY) return false;
  // A request to the server: it answers from the domain or the bare JID.
  if (!client_) return false;
  Jid domain_jid(client_->jid().domain());
  return from == domain_jid || from == client_->jid().BareJid();
}

bool XmppTask::MatchRequestIq(const XmlElement* stanza, const std::string& type,
                              const QName& qn) {
  if (stanza->Name() != QN_IQ) return false;
  if (stanza->Attr(QN_TYPE) != type) return false;
  return stanza->FirstNamed(qn) != nullptr;
}

bool XmppTask::CheckRateLimit(const std::string& event_name, int max_count, int per_x_seconds) {
  return RateLimiter().Check(event_name, max_count, per_x_seconds);
}

void XmppTask::SetRateLimitClock(netbase::MessageClock* clock) { RateLimiter().set_clock(clock); }

}  // namespace jabber
