// The desktop policy's power handling against real D-Bus: two private
// dbus-daemons started here stand in for the system bus and the session
// bus, with a logind manager and a screen saver of this test's own on them
// (no real logind runs here). With the test bed's Prosody: a suspend signs
// alice out, which a second client sees, and the delay inhibitor goes
// within the second logind allows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/logindpower.h"
#include "Desktop/policy/robotcontrol.h"
#include "Desktop/policy/windowsmessagehandler.h"
#include "basepolicy/policymanagers.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/private_dbus.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/testbed_env.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:*libdbus-1.so*\nleak:*libQt5DBus.so*\n";
}

namespace {

// Runs Qt's event loop until |done| holds or |timeout_ms| passed.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

using tovo_test::PrivateBus;

PrivateBus system_bus, session_bus;

}  // namespace

// logind's manager as far as the client uses it: Inhibit hands out the
// write end of a pipe and keeps the read end, which reads end-of-file once
// the client has closed every copy; PrepareForSleep is sent on request.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  struct Inhibitor {
    std::string what, who, mode;
    int fd;  // The read end.
  };

  explicit FakeLogind(QDBusConnection bus) : bus_(bus) {}
  ~FakeLogind() override {
    for (const Inhibitor& i : inhibitors_) close(i.fd);
  }

  // The inhibitors still held, as "what mode".
  std::multiset<std::string> Held() {
    std::multiset<std::string> held;
    for (const Inhibitor& i : inhibitors_) {
      pollfd p = {i.fd, POLLIN, 0};
      char c;
      bool gone = poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) && read(i.fd, &c, 1) == 0;
      if (!gone) held.insert(i.what + " " + i.mode);
    }
    return held;
  }
  int Requests() const { return static_cast<int>(inhibitors_.size()); }
  std::string Who() const { return inhibitors_.empty() ? "" : inhibitors_.back().who; }

  void SendPrepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << start;
    bus_.send(signal);
  }

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return QDBusUnixFileDescriptor();
    inhibitors_.push_back({what.toStdString(), who.toStdString(), mode.toStdString(), ends[0]});
    QDBusUnixFileDescriptor handed(ends[1]);  // Holds a copy of its own.
    close(ends[1]);
    return handed;
  }

 private:
  QDBusConnection bus_;
  std::vector<Inhibitor> inhibitors_;
};

