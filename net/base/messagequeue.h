// Messages and message queues: how work reaches a networking thread. Every
// runtime thread runs one MessageQueue over a socket server; other threads post
// messages to it, and its loop takes them out in order and dispatches them to
// their handlers, waiting inside the socket server (and so serving socket
// events) while nothing is due. Delayed posts are the timers of the networking
// layers; the registry of queues lets a dying handler purge its messages
// everywhere.
#ifndef NET_BASE_MESSAGEQUEUE_H_
#define NET_BASE_MESSAGEQUEUE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <queue>
#include <vector>

#include "net/base/criticalsection.h"
#include "net/base/socketserver.h"

namespace netbase {

class MessageQueue;
class SocketServer;
struct Message;

// The polymorphic base of every message payload. Payloads live on the heap;
// whoever removes a message from a queue without dispatching it deletes its
// payload, and a handler owns the payload of a message dispatched to it.
class MessageData {
 public:
  MessageData() {}
  virtual ~MessageData() {}
};

// A payload holding one copied value.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// A payload that deletes the object it holds when it is itself deleted; the
// carrier of MessageQueue::Dispose.
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* data) : data_(data) {}
  ~DisposeData() override { delete data_; }

 private:
  T* data_;  // Owned.
};

// A receiver of messages. Destroying a handler removes every message still
// addressed to it from every registered queue (and releases the senders of
// pending sends to it), from whatever thread the destructor runs on.
class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() {}
};

const uint32_t kDisposeMessageId = 0xFFFFFFFE;
const uint32_t kAnyMessageId = 0xFFFFFFFF;
// A time-sensitive message delivered later than this after posting is logged.
const int kMaxMessageLatencyMs = 150;

struct Message {
  Message() : phandler(nullptr), message_id(0), pdata(nullptr), sensitive_until(0) {}
  Message(MessageHandler* handler, uint32_t id, MessageData* data)
      : phandler(handler), message_id(id), pdata(data), sensitive_until(0) {}
  MessageHandler* phandler;  // Null only for dispose messages.
  uint32_t message_id;
  MessageData* pdata;        // Owned by whoever holds the message; may be null.
  uint32_t sensitive_until;  // Tick by which it should be delivered; 0 when not time-sensitive.
};

// A delayed entry. Trigger times are ticks of the wrapping 32-bit clock and are
// ordered by signed difference, so timers posted just before the wrap still
// come before those posted just after it; entries with equal trigger times
// keep their posting order through the sequence number.
struct DelayedMessage {
  DelayedMessage(int delay, uint32_t trigger, uint32_t num, const Message& msg)
      : delay_ms(delay), trigger_time(trigger), sequence(num), msg(msg) {}

  // The priority queue puts the greatest element first: "less" means later.
  bool operator<(const DelayedMessage& other) const {
    int32_t diff = static_cast<int32_t>(trigger_time - other.trigger_time);
    if (diff != 0) return diff > 0;
    return static_cast<int32_t>(sequence - other.sequence) > 0;
  }

  int delay_ms;  // As posted; kept for diagnosis.
  uint32_t trigger_time;
  uint32_t sequence;
  Message msg;
};

// The source of the millisecond tick that a queue's timers run on. Queues read
// netbase::Time() unless a test installs its own clock.
class MessageClock {
 public:
  virtual ~MessageClock() {}
  virtual uint32_t Now() = 0;
};

// The process-wide registry of queues that hold or have held messages.
// Created on first use (safely from any thread) and never destroyed.
class MessageQueueManager {
 public:
  static MessageQueueManager* Instance();

  // Registers |queue| as its first post would; Remove takes it out again.
  void Add(MessageQueue* queue);
  void Remove(MessageQueue* queue);
  // Removes every message addressed to |handler| from every registered queue.
  void Clear(MessageHandler* handler);
  // Posts to |queue| only while it is still the registered queue with that
  // serial number (MessageQueue::serial); false when it has been destroyed
  // meanwhile. For a thread that holds a queue pointer it does not own and
  // that may go away under it. The caller makes sure the queue was registered
  // while it was known to be alive.
  bool PostIfAlive(MessageQueue* queue, uint64_t serial, MessageHandler* phandler,
                   uint32_t id = 0);

