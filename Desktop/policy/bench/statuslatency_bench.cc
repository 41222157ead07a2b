// How long a robot's proximity push takes to reach the UI: alice's
// desktop policy signed in at the test bed's Prosody has subscribed the
// robot's status (the robot is a plain client of the test code), and the
// robot pushes 100 proximity reports (after 5 not counted), 50 ms apart,
// each waited for at a subscriber of the policy. Ours: the 99th
// percentile of push-to-ProximitySensors. Reference, same run: the 99th
// percentile of 100 XMPP pings from the robot to alice through the same
// server (a round trip), 50 ms apart, in blocks of ten between the
// pushes' blocks of ten.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Desktop/policy/robotcontrol.h"
#include "basepolicy/tests/await.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/openssltls.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// In milliseconds, to the microsecond.
double NowPreciseMs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
             .count() /
         1000.0;
}

double P99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(values.size() * 0.99))];
}

// Counts the proximity reports of one robot and wakes who waits.
class ProximityCounter : public mox::UiPolicyRemoteStatusNotifications {
 public:
  void StatusSubscribed(const std::string&, bool) override {
    std::lock_guard<std::mutex> lock(mu_);
    subscribed_ = true;
    cv_.notify_all();
  }
  void BumperSensors(const std::string&, bool, bool) override {}
  void ProximitySensors(const std::string&, bool, bool, bool, bool, bool, bool, bool) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  void VoiceUpdate(const std::string&, bool, float, float) override {}
  void PowerInfo(const std::string&, Level, uint16_t, float, bool, float, bool, bool) override {}
  void WifiStrength(const std::string&, Level, ConnectionType, bool) override {}
  void MotionDetected(const std::string&) override {}
  bool WaitSubscribed() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; });
  }
  bool WaitCount(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  bool subscribed_ = false;
};

// Pushes proximity report |n| of the robot to |alice| and waits for the
// subscriber to hold it; false when it did not come.
bool PushOne(tovo_test::XmppPeer* robot, const std::string& alice, int n, ProximityCounter* counter) {
  robot->SendRaw("<iq type='set' id='p" + std::to_string(n) + "' to='" + alice + "'><sensor xmlns='" +
                 jabber::NS_MOX_SENSORS.str() + "'><proximity pleft='" + (n % 2 ? "Wall" : "Clear") +
                 "'/></sensor></iq>");
  return counter->WaitCount(n + 1);
}

void BM_ProximityPushToTheSubscriber(benchmark::State& state) {
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv("prosody");
  if (env["PROSODY_PORT"].empty()) {
    state.SkipWithError("the test bed's prosody is not running");
    return;
  }
  const int port = std::stoi(env["PROSODY_PORT"]);
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  tovo_test::XmppPeer robot(env["MIRLA_R1_JID"], env["MIRLA_R1_PASSWORD"], port,
                            "bench-" + std::to_string(getpid()));
  if (!robot.WaitOpen()) {
    state.SkipWithError("the robot did not sign in");
    return;
  }
  auto policy = std::make_shared<tovo_test::RobotCallPolicy>();
  policy->Init(tovo_test::RobotCallPolicy::LoopbackParams());
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  mox::testing::UiSessionRecorder session;
  ProximityCounter counter;
  policy->Subscribe(&session);
  policy->Subscribe(static_cast<mox::UiPolicyRemoteStatusNotifications*>(&counter));
  policy->Login("alice", env["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port));
  bool ready = session.WaitFor("SessionOpen");
  std::string alice;
  if (ready) {
    auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
    alice = impl->GetLocalResource()->jid()->Str();
    policy->SubscribeStatus(robot.full_jid(), true);
    ready = counter.WaitSubscribed();
  }
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("alice could not subscribe the robot");
      break;
    }
    std::vector<double> latencies, pings;
    // Ten blocks of ten pushes and then ten pings, each 50 ms after the
    // last (as a robot pushes, 20 a second), so that a swing in the
    // machine's load meets both and every round trip starts from threads
    // idle as long as a push's. The first five pushes warm the path (the
    // first also meets the sensor task's first scheduling); they are not
    // counted. A push sent at once after the last would wait in the
    // robot's own socket for the server's delayed acknowledgement, which
    // no path of ours can change.
    int pushed = 0;
    for (; pushed < 5 && PushOne(&robot, alice, pushed, &counter); ++pushed)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int block = 0; block < 10; ++block) {
      for (int i = 0; i < 10; ++i) {
        const double sent = NowPreciseMs();
        if (!PushOne(&robot, alice, pushed++, &counter)) break;
        latencies.push_back(NowPreciseMs() - sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      for (int i = 0; i < 10; ++i) {
        const double sent = NowPreciseMs();
        robot.Sync(alice);
        pings.push_back(NowPreciseMs() - sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    state.counters["ours_p99_ms"] = P99(latencies);
    state.counters["reference_ms"] = P99(pings);
    state.counters["pushes_seen"] = double(latencies.size());
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) state.counters["ours_median_ms"] = sorted[sorted.size() / 2];
    std::sort(pings.begin(), pings.end());
    state.counters["reference_median_ms"] = pings[pings.size() / 2];
  }
  policy->Unsubscribe(static_cast<mox::UiPolicyRemoteStatusNotifications*>(&counter));
  if (policy->GetSession()->GetState() == mox::SessionState::OPEN) {
    const int closed = session.Count("SessionClosed");
    policy->Logout();
    session.WaitFor("SessionClosed", closed + 1);
  }
  policy->Unsubscribe(&session);
  policy->Shutdown();
}
BENCHMARK(BM_ProximityPushToTheSubscriber)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
