// One piece of blocking work on a worker thread of its own, reported back on
// the thread that created the object (the owner's thread) through
// SignalWorkDone. The owner starts it, then either waits for the signal or
// releases it at once; a released object deletes itself on the owner's
// thread when the work is done.
#ifndef NET_BASE_SIGNALTHREAD_H_
#define NET_BASE_SIGNALTHREAD_H_

#include <string>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"

namespace netbase {

class SignalThread : public MessageHandler {
 public:
  // Must be built on a runtime Thread (the owner's): completion is posted to
  // it. |worker_name| names the worker thread in logs. Allocate it with new:
  // it deletes itself (Release, Destroy); the destructor is not public.
  explicit SignalThread(const std::string& worker_name = std::string());

  // Calls OnWorkStart, then runs DoWork on a new worker thread. Only once: a
  // second call does nothing. When no thread can be made the work does not
  // run and the end is reported as if it had (logged). Owner's thread.
  void Start();
  // The owner no longer needs the object: it deletes itself once the work is
  // done, after SignalWorkDone (at once when the work is already done or
  // never started). May be called from a slot of SignalWorkDone. Owner's
  // thread; the object must not be touched afterwards.
  void Release();
  // The owner gives up on the work: no SignalWorkDone; OnWorkStop runs, and
  // the object deletes itself once DoWork returns (at once when it never
  // started or is done). DoWork should watch worker()->IsStopping(). Owner's
  // thread; the object must not be touched afterwards.
  void Destroy();

  // Emitted on the owner's thread when the work has ended (not after
  // Destroy, and not when the owner's thread is gone). A slot may call
  // Release or Destroy.
  sigs::signal1<SignalThread*> SignalWorkDone;

  enum { kWorkDoneMessageId = 0 };

 protected:
  ~SignalThread() override;

  // On the owner's thread, before the worker starts.
  virtual void OnWorkStart() {}
  // On the worker thread: the work itself.
  virtual void DoWork() = 0;
  // On the owner's thread, when Destroy stops a running worker.
  virtual void OnWorkStop() {}
  // On the owner's thread, when the work has ended.
  virtual void OnWorkDone() {}

  void OnMessage(Message* msg) override;

  // The worker's queue; DoWork may serve it or watch IsStopping on it.
  Thread* worker() { return &worker_; }

 private:
  class Worker : public Thread {
   public:
    Worker(SignalThread* parent, const std::string& name) : Thread(nullptr, name), parent_(parent) {}
    ~Worker() override { Stop(); }
    void Run() override { parent_->Run(); }

   private:
    SignalThread* parent_;
  };

  enum State {
    kInit,       // Built, not started.
    kRunning,    // Work under way.
    kComplete,   // Work done, object kept by its owner.
    kStopping,   // Destroyed while working: deletes itself, no signal.
    kReleasing,  // Released while working: signal, then deletes itself.
  };

  // The worker's loop: the work, then the completion message to the owner.
  void Run();
  // Deletes the object, or, while SignalWorkDone is being emitted (an owner
  // that releases it from its slot), once that emission is over: the
  // emission still walks the signal, which is a member of this object.
  void DeleteSelf();

  Thread* main_;  // The owner's thread; not owned. The worker reaches it only
                 // through the registry, since it may be destroyed meanwhile.
  uint64_t main_serial_;
  Worker worker_;
  State state_;  // Read and written on the owner's thread only.
  bool signalling_;        // SignalWorkDone is being emitted; owner's thread only.
  bool delete_after_signal_;  // Release or Destroy came from a slot of it.
};

}  // namespace netbase

#endif  // NET_BASE_SIGNALTHREAD_H_
