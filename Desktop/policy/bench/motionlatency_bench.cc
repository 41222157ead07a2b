// How long a change of drive values takes to reach the robot over XMPP:
// alice's desktop policy signed in at the test bed's Prosody drives a
// robot (a plain client of the test code) in a call from the scripted
// call manager, changing the values 200 times at 100 Hz. A change has
// arrived once the robot holds a drive stanza sent after it. Ours: the
// 99th percentile of the 200 latencies. Reference, same run: the repeat
// interval in force plus the 99th percentile of 50 XMPP pings from the
// robot to alice through the same server.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

double P99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(values.size() * 0.99))];
}

void BM_DriveChangeToTheRobotOverXmpp(benchmark::State& state) {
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
  policy->SetCallTimers(mox::testing::CallTestPolicy::ShortTimers());
  policy->SetAutoAnswer(0);
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  mox::testing::UiSessionRecorder session;
  mox::testing::BuddyRecorder buddies;
  policy->Subscribe(&session);
  policy->Subscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&buddies));
  policy->SetPresence(mox::UiPolicyBuddyManager::PresenceAvailable, 0, "");
  policy->Login("alice", env["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port));
  bool ready = session.WaitFor("SessionOpen");
  policy->RequestRoster();
  ready = ready && buddies.WaitFor("CallSupportUpdated " + robot.full_jid() + " 2");
  std::string alice;
  mox::testing::ScriptedCallPtr call;
  if (ready) {
    auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
    alice = impl->GetLocalResource()->jid()->Str();
    ready = mox::testing::Await([&] { return policy->GetMotionControl()->task() != nullptr; }) &&
            policy->Call(robot.full_jid(), true);
    policy->calls()->Flush();
    for (const mox::CallPtr& c : policy->calls()->GetCalls()) call = policy->calls()->Find(c->GetId());
    if (call) {
      policy->calls()->RemoteAccept(call);
      policy->calls()->Flush();
    }
  }
  const std::string ns = jabber::NS_MOX_MOTION.str();
  auto drive = [ns](const jabber::XmlElement* iq) {
    return iq->FirstNamed(jabber::QName(true, ns, "drive")) != nullptr;
  };
  for (auto _ : state) {
    if (!ready || !call) {
      state.SkipWithError("alice could not call the robot");
      break;
    }
    const size_t start = robot.received_count();
    std::vector<int64_t> changes;
    const int64_t t0 = NowMs();
    for (int i = 0; i < 200; ++i) {
      changes.push_back(NowMs());
      policy->Drive(call->GetId(), 0.001f * (i + 1), 0, false, true);
      std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(t0 + (i + 1) * 10)));
    }
    // The last change waits for the tick after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    policy->Stop(call->GetId());
    robot.Sync(alice);
    const std::vector<int64_t> arrivals = robot.ReceivedTimes(drive, start);
    std::vector<double> latencies;
    for (int64_t change : changes) {
      // The first stanza that left after the change arrives after it.
      auto it = std::upper_bound(arrivals.begin(), arrivals.end(), change);
      if (it != arrivals.end()) latencies.push_back(double(*it - change));
    }
    std::vector<double> pings;
    for (int i = 0; i < 50; ++i) {
      const int64_t sent = NowMs();
      robot.Sync(alice);
      pings.push_back(double(NowMs() - sent));
    }
    state.counters["ours_p99_ms"] = P99(latencies);
    state.counters["reference_ms"] =
        policy->GetMotionControl()->repeat_interval() + P99(pings);
    state.counters["changes_seen"] = double(latencies.size());
  }
  policy->Unsubscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&buddies));
  if (policy->GetSession()->GetState() == mox::SessionState::OPEN) {
    const int closed = session.Count("SessionClosed");
    policy->Logout();
    session.WaitFor("SessionClosed", closed + 1);
  }
  policy->Unsubscribe(&session);
  policy->Shutdown();
}
BENCHMARK(BM_DriveChangeToTheRobotOverXmpp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
