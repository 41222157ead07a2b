// The desktop policy's robot-status, remote-audio and camera components with alice
// signed in at the test bed's Prosody and ejabberd: the robot (mirla-r1) is
// a plain client that answers the requests and sends sensor and audio
// pushes; carol, signed in beside, pushes too without being subscribed or
// asked. Calls, where a row
// needs one, come from the scripted call manager of the test code, as in
// the motion tests. What the UI hears is shown by a subscriber of the
// policy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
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
#include "tests/support/audionoticelines.h"
#include "tests/support/cameranoticelines.h"
#include "tests/support/hostpeer.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/server_param.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace mox {
namespace {

using testing::Await;
using testing::BuddyRecorder;
using testing::EventLog;
using testing::ScriptedCallPtr;
using testing::UiSessionRecorder;

std::string B(bool v) { return v ? "1" : "0"; }

// Every status notification as a line of text.
class StatusRecorder : public UiPolicyRemoteStatusNotifications, public EventLog {
 public:
  void StatusSubscribed(const std::string& jid, bool on) override {
    Add("StatusSubscribed " + jid + " " + B(on));
  }
  void BumperSensors(const std::string& jid, bool l, bool r) override {
    Add("BumperSensors " + jid + " " + B(l) + B(r));
  }
  void ProximitySensors(const std::string& jid, bool a, bool b, bool c, bool d, bool e, bool f,
                        bool g) override {
    Add("ProximitySensors " + jid + " " + B(a) + B(b) + B(c) + B(d) + B(e) + B(f) + B(g));
  }
  void VoiceUpdate(const std::string&, bool, float, float) override {}
  void PowerInfo(const std::string& jid, Level level, uint16_t percent, float volts,
                 bool charging, float involts, bool docked, bool ext) override {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "PowerInfo " << jid << " " << level << " " << percent << " " << volts << " "
        << B(charging) << " " << involts << " " << B(docked) << B(ext);
    Add(out.str());
  }
  void WifiStrength(const std::string& jid, Level level, ConnectionType type, bool edge) override {
    Add("WifiStrength " + jid + " " + std::to_string(level) + " " + std::to_string(type) + " " +
        B(edge));
  }
  void MotionDetected(const std::string&) override {}
};

// Every remote-audio notification as a line of text.
class AudioRecorder : public tovo_test::AudioNoticeLines, public EventLog {
 public:
  void OnNotice(const std::string& line) override { Add(line); }
};

// Every camera-selection notification as a line of text.
class CameraRecorder : public tovo_test::CameraNoticeLines, public EventLog {
 public:
  void OnNotice(const std::string& line) override { Add(line); }
};

// The robot's camera commands holding "ptz" with |attr|.
tovo_test::XmppPeer::Match Ptz(const std::string& attr) {
  return [attr](const jabber::XmlElement* iq) {
    const jabber::XmlElement* c = iq->FirstNamed(jabber::QN_CAMERA_COMMAND);
    const jabber::XmlElement* ptz = c ? c->FirstNamed(jabber::QN_CAMERA_PTZ) : nullptr;
    return ptz && ptz->HasAttr(jabber::QName(true, "", attr));
  };
}
tovo_test::XmppPeer::Match CameraCommand() {
  return [](const jabber::XmlElement* iq) {
    return iq->FirstNamed(jabber::QN_CAMERA_COMMAND) != nullptr;
  };
}

tovo_test::XmppPeer::Match AudioQuery() {
  return [](const jabber::XmlElement* iq) {
    return iq->FirstNamed(jabber::QN_AUDIOCTRL_QUERY) != nullptr;
  };
}

// A subscriber that throws at every notification.
class ThrowingRecorder : public StatusRecorder {
 public:
  void BumperSensors(const std::string&, bool, bool) override { throw std::runtime_error("no"); }
};

tovo_test::XmppPeer::Match SensorQuery() {
  return [](const jabber::XmlElement* iq) {
    return iq->FirstNamed(jabber::QN_SENSORS_QUERY) != nullptr;
  };
}

class PolicyStatusTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    if (!tovo_test::ReadServerBedEnv(server, &env_, &prefix_, &port_))
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    netbase::SetTrustedCaFile(env_[prefix_ + "CA_FILE"]);
    const std::string resource = "status-" + std::to_string(getpid());
    robot_.reset(new tovo_test::XmppPeer(env_["MIRLA_R1_JID"], env_["MIRLA_R1_PASSWORD"], port_,
                                         resource));
    ASSERT_TRUE(robot_->WaitOpen());
    carol_.reset(new tovo_test::XmppPeer(env_["CAROL_JID"], env_["CAROL_PASSWORD"], port_,
                                         resource));
    ASSERT_TRUE(carol_->WaitOpen());
    robot_full_ = robot_->full_jid();
    carol_full_ = carol_->full_jid();

