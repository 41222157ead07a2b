// How long a change of drive values, and a camera drag's last tilt, take
// to reach the robot over XMPP:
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

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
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

// The p99 of 50 XMPP pings from |robot| to |to|, one after the other, in ms.
double PingP99(tovo_test::XmppPeer* robot, const std::string& to) {
  std::vector<double> pings;
  for (int i = 0; i < 50; ++i) {
    const int64_t sent = NowMs();
    robot->Sync(to);
    pings.push_back(double(NowMs() - sent));
  }
  return P99(pings);
}

// alice's desktop policy signed in at the test bed's Prosody, in a call of
// the scripted call manager to the robot (a plain client), up.
class AliceCallsTheRobot {
 public:
  AliceCallsTheRobot() {
    env_ = tovo_test::ReadServerEnv("prosody");
    if (env_["PROSODY_PORT"].empty()) {
      why_ = "the test bed's prosody is not running";
      return;
    }
    const int port = std::stoi(env_["PROSODY_PORT"]);
    netbase::SetTrustedCaFile(env_["PROSODY_CA_FILE"]);
    robot.reset(new tovo_test::XmppPeer(env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"], port,
                                        "bench-" + std::to_string(getpid())));
    if (!robot->WaitOpen()) {
      why_ = "the robot did not sign in";
      return;
    }
    policy = std::make_shared<tovo_test::RobotCallPolicy>();
    policy->Init(tovo_test::RobotCallPolicy::LoopbackParams());
    policy->SetCallTimers(mox::testing::CallTestPolicy::ShortTimers());
    policy->SetAutoAnswer(0);
    policy->SetDefaultDomain(env_["PROSODY_DOMAIN"]);
    policy->Subscribe(&session_);
    policy->Subscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&buddies_));
    policy->SetPresence(mox::UiPolicyBuddyManager::PresenceAvailable, 0, "");
    policy->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port));
    bool ready = session_.WaitFor("SessionOpen");
    policy->RequestRoster();
    ready = ready && buddies_.WaitFor("CallSupportUpdated " + robot->full_jid() + " 2");
    if (ready) {
      auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
      alice = impl->GetLocalResource()->jid()->Str();
      xmpp = impl->GetXmppThread();
      ready = mox::testing::Await([&] { return policy->GetMotionControl()->task() != nullptr; }) &&
              policy->Call(robot->full_jid(), true);
      policy->calls()->Flush();
      for (const mox::CallPtr& c : policy->calls()->GetCalls())
        call = policy->calls()->Find(c->GetId());
      if (call) {
        policy->calls()->RemoteAccept(call);
        policy->calls()->Flush();
      }
    }
    if (!ready || !call) why_ = "alice could not call the robot";
  }
  ~AliceCallsTheRobot() {
    if (!policy) return;
    policy->Unsubscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&buddies_));
    if (policy->GetSession()->GetState() == mox::SessionState::OPEN) {
      const int closed = session_.Count("SessionClosed");
      policy->Logout();
      session_.WaitFor("SessionClosed", closed + 1);
    }
    policy->Unsubscribe(&session_);
    policy->Shutdown();
  }
  // Why the call is not up; empty when it is.
  const std::string& why() const { return why_; }

  std::unique_ptr<tovo_test::XmppPeer> robot;
  std::shared_ptr<tovo_test::RobotCallPolicy> policy;
  mox::testing::ScriptedCallPtr call;
  std::string alice;
  netbase::Thread* xmpp = nullptr;

 private:
  std::map<std::string, std::string> env_;
  std::string why_;
  mox::testing::UiSessionRecorder session_;
  mox::testing::BuddyRecorder buddies_;
};

