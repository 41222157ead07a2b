// The port probes' common face: a probe checks one kind of traffic (type
// "HTTP", "HTTPS", "STUN" or "XMPP") against one host and port and reports
// its single result through an IProbeResultNotifier.
//
// Start returns at once; the result comes later, exactly once per start,
// on the probe's own thread (or the UI thread for a probe driven by Qt's
// network layer). Each probe bounds its own wait, so it always reports.
// Deleting a probe waits for its worker thread to end.
#ifndef BASEPOLICY_PROBE_H_
#define BASEPOLICY_PROBE_H_

#include <string>

#include <QMetaType>

enum ProbeResult : int {
  PROBE_NOT_RUN = 0,
  PROBE_PASSED = 1,
  PROBE_FAILED = 2,          // No answer in time, or a wrong answer.
  PROBE_NOT_RESOLVED = 3,    // The host name did not resolve.
  PROBE_NETWORK_ERROR = 4,   // Socket, connection or network error.
};
Q_DECLARE_METATYPE(ProbeResult)

class IProbeResultNotifier {
 public:
  virtual ~IProbeResultNotifier() = default;
  // Called once per start, on any thread.
  virtual void ProbeResultNotification(ProbeResult result, const std::string& host,
                                       const std::string& type) = 0;
};

class Probe {
 public:
  virtual ~Probe() = default;
  // |notifier| is not owned and must outlive the probe's runs.
  virtual void SetNotifier(IProbeResultNotifier* notifier) = 0;
  virtual void ClearNotifier() = 0;
  // Checks |host| at |port|; returns at once.
  virtual void Start(const std::string& host, int port) = 0;
  // Waits for the worker thread of the last start to end.
  virtual void Wait() = 0;
  virtual ProbeResult GetResult() = 0;
  virtual std::string GetHost() = 0;
};

#endif  // BASEPOLICY_PROBE_H_
