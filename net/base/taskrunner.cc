#include "net/base/taskrunner.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "net/base/logging.h"
#include "net/base/thread.h"

namespace netbase {

namespace {
const uint32_t kTimeoutWakeMessageId = 1;
}  // namespace

// ---------------------------------------------------------------------------
// TimeoutWaker

void TaskRunner::TimeoutWaker::Schedule(int delay_ms) {
  Cancel();
  thread_ = Thread::Current();
  if (thread_) thread_->PostDelayed(delay_ms, this, kTimeoutWakeMessageId);
}

void TaskRunner::TimeoutWaker::Cancel() {
  if (thread_) thread_->Clear(this, kTimeoutWakeMessageId);
  thread_ = nullptr;
}

void TaskRunner::TimeoutWaker::OnMessage(Message* msg) {
  if (msg->message_id != kTimeoutWakeMessageId) return;
  thread_ = nullptr;
  runner_->OnTimeoutWake();
}

// ---------------------------------------------------------------------------
// TaskRunner

TaskRunner::TaskRunner()
    : Task(nullptr),
      next_timeout_task_(nullptr),
      next_timeout_time_(0),
      tasks_running_(false),
      wake_scheduled_(false),
      destroying_(false),
      scheduled_timeout_time_(0),
      waker_(this) {
  runner_ = this;
}

TaskRunner::~TaskRunner() {
  // Abort the subtree and delete every task that the abort finished.
  destroying_ = true;
  AbortAllChildren();
  RunTasks();
  // No waker_.Cancel() here: the thread that holds the pending wake-up may
  // be gone already. The waker's own destructor (a MessageHandler's) purges
  // it from every queue that still exists.
}

void TaskRunner::CheckTask(Task* task, const char* condition) {
  if (task) return;
  LOG(LS_ERROR) << "ASSERTION FAILED!: (" << condition
                << ") Please report this failure to the developers.";
  // A null task in the runner is a programming error that corrupts the
  // schedule: stop here, as the runtime library's fatal assertion does.
  std::abort();
}

void TaskRunner::StartTask(Task* task) {
  ASSERT(thread_checker_.CalledOnValidThread());
  CheckTask(task, "task");
  tasks_.push_back(task);
  UpdateTaskTimeout(task);
  WakeTasks();
}

void TaskRunner::RunTasks() {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (tasks_running_) return;
  tasks_running_ = true;

  bool did_run = true;
  while (did_run) {
    did_run = false;
    // Index, not iterator: tasks started during the pass are appended.
    for (size_t i = 0; i < tasks_.size(); ++i) {
      CheckTask(tasks_[i], "tasks_[i]");
      while (!tasks_[i]->Blocked()) {
        tasks_[i]->Step();
        did_run = true;
      }
    }
  }

  bool need_recalc = false;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    CheckTask(tasks_[i], "tasks_[i]");
    if (tasks_[i]->IsDone()) {
      Task* task = tasks_[i];
      if (next_timeout_task_ && task->unique_id() == next_timeout_task_->unique_id()) {
        next_timeout_task_ = nullptr;
        next_timeout_time_ = 0;
        need_recalc = true;
      }
      tasks_[i] = nullptr;
      delete task;
    }
  }
  tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), nullptr), tasks_.end());

  if (need_recalc) RecalcNextTimeout(nullptr);

  if (destroying_) {
    tasks_running_ = false;
    return;
  }

  if (next_timeout_task_ && next_timeout_task_->TimedOut()) {
    next_timeout_task_->Wake();
    WakeTasks();
  }

  tasks_running_ = false;
  ScheduleTimeoutWake();
}

void TaskRunner::UpdateTaskTimeout(Task* task) {
  CheckTask(task, "task != NULL");
  // The next-timeout task's time as it was before this change (the task may
  // be that task, whose time has already changed).
  const int64_t previous = next_timeout_time_;
  const bool is_next =
      next_timeout_task_ && task->unique_id() == next_timeout_task_->unique_id();
  if (task->get_timeout_time() != 0) {
    if (is_next && TimeDiff64(task->get_timeout_time(), previous) > 0) {
      // The next-timeout task moved its timeout later (a new state): another
      // task may now come first, and would otherwise time out only when this
      // one does.
      RecalcNextTimeout(nullptr);
    } else if (!next_timeout_task_ ||
               TimeDiff64(task->get_timeout_time(), next_timeout_task_->get_timeout_time()) <= 0) {
      next_timeout_task_ = task;
    }
  } else if (next_timeout_task_ && task->unique_id() == next_timeout_task_->unique_id()) {
    RecalcNextTimeout(task);
  }
  next_timeout_time_ = next_timeout_task_ ? next_timeout_task_->get_timeout_time() : 0;
  // Inside a run the wake-up is arranged once the run ends.
  if (!tasks_running_ && !destroying_ && next_timeout_time_ != previous) {
    ScheduleTimeoutWake();
  }
}

void TaskRunner::RecalcNextTimeout(Task* exclude) {
  int64_t best = 0;
  next_timeout_task_ = nullptr;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task* task = tasks_[i];
    CheckTask(task, "task != NULL");
    if (task->IsDone() || task->get_timeout_time() <= 0) continue;
    if (exclude && task->unique_id() == exclude->unique_id()) continue;
    if (best == 0 || TimeDiff64(task->get_timeout_time(), best) <= 0) {
      best = task->get_timeout_time();
      next_timeout_task_ = task;
    }
  }
  next_timeout_time_ = best;
}

void TaskRunner::ScheduleTimeoutWake() {
  if (!next_timeout_task_ || next_timeout_task_->IsDone()) {
    if (wake_scheduled_) waker_.Cancel();
    wake_scheduled_ = false;
    return;
  }
  int64_t when = next_timeout_task_->get_timeout_time();
  if (wake_scheduled_ && when == scheduled_timeout_time_) return;
  // TimedOut needs the clock past the timeout time: one unit after it.
  int64_t delay = TimeDiff64(when, CurrentTime()) + 1;
  if (delay < 0) delay = 0;
  if (delay > std::numeric_limits<int>::max()) delay = std::numeric_limits<int>::max();
  waker_.Schedule(static_cast<int>(delay));
  wake_scheduled_ = true;
  scheduled_timeout_time_ = when;
}

void TaskRunner::OnTimeoutWake() {
  wake_scheduled_ = false;
  if (next_timeout_task_ && next_timeout_task_->TimedOut()) {
    // The task's next step runs its OnTimeout.
    next_timeout_task_->Wake();
    WakeTasks();
  } else {
    // Woken early (or the schedule changed meanwhile): wait again.
    ScheduleTimeoutWake();
  }
}

}  // namespace netbase