namespace {

using mox::testing::StubCall;

std::shared_ptr<StubCall> MakeCall(const std::string& id) { return std::make_shared<StubCall>(id); }

// Tells when the roster has arrived.
struct RosterLoaded : public mox::RosterUpdate {
  void NewRoster(mox::RosterPtr) override { done = true; }
  std::atomic<bool> done{false};
};

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = QDBusConnection::connectToBus(QString::fromStdString(system_bus.address),
                                            "fake-system");
    session_ = QDBusConnection::connectToBus(QString::fromStdString(session_bus.address),
                                             "fake-session");
    ASSERT_TRUE(system_.isConnected());
    ASSERT_TRUE(session_.isConnected());
    logind_.reset(new FakeLogind(system_));
    screensaver_.reset(new FakeScreenSaver());
    ASSERT_TRUE(system_.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(system_.registerObject("/org/freedesktop/login1", logind_.get(),
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(session_.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(session_.registerObject("/org/freedesktop/ScreenSaver", screensaver_.get(),
                                        QDBusConnection::ExportAllSlots));
  }
  void TearDown() override {
    if (policy_) ReleaseDesktopPolicy(policy_);
    system_.unregisterObject("/org/freedesktop/login1");
    system_.unregisterService("org.freedesktop.login1");
    session_.unregisterObject("/org/freedesktop/ScreenSaver");
    session_.unregisterService("org.freedesktop.ScreenSaver");
    logind_.reset();
    screensaver_.reset();
    QDBusConnection::disconnectFromBus("fake-system");
    QDBusConnection::disconnectFromBus("fake-session");
  }
  DesktopPolicy* Start() {
    PolicyStartParams params;
    params.useLoopbackEngine = true;
    policy_ = CreateDesktopPolicy(params);
    return policy_;
  }
  std::multiset<std::string> Held() { return logind_->Held(); }

  QDBusConnection system_{QString()};
  QDBusConnection session_{QString()};
  std::unique_ptr<FakeLogind> logind_;
  std::unique_ptr<FakeScreenSaver> screensaver_;
  DesktopPolicy* policy_ = nullptr;
};

const std::multiset<std::string> kNone;
const std::multiset<std::string> kDelay = {"sleep delay"};
const std::multiset<std::string> kAwake = {"sleep:idle block"};

TEST_F(PowerTest, ACallKeepsTheComputerAndTheDisplayAwakeUntilItEnds) {
  ASSERT_NE(nullptr, Start());
  auto calls = policy_->GetCallManager();
  mox::CallPtr call = MakeCall("call-1");
  calls->SignalCallUp(call);
  ASSERT_TRUE(SpinUntil([&] { return Held() == kAwake && screensaver_->held.size() == 1; }));
  EXPECT_EQ("Tovo App", logind_->Who());
  calls->SignalCurrentCallEnded(call);
  ASSERT_TRUE(SpinUntil([&] { return Held() == kNone && screensaver_->held.empty(); }));
  EXPECT_EQ(1, screensaver_->inhibits);
}

TEST_F(PowerTest, ShutdownDuringACallReturnsTheInhibitorAndTheCookie) {
  ASSERT_NE(nullptr, Start());
  mox::CallPtr call = MakeCall("call-1");
  policy_->GetCallManager()->SignalCallUp(call);
  ASSERT_TRUE(SpinUntil([&] { return Held() == kAwake && screensaver_->held.size() == 1; }));
  ReleaseDesktopPolicy(policy_);
  // The reply that brought the inhibitor may hold a copy until Qt drops it.
  ASSERT_TRUE(SpinUntil([&] { return Held() == kNone && screensaver_->held.empty(); }));
}

TEST_F(PowerTest, ACallThatEndsBeforeTheAnswersArriveHoldsNothing) {
  ASSERT_NE(nullptr, Start());
  mox::CallPtr call = MakeCall("call-1");
  policy_->GetCallManager()->SignalCallUp(call);
  policy_->GetCallManager()->SignalCurrentCallEnded(call);
  ASSERT_TRUE(SpinUntil([&] { return logind_->Requests() == 1 && screensaver_->inhibits == 1; }));
  ASSERT_TRUE(SpinUntil([&] { return Held() == kNone && screensaver_->held.empty(); }));
}

TEST_F(PowerTest, ADelayReleaseFallsDueAfterOneSecond) {
  LogindPower power(nullptr);
  ASSERT_TRUE(power.Start());
  power.HoldDelayInhibitor();
  ASSERT_TRUE(SpinUntil([&] { return Held() == kDelay && power.HoldsDelayInhibitor(); }));
  QElapsedTimer timer;
  timer.start();
  power.ReleaseDelayInhibitorWithin(WindowsMessageHandler::kReleaseAfterSuspendMs);
  ASSERT_TRUE(SpinUntil([&] { return Held() == kNone; }, 5000));
  EXPECT_GE(timer.elapsed(), WindowsMessageHandler::kReleaseAfterSuspendMs - 10);
  EXPECT_LT(timer.elapsed(), WindowsMessageHandler::kReleaseAfterSuspendMs + 1000);
}

TEST_F(PowerTest, PrepareForSleepHangsUpAndSignsOutAndResumeSignsNobodyIn) {
  mox::logger::testing::LogCapture log;
  ASSERT_NE(nullptr, Start());
  policy_->SetCurrentCall(MakeCall("call-9"));
  logind_->SendPrepareForSleep(true);
  ASSERT_TRUE(SpinUntil([&] { return log.Has("logging out due to system suspend."); }));
  EXPECT_TRUE(log.HasLine("System is being suspended"));
  EXPECT_TRUE(log.HasLine("hanging up current call due to system suspend."));
  policy_->SetCurrentCall(mox::CallPtr());

  logind_->SendPrepareForSleep(false);
  ASSERT_TRUE(SpinUntil([&] { return log.Has("System is being resumed"); }));
  mox::SessionState::Type state = policy_->GetSession()->GetState();
  EXPECT_TRUE(state == mox::SessionState::IDLE || state == mox::SessionState::CLOSED)
      << mox::SessionStateName(state);
}

TEST_F(PowerTest, AfterShutdownASuspendReachesNoHandler) {
  ASSERT_NE(nullptr, Start());
  ReleaseDesktopPolicy(policy_);
  mox::logger::testing::LogCapture log;
  logind_->SendPrepareForSleep(true);
  // A round trip on the system bus: the signal went out before it.
  LogindPower probe(nullptr);
  ASSERT_TRUE(probe.Start());
  probe.HoldDelayInhibitor();
  ASSERT_TRUE(SpinUntil([&] { return probe.HoldsDelayInhibitor(); }));
  EXPECT_FALSE(log.Has("logging out due to system suspend."));
}

// Against the test bed's Prosody: alice signed in through the desktop
// policy, watched by mirla-r1, who holds her in his roster.
class PowerProsodyTest : public PowerTest {
 protected:
  void SetUp() override {
    PowerTest::SetUp();
    bed_ = tovo_test::ReadXmppServerBed("prosody");
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's Prosody is not running";
    env_ = tovo_test::ReadServerEnv("prosody");
    netbase::SetTrustedCaFile(bed_.ca);
  }
  tovo_test::XmppServerBed bed_;
  std::map<std::string, std::string> env_;
};

TEST_F(PowerProsodyTest, ASuspendSignsAliceOutAndTheDelayInhibitorGoesWithinASecond) {
  ASSERT_NE(nullptr, Start());
  mox::testing::UiSessionRecorder recorder;
  policy_->Subscribe(&recorder);
  std::unique_ptr<tovo_test::PresenceWatcher> robot(new tovo_test::PresenceWatcher(
      env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"], bed_.port, "power-watcher"));
  ASSERT_TRUE(robot->WaitOpen());
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder.WaitFor("SessionOpen")) << recorder.Trace({});
  const std::string alice = bed_.alice + "/" + policy_->GetSession()->GetResource();
  size_t seen = 0;
  ASSERT_TRUE(SpinUntil([&] { return robot->WaitFor(alice, tovo_test::IsAvailable, &seen, 0); },
                        20000));
  // Signed in: a suspend waits for the sign-out.
  ASSERT_TRUE(SpinUntil([&] { return Held() == kDelay; }));

  QElapsedTimer timer;
  timer.start();
  logind_->SendPrepareForSleep(true);
  ASSERT_TRUE(SpinUntil([&] { return Held() == kNone; }, 5000));
  EXPECT_LT(timer.elapsed(), WindowsMessageHandler::kReleaseAfterSuspendMs);
  ASSERT_TRUE(SpinUntil([&] { return robot->WaitFor(alice, tovo_test::IsUnavailable, &seen, 0); },
                        20000))
      << "mirla-r1 never saw alice leave";
  ASSERT_TRUE(recorder.WaitFor("SessionClosed"));
  policy_->Unsubscribe(&recorder);
}

TEST_F(PowerProsodyTest, IsMyDeviceHoldsForTheDeviceGroupOnAServerWithMetaContacts) {
  ASSERT_NE(nullptr, Start());
  mox::testing::UiSessionRecorder recorder;
  policy_->Subscribe(&recorder);
  policy_->Login(bed_.alice, bed_.alice_password, "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder.WaitFor("SessionOpen")) << recorder.Trace({});
  policy_->RequestRoster();
  const std::string robot = env_["MIRLA_R1_JID"];
  ASSERT_TRUE(SpinUntil([&] { return policy_->GetSession()->GetRoster()->GetContact(robot) != nullptr &&
                                     !policy_->GetServerFeatures().empty(); },
                        20000));
  EXPECT_TRUE(policy_->IsMyDevice(robot));
  // A contact in another group is no device of hers.
  EXPECT_FALSE(policy_->IsMyDevice(env_["HANA_JID"].empty() ? "hana@" + bed_.domain : env_["HANA_JID"]));
  policy_->Logout();
  ASSERT_TRUE(recorder.WaitFor("SessionClosed"));
  policy_->Unsubscribe(&recorder);
}

using tovo_test::RobotCallPolicy;

// alice calls the robot mirla-r1 (whose plain client watches her): during
// the call the computer and the display stay awake; carol's call, refused,
// does not take the camera; a suspend hangs up and signs out.
TEST_F(PowerProsodyTest, ARobotCallKeepsTheCameraAndTheComputerAwakeUntilASuspend) {
  auto policy = std::make_shared<RobotCallPolicy>();
  policy->Init(RobotCallPolicy::LoopbackParams());
  policy->SetCallTimers(mox::testing::CallTestPolicy::ShortTimers());
  mox::testing::UiSessionRecorder recorder;
  policy->Subscribe(&recorder);
  const std::string resource = "power-" + std::to_string(getpid());
  std::unique_ptr<tovo_test::PresenceWatcher> robot(new tovo_test::PresenceWatcher(
      env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"], bed_.port, resource));
  ASSERT_TRUE(robot->WaitOpen());
  const std::string robot_full = env_["MIRLA_R1_JID"] + "/" + resource;
  policy->SetPresence(mox::UiPolicyBuddyManager::PresenceAvailable, 0, "");
  policy->Login(bed_.alice, bed_.alice_password, "127.0.0.1", bed_.port);
  ASSERT_TRUE(recorder.WaitFor("SessionOpen")) << recorder.Trace({});
  const std::string alice = bed_.alice + "/" + policy->GetSession()->GetResource();
  policy->RequestRoster();
  ASSERT_TRUE(SpinUntil([&] {
    return policy->GetSession()->GetRoster()->GetResource(robot_full) != nullptr;
  }, 20000));
  ASSERT_TRUE(SpinUntil([&] { return Held() == kDelay; }));

  policy->Call(robot_full, true);
  ASSERT_TRUE(SpinUntil([&] { return policy->GetCurrentCall() != nullptr; }));
  auto call = policy->calls()->Find(policy->GetCurrentCall()->GetId());
  ASSERT_TRUE(call);
  ASSERT_TRUE(SpinUntil([&] { return policy->GetRemoteFullJid() == robot_full; }));
  policy->calls()->RemoteAccept(call);
  const std::multiset<std::string> kDelayAndAwake = {"sleep delay", "sleep:idle block"};
  ASSERT_TRUE(SpinUntil([&] { return Held() == kDelayAndAwake && screensaver_->held.size() == 1; }))
      << "inhibitors: " << Held().size() << ", cookies: " << screensaver_->held.size();

  // carol, no contact of alice's, calls meanwhile and is refused.
  auto carol = policy->calls()->Incoming(
      std::make_shared<mox::testing::FakeResource>(env_["CAROL_JID"] + "/desk", 5), true);
  ASSERT_TRUE(carol->ops.WaitFor("Reject")) << carol->ops.Dump();
  auto camera = policy->GetCameraControl();
  policy->SetCameraTilt(call->GetId(), 0.5f);
  ASSERT_EQ(1u, camera->record.Count());
  EXPECT_EQ("SetCameraTilt " + robot_full + " 0.5", camera->record.Operations().back());
  size_t sent = camera->record.Count();
  // Not the current call's id: neither command goes anywhere.
  policy->SetCameraTilt(carol->GetId(), 0.5f);
  policy->SetCameraZoom(carol->GetId(), 2.f);
  EXPECT_EQ(sent, camera->record.Count());
  policy->SetCameraZoom(call->GetId(), 2.f);
  EXPECT_EQ("SetCameraZoom " + robot_full + " 2", camera->record.Operations().back());

  // The computer is about to sleep: the call is hung up, alice signs out,
  // and nothing holds the suspend back any more.
  size_t seen = 0;
  ASSERT_TRUE(SpinUntil([&] { return robot->WaitFor(alice, tovo_test::IsAvailable, &seen, 0); },
                        20000));
  QElapsedTimer timer;
  timer.start();
  logind_->SendPrepareForSleep(true);
  ASSERT_TRUE(SpinUntil([&] { return call->ops.Count("HangUp 0") == 1; }, 5000))
      << call->ops.Dump();
  ASSERT_TRUE(SpinUntil([&] { return Held() == kNone && screensaver_->held.empty(); }, 5000))
      << "inhibitors: " << Held().size() << ", cookies: " << screensaver_->held.size();
  EXPECT_LT(timer.elapsed(), WindowsMessageHandler::kReleaseAfterSuspendMs);
  ASSERT_TRUE(SpinUntil([&] { return robot->WaitFor(alice, tovo_test::IsUnavailable, &seen, 0); },
                        20000))
      << "mirla-r1 never saw alice leave";
  ASSERT_TRUE(recorder.WaitFor("SessionClosed"));
  // The camera still aims at the robot of the last call set up.
  EXPECT_EQ(robot_full, policy->GetRemoteFullJid());
  policy->Unsubscribe(&recorder);
  policy->calls()->Flush();
  policy->Shutdown();
}

// ejabberd has no meta-contacts module: a contact alice puts in
// "<mydevices>" is no device of hers there.
TEST_F(PowerTest, IsMyDeviceDoesNotHoldOnAServerWithoutMetaContacts) {
  tovo_test::XmppServerBed bed = tovo_test::ReadXmppServerBed("ejabberd");
  if (bed.port == 0) GTEST_SKIP() << "the test bed's ejabberd is not running";
  netbase::SetTrustedCaFile(bed.ca);
  ASSERT_NE(nullptr, Start());
  mox::testing::UiSessionRecorder recorder;
  policy_->Subscribe(&recorder);
  policy_->Login(bed.alice, bed.alice_password, "127.0.0.1", bed.port);
  ASSERT_TRUE(recorder.WaitFor("SessionOpen")) << recorder.Trace({});
  // The roster first: a contact added before it is known may go unheard.
  mox::RosterPtr roster = policy_->GetSession()->GetRoster();
  auto loaded = std::make_shared<RosterLoaded>();
  roster->Subscribe(loaded);
  policy_->RequestRoster();
  ASSERT_TRUE(SpinUntil([&] { return loaded->done.load(); }, 20000));
  // A robot of this test's own: alice's roster at ejabberd holds mirla-r1
  // for the call tests, which run beside this one.
  const std::string robot = "mirla-p1@" + bed.domain;
  policy_->AddBuddy(robot, "", {"<mydevices>"});
  ASSERT_TRUE(SpinUntil([&] { return !policy_->GetServerFeatures().empty(); }, 20000));
  ASSERT_TRUE(SpinUntil([&] {
    mox::ContactPtr contact = roster->GetContact(robot);
    return contact && !contact->groups().empty();
  }, 20000)) << "no roster push of " << robot;
  EXPECT_FALSE(policy_->IsMyDevice(robot));
  policy_->RemoveBuddy(robot);
  ASSERT_TRUE(SpinUntil([&] { return roster->GetContact(robot) == nullptr; }, 20000));
  roster->Unsubscribe(loaded);
  policy_->Logout();
  ASSERT_TRUE(recorder.WaitFor("SessionClosed"));
  policy_->Unsubscribe(&recorder);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!system_bus.Start() || !session_bus.Start()) {
    fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.address.c_str(), 1);
  int result;
  {
    QCoreApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  system_bus.Stop();
  session_bus.Stop();
  return result;
}

#include "power_logind_e2e_test.moc"