void BM_DriveChangeToTheRobotOverXmpp(benchmark::State& state) {
  AliceCallsTheRobot bed;
  const std::string ns = jabber::NS_MOX_MOTION.str();
  auto drive = [ns](const jabber::XmlElement* iq) {
    return iq->FirstNamed(jabber::QName(true, ns, "drive")) != nullptr;
  };
  for (auto _ : state) {
    if (!bed.why().empty()) {
      state.SkipWithError(bed.why().c_str());
      break;
    }
    const size_t start = bed.robot->received_count();
    std::vector<int64_t> changes;
    const int64_t t0 = NowMs();
    for (int i = 0; i < 200; ++i) {
      changes.push_back(NowMs());
      bed.policy->Drive(bed.call->GetId(), 0.001f * (i + 1), 0, false, true);
      std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(t0 + (i + 1) * 10)));
    }
    // The last change waits for the tick after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    bed.policy->Stop(bed.call->GetId());
    bed.robot->Sync(bed.alice);
    const std::vector<int64_t> arrivals = bed.robot->ReceivedTimes(drive, start);
    std::vector<double> latencies;
    for (int64_t change : changes) {
      // The first stanza that left after the change arrives after it.
      auto it = std::upper_bound(arrivals.begin(), arrivals.end(), change);
      if (it != arrivals.end()) latencies.push_back(double(*it - change));
    }
    const double ping_p99 = PingP99(bed.robot.get(), bed.alice);
    state.counters["ours_p99_ms"] = P99(latencies);
    state.counters["reference_ms"] =
        bed.policy->GetMotionControl()->repeat_interval() + ping_p99;
    state.counters["changes_seen"] = double(latencies.size());
  }
}
BENCHMARK(BM_DriveChangeToTheRobotOverXmpp)->Iterations(1)->Unit(benchmark::kMillisecond);

