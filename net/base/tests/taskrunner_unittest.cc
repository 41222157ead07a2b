#include "net/base/taskrunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base/tests/runtime_test_util.h"
#include "net/base/tests/task_test_util.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"

namespace netbase {
namespace {

using runtimetest::Event;
using runtimetest::RunOn;

int Block(ScriptedTask*) { return Task::STATE_BLOCKED; }
int Finish(ScriptedTask*) { return Task::STATE_DONE; }

// A task that writes its steps, time-outs and deletion, with its name, to |log|.
ScriptedTask* NewLoggedTask(Task* parent, const std::string& name, std::vector<std::string>* log,
                            ScriptedTask::Fn start) {
  auto* task = new ScriptedTask(parent, start, nullptr, name);
  task->set_log(log);
  return task;
}

// A task that blocks with a timeout, set before it starts.
ScriptedTask* StartBlockedWithTimeout(TaskRunner* runner, const std::string& name,
                                      std::vector<std::string>* log, int seconds) {
  auto* task = NewLoggedTask(runner, name, log, Block);
  task->set_timeout_seconds(seconds);
  task->Start();
  return task;
}

TEST(TaskRunnerTest, StepsTasksInStartOrderAndReachesTasksStartedDuringThePass) {
  std::vector<std::string> log;
  ManualRunner runner;
  int a_steps = 0;
  auto* a = NewLoggedTask(&runner, "a", &log, [&](ScriptedTask*) {
    // Ready twice before it blocks: it runs until it blocks before b runs.
    return ++a_steps < 2 ? Task::STATE_START : Task::STATE_BLOCKED;
  });
  auto* b = NewLoggedTask(&runner, "b", &log, [&](ScriptedTask*) {
    // A child of b would be aborted when b finishes: c belongs to the runner.
    auto* c = NewLoggedTask(&runner, "c", &log, Finish);
    int wakes = runner.wakes;
    c->Start();
    EXPECT_EQ(wakes + 1, runner.wakes);
    return Task::STATE_DONE;
  });
  a->Start();
  b->Start();
  runner.RunTasks();
  // Finished tasks go in the sweep, after all stepping.
  EXPECT_EQ((std::vector<std::string>{"step a", "step a", "step b", "step c", "delete b",
                                      "delete c"}),
            log);
}

// A runner whose wake-up runs the tasks at once, as an eager concrete runner
// might: the nested run returns immediately.
class EagerRunner : public TaskRunner {
 public:
  void WakeTasks() override { RunTasks(); }
  int64_t CurrentTime() override { return 5000; }
};

TEST(TaskRunnerTest, RunDoesNotNestWhenATaskStartsAnother) {
  std::vector<std::string> log;
  EagerRunner runner;
  auto* outer = NewLoggedTask(&runner, "outer", &log, [&](ScriptedTask*) {
    NewLoggedTask(&runner, "inner", &log, Finish)->Start();
    log.push_back("outer returns");
    return Task::STATE_DONE;
  });
  outer->Start();  // Wakes, which runs.
  EXPECT_EQ((std::vector<std::string>{"step outer", "outer returns", "step inner",
                                      "delete outer", "delete inner"}),
            log);
}

TEST(TaskRunnerTest, WithEqualTimeoutsTheLastUpdatedIsWokenFirst) {
  std::vector<std::string> log;
  ManualRunner runner;
  auto* first = StartBlockedWithTimeout(&runner, "first", &log, 2);
  auto* second = StartBlockedWithTimeout(&runner, "second", &log, 2);
  runner.RunTasks();  // Both block with the same timeout time.
  ASSERT_EQ(first->get_timeout_time(), second->get_timeout_time());
  runner.now += 2001;
  runner.RunTasks();
  EXPECT_TRUE(first->Blocked());
  EXPECT_FALSE(second->Blocked());
  runner.RunTasks();  // second times out and is swept; first is next.
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "delete second"));
  EXPECT_FALSE(first->Blocked());
  runner.RunTasks();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "timeout first"));
}

