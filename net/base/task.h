// Tasks: the unit of cooperative work of the XMPP layers. A task is a small
// state machine stepped by its TaskRunner until it blocks; tasks form a tree
// whose root is the runner, time out per state, abort their subtrees, and are
// deleted by the runner once done. Exceptions thrown by task code become
// logged errors. A task tree lives on its runner's thread only.
#ifndef NET_BASE_TASK_H_
#define NET_BASE_TASK_H_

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

  // Adds itself to |parent|'s children; a null parent makes a root (a runner).
  explicit Task(Task* parent);
  virtual ~Task();

  // Hands the task to its runner; only from STATE_INIT.
  void Start();
  // Back to STATE_INIT, in the same runner; the caller wakes it.
  void Reinit();
  // Runs one state; called by the runner while the task is not blocked.
  void Step();
  void Wake();
  // Ends the task with STATE_ERROR at its next step.
  void Error();
  // Ends the task and its subtree without stepping it again; the runner
  // deletes it in its next run. |nowake| false also wakes the runner.
  void Abort(bool nowake = true);

  virtual Task* GetClient();
  Task* GetParent() { return parent_; }
  TaskRunner* GetRunner() { return runner_; }

  int GetState() const { return state_; }
  bool Blocked() const { return blocked_; }
  bool IsDone() const { return done_; }
  bool HasError() const { return GetState() == STATE_ERROR; }
  int32_t unique_id() const { return unique_id_; }

  int64_t CurrentTime();
  // The time spent in one state before OnTimeout; 0 disables it.
  void set_timeout_seconds(int timeout_seconds);
  int get_timeout_seconds() const { return timeout_seconds_; }
  // When the current state times out, in the runner's time; 0 = none.
  int64_t get_timeout_time() const { return timeout_time_; }
  bool TimedOut();

  bool AllChildrenDone();

  // Emitted after OnTimeout.
  sigs::signal0<> SignalTimeout;

  virtual std::string GetStateName(int state) const;

  // The signed difference later − earlier of two times of the runner's clock.
  // A runner whose clock is the 32-bit millisecond tick widened to 64 bits
  // jumps back by 2^32 at the wrap; the difference is taken modulo 2^32 so
  // that timeouts set just before the wrap still come due just after it.
  static int64_t TimeDiff64(int64_t later, int64_t earlier);

 protected:
  virtual int Process(int state);
  virtual void Stop();
  virtual int ProcessStart() = 0;
  virtual int ProcessResponse() { return STATE_DONE; }
  virtual int OnTimeout() { return STATE_DONE; }

  void ResetTimeout();
  void ClearTimeout();

  void AbortAllChildren();
  virtual void OnChildStopped(Task* child);

 private:
  friend class TaskRunner;

  // "Task: <class>" and "Thread: <name>" texts of the log lines.
  std::string ClassNameText() const;
  static std::string ThreadNameText();

  int state_;
  Task* parent_;
  TaskRunner* runner_;
  bool blocked_;
  bool done_;
  bool aborted_;
  bool busy_;
  bool error_;
  int64_t timeout_time_;
  int timeout_seconds_;
  int32_t unique_id_;
  std::set<Task*> children_;  // Not owned: the runner deletes tasks.

  static int32_t unique_id_seed_;
};

}  // namespace netbase

#endif  // NET_BASE_TASK_H_