    policy_ = tovo_test::RobotCallPolicy::StartedIn(env_[prefix_ + "DOMAIN"]);
    policy_->Subscribe(&session_);
    policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status_));
    policy_->Subscribe(static_cast<UiPolicyRemoteAudioNotifications*>(&audio_));
    policy_->SetPresence(UiPolicyBuddyManager::PresenceAvailable, 0, "at my desk");
    {
      logger::testing::LogCapture log;
      policy_->SetRemoteSpeakerLevel(robot_full_, 0.5f);
      invalid_before_sign_in_ = log.Count("XmppTask is invalid");
    }
    SignIn();
  }
  void SignIn() {
    const int opened = session_.Count("SessionOpen");
    policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port_));
    ASSERT_TRUE(session_.WaitFor("SessionOpen", opened + 1)) << session_.Trace({});
    policy_->RequestRoster();
    ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full_ + " 2")) << buddies_.Dump();
    auto session = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
    alice_full_ = session->GetLocalResource()->jid()->Str();
  }
  void TearDown() override {
    if (policy_) {
      policy_->calls()->Flush();
      policy_->Unsubscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status_));
      policy_->Unsubscribe(static_cast<UiPolicyRemoteAudioNotifications*>(&audio_));
      policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
      testing::SignOutAndShutDown(policy_.get(), &session_);
      policy_.reset();
    }
    robot_.reset();
    carol_.reset();
  }
  ScriptedCallPtr CallRobot() {
    EXPECT_TRUE(testing::Await([&] { return policy_->Call(robot_full_, true); }));
    policy_->calls()->Flush();
    ScriptedCallPtr call;
    for (const CallPtr& c : policy_->calls()->GetCalls())
      if (c->GetState() != CallSessionState::STATE_DEINIT)
        call = policy_->calls()->Find(c->GetId());
    if (call) {
      policy_->calls()->RemoteAccept(call);
      policy_->calls()->Flush();
    }
    return call;
  }
  // Subscribes |jid| and waits for the robot's agreement to reach the UI.
  void Subscribe(const std::string& jid) {
    const int before = status_.Count("StatusSubscribed " + jid + " 1");
    policy_->SubscribeStatus(jid, true);
    ASSERT_TRUE(status_.WaitFor("StatusSubscribed " + jid + " 1", before + 1)) << status_.Dump();
  }
  void Push(tovo_test::XmppPeer* from, const std::string& body) {
    from->SendRaw("<iq type='set' id='s" + std::to_string(++sent_) + "' to='" + alice_full_ +
                  "'><sensor xmlns='" + jabber::NS_MOX_SENSORS.str() + "'>" + body +
                  "</sensor></iq>");
  }
  void MotionReport(const std::string& body) {
    robot_->SendRaw("<iq type='set' id='m" + std::to_string(++sent_) + "' to='" + alice_full_ +
                    "'><query xmlns='" + jabber::NS_MOX_MOTION.str() + "'>" + body +
                    "</query></iq>");
  }
  // Waits for a pushed marker (a bumper report from the robot) so that
  // everything the robot and carol sent before it has been handled.
  void Barrier() {
    const int before = status_.Count("BumperSensors " + robot_full_ + " 11");
    ASSERT_TRUE(carol_->Sync(alice_full_));
    Push(robot_.get(), "<bumpers lbumper='true' rbumper='true'/>");
    ASSERT_TRUE(status_.WaitFor("BumperSensors " + robot_full_ + " 11", before + 1));
  }
  std::string Line(const std::string& kind, const std::string& jid, const std::string& rest) {
    return kind + " " + jid + " " + rest;
  }

  std::map<std::string, std::string> env_;
  std::string prefix_;
  int port_ = 0;
  std::string robot_full_, carol_full_, alice_full_;
  std::unique_ptr<tovo_test::XmppPeer> robot_, carol_;
  std::shared_ptr<tovo_test::RobotCallPolicy> policy_;
  UiSessionRecorder session_;
  BuddyRecorder buddies_;
  StatusRecorder status_;
  AudioRecorder audio_;
  int invalid_before_sign_in_ = 0;
  int sent_ = 0;
};

