#include "net/base/task.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <vector>

#include "net/base/logging.h"
#include "net/base/sehexception.h"
#include "net/base/taskrunner.h"
#include "net/base/thread.h"

namespace netbase {

std::atomic<uint32_t> Task::unique_id_seed_{0};

namespace {

const int64_t kMaxTimeoutSpan = 0x7FFFFFFF;

std::string PointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

}  // namespace

int64_t Task::TimeDiff64(int64_t later, int64_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(later) -
                                                    static_cast<uint64_t>(earlier)));
}

Task::Task(Task* parent)
    : state_(STATE_INIT),
      parent_(parent),
      runner_(nullptr),
      blocked_(false),
      done_(false),
      aborted_(false),
      busy_(false),
      error_(false),
      timeout_time_(0),
      timeout_seconds_(0) {
  // A task without a parent is a runner, which names itself once its own
  // constructor runs (it is no TaskRunner yet here).
  runner_ = parent_ ? parent_->GetRunner() : nullptr;
  // Taken in one step, as tasks are made on several threads at once; counted
  // in unsigned arithmetic: the wrap is reported, not undefined.
  const uint32_t id = unique_id_seed_.fetch_add(1u, std::memory_order_relaxed);
  unique_id_ = static_cast<int32_t>(id);
  ASSERT(unique_id_ < static_cast<int32_t>(id + 1u));
  if (parent_) {
    parent_->children_.insert(this);
    listed_in_parent_ = true;
  }
}

Task::~Task() {
  // A task deleted before it ended (one never started, deleted by whoever
  // made it) leaves its parent's list, which would otherwise abort freed
  // memory; children still listed here no longer reach this task.
  if (parent_ && listed_in_parent_) parent_->children_.erase(this);
  for (Task* child : children_) child->listed_in_parent_ = false;
}

std::string Task::ClassNameText() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::string Task::ThreadNameText() {
  Thread* thread = Thread::Current();
  if (!thread) return "Invalid thread object";
  if (thread->name().empty()) return "Unnamed Thread";
  return thread->name();
}

bool Task::OnRunnerThread() const {
  return !runner_ || runner_->CalledOnValidThread();
}

void Task::Start() {
  ASSERT(OnRunnerThread());
  LOG(LS_VERBOSE) << "Task::Start() - Task: " << ClassNameText() << ", Thread: "
                  << ThreadNameText();
  if (state_ != STATE_INIT) return;
  GetRunner()->StartTask(this);
}

void Task::Reinit() {
  LOG(LS_VERBOSE) << "Task::Reinit() - Task: " << ClassNameText() << ", Thread: "
                  << ThreadNameText();
  state_ = STATE_INIT;
}

void Task::Step() {
  if (done_) {
    blocked_ = true;
    return;
  }
  if (error_) {
    done_ = true;
    state_ = STATE_ERROR;
    blocked_ = true;
    Stop();
    return;
  }

  busy_ = true;
  int new_state = Process(state_);
  busy_ = false;

  if (aborted_) {
    aborted_ = false;  // Lets Abort run to its end now that Process returned.
    Abort(true);
    return;
  }

  if (new_state == STATE_BLOCKED) {
    blocked_ = true;
  } else {
    state_ = new_state;
    blocked_ = false;
    ResetTimeout();
  }

  if (new_state == STATE_DONE) {
    done_ = true;
  } else if (new_state == STATE_ERROR) {
    done_ = true;
    error_ = true;
  }

  if (done_) {
    Stop();
    blocked_ = true;
  }
}

void Task::Abort(bool nowake) {
  ASSERT(OnRunnerThread());
  if (aborted_ || done_) return;
  aborted_ = true;
  if (busy_) return;  // Step finishes the abort once Process returns.

  done_ = true;
  blocked_ = true;
  error_ = true;
  Stop();
  if (!nowake) GetRunner()->WakeTasks();
}

void Task::Wake() {
  ASSERT(OnRunnerThread());
  if (done_) return;
  if (blocked_) {
    blocked_ = false;
    GetRunner()->WakeTasks();
  }
}

void Task::Error() {
  ASSERT(OnRunnerThread());
  if (error_ || done_) return;
  error_ = true;
  Wake();
}

std::string Task::GetStateName(int state) const {
  switch (state) {
    case STATE_BLOCKED: return "BLOCKED";
    case STATE_INIT: return "INIT";
    case STATE_START: return "START";
    case STATE_DONE: return "DONE";
    case STATE_ERROR: return "ERROR";
    case STATE_RESPONSE: return "RESPONSE";
  }
  return "??";
}

