// An automation drive document to Drive at the desktop policy, 99th
// percentile: a local client's write on the loopback port, the server's
// client thread with its 15 ms pause, the UI thread's packet, the motion
// manager of a host standing where the remote video window will, the motion
// proxy and the policy's Drive. Reference, measured in the same run: the
// client loop's own pause (QThread::msleep(15)), 99th percentile.
// While a document is on its way the UI thread waits in its event loop, as
// the application's does: a thread spinning on processEvents is the one the
// scheduler pushes back on a loaded machine, and the row then measured that
// spinning (the UI thread's share of the way rose from tens of microseconds
// to milliseconds) instead of the way to the policy.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/policy/desktoppolicy.h"

namespace {

using Clock = std::chrono::steady_clock;

// The desktop policy, signed in nowhere, whose Drive notes when it came.
class TimedPolicy : public DesktopPolicy {
 public:
  explicit TimedPolicy(const PolicyStartParams& params) : DesktopPolicy(params) {}
  void Drive(const std::string& callId, float speed, float turn, bool first, bool second) override {
    if (!arrived && speed == wanted) {
      arrived = true;
      at = Clock::now();
    }
    DesktopPolicy::Drive(callId, speed, turn, first, second);
  }
  float wanted = -2;
  bool arrived = false;
  Clock::time_point at;
};

PolicyStartParams LoopbackParams() {
  PolicyStartParams params;
  params.useLoopbackEngine = true;
  return params;
}

template <typename F>
bool runUntil(F done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// As runUntil, but the thread sleeps in its event loop between events.
template <typename F>
bool waitUntil(F done) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(10000);
  while (!done()) {
    if (!deadline.isActive()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

double P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

void BM_AutomationDriveToPolicy(benchmark::State& state) {
  TimedPolicy policy(LoopbackParams());
  policy.Init(LoopbackParams());
  {
    MotionControlProxy motion(&policy);
    RemoteProcedureServer server(0);
    if (!server.isListening()) {
      state.SkipWithError("the server does not listen");
      policy.Shutdown();
      return;
    }
    // Where the remote video window will stand.
    MotionManager manager;
    manager.add(&server);
    QObject::connect(&manager, &MotionManager::drive, [&](float speed, float angle, bool autoCamera) {
      motion.Drive("call-1", speed, angle, autoCamera, true);
    });
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.serverPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 ||
        !runUntil([&] { return server.clientCount() == 1; })) {
      state.SkipWithError("no connection");
      close(fd);
      policy.Shutdown();
      return;
    }
    std::vector<double> latencies, pauses;
    int n = 0;
    for (auto _ : state) {
      // The client loop's pause, as its thread takes it.
      const Clock::time_point p0 = Clock::now();
      QThread::msleep(15);
      pauses.push_back(std::chrono::duration<double, std::nano>(Clock::now() - p0).count());
      // A document written at a moment unrelated to the loop's turns.
      const Clock::time_point wait = Clock::now() + std::chrono::microseconds((n * 3571) % 15000);
      runUntil([&] { return Clock::now() >= wait; });
      // A speed of its own each time, as the server reads its text.
      const QString speed = QStringLiteral("0.%1").arg(n % 90 + 10);
      ++n;
      policy.wanted = speed.toFloat();
      policy.arrived = false;
      const std::string document =
          "<tovo><drive speed=\"" + speed.toStdString() + "\" angle=\"0\"/></tovo>";
      const Clock::time_point sent = Clock::now();
      if (write(fd, document.data(), document.size()) != ssize_t(document.size()) ||
          !waitUntil([&] { return policy.arrived; })) {
        state.SkipWithError("the drive did not arrive");
        break;
      }
      latencies.push_back(std::chrono::duration<double, std::nano>(policy.at - sent).count());
    }
    close(fd);
    runUntil([&] { return server.clientCount() == 0; });
    state.counters["p99_ns"] = P99(latencies);
    state.counters["pause_p99_ns"] = P99(pauses);
  }
  policy.Shutdown();
}
BENCHMARK(BM_AutomationDriveToPolicy)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
