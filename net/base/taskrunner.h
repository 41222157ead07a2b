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

namespace netbase {

class Thread;

class TaskRunner : public Task, public sigs::has_slots<> {
 public:
  TaskRunner();
  ~TaskRunner() override;

  virtual void WakeTasks() = 0;
  // Milliseconds on a clock of the runner's choice.
  virtual int64_t CurrentTime() = 0;

  void StartTask(Task* task);
  void RunTasks();

  void UpdateTaskTimeout(Task* task);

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
};

}  // namespace netbase

#endif  // NET_BASE_TASKRUNNER_H_