 private:
  MessageQueueManager() {}
  friend class MessageQueue;

  // Takes |queue| out of queues_; the caller holds crit_.
  void RemoveLocked(MessageQueue* queue);

  CriticalSection crit_;  // Guards queues_, removals_ and every queue's registered_ flag.
  std::vector<MessageQueue*> queues_;
  uint32_t removals_ = 0;  // Counts removals, so that Clear sees the list shift.
};

// A queue of messages for one thread. Posting and clearing are safe from any
// thread; Get, Peek and Dispatch run only on the thread that owns the queue.
class MessageQueue {
 public:
  // Borrows |ss|; with a null |ss| the queue creates and owns a physical
  // socket server of its own.
  explicit MessageQueue(SocketServer* ss = nullptr);
  virtual ~MessageQueue();

  SocketServer* socketserver() { return ss_; }
  // A number no other queue of the process has had: tells this queue from a
  // later one built at the same address.
  uint64_t serial() const { return serial_; }

  virtual void Stop();
  virtual bool IsStopping();
  virtual void Restart();

  // The next message, waiting up to |cmsWait| (kForever: no limit) while
  // serving the socket server. False on time-out, or once the queue is
  // stopping and nothing is ready.
  virtual bool Get(Message* pmsg, int cmsWait = kForever);
  // Like Get, but the message stays in front for the next Get or Peek.
  virtual bool Peek(Message* pmsg, int cmsWait = 0);
  // Takes ownership of |pdata|; deletes it when the queue is stopping.
  virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  // Takes ownership of |pdata|; deletes it when the queue is stopping.
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0,
                           MessageData* pdata = nullptr);
  // Removes (and deletes the payloads of) the messages that match: a null
  // |phandler| matches every handler, kAnyMessageId every id.
  virtual void Clear(MessageHandler* phandler, uint32_t id = kAnyMessageId);
  // Runs the handler under the failure guard; the handler owns the payload.
  virtual void Dispatch(Message* pmsg);
  // Hook at the start of every pass of Get; Thread delivers its sends here.
  virtual void DeliverSends();
  // Milliseconds until the next message is due: 0 when one is ready,
  // kForever when none is waiting.
  virtual int GetDelay();

  // Deletes |doomed| on this queue's thread, when Get reaches the message.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) Post(nullptr, kDisposeMessageId, new DisposeData<T>(doomed));
  }

  // Replaces the clock of this queue's timers (not owned; null restores
  // netbase::Time()). For tests; install it before the queue is in use.
  void set_clock(MessageClock* clock) { clock_ = clock; }
  uint32_t Now();

 protected:
  // True, after deleting |pdata|, when the queue is stopping: nobody will
  // ever receive a message given to it now, and its payload would be lost.
  bool DropIfStopping(MessageData* pdata);
  // Adds the queue to the registry once. Must be called without crit_ held:
  // the registry lock is always taken before a queue lock, never inside one.
  void EnsureRegistered();
  // Takes the queue out of the registry; a derived class calls it first thing
  // in its destructor so that no registry walk reaches a half-destroyed queue.
  void Unregister();
  bool registered() const { return registered_.load(std::memory_order_acquire); }

  // Removes the matching queued messages under crit_ and hands their payloads
  // to |doomed|, so that the caller deletes them after releasing the lock.
  void ClearLocked(MessageHandler* phandler, uint32_t id, std::vector<MessageData*>* doomed);

  SocketServer* ss_;
  bool owns_ss_;
  std::atomic<bool> fStop_;
  bool fPeekKeep_;
  Message msgPeek_;
  std::atomic<bool> registered_;  // Written under the registry lock.
  std::deque<Message> msgq_;
  std::priority_queue<DelayedMessage> dmsgq_;
  uint32_t dmsgq_next_num_;
  MessageClock* clock_;  // Not owned; null means netbase::Time().
  const uint64_t serial_;
  CriticalSection crit_;  // Guards msgq_, dmsgq_, the kept message and, in Thread, the sends.

 private:
  friend class MessageQueueManager;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
};

// Deletes the payloads a queue took out under its lock.
void DeletePayloads(std::vector<MessageData*>* doomed);

}  // namespace netbase

#endif  // NET_BASE_MESSAGEQUEUE_H_
