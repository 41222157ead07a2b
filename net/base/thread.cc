#include "net/base/thread.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/base/logging.h"
#include "net/base/socketserver.h"
#include "net/base/sehexception.h"
#include "net/base/timeutils.h"

namespace netbase {

namespace {

// The Thread bound to each OS thread: set by the thread procedure, by the
// manager for the start-up thread and by an AutoThread; cleared only by an
// AutoThread.
thread_local Thread* t_current_thread = nullptr;

// Static start-up builds the manager, so that "Main" wraps the thread that
// runs it (the program's main thread).
struct ThreadManagerStartup {
  ThreadManagerStartup() { ThreadManager::Instance(); }
} g_thread_manager_startup;

// Ends a send: after this the request's sender and its completion may be
// gone, so nothing of |req| but its message is touched again.
void ReleaseSender(const SendRequest& req) {
  CritScope cs(&req.done->crit);
  req.done->ready = true;
  req.thread->socketserver()->WakeUp();
}

// Ends sends that will never run: each payload is deleted before its sender
// goes on, so a payload may still point into the sender's frame. Called
// without the queue's lock, for requests already taken off the send list.
void DropSends(std::vector<SendRequest>* dropped) {
  for (SendRequest& req : *dropped) {
    delete req.msg.pdata;
    ReleaseSender(req);
  }
  dropped->clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// ThreadManager

ThreadManager* ThreadManager::Instance() {
  static ThreadManager manager;
  return &manager;
}

ThreadManager::ThreadManager() : main_thread_(new Thread(nullptr, "Main")) {
  Thread::SetCurrent(main_thread_);
}

ThreadManager::~ThreadManager() {
  if (Thread::Current() == main_thread_) Thread::SetCurrent(nullptr);
  delete main_thread_;
}

// ---------------------------------------------------------------------------
// Thread

// The registry reaches a thread's sends through this, not the virtual Clear:
// the thread may be in a derived class's destructor on another thread, and
// its Thread part (the send list) lives until ~Thread leaves the registry.
static void ClearThreadForRegistry(MessageQueue* queue, MessageHandler* phandler) {
  static_cast<Thread*>(queue)->Thread::Clear(phandler, kAnyMessageId);
}

Thread::Thread(SocketServer* ss, const std::string& name)
    : MessageQueue(ss, &ClearThreadForRegistry), started_(false), has_sends_(false), loop_ended_(false), thread_(),
      name_(name) {}

Thread::~Thread() {
  Stop();
  // From here on no registry walk reaches this queue; then release whoever
  // still waits and drop what is queued.
  bool was_registered = registered();
  Unregister();
  if (was_registered) Clear(nullptr, kAnyMessageId);
}

Thread* Thread::Current() { return t_current_thread; }

void Thread::SetCurrent(Thread* thread) { t_current_thread = thread; }

bool Thread::Start() {
  if (started_) {
    LOG(LS_WARNING) << "netbase::Thread::Start: " << name_ << " is already running";
    return false;
  }
  {
    CritScope cs(&crit_);
    loop_ended_ = false;
  }
  if (!StartOsThread(&Thread::PreRun, this, &thread_)) {
    LOG(LS_ERROR) << "netbase::Thread::Start: could not start thread \"" << name_ << "\"";
    // Nothing will ever serve this queue: senders must not wait for it.
    OnLoopEnded();
    return false;
  }
  started_ = true;
  return true;
}

void* Thread::PreRun(void* pv) {
  Thread* thread = static_cast<Thread*>(pv);
  SetCurrent(thread);
  uint32_t tid = CurrentOsThreadId();
  char debug_name[256];
  std::snprintf(debug_name, sizeof(debug_name), "%s: 0x%.8" PRIxPTR " id=%lu",
                thread->name_.empty() ? "netstack:unnamed" : thread->name_.c_str(),
                reinterpret_cast<uintptr_t>(thread), static_cast<unsigned long>(tid));
  mox::SetCurrentThreadName(tid, debug_name);
  thread->Run();
  thread->OnLoopEnded();
  return nullptr;
}

void Thread::Run() { ProcessMessages(kForever); }

void Thread::OnLoopEnded() {
  std::vector<SendRequest> dropped;
  {
    CritScope cs(&crit_);
    loop_ended_ = true;
    dropped.assign(sendlist_.begin(), sendlist_.end());
    sendlist_.clear();
    has_sends_.store(false);
  }
  DropSends(&dropped);
}

bool Thread::ProcessMessages(int cmsLoop) {
  uint32_t end = 0;
  if (cmsLoop != kForever) end = Now() + static_cast<uint32_t>(cmsLoop);
  int cmsNext = cmsLoop;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext)) return false;
    Dispatch(&msg);
    if (cmsLoop == kForever) continue;
    int32_t left = TimeDiff(end, Now());
    if (left <= 0) return true;
    cmsNext = left;
  }
}

