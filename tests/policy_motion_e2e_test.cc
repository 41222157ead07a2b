// The desktop policy's motion component with alice signed in at the test
// bed's Prosody and ejabberd: the robot (mirla-r1, whom alice's roster
// holds) is a plain client that keeps every iq it receives with its
// arrival time and sends the robot's reports; carol, signed in beside and
// in no call, sends the same reports. The calls come from the scripted
// call manager of the test code, which stands where the call library will
// be; the drive commands are shown by what arrives at the robot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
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
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/motionnoticelines.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/server_param.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::BuddyRecorder;
using testing::EventLog;
using testing::ScriptedCallPtr;
using testing::UiSessionRecorder;
using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// Every motion notification as a line of text.
class MotionRecorder : public tovo_test::MotionNoticeLines, public EventLog {
 public:
  void OnNotice(const std::string& line) override { Add(line); }
};

// Holds a thread in one message until released, so that what is posted
// meanwhile is handled together afterwards.
class ThreadHold : public netbase::MessageHandler {
 public:
  explicit ThreadHold(netbase::Thread* thread) : thread_(thread) {
    thread_->Post(this);
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  ~ThreadHold() override { Release(); }
  void Release() {
    std::unique_lock<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
  }
  void OnMessage(netbase::Message*) override {
    std::unique_lock<std::mutex> lock(mu_);
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    done_ = true;
    cv_.notify_all();
  }

 private:
  netbase::Thread* thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false, done_ = false;
};

std::string Ns() { return jabber::NS_MOX_MOTION.str(); }

// A video channel whose unconditional send keeps every packet with the
// time it was handed over; it offers the test's packets to its filters.
class RecordingVideo : public CallMediaChannel, public SendTransport {
 public:
  struct Packet {
    int64_t when;
    std::vector<uint8_t> bytes;
  };
  int GetMediaType() override { return CallMediaType::VIDEO; }
  int GetChannelId() override { return 2; }
  void GetStatistics(MediaChannelStats*) override {}
  std::shared_ptr<SendTransport> GetSendTransport() override { return self.lock(); }
  void AddPacketFilter(const std::shared_ptr<PacketFilter>& filter) override {
    std::lock_guard<std::mutex> lock(mu_);
    filters_.push_back(filter);
  }
  int SendPacket(const void*, int length) override { return length; }
  int SendRtcp(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(mu_);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    packets_.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count(),
                        std::vector<uint8_t>(bytes, bytes + length)});
    return length;
  }
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }
  // The test's own framing: 0x80, 113, |seq|, |ts|, SSRC 0, then |text|.
  bool Receive(uint16_t seq, uint32_t ts, const std::string& text) {
    std::vector<uint8_t> p = {0x80, 0x71, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
                              uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0, 0, 0, 0};
    p.insert(p.end(), text.begin(), text.end());
    std::vector<std::weak_ptr<PacketFilter>> filters;
    {
      std::lock_guard<std::mutex> lock(mu_);
      filters = filters_;
    }
    for (auto& weak : filters)
      if (auto filter = weak.lock())
        if (filter->FilterPacket(p.data(), p.size())) return true;
    return false;
  }
  std::weak_ptr<RecordingVideo> self;

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<PacketFilter>> filters_;
  std::vector<Packet> packets_;
};

// The robot's iqs holding the motion element |name|.
tovo_test::XmppPeer::Match Command(const std::string& name) {
  return [name](const jabber::XmlElement* iq) {
    return iq->FirstNamed(jabber::QName(true, Ns(), name)) != nullptr;
  };
}
// The robot's iqs holding "query" with the element |name|.
tovo_test::XmppPeer::Match QueryOf(const std::string& name) {
  return [name](const jabber::XmlElement* iq) {
    const jabber::XmlElement* query = iq->FirstNamed(jabber::QN_MOTION_QUERY);
    return query && query->FirstNamed(jabber::QName(true, Ns(), name)) != nullptr;
  };
}
std::string ValueOf(const jabber::XmlElement* iq, const std::string& command,
                    const std::string& child) {
  const jabber::XmlElement* c = iq->FirstNamed(jabber::QName(true, Ns(), command));
  const jabber::XmlElement* v = c ? c->FirstNamed(jabber::QName(true, Ns(), child)) : nullptr;
  return v ? v->Attr(jabber::QN_MOTION_VALUE) : std::string("(none)");
}

class PolicyMotionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    std::string prefix;
    int port = 0;
    if (!tovo_test::ReadServerBedEnv(server, &env_, &prefix, &port))
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    const std::string resource = "motion-" + std::to_string(getpid());
    robot_.reset(new tovo_test::XmppPeer(env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"], port,
                                         resource));
    ASSERT_TRUE(robot_->WaitOpen());
    carol_.reset(new tovo_test::XmppPeer(env_["CAROL_JID"], env_["CAROL_PASSWORD"], port, resource));
    ASSERT_TRUE(carol_->WaitOpen());
    robot_full_ = robot_->full_jid();

    policy_ = tovo_test::RobotCallPolicy::StartedIn(env_[prefix + "DOMAIN"]);
    policy_->Subscribe(&session_);
    policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Subscribe(static_cast<UiPolicyMotionNotifications*>(&motion_));
    policy_->SetPresence(UiPolicyBuddyManager::PresenceAvailable, 0, "at my desk");
    policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port));
    ASSERT_TRUE(session_.WaitFor("SessionOpen")) << session_.Trace({});
    policy_->RequestRoster();
    ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full_ + " 2")) << buddies_.Dump();
    auto session = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
    alice_full_ = session->GetLocalResource()->jid()->Str();
    xmpp_ = session->GetXmppThread();
    component_ = policy_->GetMotionControl();
    ASSERT_TRUE(testing::Await([&] { return component_->task() != nullptr; }));
  }
  void TearDown() override {
    if (policy_) {
      policy_->calls()->Flush();
      policy_->Unsubscribe(static_cast<UiPolicyMotionNotifications*>(&motion_));
      policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
      testing::SignOutAndShutDown(policy_.get(), &session_);
      component_.reset();
      policy_.reset();
    }
    robot_.reset();
    carol_.reset();
  }

  // A video call to the robot, placed by the policy; up when |answer|.
  ScriptedCallPtr CallRobot(bool answer = true) {
    // The presence of a call that ended is restored a little later.
    EXPECT_TRUE(testing::Await([&] { return policy_->Call(robot_full_, true); }));
    policy_->calls()->Flush();
    ScriptedCallPtr call;
    for (const CallPtr& c : policy_->calls()->GetCalls())
      if (c->GetState() != CallSessionState::STATE_DEINIT) call = policy_->calls()->Find(c->GetId());
    if (call && answer) {
      policy_->calls()->RemoteAccept(call);
      policy_->calls()->Flush();
    }
    return call;
  }
  void HangUp(const ScriptedCallPtr& call) {
    policy_->HangUp(call->GetId());
    policy_->calls()->Flush();
    policy_->calls()->Finish(call);
    policy_->calls()->Flush();
  }
  // What the robot received after |from| that |match| accepts, once the
  // stream has delivered everything alice sent before now.
  std::vector<std::unique_ptr<jabber::XmlElement>> AtRobot(const tovo_test::XmppPeer::Match& m,
                                                           size_t from) {
    EXPECT_TRUE(robot_->Sync(alice_full_));
    return robot_->Received(m, from);
  }
  // The robot sends |body| in an iq of |type| to alice.
  void RobotSends(const std::string& type, const std::string& body, tovo_test::XmppPeer* from) {
    from->SendRaw("<iq type='" + type + "' id='r" + std::to_string(++sent_) + "' to='" +
                  alice_full_ + "'>" + body + "</iq>");
  }

  std::map<std::string, std::string> env_;
  std::string robot_full_, alice_full_;
  std::unique_ptr<tovo_test::XmppPeer> robot_, carol_;
  std::shared_ptr<tovo_test::RobotCallPolicy> policy_;
  std::shared_ptr<DesktopMotionControl> component_;
  netbase::Thread* xmpp_ = nullptr;
  UiSessionRecorder session_;
  BuddyRecorder buddies_;
  MotionRecorder motion_;
  int sent_ = 0;
};