TEST_P(PolicyStatusTest, ASubscriptionReachesTheRobotAndReturns) {
  const size_t start = robot_->received_count();
  Subscribe(robot_full_);
  auto queries = robot_->Received(SensorQuery(), start);
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ("set", queries[0]->Attr(jabber::QN_TYPE));
  EXPECT_EQ("true", queries[0]->FirstNamed(jabber::QN_SENSORS_QUERY)->Attr(
                        jabber::QN_SENSORS_SUBSCRIBE));
  // Refused: nothing reaches the UI.
  robot_->set_answer_sets(false);
  policy_->SubscribeStatus(robot_full_, false);
  size_t index = start;
  auto off = robot_->WaitForIq(
      [](const jabber::XmlElement* iq) {
        const jabber::XmlElement* q = iq->FirstNamed(jabber::QN_SENSORS_QUERY);
        return q && q->Attr(jabber::QN_SENSORS_SUBSCRIBE) == "false";
      },
      &index);
  ASSERT_TRUE(off);
  robot_->SendRaw("<iq type='error' id='" + off->Attr(jabber::QN_ID) + "' to='" + alice_full_ +
                  "'><error type='cancel'><service-unavailable "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_EQ(0, status_.Count("StatusSubscribed " + robot_full_ + " 0"));
}

// The robot's pushes typed: volts in volts, the proximity words, the
// "wifi" defaults; carol's pushes reach nobody.
TEST_P(PolicyStatusTest, PushesReachTheUiTypedAndOnlyFromSubscribedRobots) {
  logger::testing::LogCapture log;
  Subscribe(robot_full_);
  Push(carol_.get(), "<bumpers lbumper='true'/><proximity pleft='Wall'/><power volts='1'/>");
  Push(robot_.get(),
       "<power level='Low' percent='57' volts='12345' charging='1' involts='19000' docked='0' "
       "extpower='1'/><proximity pleft='ObstructionWarning' pback='Cliff'/><wifi level='High'/>");
  Barrier();
  EXPECT_EQ(1, status_.Count("PowerInfo " + robot_full_ + " 3 57 12.345 1 19 01"))
      << status_.Dump();
  EXPECT_EQ(1, status_.Count("ProximitySensors " + robot_full_ + " 1000010")) << status_.Dump();
  EXPECT_EQ(1, status_.Count("WifiStrength " + robot_full_ + " 0 4 0")) << status_.Dump();
  EXPECT_EQ(0, status_.Count("PowerInfo " + carol_full_));
  EXPECT_EQ(0, status_.Count("BumperSensors " + carol_full_));
  EXPECT_EQ(0, status_.Count("ProximitySensors " + carol_full_));
  EXPECT_EQ(1, log.Count("sensor message from a resource not subscribed dropped"));
}

// The call's robot switching networks pauses the call's media once; the
// next other level resumes it. Another subscribed robot (carol stands for
// one) only reaches the UI.
TEST_P(PolicyStatusTest, SwitchingFromTheCallsRobotPausesTheCallsMedia) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  Subscribe(robot_full_);
  Subscribe(carol_full_);
  Push(carol_.get(), "<wifi detected='1' level='Switching'/>");
  Push(robot_.get(), "<wifi detected='1' level='SWITCHING' type='Conn4G'/>");
  Push(robot_.get(), "<wifi detected='1' level='switching'/>");
  Barrier();
  EXPECT_EQ(1, status_.Count("WifiStrength " + carol_full_ + " 5 4 0"));
  EXPECT_EQ(1, status_.Count("WifiStrength " + robot_full_ + " 5 3 0"));
  EXPECT_EQ(1, call->ops.Count("PauseMedia 1")) << ::testing::PrintToString(call->ops.Lines());
  Push(carol_.get(), "<wifi detected='1' level='High'/>");
  Barrier();
  EXPECT_EQ(0, call->ops.Count("PauseMedia 0"));
  Push(robot_.get(), "<wifi detected='1' level='High'/>");
  Push(robot_.get(), "<wifi detected='1' level='Medium'/>");
  Barrier();
  EXPECT_EQ(1, call->ops.Count("PauseMedia 0"));
  EXPECT_EQ(1, call->ops.Count("PauseMedia 1"));
}

// The masks follow the motion component, also after a sign-out and
// sign-in: a stop with the robot at rest hides every reading, a drive
// shows the stored ones, infrared off hides the cliffs.
TEST_P(PolicyStatusTest, MotionMasksProximityAcrossASignOut) {
  Subscribe(robot_full_);
  Push(robot_.get(), "<proximity pleft='Wall' pright='Cliff' pback='Drop'/>");
  Barrier();
  EXPECT_EQ(1, status_.Count("ProximitySensors " + robot_full_ + " 1001010")) << status_.Dump();

  testing::SignOutAndWait(policy_.get(), &session_);
  SignIn();
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  const std::string id = call->GetId();
  policy_->Stop(id);
  MotionReport("<state>Stopped</state>");
  ASSERT_TRUE(status_.WaitFor("ProximitySensors " + robot_full_ + " 0000000")) << status_.Dump();
  Push(robot_.get(), "<proximity pleft='Wall' pright='Cliff' pback='Drop'/>");
  ASSERT_TRUE(status_.WaitFor("ProximitySensors " + robot_full_ + " 0000000", 2));
  policy_->Drive(id, 0.5f, 0, false, false);
  ASSERT_TRUE(status_.WaitFor("ProximitySensors " + robot_full_ + " 1001010", 2))
      << status_.Dump();
  MotionReport("<ir value='false'/>");
  ASSERT_TRUE(status_.WaitFor("ProximitySensors " + robot_full_ + " 1000000")) << status_.Dump();
  policy_->Stop(id);
}