void Thread::Stop() {
  MessageQueue::Stop();
  Join();
}

void Thread::Join() {
  if (!started_) return;
  if (IsCurrent()) {
    // A thread cannot wait for its own end; its loop ends once Stop is seen.
    LOG(LS_WARNING) << "netbase::Thread::Join: " << name_ << " cannot join itself";
    return;
  }
  JoinOsThread(thread_);
  started_ = false;
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  if (DropIfStopping(pdata)) return;

  Message msg(phandler, id, pdata);
  if (IsCurrent()) {
    Dispatch(&msg);
    return;
  }

  // An OS thread made outside the runtime gets a wrapper for this call, so it
  // has a socket server to wait on.
  std::unique_ptr<AutoThread> adopted;
  Thread* current = Current();
  if (!current) {
    adopted.reset(new AutoThread());
    current = Current();
  }
  if (!current) {
    LOG(LS_ERROR) << "ASSERTION FAILED!: (current_thread != NULL)";
    delete pdata;
    return;
  }

  EnsureRegistered();
  SendCompletion done;
  {
    CritScope cs(&crit_);
    if (loop_ended_ || stopping_.load()) {
      // Nobody will serve it; waiting would never end.
      delete pdata;
      return;
    }
    SendRequest req;
    req.thread = current;
    req.msg = msg;
    req.done = &done;
    sendlist_.push_back(req);
    has_sends_.store(true);
    // Under the lock: a destructor releasing us cannot free the socket
    // server between our queueing and this wake-up.
    ss_->WakeUp();
  }

  // From here on this thread is the target's only by its request: a target
  // that is being destroyed releases us and is then freed, so the wait reads
  // nothing but our own completion.
  bool waited = false;
  while (true) {
    {
      // The flag is set, and the wake-up given, under this lock: once it
      // reads true here nobody touches our socket server for this call again.
      CritScope cs(&done.crit);
      if (done.ready) break;
    }
    current->DeliverSends();
    current->socketserver()->Wait(kForever, false);
    waited = true;
  }
  // Our waits may have eaten wake-ups meant for messages posted to us.
  if (waited) current->socketserver()->WakeUp();
}

void Thread::DeliverSends() {
  if (!has_sends_.load()) return;
  crit_.Enter();
  while (!sendlist_.empty()) {
    SendRequest req = sendlist_.front();
    sendlist_.pop_front();
    crit_.Leave();
    Dispatch(&req.msg);
    ReleaseSender(req);
    crit_.Enter();
  }
  has_sends_.store(false);
  crit_.Leave();
}

void Thread::Clear(MessageHandler* phandler, uint32_t id) {
  std::vector<MessageData*> doomed;
  std::vector<SendRequest> dropped;
  {
    CritScope cs(&crit_);
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      const Message& msg = it->msg;
      if ((phandler == nullptr || msg.phandler == phandler) &&
          (id == kAnyMessageId || msg.message_id == id)) {
        // Never dispatched: nobody else will delete its payload.
        dropped.push_back(*it);
        it = sendlist_.erase(it);
      } else {
        ++it;
      }
    }
    ClearLocked(phandler, id, &doomed);
  }
  DropSends(&dropped);
  DeletePayloads(&doomed);
}

// ---------------------------------------------------------------------------
// AutoThread

AutoThread::AutoThread(SocketServer* ss) : Thread(ss, "Auto") {
  if (!Thread::Current()) {
    LOG(LS_WARNING) << "Why the fuck are we here?";
    SetCurrent(this);
  }
}

AutoThread::~AutoThread() {
  if (Thread::Current() == this) SetCurrent(nullptr);
}

}  // namespace netbase