TEST(TaskRunnerTest, WhenTheNextTimeoutTaskFinishesTheEarliestRemainingIsNext) {
  std::vector<std::string> log;
  ManualRunner runner;
  auto* soon = StartBlockedWithTimeout(&runner, "soon", &log, 1);
  auto* later = StartBlockedWithTimeout(&runner, "later", &log, 3);
  auto* middle = StartBlockedWithTimeout(&runner, "middle", &log, 2);
  runner.RunTasks();
  soon->Abort();
  runner.RunTasks();  // Sweeps soon, recalculates.
  runner.now += 2001;
  runner.RunTasks();
  EXPECT_FALSE(middle->Blocked());
  EXPECT_TRUE(later->Blocked());
  runner.RunTasks();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "timeout middle"));
}

// The next-timeout task moves its timeout past another task's: the other one
// still times out on its own time, not when the first one does.
TEST(TaskRunnerTest, NextTimeoutTaskMovingLaterLetsAnEarlierOneTimeOutOnTime) {
  std::vector<std::string> log;
  ManualRunner runner;
  auto* first = StartBlockedWithTimeout(&runner, "first", &log, 1);
  auto* second = StartBlockedWithTimeout(&runner, "second", &log, 3);
  runner.RunTasks();
  first->set_timeout_seconds(10);  // As a change of state would restart it.
  runner.now += 3001;
  runner.RunTasks();
  EXPECT_FALSE(second->Blocked());
  EXPECT_TRUE(first->Blocked());
  runner.RunTasks();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "timeout second"));
  EXPECT_EQ(0, std::count(log.begin(), log.end(), "timeout first"));
}

TEST(TaskRunnerTest, DestroyingTheRunnerAbortsAndDeletesItsTasks) {
  std::vector<std::string> log;
  {
    ManualRunner runner;
    auto* parent = NewLoggedTask(&runner, "parent", &log, Block);
    auto* child = NewLoggedTask(parent, "child", &log, Block);
    auto* other = NewLoggedTask(&runner, "other", &log, Block);
    parent->Start();
    child->Start();
    other->Start();
    runner.RunTasks();
    log.clear();
  }
  std::sort(log.begin(), log.end());
  EXPECT_EQ((std::vector<std::string>{"delete child", "delete other", "delete parent"}), log);
}

// The runner's clock is the 32-bit tick widened to 64 bits, as the XMPP pump
// has it: it jumps back at the wrap, and timeouts still come due.
class WideningTickRunner : public TaskRunner {
 public:
  void WakeTasks() override { ++wakes; }
  int64_t CurrentTime() override { return static_cast<int64_t>(tick); }
  uint32_t tick = 0;
  int wakes = 0;
};

TEST(TaskRunnerTest, TimeoutSetJustBeforeTheTickWrapComesDueAfterIt) {
  std::vector<std::string> log;
  WideningTickRunner runner;
  runner.tick = 0xFFFFFFFFu - 499;
  auto* task = StartBlockedWithTimeout(&runner, "t", &log, 1);
  runner.RunTasks();
  runner.tick += 400;
  EXPECT_FALSE(task->TimedOut());
  runner.tick += 600;  // 1000 ms later, now 500 past the wrap.
  EXPECT_FALSE(task->TimedOut());
  runner.tick += 1;
  EXPECT_TRUE(task->TimedOut());
  runner.RunTasks();
  runner.RunTasks();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "timeout t"));
}

// A timeout longer than the half range of the tick (about 24.8 days) does not
// look already past; it is cut to that range.
TEST(TaskRunnerTest, VeryLongTimeoutIsNotDueAtOnce) {
  struct Case {
    const char* name;
    int seconds;
  };
  const Case kCases[] = {{"thirty days", 30 * 24 * 3600}, {"the longest", 0x7FFFFFFF}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    WideningTickRunner runner;
    runner.tick = 0xF0000000u;
    auto* task = StartBlockedWithTimeout(&runner, "t", &log, c.seconds);
    runner.RunTasks();
    ASSERT_EQ((std::vector<std::string>{"step t"}), log) << "timed out at once";
    runner.tick += 1000;
    EXPECT_FALSE(task->TimedOut());
    runner.tick += 20u * 24 * 3600 * 1000;  // Twenty days on, past the wrap.
    EXPECT_FALSE(task->TimedOut());
    runner.tick += 0x7FFFFFFFu - 20u * 24 * 3600 * 1000;  // 2^31 ms after the start.
    EXPECT_TRUE(task->TimedOut());
  }
}