// A drag of the camera's tilt at 100 requests a second for 10 s (and 50
// or 100 ms more), three times: ours, the longest of the three from the drag's last request to
// the robot's tilt command with its value (the throttle delivers it at
// the end of the 200 ms window it fell in). Reference, same run: the
// window plus the 99th percentile of 50 XMPP pings from the robot to
// alice through the same server.
void BM_CameraDragLastTiltToTheRobot(benchmark::State& state) {
  AliceCallsTheRobot bed;
  for (auto _ : state) {
    if (!bed.why().empty()) {
      state.SkipWithError(bed.why().c_str());
      break;
    }
    if (!mox::testing::Await([&] { return bed.policy->GetCameraControl()->task() != nullptr; })) {
      state.SkipWithError("the camera task did not start");
      break;
    }
    std::vector<double> lasts;
    for (int drag = 0; drag < 3; ++drag) {
      const std::string last = "0.5" + std::to_string(5 + drag);
      auto tilt = [last](const jabber::XmlElement* iq) {
        const jabber::XmlElement* c = iq->FirstNamed(jabber::QN_CAMERA_COMMAND);
        const jabber::XmlElement* ptz = c ? c->FirstNamed(jabber::QN_CAMERA_PTZ) : nullptr;
        return ptz && ptz->Attr(jabber::QN_CAMERA_TILT) == last;
      };
      const size_t start = bed.robot->received_count();
      const int64_t t0 = NowMs();
      int64_t asked = 0;
      // The drags end 0, 50 and 100 ms into a window of the throttle, so
      // that the last request waits for its window's end.
      const int requests = 1000 + 5 * drag;
      for (int i = 0; i < requests; ++i) {
        const bool final = i == requests - 1;
        asked = NowMs();
        bed.policy->SetCameraTilt(bed.call->GetId(), final ? std::stof(last)
                                                           : -0.4f + 0.01f * float(i % 80));
        std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(t0 + (i + 1) * 10)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      bed.robot->Sync(bed.alice);
      const std::vector<int64_t> arrivals = bed.robot->ReceivedTimes(tilt, start);
      if (arrivals.empty()) {
        state.SkipWithError("the drag's last tilt did not reach the robot");
        return;
      }
      lasts.push_back(double(arrivals.front() - asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const double ping_p99 = PingP99(bed.robot.get(), bed.alice);
    state.counters["ours_ms"] = *std::max_element(lasts.begin(), lasts.end());
    state.counters["reference_ms"] = 200 + ping_p99;
    state.counters["ping_p99_ms"] = ping_p99;
  }
}
BENCHMARK(BM_CameraDragLastTiltToTheRobot)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The XMPP thread's own CPU clock, and the roster parses it runs besides
// its other work, each timed on that clock so that the rest of the thread's
// time can be told apart.
class XmppThreadLoad : public netbase::MessageHandler {
 public:
  static constexpr int kRosterItems = 5000;
  explicit XmppThreadLoad(netbase::Thread* xmpp) : xmpp_(xmpp) {
    std::string text = "<iq xmlns='jabber:client' type='result' id='roster'><query xmlns='" +
                       std::string(jabber::NS_ROSTER) + "'>";
    for (int i = 0; i < kRosterItems; ++i) {
      const std::string n = std::to_string(10000 + i).substr(1);
      text += "<item jid='bc" + n + "@localhost' name='Contact " + n +
              "' subscription='both'><group>Friends</group></item>";
    }
    roster_ = text + "</query></iq>";
    tovo_test::RunOn(xmpp_, [&] { pthread_getcpuclockid(pthread_self(), &clock_); });
  }
  // Nanoseconds the XMPP thread has run.
  int64_t CpuNs() const {
    timespec t{};
    clock_gettime(clock_, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  void PostParse() { xmpp_->Post(this, kParse); }
  void PostBare() {
    posted_.fetch_add(1);
    xmpp_->Post(this, kBare);
  }
  int64_t parse_ns() const { return parse_ns_.load(); }
  int parses() const { return parses_.load(); }
  // The most bare posts that were waiting at once.
  int deepest() const { return deepest_.load(); }
  void OnMessage(netbase::Message* msg) override {
    if (msg->message_id == kBare) {
      const int waiting = posted_.load() - handled_.fetch_add(1);
      if (waiting > deepest_.load()) deepest_.store(waiting);
      return;
    }
    const int64_t t0 = CpuNs();
    std::unique_ptr<jabber::XmlElement> iq(jabber::XmlElement::ForStr(roster_));
    int items = 0;
    const jabber::XmlElement* query = iq ? iq->FirstNamed(jabber::QN_ROSTER_QUERY) : nullptr;
    for (const jabber::XmlElement* item = query ? query->FirstNamed(jabber::QN_ROSTER_ITEM) : nullptr;
         item; item = item->NextNamed(jabber::QN_ROSTER_ITEM))
      ++items;
    if (items == kRosterItems) parses_.fetch_add(1);
    parse_ns_.fetch_add(CpuNs() - t0);
  }

 private:
  enum { kParse = 1, kBare = 2 };
  netbase::Thread* xmpp_;
  clockid_t clock_{};
  std::string roster_;
  std::atomic<int64_t> parse_ns_{0};
  std::atomic<int> parses_{0}, posted_{0}, handled_{0}, deepest_{0};
};

// 1,000 Drive calls a second for 10 s from this thread while the XMPP
// thread parses a 5,000-item roster four times a second: the XMPP thread's
// time besides the parses, per Drive. Reference, same run: 1,000 bare
// Posts a second from this thread to the XMPP thread for 10 s with the
// same parses, its time besides them per Post. The two alternate in
// 2-second blocks.
void BM_DriveDuringARosterParse(benchmark::State& state) {
  AliceCallsTheRobot bed;
  for (auto _ : state) {
    if (!bed.why().empty()) {
      state.SkipWithError(bed.why().c_str());
      break;
    }
    XmppThreadLoad load(bed.xmpp);
    int64_t ours_ns = 0, reference_ns = 0;
    int drives = 0, posts = 0;
    // One 2-second block at 1 kHz of |step|; the thread's time besides the
    // parses goes to |*total|.
    auto block = [&](const std::function<void(int)>& step, int64_t* total, int* count) {
      const int64_t cpu0 = load.CpuNs(), parse0 = load.parse_ns();
      const Clock::time_point t0 = Clock::now();
      for (int i = 0; i < 2000; ++i) {
        if (i % 250 == 0) load.PostParse();
        step(i);
        ++*count;
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i + 1));
      }
      // What the block queued is handled before the clock is read.
      tovo_test::RunOn(bed.xmpp, [] {});
      *total += (load.CpuNs() - cpu0) - (load.parse_ns() - parse0);
    };
    for (int round = 0; round < 5; ++round) {
      block([&](int i) { bed.policy->Drive(bed.call->GetId(), 0.0001f * (i % 1000), 0, false, true); },
            &ours_ns, &drives);
      bed.policy->Stop(bed.call->GetId());
      block([&](int) { load.PostBare(); }, &reference_ns, &posts);
    }
    state.counters["ours_ns"] = double(ours_ns) / drives;
    state.counters["reference_ns"] = double(reference_ns) / posts;
    state.counters["roster_parses"] = load.parses();
    state.counters["parse_ms"] = load.parses() ? load.parse_ns() / 1e6 / load.parses() : 0;
    state.counters["deepest_bare_posts"] = load.deepest();
  }
}
BENCHMARK(BM_DriveDuringARosterParse)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
