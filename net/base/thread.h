// Runtime threads: a message queue that owns an OS thread and a name. Every
// object of the networking layers lives on one Thread and receives its work as
// messages and its socket events through that thread's socket server; other
// threads Post to it, or Send and wait for the handler to have run.
#ifndef NET_BASE_THREAD_H_
#define NET_BASE_THREAD_H_

#include <atomic>
#include <list>
#include <string>

#include "net/base/criticalsection.h"
#include "net/base/messagequeue.h"
#include "net/base/osthread.h"

namespace netbase {

class Thread;

// The process-wide thread registry: holds the "Main" wrapper of the thread
// that ran static start-up. Built on first use (static start-up makes that
// first use), destroyed at exit.
class ThreadManager {
 public:
  static ThreadManager* Instance();
  ~ThreadManager();

  Thread* main_thread() { return main_thread_; }

 private:
  ThreadManager();
  Thread* main_thread_;  // Owned.
};

// What a sender waits on: it lives on the sender's stack for the length of
// its Send. Whoever ends the send sets |ready| and wakes the sender, both under
// |crit|, so that the sender, reading |ready| under the same lock, never needs
// the target again: the target may be gone by the time the sender runs on.
struct SendCompletion {
  CriticalSection crit;
  bool ready = false;  // Guarded by crit.
};

// One synchronous call waiting in the target's send list.
struct SendRequest {
  Thread* thread;  // The sender, which waits on its socket server.
  Message msg;
  SendCompletion* done;  // The sender's; valid until it is marked ready.
};

class Thread : public MessageQueue {
 public:
  // Borrows |ss| (it must outlive the thread); a null |ss| gives the thread
  // a socket server of its own. |name| names the OS thread and its log lines.
  explicit Thread(SocketServer* ss = nullptr, const std::string& name = std::string());
  // Stops and joins the OS thread, deletes the payloads still queued and
  // releases every sender still waiting. Not from the thread itself.
  ~Thread() override;

  // The Thread that runs the calling OS thread, or null for an OS thread the
  // runtime did not start and no AutoThread wraps. Any thread.
  static Thread* Current();
  // True when called on this thread's OS thread. Any thread.
  bool IsCurrent() const { return Current() == this; }

  // The name given at construction (may be empty), fixed for the thread's
  // life. Any thread.
  const std::string& name() const { return name_; }

  // Creates the OS thread, which runs Run(). False, logged, when the system
  // cannot create it; the thread then counts as not started, Join returns at
  // once and a Send to it returns at once.
  virtual bool Start();
  // The loop of the OS thread; the default serves messages until Stop.
  virtual void Run();
  // Calls |phandler| on this thread and returns once it has run. Runs at
  // once when called on this thread. Returns without running it when the
  // thread is stopping or its loop has ended, or when the handler's messages
  // are cleared meanwhile; the payload is then deleted before it returns.
  virtual void Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  // Serves messages for |cms| milliseconds (kForever: until the queue stops)
  // on the calling thread, which must be this one. False when Get returned
  // false (the queue is stopping); true once the budget was used up.
  bool ProcessMessages(int cms);

  // Sets the stop flag, wakes the loop and joins the OS thread (from another
  // thread; on the thread itself it only stops the loop). Any thread.
  void Stop() override;
  // Waits for the OS thread to end; returns at once when it was not started.
  // Not from the thread itself.
  void Join();
  // True from a successful Start until Join (or Stop) has ended the OS
  // thread.
  bool started() const { return started_; }

  // As MessageQueue::Clear, and also ends the matching sends that wait in
  // the send list: their senders return, their payloads are deleted. Any
  // thread.
  void Clear(MessageHandler* phandler, uint32_t id = kAnyMessageId) override;
  // Runs the sends that wait for this thread, in arrival order, and releases
  // each sender. This thread only; Get calls it, and so does a thread that
  // waits in its own Send (so two threads sending to each other both go on).
  void DeliverSends() override;

 protected:
  // Binds or unbinds the calling OS thread (AutoThread and the manager).
  static void SetCurrent(Thread* thread);

 private:
  static void* PreRun(void* pv);
  // After Run returns: refuses new sends and releases every waiting sender.
  void OnLoopEnded();

  std::list<SendRequest> sendlist_;  // Guarded by crit_.
  bool started_;
  std::atomic<bool> has_sends_;  // Written under crit_; read without it as a hint.
  bool loop_ended_;              // Guarded by crit_: sends to it return at once.
  OsThreadHandle thread_;
  std::string name_;

  friend class ThreadManager;
};

// Adopts an OS thread that has no Thread of its own (a thread made outside
// the runtime), so that it can Send and be named in logs. Never started: its
// queue is served by whoever calls Get on that OS thread.
class AutoThread : public Thread {
 public:
  explicit AutoThread(SocketServer* ss = nullptr);
  ~AutoThread() override;
};

}  // namespace netbase

#endif  // NET_BASE_THREAD_H_