// The runner of a runtime thread, as the XMPP pump is: wakes post to itself.
class ThreadRunner : public TaskRunner, public MessageHandler {
 public:
  ThreadRunner() : thread_(Thread::Current()) {}
  void WakeTasks() override { thread_->Post(this); }
  int64_t CurrentTime() override { return static_cast<int64_t>(Time()); }
  void OnMessage(Message*) override { RunTasks(); }

 private:
  Thread* thread_;
};

// A task waiting for an answer that never comes, on a thread with nothing
// else to do: the runner's own wake-up lets it time out.
TEST(TaskRunnerTest, TaskOnAnIdleThreadTimesOutOnTime) {
  Thread thread(nullptr, "XMPP");
  ASSERT_TRUE(thread.Start());
  std::vector<std::string> log;  // Touched on the thread only.
  std::unique_ptr<ThreadRunner> runner;
  Event blocked, timed_out;
  std::chrono::steady_clock::time_point block_time, timeout_time;

  class WaitingTask : public Task {
   public:
    WaitingTask(Task* parent, Event* blocked, Event* timed_out,
                std::chrono::steady_clock::time_point* block_time,
                std::chrono::steady_clock::time_point* timeout_time)
        : Task(parent), blocked_(blocked), timed_out_(timed_out), block_time_(block_time),
          timeout_time_(timeout_time) {}

   protected:
    int ProcessStart() override {
      *block_time_ = std::chrono::steady_clock::now();
      blocked_->Set();
      return STATE_BLOCKED;
    }
    int OnTimeout() override {
      *timeout_time_ = std::chrono::steady_clock::now();
      timed_out_->Set();
      return STATE_DONE;
    }

   private:
    Event* blocked_;
    Event* timed_out_;
    std::chrono::steady_clock::time_point* block_time_;
    std::chrono::steady_clock::time_point* timeout_time_;
  };

  RunOn(&thread, [&] {
    runner.reset(new ThreadRunner);
    auto* task = new WaitingTask(runner.get(), &blocked, &timed_out, &block_time, &timeout_time);
    task->set_timeout_seconds(1);
    task->Start();
  });
  ASSERT_TRUE(blocked.Wait());
  ASSERT_TRUE(timed_out.Wait(10000)) << "the task never timed out";
  auto late = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_time - block_time);
  EXPECT_GE(late.count(), 999);
  // One second, plus a tick of the clock and the runner's two runs; a
  // generous bound so that a loaded machine does not fail it.
  EXPECT_LE(late.count(), 1000 + 1000);
  RecordProperty("timeout_after_ms", static_cast<int>(late.count()));
  RunOn(&thread, [&] { runner.reset(); });
}

// The thread that holds the runner's pending timeout wake-up goes away before
// the runner does: destroying the runner then touches no freed queue.
TEST(TaskRunnerTest, RunnerOutlivingTheThreadOfItsWakeUpIsDestroyedSafely) {
  std::unique_ptr<Thread> thread(new Thread(nullptr, "XMPP"));
  ASSERT_TRUE(thread->Start());
  std::unique_ptr<ThreadRunner> runner;
  std::vector<std::string> log;
  RunOn(thread.get(), [&] {
    runner.reset(new ThreadRunner);
    auto* task = NewLoggedTask(runner.get(), "t", &log, Block);
    task->set_timeout_seconds(60);
    task->Start();
    runner->RunTasks();  // Blocks; the wake-up waits on this thread.
  });
  thread.reset();
  runner.reset();
  EXPECT_EQ((std::vector<std::string>{"step t", "delete t"}), log);
}

}  // namespace
}  // namespace netbase