// A subscriber that throws leaves the next one called; one subscribed
// twice hears once.
TEST_P(PolicyStatusTest, SubscribersThatThrowOrRepeat) {
  ThrowingRecorder thrower;
  StatusRecorder second;
  policy_->Unsubscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status_));
  policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&thrower));
  policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&second));
  policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&second));
  policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status_));
  Subscribe(robot_full_);
  Barrier();
  EXPECT_EQ(1, second.Count("BumperSensors " + robot_full_ + " 11"));
  policy_->Unsubscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&thrower));
  policy_->Unsubscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&second));
}

// UI subscribers of the status, the camera and remote audio come and go
// at 100 Hz on one thread while the robot pushes 200 sensor reports a
// second and another thread drives the call's robot and tilts its camera
// at 100 Hz: the subscriber that stays gets every report. (Also the row
// of the ThreadSanitizer run, scripts/tsan.sh.)
TEST_P(PolicyStatusTest, SubscribersComeAndGoWhileTheRobotPushesAndTheUiDrives) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  Subscribe(robot_full_);
  // They outlive both threads: a notification taken from a copy of a
  // list may still reach one just unsubscribed.
  StatusRecorder status;
  CameraRecorder camera;
  AudioRecorder audio;
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  std::thread churn([&] {
    while (!stop.load()) {
      policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status));
      policy_->Subscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
      policy_->Subscribe(static_cast<UiPolicyRemoteAudioNotifications*>(&audio));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      policy_->Unsubscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status));
      policy_->Unsubscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
      policy_->Unsubscribe(static_cast<UiPolicyRemoteAudioNotifications*>(&audio));
      ++churned;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread drive([&] {
    for (int i = 0; !stop.load(); ++i) {
      policy_->Drive(call->GetId(), 0.01f * (i % 50), 0, false, true);
      policy_->SetCameraTilt(call->GetId(), 0.01f * (i % 50));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    policy_->Stop(call->GetId());
  });
  const int pushes = 400;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < pushes; ++i) {
    Push(robot_.get(), std::string("<bumpers lbumper='true'/><proximity pleft='") +
                           (i % 2 ? "Wall" : "Clear") + "'/>");
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(5 * (i + 1)));
  }
  Barrier();
  stop.store(true);
  churn.join();
  drive.join();
  EXPECT_EQ(pushes, status_.Count("BumperSensors " + robot_full_ + " 10"));
  EXPECT_GT(churned.load(), 100);
  EXPECT_LE(status.Count("BumperSensors " + robot_full_ + " 10"), pushes);
}

// Remote audio -----------------------------------------------------------------

TEST_P(PolicyStatusTest, RemoteAudioRequestsAndTheRobotsAnswers) {
  EXPECT_EQ(1, invalid_before_sign_in_) << "before sign-in nothing is sent";
  // Outside a call nothing goes, to the robot or anyone.
  size_t start = robot_->received_count();
  policy_->RequestRemoteAudioControl(robot_full_, true, false);
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  const size_t carol_start = carol_->received_count();
  policy_->RequestRemoteAudioControl(carol_full_, true, false);
  policy_->SetRemoteSpeakerLevel(carol_full_, 0.5f);
  ASSERT_TRUE(carol_->Sync(alice_full_));
  EXPECT_TRUE(carol_->Received(AudioQuery(), carol_start).empty());
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_TRUE(robot_->Received(AudioQuery(), start).empty());

  start = robot_->received_count();
  policy_->RequestRemoteAudioControl(robot_full_, true, false);
  ASSERT_TRUE(robot_->Sync(alice_full_));
  auto sent = robot_->Received(AudioQuery(), start);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("get", sent[0]->Attr(jabber::QN_TYPE));
  EXPECT_EQ("0", sent[0]->FirstNamed(jabber::QN_AUDIOCTRL_QUERY)
                     ->Attr(jabber::QN_AUDIOCTRL_SUBSCRIBE));
  EXPECT_EQ("set", sent[1]->Attr(jabber::QN_TYPE));
  const jabber::XmlElement* control =
      sent[1]->FirstNamed(jabber::QN_AUDIOCTRL_QUERY)->FirstNamed(jabber::QN_AUDIOCTRL_CONTROL);
  ASSERT_TRUE(control);
  EXPECT_EQ("1", control->Attr(jabber::QN_AUDIOCTRL_VALUE));
  EXPECT_NE(sent[0]->Attr(jabber::QN_ID), sent[1]->Attr(jabber::QN_ID));

  const std::string q = "<query xmlns='" + jabber::NS_AUDIOCTRL.str() + "'>";
  auto answer = [&](tovo_test::XmppPeer* from, const std::string& body) {
    from->SendRaw("<iq type='result' id='" + sent[1]->Attr(jabber::QN_ID) + "' to='" +
                  alice_full_ + "'>" + q + body + "</query></iq>");
  };
  answer(robot_.get(), "<control value='1'/>");
  answer(robot_.get(), "<control value='true'/>");
  answer(robot_.get(), "<control value='0' reason='reasonforbidden'/>");
  answer(carol_.get(), "<control value='1'/>");
  answer(robot_.get(), "<speaker value='0.6'/><micmode value='15'/>");
  ASSERT_TRUE(audio_.WaitFor("RemoteMicSelectionUpdated")) << audio_.Dump();
  ASSERT_TRUE(carol_->Sync(alice_full_));
  EXPECT_EQ((std::vector<std::string>{"RemoteAudioControlUpdated " + robot_full_ + " 1 0",
                                      "RemoteAudioControlUpdated " + robot_full_ + " 0 -1",
                                      "RemoteSpeakerLevelUpdated " + robot_full_ + " 0.6",
                                      "RemoteMicSelectionUpdated " + robot_full_ + " 15"}),
            audio_.Lines());
}