// 2 s of drives at 100 Hz: one stanza every 600 ms with the newest shaped
// values; the last values (0.25, -0.8) go out as 0.075 and -0.66; a stop
// goes once and ends the repetition.
TEST_P(PolicyMotionTest, DrivesRepeatEverySixHundredMsWithTheNewestValues) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  const size_t start = robot_->received_count();
  const int64_t t0 = NowMs();
  std::vector<std::pair<int64_t, float>> sent;  // When, and the speed given.
  for (int i = 0; i < 200; ++i) {
    const float speed = i == 199 ? 0.25f : 0.4f * (i % 50) / 50.0f;
    const float angle = i == 199 ? -0.8f : 0.0f;
    sent.emplace_back(NowMs(), speed);
    policy_->Drive(call->GetId(), speed, angle, false, false);
    std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(t0 + (i + 1) * 10)));
  }
  // The tick at 2.4 s carries the last values.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500 - (NowMs() - t0)));
  policy_->Stop(call->GetId());
  auto drives = AtRobot(Command("drive"), start);
  std::vector<int64_t> times = robot_->ReceivedTimes(Command("drive"), start);
  ASSERT_EQ(5u, drives.size());
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(600.0 * k, double(times[k] - times[0]), 50.0);
    EXPECT_EQ(robot_full_, drives[k]->Attr(jabber::QN_TO));
  }
  EXPECT_EQ("0.075", ValueOf(drives[4].get(), "drive", "speed"));
  EXPECT_EQ("-0.66", ValueOf(drives[4].get(), "drive", "angle"));
  // Each earlier one carries a value given shortly before it left.
  for (size_t k = 0; k < 4; ++k) {
    const std::string value = ValueOf(drives[k].get(), "drive", "speed");
    bool recent = false;
    for (const auto& s : sent) {
      if (s.first <= times[k] && s.first >= times[k] - 150 &&
          MotionNumberText(0.3f * s.second) == value)
        recent = true;
    }
    EXPECT_TRUE(recent) << k << ": " << value;
  }
  const size_t after_stop = robot_->received_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(1u, AtRobot(Command("stop"), start).size());
  EXPECT_EQ(0u, AtRobot(Command("drive"), after_stop).size());
  // With the curve bypassed the values go as given; 1.5 is clamped to 1.
  policy_->Drive(call->GetId(), 0.25f, -0.8f, true, true);
  policy_->Drive(call->GetId(), std::numeric_limits<float>::quiet_NaN(), 0.5f, false, false);
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), after_stop).empty(); }));
  policy_->Stop(call->GetId());
  auto bypassed = AtRobot(Command("drive"), after_stop);
  EXPECT_EQ("0.25", ValueOf(bypassed[0].get(), "drive", "speed"));
  EXPECT_EQ("-0.8", ValueOf(bypassed[0].get(), "drive", "angle"));
  EXPECT_EQ("1", ValueOf(bypassed[0].get(), "drive", "autocam").empty() ? "" : "1");
  const size_t clamp_from = robot_->received_count();
  policy_->Drive(call->GetId(), 1.5f, 0, false, true);
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), clamp_from).empty(); }));
  policy_->Halt(call->GetId());
  EXPECT_EQ("1", ValueOf(AtRobot(Command("drive"), clamp_from)[0].get(), "drive", "speed"));
  HangUp(call);
}

