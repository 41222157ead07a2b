// Tasks: the unit of cooperative work of the XMPP layers. A task is a small
// state machine stepped by its TaskRunner until it blocks; tasks form a tree
// whose root is the runner, time out per state, abort their subtrees, and are
// deleted by the runner once done. Exceptions thrown by task code become
// logged errors. A task tree lives on its runner's thread only.
#ifndef NET_BASE_TASK_H_
#define NET_BASE_TASK_H_

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "net/base/sigslot.h"

namespace netbase {

class TaskRunner;

class Task {
 public:
  enum {
    STATE_BLOCKED = -1,  // A step result only; never stored.
    STATE_INIT = 0,
    STATE_START = 1,
    STATE_DONE = 2,
    STATE_ERROR = 3,
    STATE_RESPONSE = 4,
    STATE_NEXT = 5,  // Derived tasks number their own states from here.
  };

  // Adds itself to |parent|'s children (|parent| is not owned and must
  // outlive it) and joins |parent|'s runner; a null parent makes a root, which
  // only a TaskRunner is. On the runner's thread. The runner owns a started
  // task and deletes it once it is done; a task never started is the
  // creator's to delete.
  explicit Task(Task* parent);
  // Leaves the parent's list of children (for a task never started and
  // deleted by its creator); the children are not deleted here, the runner
  // deletes each once done. Runner's thread.
  virtual ~Task();

  // Hands the task to its runner, which steps it from STATE_START on its next
  // run. Does nothing outside STATE_INIT (a second Start is harmless). Runner's
  // thread.
  void Start();
  // Back to STATE_INIT in the same runner, to be started again; it does not
  // wake the runner. Runner's thread.
  void Reinit();
  // Runs the current state once (Process); the runner calls it while the
  // task is not blocked. A done task only marks itself blocked; one that
  // reported Error ends in STATE_ERROR without running its state.
  void Step();
  // Unblocks a blocked task and asks the runner for a run (WakeTasks); no
  // effect on a task that is done or not blocked. Runner's thread; may be
  // called from the task's own step.
  void Wake();
  // Ends the task with STATE_ERROR at its next step and wakes it; no effect
  // once done or after an earlier Error. Runner's thread.
  void Error();
  // Ends the task and its subtree without stepping it again (children first);
  // the runner deletes them in its next run. Called from the task's own step,
  // the abort completes once that step returns. |nowake| false also wakes the
  // runner. No effect once done. Runner's thread.
  void Abort(bool nowake = true);

  // The nearest task of the tree that is a client (an XMPP client); null
  // when there is none. Not owned.
  virtual Task* GetClient();
  Task* GetParent() { return parent_; }    // Not owned; null for the runner.
  TaskRunner* GetRunner() { return runner_; }  // Not owned.

  // The state the next step runs (STATE_INIT before Start).
  int GetState() const { return state_; }
  // True while the task waits for Wake (and once it is done).
  bool Blocked() const { return blocked_; }
  // True once the task ended, well, by Error, by Abort or by a time-out.
  bool IsDone() const { return done_; }
  // True when it ended in STATE_ERROR.
  bool HasError() const { return GetState() == STATE_ERROR; }
  // The task's number, counted up for each task the process makes; it
  // tells tasks apart in the log lines.
  int32_t unique_id() const { return unique_id_; }

  // The runner's clock, in milliseconds (TaskRunner::CurrentTime).
  int64_t CurrentTime();
  // The time the task may spend in one state before OnTimeout; 0 (the
  // default) disables it. Takes effect from now if the task is running; a
  // span above about 24.8 days is cut to that. Runner's thread.
  void set_timeout_seconds(int timeout_seconds);
  // The span set_timeout_seconds gave (0: none).
  int get_timeout_seconds() const { return timeout_seconds_; }
  // When the current state times out, in the runner's time; 0 = none.
  int64_t get_timeout_time() const { return timeout_time_; }
  // True once the current state has lasted longer than the timeout.
  bool TimedOut();

  // True when every child is done (also when there are none).
  bool AllChildrenDone();

  // Emitted on the runner's thread after OnTimeout; a slot that throws is
  // logged and the task goes on.
  sigs::signal0<> SignalTimeout;

  // A name for |state| in log lines: "INIT", "START", "DONE", "ERROR",
  // "RESPONSE", "BLOCKED", else "??". Derived tasks name their own states.
  virtual std::string GetStateName(int state) const;

  // The signed difference later − earlier of two times of the runner's clock.
  // A runner whose clock is the 32-bit millisecond tick widened to 64 bits
  // jumps back by 2^32 at the wrap; the difference is taken modulo 2^32 so
  // that timeouts set just before the wrap still come due just after it.
  static int64_t TimeDiff64(int64_t later, int64_t earlier);

 protected:
  // True on the runner's thread (or without a runner).
  bool OnRunnerThread() const;

  // One step: OnTimeout when the state has timed out, else the state's own
  // function (ProcessStart, ProcessResponse, or a derived task's states from
  // STATE_NEXT). Returns the next state or STATE_BLOCKED. An exception from
  // a step is logged ("EXCEPTION calling ...") and ends the task with
  // STATE_ERROR (STATE_DONE for OnTimeout). Overridden by tasks with states of
  // their own, which call this one for the base states.
  virtual int Process(int state);
  // Called once when the task ends: aborts the children and leaves the parent.
  virtual void Stop();
  // The first step. Returns the next state, or STATE_BLOCKED to wait for Wake.
  virtual int ProcessStart() = 0;
  // The step after a wake in STATE_RESPONSE; ends the task by default.
  virtual int ProcessResponse() { return STATE_DONE; }
  // The current state lasted longer than the timeout; returns the next state
  // (STATE_DONE by default). SignalTimeout follows.
  virtual int OnTimeout() { return STATE_DONE; }

  // Starts the current state's timeout again from now (none in STATE_INIT,
  // STATE_DONE or STATE_ERROR, or with a timeout of 0).
  void ResetTimeout();
  // No timeout for the current state.
  void ClearTimeout();

  // Aborts every child; a child that throws is logged and the others go on.
  void AbortAllChildren();
  // A child ended; it is no longer a child.
  virtual void OnChildStopped(Task* child);

 private:
  friend class TaskRunner;

  // "Task: <class>" and "Thread: <name>" texts of the log lines.
  std::string ClassNameText() const;
  static std::string ThreadNameText();

  int state_;
  Task* parent_;
  TaskRunner* runner_;
  bool listed_in_parent_ = false;  // In parent_'s children_; cleared when it lets go.
  bool blocked_;
  bool done_;
  bool aborted_;
  bool busy_;
  bool error_;
  int64_t timeout_time_;
  int timeout_seconds_;
  int32_t unique_id_;
  std::set<Task*> children_;  // Not owned: the runner deletes tasks.

  // Every client makes its tasks on its own XMPP thread.
  static std::atomic<uint32_t> unique_id_seed_;
};

}  // namespace netbase

#endif  // NET_BASE_TASK_H_