TEST_P(PolicyStatusTest, RemoteAudioAfterTheClientClosedUntilTheNextOpen) {
  logger::testing::LogCapture log;
  testing::SignOutAndWait(policy_.get(), &session_);
  policy_->SetRemoteSpeakerLevel(robot_full_, 0.5f);
  EXPECT_EQ(1, log.Count("XmppTask is invalid"));
  SignIn();
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  const size_t start = robot_->received_count();
  policy_->SetRemoteSpeakerLevel(robot_full_, 0.35f);
  size_t index = start;
  auto level = robot_->WaitForIq(AudioQuery(), &index);
  ASSERT_TRUE(level);
  EXPECT_EQ("0.35", level->FirstNamed(jabber::QN_AUDIOCTRL_QUERY)
                        ->FirstNamed(jabber::QN_AUDIOCTRL_SPEAKER)
                        ->Attr(jabber::QN_AUDIOCTRL_VALUE));
  EXPECT_EQ(1, log.Count("XmppTask is invalid"));
}

// Camera ----------------------------------------------------------------------------

std::string TiltOf(const jabber::XmlElement* iq) {
  return iq->FirstNamed(jabber::QN_CAMERA_COMMAND)
      ->FirstNamed(jabber::QN_CAMERA_PTZ)
      ->Attr(jabber::QN_CAMERA_TILT);
}

// 0.1, 0.2 and 0.3 within 200 ms: 0.1 at once, 0.3 about 200 ms later,
// never 0.2; 0.3 again inside the new window sends nothing, after it at
// once.
TEST_P(PolicyStatusTest, CameraTiltIsThrottledWithTheLastValueDelivered) {
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  const std::string id = call->GetId();
  ASSERT_TRUE(Await([&] { return policy_->GetCameraControl()->task() != nullptr; }));
  const size_t start = robot_->received_count();
  policy_->SetCameraTilt(id, 0.1f);
  policy_->SetCameraTilt(id, 0.2f);
  policy_->SetCameraTilt(id, 0.3f);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  policy_->SetCameraTilt(id, 0.3f);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(robot_->Sync(alice_full_));
  auto tilts = robot_->Received(Ptz("tilt"), start);
  std::vector<int64_t> times = robot_->ReceivedTimes(Ptz("tilt"), start);
  ASSERT_EQ(2u, tilts.size());
  EXPECT_EQ("0.1", TiltOf(tilts[0].get()));
  EXPECT_EQ("0.3", TiltOf(tilts[1].get()));
  EXPECT_NEAR(200.0, double(times[1] - times[0]), 60.0);
  // After the window: at once.
  policy_->SetCameraTilt(id, 0.3f);
  ASSERT_TRUE(robot_->Sync(alice_full_));
  tilts = robot_->Received(Ptz("tilt"), start);
  ASSERT_EQ(3u, tilts.size());
  EXPECT_EQ("0.3", TiltOf(tilts[2].get()));
  // Not finite: dropped.
  policy_->SetCameraTilt(id, std::numeric_limits<float>::quiet_NaN());
  policy_->SetCameraZoom(id, std::numeric_limits<float>::infinity());
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_EQ(3u, robot_->Received(Ptz("tilt"), start).size());
  EXPECT_EQ(0u, robot_->Received(Ptz("zoom"), start).size());
}

// Before the call is accepted and after it closed nothing goes; carol's
// camera list reaches nobody.
TEST_P(PolicyStatusTest, CameraCommandsOnlyDuringTheCall) {
  EXPECT_TRUE(Await([&] { return policy_->Call(robot_full_, true); }));
  policy_->calls()->Flush();
  ScriptedCallPtr call;
  for (const CallPtr& c : policy_->calls()->GetCalls())
    if (c->GetState() != CallSessionState::STATE_DEINIT) call = policy_->calls()->Find(c->GetId());
  ASSERT_TRUE(call);
  const size_t start = robot_->received_count();
  auto all = [&](const std::string& name) {
    policy_->SetCameraTilt(name, 0.5f);
    policy_->SetCameraZoom(name, 2.0f);
    policy_->SetLights(name, UiPolicyCameraControl::High);
    policy_->SelectCamera(name, "1");
  };
  all(call->GetId());
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_TRUE(robot_->Received(CameraCommand(), start).empty()) << "not yet accepted";
  policy_->calls()->RemoteAccept(call);
  policy_->calls()->Flush();
  all(call->GetId());
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_EQ(4u, robot_->Received(CameraCommand(), start).size());
  policy_->HangUp(call->GetId());
  policy_->calls()->Flush();
  policy_->calls()->Finish(call);
  policy_->calls()->Flush();
  const size_t after = robot_->received_count();
  all(call->GetId());
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_TRUE(robot_->Received(CameraCommand(), after).empty()) << "closed";
}