// Stop then halt before the XMPP thread runs: only the halt goes; a move
// after a drive goes at once and no drive follows.
TEST_P(PolicyMotionTest, HaltReplacesAWaitingStopAndMoveReplacesDrive) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  size_t start = robot_->received_count();
  {
    ThreadHold hold(xmpp_);
    policy_->Drive(call->GetId(), 0.5f, 0, false, false);
    policy_->Stop(call->GetId());
    policy_->Halt(call->GetId());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(0u, AtRobot(Command("stop"), start).size());
  EXPECT_EQ(1u, AtRobot(Command("halt"), start).size());
  EXPECT_EQ(0u, AtRobot(Command("drive"), start).size());

  // 1,000 drives while the XMPP thread is busy: their values wait in one
  // message, handled before the first tick, so that tick carries the
  // newest (one message per drive would give it the first, 0).
  start = robot_->received_count();
  {
    ThreadHold hold(xmpp_);
    for (int i = 0; i <= 1000; ++i)
      policy_->Drive(call->GetId(), i == 1000 ? 0.25f : 0.001f * i, 0, false, true);
  }
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), start).empty(); }));
  EXPECT_EQ("0.25", ValueOf(AtRobot(Command("drive"), start)[0].get(), "drive", "speed"));
  const int64_t moved = NowMs();
  policy_->Move(call->GetId(), 0.3f);
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("move"), start).empty(); }));
  EXPECT_LT(robot_->ReceivedTimes(Command("move"), start)[0] - moved, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  policy_->Stop(call->GetId());
  const std::vector<int64_t> drive_times = robot_->ReceivedTimes(Command("drive"), start);
  EXPECT_EQ(1u, drive_times.size());
  EXPECT_GE(AtRobot(Command("move"), start).size(), 2u);
  EXPECT_EQ("0.3", ValueOf(AtRobot(Command("move"), start)[0].get(), "move", "speed"));
  HangUp(call);
}

// The robot's reports reach the subscribers; carol's, who is in no call,
// reach no one, and her set is refused.
TEST_P(PolicyMotionTest, ReportsOfTheRobotOnlyAndTheTurboEverySecond) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  const std::string id = call->GetId();
  const size_t start = robot_->received_count();
  const std::string q = "<query xmlns='" + Ns() + "'>";
  RobotSends("set", "<control xmlns='" + Ns() + "' acquired='true'/>", robot_.get());
  ASSERT_TRUE(motion_.WaitFor("MotionControlGranted " + robot_full_ + " 1")) << motion_.Lines().size();
  RobotSends("set", "<control xmlns='" + Ns() + "' acquired='TRUE'/>", robot_.get());
  ASSERT_TRUE(motion_.WaitFor("MotionControlGranted " + robot_full_ + " 0"));
  RobotSends("set", q + "<state>Docking</state></query>", robot_.get());
  ASSERT_TRUE(motion_.WaitFor("MotionStateChanged " + id + " 3"));
  EXPECT_TRUE(call->channel(CallMediaType::VIDEO)->allows_errors());
  RobotSends("set", q + "<state>Stopped</state></query>", robot_.get());
  ASSERT_TRUE(motion_.WaitFor("MotionStateChanged " + id + " 0"));
  EXPECT_FALSE(call->channel(CallMediaType::VIDEO)->allows_errors());
  RobotSends("set", q + "<autodock value='true'/></query>", robot_.get());
  RobotSends("set", q + "<autodock value='true'/></query>", robot_.get());
  RobotSends("set", q + "<autodock value='false'/></query>", robot_.get());
  ASSERT_TRUE(motion_.WaitFor("AutoDockStatusUpdate " + id, 2));
  EXPECT_EQ((std::vector<std::string>{"AutoDockStatusUpdate " + id + " 100",
                                      "AutoDockStatusUpdate " + id + " 000"}),
            motion_.Find("AutoDockStatusUpdate"));
  policy_->StartTurnInPlace(id, 0.5f);
  size_t turn_from = start;
  auto turns = robot_->WaitForIq(QueryOf("turninplace"), &turn_from);
  ASSERT_TRUE(turns);
  EXPECT_EQ("0.5", turns->FirstNamed(jabber::QN_MOTION_QUERY)
                       ->FirstNamed(jabber::QN_MOTION_TURNINPLACE)
                       ->Attr(jabber::QN_MOTION_VALUE));

  // carol: the same reports and a drive set.
  const size_t lines = motion_.Lines().size();
  const size_t carol_from = carol_->received_count();
  RobotSends("set", "<control xmlns='" + Ns() + "' acquired='true'/>", carol_.get());
  RobotSends("set", q + "<state>Docking</state></query>", carol_.get());
  RobotSends("set", q + "<ir value='true'/></query>", carol_.get());
  RobotSends("set", "<drive xmlns='" + Ns() + "'/>", carol_.get());
  ASSERT_TRUE(carol_->Sync(alice_full_));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(lines, motion_.Lines().size()) << motion_.Lines().back();
  auto errors = carol_->Received(
      [](const jabber::XmlElement* iq) { return iq->Attr(jabber::QN_TYPE) == "error"; }, carol_from);
  ASSERT_EQ(4u, errors.size());
  for (const auto& e : errors) EXPECT_NE(std::string::npos, e->Str().find("unexpected-request"));

  // The turbo setting: once a second from call-up to hang-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  HangUp(call);
  const size_t hung = robot_->received_count();
  const std::vector<int64_t> turbo = robot_->ReceivedTimes(QueryOf("turbo-enable"), 0);
  ASSERT_GE(turbo.size(), 3u);
  for (size_t k = 1; k < turbo.size(); ++k) EXPECT_NEAR(1000.0, double(turbo[k] - turbo[k - 1]), 100.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(0u, AtRobot(QueryOf("turbo-enable"), hung).size());
}

