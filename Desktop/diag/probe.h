// The port test's vocabulary: what a probe found (ProbeResult), who hears of
// it (IProbeResultNotifier) and the probe interface the options panel keeps
// its four probes by (Probe).
#ifndef DESKTOP_DIAG_PROBE_H_
#define DESKTOP_DIAG_PROBE_H_

#include <QMetaType>

#include <cstdint>
#include <ostream>
#include <string>

enum ProbeResult : int32_t {
  NotRun = 0,        // The probe has not finished a run yet.
  Success = 1,       // The service answered as expected.
  Failure = 2,       // No answer in time, a socket error while waiting, or a wrong answer.
  HostNotFound = 3,  // The target host name did not resolve.
  NetworkError = 4,  // No socket, a refused or failed connection, or a send that failed.
};

// "Success", "HostNotFound", ...; "?" for a value outside the enumeration.
const char* ProbeResultName(ProbeResult result);
inline void PrintTo(ProbeResult result, std::ostream* os) { *os << ProbeResultName(result); }

// Registers ProbeResult with Qt's meta-type system as "ProbeResult", so that
// it travels in queued signals. Safe to call more than once.
void RegisterProbeResultMetaType();

// Hears each probe's outcome, once per run, on the probe's thread (the
// probe's own worker thread, or the UI thread for the HTTP probe): an
// implementation must be callable from any thread. Not owned by the probe.
class IProbeResultNotifier {
 public:
  virtual ~IProbeResultNotifier() {}
  // |kind| is "HTTP", "HTTPS", "STUN" or "XMPP"; |host| the run's target.
  virtual void ProbeResultNotification(ProbeResult result, std::string host,
                                       std::string kind) = 0;
};

// One check of the port test. Start begins a run on |host| (the port is the
// probe's own, given at construction); the run ends with the result stored
// and one call of the notifier. At most one run is under way at a time: a
// Start during a run is ignored (logged), and a threaded probe's run is over
// only when Wait has returned.
class Probe {
 public:
  virtual ~Probe() {}
  virtual void SetNotifier(IProbeResultNotifier* notifier) = 0;
  virtual void ClearNotifier() = 0;
  virtual void Start(std::string host) = 0;
  // The run itself: on the probe's thread for the threaded probes.
  virtual void Run() = 0;
  // Returns once the current run (if any) has ended its thread.
  virtual void Wait() = 0;
  // The check; sets the result.
  virtual void Test() = 0;
  virtual ProbeResult GetResult() = 0;
  virtual std::string GetHost() = 0;
};

Q_DECLARE_METATYPE(ProbeResult)

#endif  // DESKTOP_DIAG_PROBE_H_