// SelectCamera reaches the robot; its confirmation pauses the call's media
// and raises CameraSelectionInitiated; its camera list resumes the media
// and raises CameraSelectionUpdated. Carol's list reaches nobody.
TEST_P(PolicyStatusTest, ACameraSwitchPausesTheCallsMediaUntilTheList) {
  CameraRecorder camera;
  policy_->Subscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  ASSERT_TRUE(Await([&] { return policy_->GetCameraControl()->task() != nullptr; }));
  const size_t start = robot_->received_count();
  policy_->SelectCamera(call->GetId(), "1");
  size_t index = start;
  auto select = robot_->WaitForIq(CameraCommand(), &index);
  ASSERT_TRUE(select);
  const std::string ns = jabber::NS_MOX_CAMERA.str();
  robot_->SendRaw("<iq type='result' id='" + select->Attr(jabber::QN_ID) + "' to='" +
                  alice_full_ + "'><command xmlns='" + ns +
                  "'><selectcamera cameraid='1'/></command></iq>");
  ASSERT_TRUE(camera.WaitFor("CameraSelectionInitiated " + robot_full_ + " 1"));
  EXPECT_EQ(1, call->ops.Count("PauseMedia 1"));
  const std::string list = "<iq type='set' id='l1' to='" + alice_full_ + "'><status xmlns='" +
                           ns + "'><selectcamera cameraid='B'><camera cameraid='0~Front~A'/>" +
                           "<camera cameraid='1~Rear~B'/></selectcamera></status></iq>";
  carol_->SendRaw(list);
  robot_->SendRaw(list);
  ASSERT_TRUE(camera.WaitFor("CameraSelectionUpdated " + robot_full_ + " 2 B"));
  EXPECT_EQ(1, call->ops.Count("PauseMedia 0"));
  ASSERT_TRUE(carol_->Sync(alice_full_));
  EXPECT_EQ(0, camera.Count("CameraSelectionUpdated " + carol_full_));
  // Camera "1" half-pauses the call's video and leaves its audio; "Front"
  // ("0") and a list without tildes (index "0") end the half pause.
  auto video = call->channel(CallMediaType::VIDEO);
  auto audio = call->channel(CallMediaType::AUDIO);
  EXPECT_TRUE(video->IsMuted());
  EXPECT_EQ(1, video->mute_requests());
  EXPECT_EQ(0, audio->mute_requests());
  const struct {
    const char* current;
    const char* entries;
    bool half_paused;
  } kLists[] = {
      {"Front", "<camera cameraid='0~Front~A'/><camera cameraid='1~Rear~B'/>", false},
      {"Rear", "<camera cameraid='0~Front~A'/><camera cameraid='1~Rear~B'/>", true},
      {"B", "<camera cameraid='Rear'/>", false},
  };
  int updates = 1;
  for (const auto& l : kLists) {
    robot_->SendRaw("<iq type='set' id='l" + std::to_string(++updates) + "' to='" + alice_full_ +
                    "'><status xmlns='" + ns + "'><selectcamera cameraid='" + l.current + "'>" +
                    l.entries + "</selectcamera></status></iq>");
    ASSERT_TRUE(Await([&] { return video->mute_requests() == updates; })) << l.current;
    EXPECT_EQ(l.half_paused, video->IsMuted()) << l.current;
  }
  EXPECT_EQ(0, audio->mute_requests());
  policy_->Unsubscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
}

tovo_test::XmppPeer::Match SnapshotCommand() {
  return [](const jabber::XmlElement* iq) {
    const jabber::XmlElement* c = iq->FirstNamed(jabber::QN_CAMERA_COMMAND);
    return c && c->FirstNamed(jabber::QN_CAMERA_SNAPSHOT);
  };
}
tovo_test::XmppPeer::Match TransferRequest() {
  return [](const jabber::XmlElement* iq) {
    const jabber::XmlElement* q = iq->FirstNamed(jabber::QN_CAMERA_QUERY);
    return q && q->FirstNamed(jabber::QN_CAMERA_SNAPSHOTXFER);
  };
}