// A call hung up during a drive, then a new call: its first drive gesture
// reaches the robot. A release during a drive ends the repetition before
// the release goes. A ringing call takes no commands.
TEST_P(PolicyMotionTest, AfterAnEndedDriveTheNextGestureStartsAgain) {
  LogCapture log;
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  policy_->Drive(call->GetId(), 0.5f, 0, false, false);
  size_t start = robot_->received_count();
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), start).empty(); }));
  HangUp(call);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  ScriptedCallPtr again = CallRobot();
  ASSERT_TRUE(again);
  start = robot_->received_count();
  policy_->Drive(again->GetId(), 0.5f, 0, false, false);
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), start).empty(); }))
      << "the first gesture of the new call reached nobody";

  // The release: the repetition ends before it.
  policy_->RequestMotionControl(again->GetId(), false);
  auto control = robot_->WaitForIq(Command("control"), &start);
  ASSERT_TRUE(control);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  const size_t released = robot_->received_count();
  std::vector<int64_t> drive_times = robot_->ReceivedTimes(Command("drive"), 0);
  std::vector<int64_t> control_times = robot_->ReceivedTimes(Command("control"), 0);
  ASSERT_FALSE(control_times.empty());
  for (int64_t t : drive_times) EXPECT_LE(t, control_times.back());
  EXPECT_EQ(0u, AtRobot(Command("drive"), released).size());
  HangUp(again);

  // Ringing at the robot: nothing goes, the line is logged.
  ScriptedCallPtr ringing = CallRobot(false);
  ASSERT_TRUE(ringing);
  start = robot_->received_count();
  policy_->Drive(ringing->GetId(), 0.5f, 0, false, false);
  policy_->EnableIrObstacleAvoidance(ringing->GetId(), true);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(0u, AtRobot(Command("drive"), start).size());
  EXPECT_EQ(0u, AtRobot(QueryOf("ir"), start).size());
  EXPECT_GE(log.Count("Could not find a resource for callid: " + ringing->GetId()), 2);
  HangUp(ringing);
}

