#include "net/base/messagequeue.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "net/base/logging.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/sehexception.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"

namespace netbase {

namespace {

// The run-time class name of a polymorphic object, demangled.
template <class T>
std::string ClassName(const T* object) {
  if (!object) return "NULL";
  const char* mangled = typeid(*object).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::string PointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

uint64_t NextQueueSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool Matches(const Message& msg, MessageHandler* phandler, uint32_t id) {
  return (phandler == nullptr || msg.phandler == phandler) &&
         (id == kAnyMessageId || msg.message_id == id);
}

}  // namespace

void DeletePayloads(std::vector<MessageData*>* doomed) {
  for (MessageData* data : *doomed) delete data;
  doomed->clear();
}

// ---------------------------------------------------------------------------
// MessageHandler

MessageHandler::~MessageHandler() { MessageQueueManager::Instance()->Clear(this); }

// ---------------------------------------------------------------------------
// MessageQueueManager

MessageQueueManager* MessageQueueManager::Instance() {
  // Built on first use by whichever thread gets there first; the language
  // makes the construction of a function-local static thread-safe. Never freed,
  // so handlers destroyed during exit still find it.
  static MessageQueueManager* const instance = new MessageQueueManager;
  return instance;
}

// Through the queue, so that its registered flag stays true to the list: a
// queue listed without the flag would stay listed after its destruction.
void MessageQueueManager::Add(MessageQueue* queue) { queue->EnsureRegistered(); }

void MessageQueueManager::Remove(MessageQueue* queue) { queue->Unregister(); }

bool MessageQueueManager::PostIfAlive(MessageQueue* queue, uint64_t serial,
                                      MessageHandler* phandler, uint32_t id) {
  // Under the registry lock a destroyed queue cannot be taken out meanwhile
  // (its destructor waits for the lock), so a listed one is alive throughout.
  CritScope cs(&crit_);
  if (std::find(queues_.begin(), queues_.end(), queue) == queues_.end()) return false;
  if (queue->serial_ != serial) return false;  // Another queue at the old one's address.
  // Not a virtual call: the queue may be in its destructor on another thread,
  // before its registry entry goes.
  queue->MessageQueue::Post(phandler, id);
  return true;
}

void MessageQueueManager::RemoveLocked(MessageQueue* queue) {
  auto it = std::find(queues_.begin(), queues_.end(), queue);
  if (it != queues_.end()) {
    queues_.erase(it);
    ++removals_;
  }
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  // Lock order: the registry lock, then each queue's lock inside its Clear.
  // No queue takes the registry lock while it holds its own lock.
  CritScope cs(&crit_);
  // By index: a payload deleted by one queue's Clear may itself own a queue
  // that leaves the registry (the lock is recursive on this thread). Such a
  // removal shifts the queues behind it, one of which the walk would pass
  // over and leave a message to the dead handler in: start again then
  // (clearing a queue twice does no harm, and the second pass deletes
  // nothing, so it ends).
  size_t i = 0;
  while (i < queues_.size()) {
    uint32_t removals = removals_;
    queues_[i]->ClearForRegistry(handler);
    i = removals_ == removals ? i + 1 : 0;
  }
}

// ---------------------------------------------------------------------------
// MessageQueue

MessageQueue::MessageQueue(SocketServer* ss) : MessageQueue(ss, nullptr) {}

MessageQueue::MessageQueue(SocketServer* ss, RegistryClear registry_clear)
    : ss_(ss),
      owns_ss_(false),
      stopping_(false),
      peek_kept_(false),
      registered_(false),
      dmsgq_next_num_(0),
      clock_(nullptr),
      serial_(NextQueueSerial()),
      registry_clear_(registry_clear) {
  if (!ss_) {
    ss_ = new PhysicalSocketServer();
    owns_ss_ = true;
  }
}

MessageQueue::~MessageQueue() {
  Unregister();
  std::vector<MessageData*> doomed;
  {
    CritScope cs(&crit_);
    ClearLocked(nullptr, kAnyMessageId, &doomed);
  }
  DeletePayloads(&doomed);
  if (owns_ss_) delete ss_;
}

uint32_t MessageQueue::Now() { return clock_ ? clock_->Now() : Time(); }

void MessageQueue::EnsureRegistered() {
  if (registered_.load(std::memory_order_acquire)) return;
  MessageQueueManager* manager = MessageQueueManager::Instance();
  CritScope cs(&manager->crit_);
  if (!registered_.load(std::memory_order_relaxed)) {
    manager->queues_.push_back(this);
    registered_.store(true, std::memory_order_release);
  }
}

void MessageQueue::Unregister() {
  if (!registered_.load(std::memory_order_acquire)) return;
  MessageQueueManager* manager = MessageQueueManager::Instance();
  CritScope cs(&manager->crit_);
  manager->RemoveLocked(this);
  registered_.store(false, std::memory_order_release);
}

void MessageQueue::Stop() {
  stopping_.store(true);
  ss_->WakeUp();
}

bool MessageQueue::IsStopping() { return stopping_.load(); }

void MessageQueue::Restart() { stopping_.store(false); }

bool MessageQueue::Peek(Message* pmsg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (peek_kept_) {
      *pmsg = peeked_msg_;
      return true;
    }
  }
  if (!Get(pmsg, cmsWait)) return false;
  CritScope cs(&crit_);
  peeked_msg_ = *pmsg;
  peek_kept_ = true;
  return true;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (peek_kept_) {
      *pmsg = peeked_msg_;
      peek_kept_ = false;
      return true;
    }
  }

