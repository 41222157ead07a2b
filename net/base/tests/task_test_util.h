// Helpers shared by the tests of tasks and task runners: a runner driven by
// hand and a task whose start step is a function of the test.
#ifndef NET_BASE_TESTS_TASK_TEST_UTIL_H_
#define NET_BASE_TESTS_TASK_TEST_UTIL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/base/task.h"
#include "net/base/taskrunner.h"

namespace netbase {
// Unnamed, as in each test file before: the tasks' log lines name the run-time
// class, and the tests look for "netbase::(anonymous namespace)::ScriptedTask".
namespace {

// A runner driven by hand: it counts wake requests and runs on a clock the
// test sets.
class ManualRunner : public TaskRunner {
 public:
  void WakeTasks() override { ++wakes; }
  int64_t CurrentTime() override { return now; }
  int wakes = 0;
  int64_t now = 1000000;
};

// A task whose start step is a function the test gives. It counts its starts
// and time-outs; given |deaths| it adds its name there when deleted, and
// given a log (set_log) it writes "step NAME", "timeout NAME" and
// "delete NAME" there.
class ScriptedTask : public Task {
 public:
  typedef std::function<int(ScriptedTask*)> Fn;
  ScriptedTask(Task* parent, Fn start, std::vector<std::string>* deaths = nullptr,
               const std::string& name = "")
      : Task(parent), start_(start), deaths_(deaths), name_(name) {}
  ~ScriptedTask() override {
    if (deaths_) deaths_->push_back(name_);
    if (log_) log_->push_back("delete " + name_);
  }
  void set_log(std::vector<std::string>* log) { log_ = log; }
  int starts = 0;
  int timeouts = 0;
  using Task::AbortAllChildren;

 protected:
  int ProcessStart() override {
    ++starts;
    if (log_) log_->push_back("step " + name_);
    return start_(this);
  }
  int OnTimeout() override {
    ++timeouts;
    if (log_) log_->push_back("timeout " + name_);
    return Task::OnTimeout();
  }

 private:
  Fn start_;
  std::vector<std::string>* deaths_;
  std::string name_;
  std::vector<std::string>* log_ = nullptr;
};

}  // namespace
}  // namespace netbase

#endif  // NET_BASE_TESTS_TASK_TEST_UTIL_H_