// Initiated with the tick-count id, then Transfer with the same id and the
// robot's transfer id; a second request while one is pending fails at once
// with one command at the robot; an error with a "text" fails with it; a
// snapshot for carol fails "unexpected condition" and nothing reaches her.
TEST_P(PolicyStatusTest, SnapshotsPairTheRobotsAnswersWithTheRequest) {
  CameraRecorder camera;
  policy_->Subscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  ASSERT_TRUE(Await([&] { return policy_->GetCameraControl()->task() != nullptr; }));
  const std::string ns = jabber::NS_MOX_CAMERA.str();
  size_t index = robot_->received_count();
  const size_t start = index;
  policy_->RemoteSnapshot(call->GetId());
  policy_->RemoteSnapshot(call->GetId());
  auto command = robot_->WaitForIq(SnapshotCommand(), &index);
  ASSERT_TRUE(command);
  ASSERT_TRUE(camera.WaitFor("Failed " + robot_full_));
  std::vector<std::string> lines = camera.Lines();
  ASSERT_EQ(3u, lines.size()) << camera.Dump();
  EXPECT_EQ(0u, lines[1].find("Initiated " + robot_full_ + " "));
  EXPECT_NE(std::string::npos, lines[2].find(" 0 a snapshot is currently pending"));
  const std::string id = lines[0].substr(lines[0].rfind(' ') + 1);
  EXPECT_FALSE(id.empty());
  robot_->SendRaw("<iq type='result' id='" + command->Attr(jabber::QN_ID) + "' to='" +
                  alice_full_ + "'><command xmlns='" + ns + "'><snapshot/></command></iq>");
  auto request = robot_->WaitForIq(TransferRequest(), &index);
  ASSERT_TRUE(request);
  robot_->SendRaw("<iq type='result' id='" + request->Attr(jabber::QN_ID) + "' to='" +
                  alice_full_ + "'><query xmlns='" + ns + "'><snapshotxfer snapshotid='" +
                  command->Attr(jabber::QN_ID) + "' id='ft-42'/></query></iq>");
  ASSERT_TRUE(camera.WaitFor("Transfer " + robot_full_ + " " + id + " ft-42")) << camera.Dump();
  ASSERT_TRUE(robot_->Sync(alice_full_));
  EXPECT_EQ(1u, robot_->Received(SnapshotCommand(), start).size());

  // An error at the transfer step, with a text.
  policy_->RemoteSnapshot(call->GetId());
  command = robot_->WaitForIq(SnapshotCommand(), &index);
  ASSERT_TRUE(command);
  robot_->SendRaw("<iq type='error' id='x' to='" + alice_full_ + "'><query xmlns='" + ns +
                  "'><snapshotxfer snapshotid='" + command->Attr(jabber::QN_ID) +
                  "'/></query><error type='cancel'><text "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>camera busy</text></error></iq>");
  ASSERT_TRUE(camera.WaitFor("Failed " + robot_full_, 2)) << camera.Dump();
  EXPECT_NE(std::string::npos, camera.Lines().back().find(" 0 camera busy"));

  // Carol is not the call's far end.
  const size_t carol_start = carol_->received_count();
  policy_->GetCameraControl()->RemoteSnapshot(carol_full_);
  ASSERT_TRUE(camera.WaitFor("Failed " + carol_full_));
  EXPECT_NE(std::string::npos, camera.Lines().back().find(" 0 unexpected condition"));
  EXPECT_EQ(1, camera.Count("Initiated " + carol_full_));
  ASSERT_TRUE(carol_->Sync(alice_full_));
  EXPECT_TRUE(carol_->Received(SnapshotCommand(), carol_start).empty());
  policy_->Unsubscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
}

// A silent robot: the snapshot fails after 30 s and the next one goes out.
TEST_P(PolicyStatusTest, ASilentRobotsSnapshotFailsAfterThirtySeconds) {
  CameraRecorder camera;
  policy_->Subscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
  ScriptedCallPtr call = CallRobot();
  ASSERT_TRUE(call);
  ASSERT_TRUE(Await([&] { return policy_->GetCameraControl()->task() != nullptr; }));
  robot_->set_answer_sets(false);
  size_t index = robot_->received_count();
  policy_->RemoteSnapshot(call->GetId());
  ASSERT_TRUE(robot_->WaitForIq(SnapshotCommand(), &index));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(camera.WaitFor("Failed " + robot_full_, 1, 40000)) << camera.Dump();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_NEAR(30.0, waited, 2.0);
  EXPECT_NE(std::string::npos, camera.Lines().back().find(" 0 the robot did not answer"));
  policy_->RemoteSnapshot(call->GetId());
  EXPECT_TRUE(robot_->WaitForIq(SnapshotCommand(), &index)) << "the next snapshot goes out";
  policy_->Unsubscribe(static_cast<UiPolicyCameraNotifications*>(&camera));
}

TOVO_INSTANTIATE_FOR_SERVERS(PolicyStatusTest);

// The status rows that need no call, with the test bed's scripted robot
// (tests/testbed/robot_peer.py --robot) signed in as mirla-r1 on its own
// connection: its scenario answers the subscription, its record holds
// what reached it, and the test's lines are its pushes.
class PolicyScriptedRobotTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    std::string prefix;
    int port = 0;
    if (!tovo_test::ReadServerBedEnv(server, &env_, &prefix, &port))
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    const std::string tag = server + "-" + std::to_string(getpid());
    scenario_ = ::testing::TempDir() + "status-scenario-" + tag + ".txt";
    record_ = ::testing::TempDir() + "status-record-" + tag + ".txt";
    std::ofstream(scenario_) << "# the subscription agreed, everything else an empty result\n"
                                "query result\n* result\n";
    unlink(record_.c_str());
    robot_.reset(new tovo_test::HostPeer(
        {"/usr/bin/python3", "-B", TOVO_ROBOT_PEER_SCRIPT, tovo_test::ServerEnvPath(server),
         "MIRLA_R1", "--resource", "scripted-" + tag, "--robot", scenario_, "--record", record_,
         "--lifetime", "120"}));
    ASSERT_TRUE(tovo_test::ServeEachUntil(
        {{robot_.get(),
          [&](const std::string& l) {
            if (l.compare(0, 6, "READY ") == 0) robot_full_ = l.substr(6);
          }}},
        [&] { return !robot_full_.empty(); }, 30000))
        << "the scripted robot's sign-in";
    carol_.reset(new tovo_test::XmppPeer(env_["CAROL_JID"], env_["CAROL_PASSWORD"], port, tag));
    ASSERT_TRUE(carol_->WaitOpen());
    policy_ = std::make_shared<tovo_test::RobotCallPolicy>();
    policy_->Init(tovo_test::RobotCallPolicy::LoopbackParams());
    policy_->SetDefaultDomain(env_[prefix + "DOMAIN"]);
    policy_->Subscribe(&session_);
    policy_->Subscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status_));
    policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", static_cast<uint16_t>(port));
    ASSERT_TRUE(session_.WaitFor("SessionOpen")) << session_.Trace({});
    alice_full_ =
        std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession())->GetLocalResource()->jid()->Str();
  }
  void TearDown() override {
    if (policy_) {
      policy_->Unsubscribe(static_cast<UiPolicyRemoteStatusNotifications*>(&status_));
      testing::SignOutAndShutDown(policy_.get(), &session_);
    }
    robot_.reset();
    carol_.reset();
    if (!scenario_.empty()) unlink(scenario_.c_str());
    if (!record_.empty()) unlink(record_.c_str());
  }
  // A push of the scripted robot to alice: |body| inside "sensor".
  void Push(const std::string& body) {
    robot_->Say("<iq xmlns='jabber:client' type='set' id='s" + std::to_string(++sent_) + "' to='" +
                alice_full_ + "'><sensor xmlns='" + jabber::NS_MOX_SENSORS.str() + "'>" + body +
                "</sensor></iq>");
  }
  // The record's lines holding |text|.
  int Recorded(const std::string& text) {
    std::ifstream in(record_);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  std::map<std::string, std::string> env_;
  std::string scenario_, record_, robot_full_, alice_full_;
  std::unique_ptr<tovo_test::HostPeer> robot_;
  std::unique_ptr<tovo_test::XmppPeer> carol_;
  std::shared_ptr<tovo_test::RobotCallPolicy> policy_;
  UiSessionRecorder session_;
  StatusRecorder status_;
  int sent_ = 0;
};

