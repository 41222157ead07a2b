// The part the XMPP, STUN and HTTPS probes share: each run on a thread of
// its own (named after the probe), the stored host and result, the
// notifier, and the joins. A class that derives from it calls Wait in its
// own destructor, so that no run is still inside its Test when it goes.
#ifndef DESKTOP_DIAG_THREADEDPROBE_H_
#define DESKTOP_DIAG_THREADEDPROBE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Desktop/diag/probe.h"

class ThreadedProbe : public Probe {
 public:
  // |thread_name| and |kind| are literals ("XmppProbe", "XMPP").
  ThreadedProbe(uint16_t port, const char* thread_name, const char* kind);
  ~ThreadedProbe() override;

  void SetNotifier(IProbeResultNotifier* notifier) override { notifier_ = notifier; }
  void ClearNotifier() override { notifier_ = nullptr; }
  // Ignored (logged) while a run is under way; joins the previous, ended run.
  void Start(std::string host) override;
  void Run() override;
  void Wait() override;
  ProbeResult GetResult() override { return result_; }
  std::string GetHost() override;

  uint16_t port() const { return port_; }

 protected:
  void SetResult(ProbeResult result) { result_ = result; }
  // Tells the notifier, when one is set, the stored result.
  void Notify();
  // The host of the current run; read by Test on the probe's thread.
  std::string host();

 private:
  const uint16_t port_;
  const char* const thread_name_;
  const char* const kind_;
  std::mutex lock_;  // Guards worker_, host_ and running_.
  std::thread worker_;
  std::string host_;
  bool running_ = false;
  std::atomic<ProbeResult> result_{NotRun};
  std::atomic<IProbeResultNotifier*> notifier_{nullptr};
};

#endif  // DESKTOP_DIAG_THREADEDPROBE_H_
