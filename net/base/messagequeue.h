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
  // Leaves the process's list of queues, deletes the payloads still queued
  // without dispatching them, and deletes the socket server if it made it.
  // No other thread may post to it any more.
  virtual ~MessageQueue();

  // The socket server the queue waits in (borrowed or its own; never null).
  // Not owned by the caller; use it on the queue's thread only, except for
  // WakeUp.
  SocketServer* socketserver() { return ss_; }
  // A number no other queue of the process has had: tells this queue from a
  // later one built at the same address.
  uint64_t serial() const { return serial_; }

  // Marks the queue stopping and wakes its thread: from then on Get returns
  // false once nothing is ready, and new posts are dropped (their payloads
  // deleted). Messages already queued stay. Any thread.
  virtual void Stop();
  // True between Stop and Restart. Any thread.
  virtual bool IsStopping();
  // Takes posts again after Stop. Any thread.
  virtual void Restart();

  // The next message, waiting up to |cmsWait| ms (kForever: no limit) while
  // serving the socket server's sockets. Posted messages come in posting
  // order; a delayed one joins the back of that order when it comes due,
  // after pending sends are delivered. The caller dispatches |*pmsg| (and so
  // hands its payload to the handler). False on time-out, or once the queue
  // is stopping and nothing is ready. Owner's thread only; a handler may call
  // it again (a nested wait, as a synchronous send makes).
  virtual bool Get(Message* pmsg, int cmsWait = kForever);
  // Like Get, but the message stays in front for the next Get or Peek.
  // Owner's thread only.
  virtual bool Peek(Message* pmsg, int cmsWait = 0);
  // Queues a message for |phandler| (not owned; it must live until the
  // message is dispatched or cleared, which its destructor does) and wakes
  // the owner's thread. Takes ownership of |pdata|; deletes it at once when
  // the queue is stopping. |time_sensitive| logs a warning when the message
  // waits longer than kMaxMessageLatencyMs. Any thread, also from a handler.
  virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  // As Post, dispatched no earlier than |cmsDelay| ms from now (times compare
  // by signed difference, so the 32-bit tick may wrap in between); equal due
  // times keep their posting order.
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0,
                           MessageData* pdata = nullptr);
  // Removes (and deletes the payloads of) the queued and delayed messages
  // that match: a null |phandler| matches every handler, kAnyMessageId every
  // id. The payloads are deleted outside the queue's lock, so their
  // destructors may post. Any thread.
  virtual void Clear(MessageHandler* phandler, uint32_t id = kAnyMessageId);
  // Calls the handler's OnMessage under the failure guard: an exception is
  // logged with the message's details and the loop goes on; a hardware fault
  // ends the process. The handler owns the payload. Owner's thread only.
  virtual void Dispatch(Message* pmsg);
  // Hook at the start of every pass of Get; Thread delivers its sends here.
  virtual void DeliverSends();
  // Milliseconds until the next message is due: 0 when one is ready,
  // kForever when none is waiting. Any thread.
  virtual int GetDelay();

  // Deletes |doomed| on this queue's thread, when Get reaches the message.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) Post(nullptr, kDisposeMessageId, new DisposeData<T>(doomed));
  }

  // Replaces the clock of this queue's timers (not owned; null restores
  // netbase::Time()). For tests; install it before the queue is in use.
  void set_clock(MessageClock* clock) { clock_ = clock; }
  // The millisecond tick the queue's delayed messages are timed by: the
  // given clock, else netbase::Time(). Any thread.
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

  // How the registry's walk clears a queue that keeps messages of its own
  // besides the queue's (Thread: its waiting sends). A plain function, not a
  // virtual call: a queue of another thread may be in its destructor, its
  // dynamic type changing, until it leaves the registry.
  using RegistryClear = void (*)(MessageQueue* queue, MessageHandler* phandler);
  MessageQueue(SocketServer* ss, RegistryClear registry_clear);

  SocketServer* ss_;
  bool owns_ss_;
  std::atomic<bool> stopping_;  // Set by Stop, cleared by Restart; any thread reads it.
  bool peek_kept_;              // Peek left peeked_msg_ for the next Get.
  Message peeked_msg_;
  std::atomic<bool> registered_;  // Written under the registry lock.
  std::deque<Message> msgq_;
  std::priority_queue<DelayedMessage> dmsgq_;
  uint32_t dmsgq_next_num_;
  MessageClock* clock_;  // Not owned; null means netbase::Time().
  const uint64_t serial_;
  const RegistryClear registry_clear_;  // Null: the queue's own Clear is all.
  CriticalSection crit_;  // Guards msgq_, dmsgq_, the kept message and, in Thread, the sends.

 private:
  friend class MessageQueueManager;
  // What MessageQueueManager::Clear calls under the registry lock.
  void ClearForRegistry(MessageHandler* phandler);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
};

// Deletes the payloads a queue took out under its lock.
void DeletePayloads(std::vector<MessageData*>* doomed);

}  // namespace netbase

#endif  // NET_BASE_MESSAGEQUEUE_H_