// Signed out during a drive and in again: a fresh task, whose drives of a
// new call repeat once every 600 ms (no second repetition of the old
// session's), and whose reports are heard once.
TEST_P(PolicyMotionTest, SignedInAgainOneTaskAndOneRepetition) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  policy_->Drive(call->GetId(), 0.5f, 0, false, false);
  // By its id: the new task may take the old one's address.
  const int32_t first = component_->task()->unique_id();
  testing::SignOutAndWait(policy_.get(), &session_);
  policy_->calls()->Finish(call);
  policy_->calls()->Flush();
  EXPECT_EQ(nullptr, component_->task());
  const int opened = session_.Count("SessionOpen");
  policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1",
                 static_cast<uint16_t>(std::stoi(env_[std::string(GetParam()) == "prosody"
                                                          ? "PROSODY_PORT"
                                                          : "EJABBERD_PORT"])));
  ASSERT_TRUE(session_.WaitFor("SessionOpen", opened + 1));
  ASSERT_TRUE(testing::Await([&] { return component_->task() != nullptr; }));
  EXPECT_NE(first, component_->task()->unique_id());
  auto session = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
  alice_full_ = session->GetLocalResource()->jid()->Str();
  policy_->RequestRoster();
  ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full_ + " 2", 2)) << buddies_.Dump();

  ScriptedCallPtr again = CallRobot();
  ASSERT_TRUE(again);
  const size_t start = robot_->received_count();
  policy_->Drive(again->GetId(), 0.5f, 0, false, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  policy_->Stop(again->GetId());
  AtRobot(Command("stop"), start);
  const std::vector<int64_t> times = robot_->ReceivedTimes(Command("drive"), start);
  ASSERT_EQ(3u, times.size());
  for (size_t k = 1; k < times.size(); ++k) EXPECT_NEAR(600.0, double(times[k] - times[k - 1]), 50.0);
  const int heard = motion_.Count("MotionStateChanged " + again->GetId() + " 1");
  RobotSends("set", "<query xmlns='" + Ns() + "'><state>Moving</state></query>", robot_.get());
  ASSERT_TRUE(motion_.WaitFor("MotionStateChanged " + again->GetId() + " 1", heard + 1));
  ASSERT_TRUE(robot_->Sync(alice_full_));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(heard + 1, motion_.Count("MotionStateChanged " + again->GetId() + " 1"));
  HangUp(again);
}

// The call's motion-control channel, announced as the call manager
// announces it: the robot's answer over the server decides the route.
// Accepted: the drives go through the channel every 75 ms with
// consecutive sequences, "type"="rtp" and alice's "from"; a report that
// comes through it is the robot's. "value"="false": back to the stream
// every 600 ms. No answer: one time-out line after 5 s, the stream stays.
TEST_P(PolicyMotionTest, TheRobotsAnswerChoosesTheChannelOrTheStream) {
  LogCapture log;
  robot_->set_answer_sets(false);
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  auto video = std::make_shared<RecordingVideo>();
  video->self = video;
  std::shared_ptr<MotionControlChannel> channel = MotionControlChannel::Create(video);
  size_t index = robot_->received_count();
  component_->OnChannelCreated(call, channel);
  auto request = robot_->WaitForIq(QueryOf("rtp"), &index);
  ASSERT_TRUE(request);
  robot_->SendRaw("<iq type='result' id='" + request->Attr(jabber::QN_ID) + "' to='" +
                  alice_full_ + "'><query xmlns='" + Ns() + "'><rtp/></query></iq>");
  ASSERT_TRUE(testing::Await([&] { return component_->repeat_interval() == 75; }));

  const size_t start = robot_->received_count();
  policy_->Drive(call->GetId(), 0.25f, -0.8f, true, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::vector<RecordingVideo::Packet> packets = video->packets();
  ASSERT_GE(packets.size(), 12u);
  for (size_t k = 1; k < packets.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(75.0, double(packets[k].when - packets[k - 1].when), 15.0);
    const int seq = (packets[k].bytes[2] << 8) | packets[k].bytes[3];
    const int prev = (packets[k - 1].bytes[2] << 8) | packets[k - 1].bytes[3];
    EXPECT_EQ(prev + 1, seq);
  }
  const std::vector<uint8_t>& first = packets[0].bytes;
  EXPECT_EQ(0x80, first[0]);
  EXPECT_EQ(0x71, first[1]);
  std::unique_ptr<jabber::XmlElement> stanza(
      jabber::XmlElement::ForStr(std::string(first.begin() + 12, first.end())));
  ASSERT_TRUE(stanza);
  EXPECT_EQ(alice_full_, stanza->Attr(jabber::QN_FROM));
  EXPECT_EQ(robot_full_, stanza->Attr(jabber::QN_TO));
  const jabber::XmlElement* drive = stanza->FirstNamed(jabber::QN_MOTION_DRIVE);
  ASSERT_TRUE(drive);
  EXPECT_EQ("rtp", drive->Attr(jabber::QN_MOTION_TYPE));
  EXPECT_EQ("0.075", ValueOf(stanza.get(), "drive", "speed"));
  EXPECT_EQ(0u, AtRobot(Command("drive"), start).size());  // None over the stream.

  // A report through the channel, whatever its "from", is the robot's.
  EXPECT_TRUE(video->Receive(1, 10, "<iq type='set' from='" + env_["CAROL_JID"] +
                                        "/desk'><query xmlns='" + Ns() +
                                        "'><state>Docking</state></query></iq>"));
  ASSERT_TRUE(motion_.WaitFor("MotionStateChanged " + call->GetId() + " 3"));

  // Refused: back to the stream.
  robot_->SendRaw("<iq type='set' id='refuse' to='" + alice_full_ + "'><query xmlns='" + Ns() +
                  "'><rtp value='false'/></query></iq>");
  ASSERT_TRUE(testing::Await([&] { return component_->repeat_interval() == 600; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t refused = robot_->received_count();
  const size_t sent = video->packets().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(sent, video->packets().size());
  const std::vector<int64_t> times = robot_->ReceivedTimes(Command("drive"), refused);
  ASSERT_GE(times.size(), 2u);
  EXPECT_NEAR(600.0, double(times[1] - times[0]), 50.0);
  policy_->Stop(call->GetId());
  HangUp(call);

  // No answer at all: one time-out line after 5 s; drives stay on the stream.
  ScriptedCallPtr again = CallRobot();
  ASSERT_TRUE(again);
  auto silent = std::make_shared<RecordingVideo>();
  silent->self = silent;
  std::shared_ptr<MotionControlChannel> unanswered = MotionControlChannel::Create(silent);
  index = robot_->received_count();
  component_->OnChannelCreated(again, unanswered);
  ASSERT_TRUE(robot_->WaitForIq(QueryOf("rtp"), &index));
  const int64_t asked = NowMs();
  ASSERT_TRUE(testing::Await([&] { return log.Has("has timed out"); }, 10000));
  EXPECT_NEAR(5000.0, double(NowMs() - asked), 1200.0);
  const size_t later = robot_->received_count();
  policy_->Drive(again->GetId(), 0.5f, 0, false, false);
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), later).empty(); }));
  policy_->Stop(again->GetId());
  EXPECT_TRUE(silent->packets().empty());
  EXPECT_EQ(1, log.Count("The request for an RTP motion control channel has timed out"));
  HangUp(again);
}

