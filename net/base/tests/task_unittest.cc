#include "net/base/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/base/tests/runtime_test_util.h"
#include "net/base/tests/task_test_util.h"

namespace netbase {
namespace {

using runtimetest::ThreadLogCapture;

int Block(ScriptedTask*) { return Task::STATE_BLOCKED; }

struct TimeoutCounter : public sigs::has_slots<> {
  void OnTimeoutSignal() { ++count; }
  int count = 0;
};

class TaskTest : public ::testing::Test {
 protected:
  TimeoutCounter timeouts;
  ManualRunner runner;
};

TEST_F(TaskTest, BlockedStartStaysInStartUntilWoken) {
  auto* task = new ScriptedTask(&runner, Block);
  task->Start();
  EXPECT_EQ(1, runner.wakes);
  runner.RunTasks();
  EXPECT_EQ(Task::STATE_START, task->GetState());
  EXPECT_TRUE(task->Blocked());
  EXPECT_EQ(1, task->starts);
  task->Wake();
  EXPECT_EQ(2, runner.wakes);
  runner.RunTasks();
  EXPECT_EQ(2, task->starts);
  EXPECT_EQ(Task::STATE_START, task->GetState());
}

TEST_F(TaskTest, ReinitRunsTheTaskFromInitAgainInTheSameRunner) {
  auto* task = new ScriptedTask(&runner, Block);
  task->set_timeout_seconds(3);
  task->Start();
  runner.RunTasks();
  EXPECT_NE(0, task->get_timeout_time());
  task->Reinit();
  EXPECT_EQ(Task::STATE_INIT, task->GetState());
  task->Wake();
  runner.RunTasks();
  EXPECT_EQ(2, task->starts);
  EXPECT_EQ(Task::STATE_START, task->GetState());
  EXPECT_EQ(runner.now + 3000, task->get_timeout_time());
}

TEST_F(TaskTest, SecondStartOnlyLogs) {
  ThreadLogCapture log;
  auto* task = new ScriptedTask(&runner, Block);
  task->Start();
  runner.RunTasks();
  task->Start();
  EXPECT_EQ(1, runner.wakes);
  EXPECT_EQ(2u, log.Find("Task::Start() - Task: netbase::(anonymous namespace)::ScriptedTask, Thread: ",
                         LS_VERBOSE).size());
}

TEST_F(TaskTest, TimeoutEndsABlockedTaskInDone) {
  std::vector<std::string> deaths;
  auto* task = new ScriptedTask(&runner, Block, &deaths, "t");
  task->SignalTimeout.connect(&timeouts, &TimeoutCounter::OnTimeoutSignal);
  task->set_timeout_seconds(5);
  EXPECT_EQ(0, task->get_timeout_time());  // Not in STATE_INIT.
  task->Start();
  runner.RunTasks();
  EXPECT_EQ(runner.now + 5000, task->get_timeout_time());
  runner.now += 5000;
  runner.RunTasks();
  EXPECT_FALSE(task->TimedOut());  // Due only once the time has passed.
  runner.now += 1;
  EXPECT_TRUE(task->TimedOut());
  runner.RunTasks();  // Notices the timeout and wakes the task.
  EXPECT_FALSE(task->Blocked());
  EXPECT_EQ(0, task->timeouts);
  runner.RunTasks();  // Steps it: OnTimeout, the signal, done; swept.
  EXPECT_EQ(1, timeouts.count);
  EXPECT_EQ((std::vector<std::string>{"t"}), deaths);
}

TEST_F(TaskTest, ErrorFromOutsideEndsTheTaskWithoutProcess) {
  std::vector<std::string> deaths;
  auto* task = new ScriptedTask(&runner, Block, &deaths, "t");
  task->Start();
  runner.RunTasks();
  task->Error();
  EXPECT_FALSE(task->Blocked());
  EXPECT_TRUE(deaths.empty());
  runner.RunTasks();
  EXPECT_EQ((std::vector<std::string>{"t"}), deaths);
}

TEST_F(TaskTest, AbortFromInsideProcessStartFinishesAfterTheStep) {
  std::vector<std::string> deaths;
  ScriptedTask* child = nullptr;
  bool done = false, blocked = false;
  auto* parent = new ScriptedTask(&runner, [&](ScriptedTask* self) {
    child = new ScriptedTask(self, Block, &deaths, "child");
    child->Start();
    self->Abort();
    EXPECT_FALSE(self->IsDone());  // Still busy: finished by Step.
    return Task::STATE_RESPONSE;
  }, &deaths, "parent");
  parent->Start();
  // Look at the task just before the sweep deletes it: a third task started
  // after it is stepped after it, in the same pass.
  auto* probe = new ScriptedTask(&runner, [&](ScriptedTask*) {
    done = parent->IsDone();
    blocked = parent->Blocked();
    return Task::STATE_DONE;
  });
  probe->Start();
  runner.RunTasks();
  EXPECT_TRUE(done);
  EXPECT_TRUE(blocked);
  // Both the parent and its aborted child are gone.
  std::sort(deaths.begin(), deaths.end());
  EXPECT_EQ((std::vector<std::string>{"child", "parent"}), deaths);
}

TEST_F(TaskTest, ExceptionFromProcessStartIsLoggedAndEndsInError) {
  ThreadLogCapture log;
  std::vector<std::string> deaths;
  auto* task = new ScriptedTask(&runner, [](ScriptedTask*) -> int {
    throw std::runtime_error("no route to robot");
  }, &deaths, "thrower");
  task->Start();
  runner.RunTasks();
  auto lines = log.Find("EXCEPTION calling ProcessStart()! no route to robot - Task: "
                        "netbase::(anonymous namespace)::ScriptedTask (0x", LS_ERROR);
  EXPECT_EQ(1u, lines.size());
  EXPECT_EQ((std::vector<std::string>{"thrower"}), deaths);
}

TEST_F(TaskTest, StateNames) {
  struct Case {
    int state;
    const char* name;
  };
  const Case kCases[] = {{Task::STATE_BLOCKED, "BLOCKED"}, {Task::STATE_INIT, "INIT"},
                         {Task::STATE_START, "START"},     {Task::STATE_DONE, "DONE"},
                         {Task::STATE_ERROR, "ERROR"},     {Task::STATE_RESPONSE, "RESPONSE"},
                         {7, "??"}};
  ScriptedTask task(nullptr, Block);
  for (const Case& c : kCases) EXPECT_EQ(c.name, task.GetStateName(c.state)) << c.state;
}

TEST_F(TaskTest, ClientIsFoundUpTheTree) {
  class Client : public ScriptedTask {
   public:
    explicit Client(Task* parent) : ScriptedTask(parent, Block) {}
    Task* GetClient() override { return this; }
  };
  auto* client = new Client(&runner);
  auto* child = new ScriptedTask(client, Block);
  auto* grandchild = new ScriptedTask(child, Block);
  EXPECT_EQ(client, grandchild->GetClient());
  EXPECT_EQ(nullptr, runner.GetClient());
  EXPECT_EQ(&runner, grandchild->GetRunner());
  client->Start();
  child->Start();
  grandchild->Start();
}

// A task tree lives on its runner's thread: a call from another thread is
// reported through the assertion and still carried out.
TEST(TaskThreadTest, CallsFromAnotherThreadThanTheRunnersAreReported) {
  ManualRunner runner;
  auto* task = new ScriptedTask(&runner, [](ScriptedTask*) { return Task::STATE_BLOCKED; });
  task->Start();
  runner.RunTasks();
  ThreadLogCapture capture;
  std::thread([&] {
    task->Wake();
    runner.RunTasks();
  }).join();
  EXPECT_EQ(1, capture.Count("ASSERTION FAILED!: (OnRunnerThread())"));
  EXPECT_EQ(1, capture.Count("ASSERTION FAILED!: (thread_checker_.CalledOnValidThread())"));
  EXPECT_EQ(2, task->starts);  // Woken and stepped again all the same.
  // On the runner's own thread nothing is reported.
  task->Abort();
  runner.RunTasks();
  EXPECT_EQ(1, capture.Count("ASSERTION FAILED!: (OnRunnerThread())"));
}

// A child deleted by its maker before it was started leaves its parent's
// list: the parent's end no longer aborts freed memory.
TEST(TaskLifetimeTest, AChildDeletedBeforeItStartedLeavesItsParent) {
  ManualRunner runner;
  auto* parent = new ScriptedTask(&runner, [](ScriptedTask*) { return Task::STATE_BLOCKED; });
  delete new ScriptedTask(parent, [](ScriptedTask*) { return Task::STATE_DONE; });
  auto* kept = new ScriptedTask(parent, [](ScriptedTask*) { return Task::STATE_BLOCKED; });
  kept->Start();
  parent->Start();
  runner.RunTasks();
  EXPECT_FALSE(parent->AllChildrenDone());  // Only |kept| is left, and it waits.
  parent->Abort();
  runner.RunTasks();  // Deletes both; the deleted child is not touched.
}

// Every client runs its tasks on its own XMPP thread, so tasks are made on
// several threads at once; each still gets an id of its own.
TEST(TaskIdTest, TasksMadeOnSeveralThreadsAtOnceGetDistinctIds) {
  const int kThreads = 6;
  const int kTasksPerThread = 2000;
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ManualRunner runner;
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kTasksPerThread; ++i) {
        auto* task = new ScriptedTask(&runner, [](ScriptedTask*) { return Task::STATE_DONE; });
        ids[t].push_back(task->unique_id());
        task->Start();
      }
      runner.RunTasks();
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int32_t> all;
  for (const auto& list : ids) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()))
      << "an id was given to two tasks";
}

}  // namespace
}  // namespace netbase
