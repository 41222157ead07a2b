// The root of a task tree and its scheduler. It keeps every started task in
// one list, steps them until all are blocked, deletes the finished ones and
// watches the next timeout. A concrete runner supplies WakeTasks (arrange for
// RunTasks to run soon on the runner's thread) and CurrentTime (the time base
// of timeouts, in milliseconds). Lives on one runtime thread.
#ifndef NET_BASE_TASKRUNNER_H_
#define NET_BASE_TASKRUNNER_H_

#include <cstdint>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/task.h"
#include "net/base/threadchecker.h"

namespace netbase {

class Thread;

class TaskRunner : public Task, public sigs::has_slots<> {
 public:
  // An empty runner, its own root (no parent); it binds to the first thread
  // that drives it. The concrete runner owns it and deletes it on that
  // thread.
  TaskRunner();
  // Aborts every task it holds and deletes them, without calling the
  // concrete runner's WakeTasks or CurrentTime any more (they are gone).
  ~TaskRunner() override;

  // Arranges for RunTasks to run soon on the runner's thread. It may also run
  // it at once: a RunTasks inside a running pass returns immediately, and the
  // running pass reaches the new work.
  virtual void WakeTasks() = 0;
  // Milliseconds on a clock of the runner's choice; the tasks' timeouts run
  // on it (compared modulo 2^32, so a 32-bit tick widened to 64 bits works).
  virtual int64_t CurrentTime() = 0;

  // Takes ownership of |task| (not null: a null task stops the process as a
  // corrupt schedule would), schedules it after the tasks already started and
  // wakes the runner. Called by Task::Start; runner's thread.
  void StartTask(Task* task);
  // Steps every unblocked task, in start order, until all are blocked (tasks
  // started meanwhile included), deletes those that are done, and arranges a
  // wake-up for the next timeout. A call from inside a step returns at once.
  // Runner's thread.
  void RunTasks();

  // |task|'s timeout changed; keeps the next-timeout watch right. Called by
  // the task itself; runner's thread.
  void UpdateTaskTimeout(Task* task);

  // True on the thread the runner lives on (the first that drives it). The
  // tasks of its tree check it at their entry points too.
  bool CalledOnValidThread() const { return thread_checker_.CalledOnValidThread(); }
  // Hands the runner and its tree to the next thread that drives it: for an
  // owner that deletes the runner after stopping the thread it ran on. Any
  // thread, while no other drives the runner.
  void DetachFromThread() { thread_checker_.DetachFromThread(); }

 protected:
  int ProcessStart() override { return STATE_DONE; }

 private:
  // Posts itself, delayed, to the runner's thread so that a task blocked with
  // a timeout is woken when its time comes even if nothing else happens on
  // that thread (a task waiting for an answer on an idle connection).
  class TimeoutWaker : public MessageHandler {
   public:
    explicit TimeoutWaker(TaskRunner* runner) : runner_(runner), thread_(nullptr) {}
    // Replaces any pending wake-up with one after |delay_ms| on the calling
    // thread (or none when that thread is no runtime thread).
    void Schedule(int delay_ms);
    void Cancel();
    void OnMessage(Message* msg) override;

   private:
    TaskRunner* runner_;
    Thread* thread_;  // Where the pending wake-up waits; not owned.
  };

  void RecalcNextTimeout(Task* exclude);
  // Arranges the wake-up for the next-timeout task, or cancels it.
  void ScheduleTimeoutWake();
  void OnTimeoutWake();
  void CheckTask(Task* task, const char* condition);

  std::vector<Task*> tasks_;  // Owned: every started task, in start order.
  Task* next_timeout_task_;
  int64_t next_timeout_time_;  // next_timeout_task_'s timeout time as last seen; 0 = none.
  bool tasks_running_;
  bool wake_scheduled_;
  bool destroying_;  // The concrete runner's hooks are gone: call neither.
  int64_t scheduled_timeout_time_;  // The timeout time the pending wake-up serves.
  TimeoutWaker waker_;
  ThreadChecker thread_checker_;  // The thread the runner lives on.
};

}  // namespace netbase

#endif  // NET_BASE_TASKRUNNER_H_