  const uint32_t start = Now();
  uint32_t now = start;
  int elapsed = 0;
  while (true) {
    DeliverSends();

    int next_delay = kForever;
    std::vector<MessageData*> disposed;
    bool found = false;
    {
      CritScope cs(&crit_);
      while (!dmsgq_.empty()) {
        int32_t until = TimeDiff(dmsgq_.top().trigger_time, now);
        if (until > 0) {
          next_delay = until;
          break;
        }
        msgq_.push_back(dmsgq_.top().msg);
        dmsgq_.pop();
      }
      while (!msgq_.empty()) {
        *pmsg = msgq_.front();
        msgq_.pop_front();
        if (pmsg->sensitive_until != 0) {
          int32_t late = TimeDiff(now, pmsg->sensitive_until);
          if (late > 0) {
            LOG(LS_WARNING) << "netbase::MessageQueue::Get" << ": " << "id: " << pmsg->message_id
                            << "  delay: " << (late + kMaxMessageLatencyMs) << "ms";
          }
        }
        if (pmsg->message_id == kDisposeMessageId) {
          ASSERT(NULL == pmsg->phandler);
          // Deleted after the lock is released: a disposed object may be a
          // handler whose destructor walks the registry.
          disposed.push_back(pmsg->pdata);
          continue;
        }
        found = true;
        break;
      }
    }
    DeletePayloads(&disposed);
    if (found) return true;

    if (stopping_.load()) return false;

    int wait;
    if (cmsWait == kForever) {
      wait = next_delay;
    } else {
      wait = std::max(0, cmsWait - elapsed);
      if (next_delay != kForever && next_delay < wait) wait = next_delay;
    }
    ss_->Wait(wait, true);

    now = Now();
    elapsed = TimeDiff(now, start);
    if (cmsWait != kForever && elapsed >= cmsWait) return false;
  }
}

void MessageQueue::DeliverSends() {}

bool MessageQueue::DropIfStopping(MessageData* pdata) {
  if (!stopping_.load()) return false;
  delete pdata;
  return true;
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata,
                        bool time_sensitive) {
  if (DropIfStopping(pdata)) return;
  EnsureRegistered();
  {
    CritScope cs(&crit_);
    Message msg(phandler, id, pdata);
    if (time_sensitive) {
      msg.sensitive_until = Now() + kMaxMessageLatencyMs;
      // 0 means "not time-sensitive"; a deadline that lands on it moves by a tick.
      if (msg.sensitive_until == 0) msg.sensitive_until = 1;
    }
    msgq_.push_back(msg);
  }
  // Outside the lock: the woken thread takes the lock at once, and on a busy
  // machine it may run before this one lets go of it.
  ss_->WakeUp();
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  if (DropIfStopping(pdata)) return;
  EnsureRegistered();
  {
    CritScope cs(&crit_);
    dmsgq_.push(DelayedMessage(cmsDelay, Now() + static_cast<uint32_t>(cmsDelay),
                               dmsgq_next_num_++, Message(phandler, id, pdata)));
  }
  ss_->WakeUp();
}

