#include "Desktop/diag/threadedprobe.h"

#include "Desktop/diag/probesocket.h"
#include "logger/logmessage.h"
#include "net/base/sehexception.h"

ThreadedProbe::ThreadedProbe(uint16_t port, const char* thread_name, const char* kind)
    : port_(port), thread_name_(thread_name), kind_(kind) {}

ThreadedProbe::~ThreadedProbe() { Wait(); }

void ThreadedProbe::Start(std::string host) {
  std::thread previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING) << thread_name_ << ": a run is under way; Start ignored";
      return;
    }
    previous.swap(worker_);
    host_ = std::move(host);
    running_ = true;
  }
  if (previous.joinable()) previous.join();
  std::lock_guard<std::mutex> hold(lock_);
  worker_ = std::thread([this] { Run(); });
}

void ThreadedProbe::Run() {
  mox::SetCurrentThreadName(0, thread_name_);
  if (!probesocket::StartSocketLibrary()) {
    SetResult(NetworkError);
  } else {
    Test();
    probesocket::StopSocketLibrary();
  }
  Notify();
  std::lock_guard<std::mutex> hold(lock_);
  running_ = false;
}

void ThreadedProbe::Wait() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> hold(lock_);
    worker.swap(worker_);
  }
  if (worker.joinable()) worker.join();
}

void ThreadedProbe::Notify() {
  if (IProbeResultNotifier* notifier = notifier_)
    notifier->ProbeResultNotification(result_, host(), kind_);
}

std::string ThreadedProbe::GetHost() { return host(); }

std::string ThreadedProbe::host() {
  std::lock_guard<std::mutex> hold(lock_);
  return host_;
}
