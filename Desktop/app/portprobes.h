// The four port probes of the port test: HTTP and HTTPS requests, a STUN
// binding request over UDP and an XMPP stream header. Each runs its check on
// a worker thread of its own and reports once per start from there.
//
// Every wait is bounded: a whole check takes at most kProbeTimeoutMs (STUN
// kStunTimeoutMs) and reads at most kProbeMaxBytes of answer; a peer that
// sends more, or nothing useful in time, fails the check.
//
// Start, Wait and deletion run on one thread (the UI thread); deleting a
// probe waits for its worker.
#ifndef DESKTOP_APP_PORTPROBES_H_
#define DESKTOP_APP_PORTPROBES_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QByteArray>
#include <QString>

#include "basepolicy/probe.h"

constexpr int kProbeTimeoutMs = 10000;
constexpr int kStunTimeoutMs = 2000;
constexpr int kProbeMaxBytes = 64 * 1024;

class ThreadProbe : public Probe {
 public:
  ~ThreadProbe() override;
  void SetNotifier(IProbeResultNotifier* notifier) override;
  void ClearNotifier() override;
  void Start(const std::string& host, int port) override;
  void Wait() override;
  ProbeResult GetResult() override { return result_; }
  std::string GetHost() override;

 protected:
  explicit ThreadProbe(const char* type) : type_(type) {}
  // The check itself, on the worker thread.
  virtual ProbeResult Check(const QString& host, int port) = 0;

 private:
  const char* const type_;
  std::mutex mutex_;  // Guards notifier_ and host_.
  IProbeResultNotifier* notifier_ = nullptr;  // Not owned.
  std::string host_;
  std::atomic<ProbeResult> result_{PROBE_NOT_RUN};
  std::thread worker_;
};

// Passes when the host answers a GET with an HTTP status line.
class HttpProbe : public ThreadProbe {
 public:
  HttpProbe() : ThreadProbe("HTTP") {}

 protected:
  ProbeResult Check(const QString& host, int port) override;
};

// Passes when a TLS session whose certificate chains to a trusted CA (the
// system's, and the file the "login/caFile" setting names) and names the
// host answers a GET with "HTTP/1.1 200 OK".
class HttpsProbe : public ThreadProbe {
 public:
  HttpsProbe();

 protected:
  ProbeResult Check(const QString& host, int port) override;

 private:
  const QString caFile_;  // Read at construction, on the UI thread.
};

// Passes when a binding response with the request's transaction id comes
// back within kStunTimeoutMs.
class StunProbe : public ThreadProbe {
 public:
  StunProbe() : ThreadProbe("STUN") {}

 protected:
  ProbeResult Check(const QString& host, int port) override;
};

// Passes when the server's answer to a stream header offers "starttls".
// The header is addressed to the "portTest/xmppDomain" setting, else to the
// host probed.
class XmppProbe : public ThreadProbe {
 public:
  XmppProbe();

 protected:
  ProbeResult Check(const QString& host, int port) override;

 private:
  const QString domain_;  // Read at construction, on the UI thread.
};

// The probe of port-test line |index| (0 HTTP, 1 HTTPS, 2 STUN, 3 XMPP).
std::unique_ptr<Probe> MakePortProbe(int index);

#endif  // DESKTOP_APP_PORTPROBES_H_