int MessageQueue::GetDelay() {
  CritScope cs(&crit_);
  if (!msgq_.empty()) return 0;
  if (dmsgq_.empty()) return kForever;
  int32_t delay = TimeDiff(dmsgq_.top().trigger_time, Now());
  return delay < 0 ? 0 : delay;
}

void MessageQueue::ClearForRegistry(MessageHandler* phandler) {
  // Qualified, so no virtual call reaches a queue in its destructor.
  if (registry_clear_) {
    registry_clear_(this, phandler);
  } else {
    MessageQueue::Clear(phandler, kAnyMessageId);
  }
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id) {
  std::vector<MessageData*> doomed;
  {
    CritScope cs(&crit_);
    ClearLocked(phandler, id, &doomed);
  }
  DeletePayloads(&doomed);
}

void MessageQueue::ClearLocked(MessageHandler* phandler, uint32_t id,
                               std::vector<MessageData*>* doomed) {
  if (peek_kept_ && Matches(peeked_msg_, phandler, id)) {
    doomed->push_back(peeked_msg_.pdata);
    peek_kept_ = false;
  }

  std::deque<Message> kept;
  for (const Message& msg : msgq_) {
    if (Matches(msg, phandler, id)) {
      doomed->push_back(msg.pdata);
    } else {
      kept.push_back(msg);
    }
  }
  msgq_.swap(kept);

  std::priority_queue<DelayedMessage> dkept;
  while (!dmsgq_.empty()) {
    const DelayedMessage& dmsg = dmsgq_.top();
    if (Matches(dmsg.msg, phandler, id)) {
      doomed->push_back(dmsg.msg.pdata);
    } else {
      dkept.push(dmsg);
    }
    dmsgq_.pop();
  }
  dmsgq_.swap(dkept);
}

// ---------------------------------------------------------------------------
// The guarded dispatch.

namespace {

const char kDispatchFile[] = ".\\base\\messagequeue";

std::string DescribeMessage(const Message* pmsg) {
  std::ostringstream os;
  os << "phandler=" << PointerText(pmsg->phandler) << ", id=" << pmsg->message_id
     << ", pdata=" << PointerText(pmsg->pdata) << ", sensitive=" << pmsg->sensitive_until << "\n";
  os << "pmsg->phandler: ";
  if (pmsg->phandler) {
    os << ClassName(pmsg->phandler);
  } else {
    os << "pmsg->phandler is invalid";
  }
  os << "\n" << "pmsg->pdata: ";
  if (pmsg->pdata) {
    os << ClassName(pmsg->pdata);
  } else {
    os << "pmsg->pdata is invalid";
  }
  return os.str();
}

std::string CurrentThreadLabel() {
  Thread* thread = Thread::Current();
  std::string label = PointerText(thread);
  label += "[";
  label += thread ? thread->name() : std::string("Auto");
  label += "]";
  return label;
}

}  // namespace

void MessageQueue::Dispatch(Message* pmsg) {
  ASSERT(pmsg);
  std::string error;
  int code = 0;
  bool failed = false;
  try {
    mox::Win32_SEH_Handler guard;
    if (!pmsg || !pmsg->phandler) {
      // The platform's access violation, without touching the null pointer.
      failed = true;
      error = "EXCEPTION_ACCESS_VIOLATION";
      code = static_cast<int>(0xC0000005);
    } else {
      pmsg->phandler->OnMessage(pmsg);
    }
  } catch (const mox::OsException& e) {
    failed = true;
    error = e.what();
    code = e.code();
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  } catch (...) {
    failed = true;
    error = "Unknown exception";
  }
  if (!failed) return;

  if (mox::logger::get().IsLevelEnabled(LS_ERROR)) {
    mox::logger::LogMessage message(kDispatchFile, __LINE__, "netbase::MessageQueue::Dispatch",
                                    LS_ERROR, kNetStackCategory);
    message.stream() << "Data: " << "\n"
                     << "Exception: " << error << "\n"
                     << "Thread: " << CurrentThreadLabel() << "\n"
                     << "pmsg: " << PointerText(pmsg) << "\n"
                     << "*pmsg: " << (pmsg ? DescribeMessage(pmsg) : std::string("Invalid Pointer"));
  }
  if (code != 0) {
    // A hardware fault left the process in an unknown state: give the log a
    // moment to reach its sinks, then end without running destructors.
    ::usleep(1000 * 1000);
    ::_exit(code);
  }
}

}  // namespace netbase