int Task::Process(int state) {
  LOG(LS_VERBOSE) << "Task::Process(State: " << state << ") - Task: " << ClassNameText()
                  << ", Thread: " << ThreadNameText();
  int new_state = STATE_ERROR;

  if (TimedOut()) {
    ClearTimeout();
    new_state = STATE_DONE;
    try {
      mox::Win32_SEH_Handler guard;
      new_state = OnTimeout();
    } catch (const std::exception& e) {
      new_state = STATE_DONE;
      LOG(LS_ERROR) << "EXCEPTION calling OnTimeout()! " << e.what() << " - Task: "
                    << ClassNameText() << ", Thread: " << ThreadNameText();
    } catch (...) {
      new_state = STATE_DONE;
      LOG(LS_ERROR) << "EXCEPTION calling OnTimeout()! " << "Unknown Exception type"
                    << " - Task: " << ClassNameText() << ", Thread: " << ThreadNameText();
    }
    try {
      mox::Win32_SEH_Handler guard;
      SignalTimeout.emit();
    } catch (const std::exception& e) {
      LOG(LS_ERROR) << "EXCEPTION calling SignalTimeout()! " << e.what() << " - Task: "
                    << ClassNameText() << ", Thread: " << ThreadNameText();
    } catch (...) {
      LOG(LS_ERROR) << "EXCEPTION calling SignalTimeout()! " << "Unknown Exception type"
                    << " - Task: " << ClassNameText() << ", Thread: " << ThreadNameText();
    }
    return new_state;
  }

  const char* what_called = nullptr;
  try {
    mox::Win32_SEH_Handler guard;
    switch (state) {
      case STATE_INIT:
        new_state = STATE_START;
        break;
      case STATE_START:
        what_called = "ProcessStart()";
        new_state = ProcessStart();
        break;
      case STATE_RESPONSE:
        what_called = "ProcessResponse()";
        new_state = ProcessResponse();
        break;
      case STATE_DONE:
      case STATE_ERROR:
        new_state = STATE_BLOCKED;
        break;
      default:
        new_state = STATE_ERROR;
        break;
    }
  } catch (const std::exception& e) {
    new_state = STATE_ERROR;
    LOG(LS_ERROR) << "EXCEPTION calling " << (what_called ? what_called : "Process()") << "! "
                  << e.what() << " - Task: " << ClassNameText() << " (" << PointerText(this)
                  << "), Thread: " << ThreadNameText();
  } catch (...) {
    new_state = STATE_ERROR;
    LOG(LS_ERROR) << "EXCEPTION calling " << (what_called ? what_called : "Process()") << "! "
                  << "Unknown Exception type" << " - Task: " << ClassNameText() << " ("
                  << PointerText(this) << "), Thread: " << ThreadNameText();
  }
  return new_state;
}

Task* Task::GetClient() { return parent_ ? parent_->GetClient() : nullptr; }

int64_t Task::CurrentTime() { return GetRunner()->CurrentTime(); }

void Task::set_timeout_seconds(int timeout_seconds) {
  timeout_seconds_ = timeout_seconds;
  ResetTimeout();
}

void Task::ResetTimeout() {
  if (timeout_seconds_ != 0 && state_ != STATE_INIT && state_ != STATE_DONE &&
      state_ != STATE_ERROR) {
    // Timeout times are compared modulo 2^32 (TimeDiff64), which orders only
    // times less than 2^31 units apart: a longer timeout is cut to that
    // (about 24.8 days) rather than seeming already past.
    int64_t span = static_cast<int64_t>(timeout_seconds_) * 1000;
    if (span > kMaxTimeoutSpan) span = kMaxTimeoutSpan;
    timeout_time_ = CurrentTime() + span;
    // 0 means "no timeout": a deadline that lands on it moves by one unit.
    if (timeout_time_ == 0) timeout_time_ = 1;
  } else {
    timeout_time_ = 0;
  }
  GetRunner()->UpdateTaskTimeout(this);
}

void Task::ClearTimeout() {
  timeout_time_ = 0;
  GetRunner()->UpdateTaskTimeout(this);
}

bool Task::TimedOut() {
  return timeout_seconds_ != 0 && timeout_time_ != 0 &&
         TimeDiff64(CurrentTime(), timeout_time_) > 0;
}

bool Task::AllChildrenDone() {
  for (Task* child : children_) {
    if (!child->IsDone()) return false;
  }
  return true;
}

void Task::AbortAllChildren() {
  if (children_.empty()) return;
  // Each aborted child stops and leaves the set itself: walk a copy.
  std::vector<Task*> copy(children_.begin(), children_.end());
  for (Task* child : copy) {
    try {
      mox::Win32_SEH_Handler guard;
      child->Abort(true);
    } catch (const std::exception& e) {
      LOG(LS_ERROR) << "threw exception: " << e.what();
    } catch (...) {
      LOG(LS_ERROR) << "threw unknown exception";
    }
  }
}

void Task::Stop() {
  AbortAllChildren();
  // Only the runner has no parent, and it is never stepped or stopped.
  if (parent_) parent_->OnChildStopped(this);
}

void Task::OnChildStopped(Task* child) {
  children_.erase(child);
  child->listed_in_parent_ = false;
}

}  // namespace netbase