// SubscribeStatus (true) reaches the scripted robot as "subscribe"="true"
// and returns as StatusSubscribed; its pushes arrive typed ("volts"
// "12345" as 12.345, "ObstructionWarning" left and "Cliff" back as lWall
// and rearDrop); carol's reach nobody.
TEST_P(PolicyScriptedRobotTest, TheScriptedRobotsSubscriptionAndPushesReachTheUi) {
  policy_->SubscribeStatus(robot_full_, true);
  ASSERT_TRUE(status_.WaitFor("StatusSubscribed " + robot_full_ + " 1")) << status_.Dump();
  EXPECT_EQ(1, Recorded("subscribe=\"true\""));
  carol_->SendRaw("<iq type='set' id='c1' to='" + alice_full_ + "'><sensor xmlns='" +
                  jabber::NS_MOX_SENSORS.str() + "'><power volts='1'/><proximity pleft='Wall'/></sensor></iq>");
  ASSERT_TRUE(carol_->Sync(alice_full_));
  Push("<power level='Low' percent='57' volts='12345' charging='1' involts='19000' docked='0' "
       "extpower='1'/><proximity pleft='ObstructionWarning' pback='Cliff'/>");
  Push("<bumpers lbumper='true' rbumper='true'/>");
  ASSERT_TRUE(status_.WaitFor("BumperSensors " + robot_full_ + " 11")) << status_.Dump();
  EXPECT_EQ(1, status_.Count("PowerInfo " + robot_full_ + " 3 57 12.345 1 19 01")) << status_.Dump();
  EXPECT_EQ(1, status_.Count("ProximitySensors " + robot_full_ + " 1000010")) << status_.Dump();
  EXPECT_EQ(0, status_.Count("PowerInfo " + carol_->full_jid()));
  EXPECT_EQ(0, status_.Count("ProximitySensors " + carol_->full_jid()));
}

TOVO_INSTANTIATE_FOR_SERVERS(PolicyScriptedRobotTest);


}  // namespace
}  // namespace mox
