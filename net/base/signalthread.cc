#include "net/base/signalthread.h"

#include "net/base/logging.h"

namespace netbase {

SignalThread::SignalThread(const std::string& worker_name)
    : main_(Thread::Current()),
      main_serial_(main_ ? main_->serial() : 0),
      worker_(this, worker_name),
      state_(kInit),
      signalling_(false),
      delete_after_signal_(false) {
  ASSERT(main_ != NULL);
  // Listed now, while it surely lives, so that the worker can tell later
  // whether it still does.
  if (main_) MessageQueueManager::Instance()->Add(main_);
}

SignalThread::~SignalThread() {
  // Stops and joins the worker before anything it might touch goes away.
  worker_.Stop();
}

void SignalThread::Start() {
  if (state_ != kInit) return;
  state_ = kRunning;
  OnWorkStart();
  if (!worker_.Start()) {
    // No worker, no work: report the end at once, as a finished run would.
    LOG(LS_ERROR) << "netbase::SignalThread::Start: no worker thread; the work did not run";
    if (main_) main_->Post(this, kWorkDoneMessageId);
  }
}

void SignalThread::DeleteSelf() {
  if (signalling_) {
    delete_after_signal_ = true;
    return;
  }
  delete this;
}

void SignalThread::Release() {
  if (state_ == kComplete) {
    DeleteSelf();
  } else if (state_ == kRunning) {
    state_ = kReleasing;
  }
}

void SignalThread::Destroy() {
  if (state_ == kInit || state_ == kComplete) {
    DeleteSelf();
  } else if (state_ == kRunning) {
    state_ = kStopping;
    // The worker's own queue stop: no join here, the work may take a while.
    worker_.MessageQueue::Stop();
    OnWorkStop();
  }
}

void SignalThread::Run() {
  DoWork();
  // The owner's thread may have been stopped and destroyed while the work
  // ran; then nobody is left to tell, and the object stays (a stopped but
  // living thread drops the message the same way).
  if (!main_ ||
      !MessageQueueManager::Instance()->PostIfAlive(main_, main_serial_, this,
                                                    kWorkDoneMessageId)) {
    LOG(LS_WARNING) << "netbase::SignalThread::Run: the owner's thread is gone; the end of the "
                       "work is not reported";
  }
}

void SignalThread::OnMessage(Message* msg) {
  if (msg->message_id != kWorkDoneMessageId) return;
  OnWorkDone();
  bool do_delete = false;
  if (state_ == kRunning) {
    state_ = kComplete;
  } else {
    do_delete = true;
  }
  if (state_ != kStopping) {
    signalling_ = true;
    SignalWorkDone.emit(this);
    signalling_ = false;
    if (delete_after_signal_) do_delete = true;
  }
  if (do_delete) delete this;
}

}  // namespace netbase