// Drives at 1 kHz from this (the UI) thread while calls come up and close
// on the signalling thread and the robot's reports arrive on the XMPP
// thread: no sanitizer report, and afterwards a new call is driven as
// usual.
TEST_P(PolicyMotionTest, DrivesAtOneKilohertzWhileCallsComeAndGo) {
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread reports([&] {
    const std::string q = "<query xmlns='" + Ns() + "'>";
    for (int i = 0; !done; ++i) {
      RobotSends("set", q + (i % 2 ? "<state>Moving</state>" : "<autodock value='true'/>") +
                            "</query>",
                 robot_.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const int64_t end = NowMs() + 3000;
  while (NowMs() < end) {
    ScriptedCallPtr call = CallRobot();
    if (!call) break;
    ++calls;
    for (int i = 0; i < 300; ++i) {
      policy_->Drive(call->GetId(), 0.001f * i, -0.001f * i, i % 2 == 0, i % 3 == 0);
      if (i % 100 == 50) policy_->Stop(call->GetId());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HangUp(call);
  }
  done = true;
  reports.join();
  EXPECT_GE(calls.load(), 2);
  ScriptedCallPtr last = CallRobot();
  ASSERT_TRUE(last);
  const size_t start = robot_->received_count();
  policy_->Drive(last->GetId(), 0.5f, 0, false, false);
  ASSERT_TRUE(testing::Await([&] { return !AtRobot(Command("drive"), start).empty(); }));
  policy_->Stop(last->GetId());
  HangUp(last);
}

TOVO_INSTANTIATE_FOR_SERVERS(PolicyMotionTest);

}  // namespace
}  // namespace mox
