// Robot motion over a real call between the two hosts of the rig
// (tests/testbed/p2prig.sh), both at its Prosody: in host A alice's desktop
// policy with the call stack (tests/support/motion_call_peer.cc) calls the
// robot-call peer (tests/support/robot_call_peer.cc --calls) in host B,
// signed in as mirla-r1, and drives it. What the robot received, by the
// XMPP stream or as PT-113 packets of the call's video channel, is read
// from its MOTION lines (the monotonic clock, which both hosts share). The
// stream's cadence row runs also between the two programs side by side on
// the main test bed's Prosody and ejabberd.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/rigcapture.h"
#include "tests/support/rigtest.h"

namespace {

// One motion iq at the robot.
struct AtRobot {
  long long ms = 0;
  std::string route;  // "xmpp" or "rtp".
  long seq = -1;      // The PT-113 sequence; -1 on the stream.
  std::shared_ptr<jabber::XmlElement> iq;

  // The motion element |name| of the iq, or null.
  const jabber::XmlElement* Command(const std::string& name) const {
    return iq ? iq->FirstNamed(jabber::QName(true, jabber::NS_MOX_MOTION.str(), name)) : nullptr;
  }
  std::string Value(const std::string& command, const std::string& child) const {
    const jabber::XmlElement* c = Command(command);
    const jabber::XmlElement* v =
        c ? c->FirstNamed(jabber::QName(true, jabber::NS_MOX_MOTION.str(), child)) : nullptr;
    return v ? v->Attr(jabber::QN_MOTION_VALUE) : std::string("(none)");
  }
};

// One camera iq at the robot: on the stream (B's CAMERA lines) or as a
// PT-113 packet (its MOTION lines holding a camera element).
struct CameraAtRobot {
  long long ms = 0;
  std::string route;
  std::shared_ptr<jabber::XmlElement> iq;

  // The camera element |name| under the iq's "command", or null.
  const jabber::XmlElement* In(const jabber::QName& name) const {
    const jabber::XmlElement* c = iq ? iq->FirstNamed(jabber::QN_CAMERA_COMMAND) : nullptr;
    return c ? c->FirstNamed(name) : nullptr;
  }
  // The "ptz" attribute |attr| as a number; NaN without one.
  float Ptz(const jabber::QName& attr) const {
    const jabber::XmlElement* ptz = In(jabber::QN_CAMERA_PTZ);
    return ptz && ptz->HasAttr(attr) ? std::strtof(ptz->Attr(attr).c_str(), nullptr) : NAN;
  }
};

struct EndLines {
  std::string jid;
  std::vector<std::string> signals, all, errors;
  std::vector<AtRobot> motion;
  std::vector<std::string> rtp;         // A's "RTP" words.
  std::vector<long long> gave;          // A's RAMP times.
  std::vector<long> echoes;             // A's round trips, µs.
  std::vector<std::string> requests;    // B's channel requests.
  std::vector<std::string> notices;     // A's motion notifications.
  std::vector<std::string> robot;       // B's scripted robot's lines.
  bool ramped = false;
  std::string errors_allowed;           // A's ERRORS answer.
  std::string task;                     // A's TASK answer.
  std::vector<CameraAtRobot> camera;    // B's camera iqs, both routes.
  std::vector<std::string> camnotes;    // A's camera notifications.
  std::vector<std::string> audionotes;  // A's remote-audio notifications.
  std::vector<std::string> logs;        // A's half-pause log lines.
  std::vector<std::string> subscribed;  // B's SUBSCRIBED lines.
  std::vector<std::pair<long, long>> media;  // B's MEDIA answers (audio, video).
  std::string half_paused;              // A's HALFPAUSED answer.
  long long dragged = 0;                // A's DRAGGED: when the drag's last tilt was asked.

  void Read(const std::string& line) {
    if (all.size() < 4000) all.push_back(line);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "READY") in >> jid;
    if (word == "SIGNAL") {
      std::string rest;
      std::getline(in, rest);
      signals.push_back(rest.empty() ? rest : rest.substr(1));
    }
    if (word == "ERROR") errors.push_back(line);
    if (word == "RTP") rtp.push_back(line.substr(4));
    if (word == "RAMPED") ramped = true;
    if (word == "ERRORS") in >> errors_allowed;
    if (word == "TASK") in >> task;
    if (word == "CAMNOTE") camnotes.push_back(line.substr(8));
    if (word == "AUDIONOTE") audionotes.push_back(line.substr(10));
    if (word == "LOG") logs.push_back(line.substr(4));
    if (word == "SUBSCRIBED") subscribed.push_back(line.substr(11));
    if (word == "HALFPAUSED") in >> half_paused;
    if (word == "DRAGGED") {
      int count = 0;
      in >> count >> dragged;
    }
    if (word == "MEDIA") {
      long audio = -1, video = -1;
      in >> audio >> video;
      media.emplace_back(audio, video);
    }
    if (word == "CAMERA") {
      CameraAtRobot c;
      in >> c.ms >> c.route;
      std::string text;
      std::getline(in, text);
      c.iq.reset(jabber::XmlElement::ForStr(text));
      camera.push_back(c);
    }
    if (word == "CHANNEL") requests.push_back(line);
    if (word == "NOTIFY") notices.push_back(line.substr(7));
    if (word == "ROBOT") robot.push_back(line.substr(6));
    if (word == "GAVE") {
      long long ms = 0;
      in >> ms;
      gave.push_back(ms);
    }
    if (word == "ECHOED") {
      std::string id;
      long us = 0;
      in >> id >> us;
      echoes.push_back(us);
    }
    if (word == "MOTION") {
      AtRobot m;
      std::string seq;
      in >> m.ms >> m.route >> seq;
      if (seq != "-") m.seq = std::atol(seq.c_str());
      std::string text;
      std::getline(in, text);
      m.iq.reset(jabber::XmlElement::ForStr(text));
      if (m.iq && m.iq->FirstWithNamespace(jabber::NS_MOX_CAMERA)) {
        camera.push_back(CameraAtRobot{m.ms, m.route, m.iq});
        return;
      }
      motion.push_back(m);
    }
  }
  // The arrival times of |drives| after the first, for the test's output.
  static std::string Gaps(const std::vector<AtRobot>& drives) {
    std::string out;
    for (const AtRobot& d : drives)
      out += " " + std::to_string(d.ms - drives.front().ms) + "(" + std::to_string(d.seq) + ")";
    return out;
  }
  int Count(const std::string& signal_prefix) const {
    int n = 0;
    for (const std::string& s : signals) n += s.compare(0, signal_prefix.size(), signal_prefix) == 0;
    return n;
  }
  bool Has(const std::string& signal_prefix) const {
    for (const std::string& s : signals)
      if (s.compare(0, signal_prefix.size(), signal_prefix) == 0) return true;
    return false;
  }
  // The robot's camera commands holding |name|, from |from| on.
  std::vector<CameraAtRobot> CameraCommands(const jabber::QName& name, size_t from = 0) const {
    std::vector<CameraAtRobot> out;
    for (size_t i = from; i < camera.size(); ++i)
      if (camera[i].In(name)) out.push_back(camera[i]);
    return out;
  }
  bool Noted(const std::string& line) const {
    return std::find(camnotes.begin(), camnotes.end(), line) != camnotes.end();
  }
  // The robot's iqs holding |command|, from |from| on.
  std::vector<AtRobot> Commands(const std::string& command, size_t from = 0) const {
    std::vector<AtRobot> out;
    for (size_t i = from; i < motion.size(); ++i)
      if (motion[i].Command(command)) out.push_back(motion[i]);
    return out;
  }
};

class MotionRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    env_ = rig_["RIG_PROSODY_ENV"];
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const EndLines* end : {&a_lines_, &b_lines_}) {
        std::string text;
        for (const std::string& l : end->all) text += "  " + l.substr(0, 300) + "\n";
        ADD_FAILURE() << (end == &a_lines_ ? "A" : "B") << " said:\n" << text;
      }
    }
    RigTest::TearDown();
  }
  void OnLine(bool from_a, const std::string& line) override {
    (from_a ? a_lines_ : b_lines_).Read(line);
  }
  // B as the robot answering the channel request with |rtp|, then A; both
  // signed in, and A's call to B up at both ends (placed only, with |ring|).
  void StartCall(const std::string& rtp, std::vector<std::string> b_more = {}, bool ring = false) {
    std::vector<std::string> b = {TOVO_ROBOT_CALL_PEER, env_, "MIRLA_R1", "--calls", "--rtp", rtp,
                                  "--lifetime", "240"};
    b.insert(b.end(), b_more.begin(), b_more.end());
    Launch("b", b);
    Launch("a", {TOVO_MOTION_CALL_PEER, env_, "ALICE", "--lifetime", "240"});
    ASSERT_TRUE(RunUntil([&] { return !a_lines_.jid.empty() && !b_lines_.jid.empty(); }, 30000))
        << "sign-in";
    PlaceCall(ring);
  }
  // A calls B until A's call manager names it; up at both ends unless |ring|.
  void PlaceCall(bool ring) {
    const int placed = a_lines_.Count("Initiated "), up = a_lines_.Count("Up ");
    call_requests_ = b_lines_.requests.size();
    call_rtp_ = a_lines_.rtp.size();
    // B's presence and features reach A's roster; a call A cannot place
    // yet is tried again.
    const int b_up = b_lines_.Count("Up ");
    for (int attempt = 0; attempt < 20 && a_lines_.Count("Initiated ") == placed; ++attempt) {
      const size_t errors = a_lines_.errors.size();
      a_->Say("CALL " + b_lines_.jid);
      RunUntil([&] { return a_lines_.Count("Initiated ") > placed || a_lines_.errors.size() > errors; },
               10000);
      if (a_lines_.Count("Initiated ") == placed) Wait(500);
    }
    ASSERT_GT(a_lines_.Count("Initiated "), placed) << "no call placed";
    if (ring) return;
    ASSERT_TRUE(RunUntil([&] { return a_lines_.Count("Up ") > up && b_lines_.Count("Up ") > b_up; },
                         30000))
        << "no call";
  }
  // A peer program in host "a" or "b" of the rig.
  virtual void Launch(const std::string& host, const std::vector<std::string>& argv) {
    StartPeer(host, argv);
  }
  // The last call's channel request has reached B and its answer has come
  // back to A (what an earlier call left in the lines does not count).
  void WaitForTheRoute(bool rtp) {
    ASSERT_TRUE(RunUntil([&] { return b_lines_.requests.size() > call_requests_; }, 10000))
        << "no channel request";
    if (rtp) {
      ASSERT_TRUE(RunUntil([&] { return a_lines_.rtp.size() > call_rtp_; }, 10000));
      EXPECT_EQ("1", a_lines_.rtp[call_rtp_]);
    }
    Wait(500);
  }
  // A drives 200 times at 100 Hz (the last (0.25, -0.8)), and stops 2.5 s
  // after the first; B's iqs from |from| on.
  void RampAndStop() {
    a_lines_.ramped = false;
    a_lines_.gave.clear();
    a_->Say("RAMP 200 10");
    ASSERT_TRUE(RunUntil([&] { return a_lines_.ramped; }, 10000));
    Wait(static_cast<int>(std::max(0LL, 2500 - (a_lines_.gave.back() - a_lines_.gave.front()))));
    a_->Say("STOP");
    ASSERT_TRUE(RunUntil([&] { return !b_lines_.Commands("stop").empty(); }, 5000));
  }

  // B answers the channel request with "value"="false"; the drives take
  // the stream, one every 600 ms with the newest shaped values, and the
  // stop goes once.
  void ExpectDrivesOnTheStream() {
    StartCall("false");
    WaitForTheRoute(false);
    EXPECT_TRUE(a_lines_.rtp.empty() || a_lines_.rtp.back() == "0");
    const size_t from = b_lines_.motion.size();
    RampAndStop();
    const std::vector<AtRobot> drives = b_lines_.Commands("drive", from);
    printf("drives at B, ms after the first:%s\n", EndLines::Gaps(drives).c_str());
    ASSERT_EQ(5u, drives.size());
    for (size_t k = 0; k < drives.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ("xmpp", drives[k].route);
      EXPECT_NEAR(600.0 * k, double(drives[k].ms - drives[0].ms), 50.0);
      EXPECT_EQ(0u, drives[k].iq->Attr(jabber::QN_FROM).find("alice@"));
    }
    EXPECT_EQ("0.075", drives[4].Value("drive", "speed"));
    EXPECT_EQ("-0.66", drives[4].Value("drive", "angle"));
    // The first went with the first drive.
    EXPECT_LT(drives[0].ms - a_lines_.gave.front(), 100);
    const size_t after_stop = b_lines_.motion.size();
    Wait(2000);
    EXPECT_EQ(1u, b_lines_.Commands("stop", from).size());
    EXPECT_TRUE(b_lines_.Commands("drive", after_stop).empty());
    // With the curve bypassed the values go as given.
    a_->Say("DRIVE 0.25 -0.8 1");
    ASSERT_TRUE(RunUntil([&] { return !b_lines_.Commands("drive", after_stop).empty(); }, 3000));
    a_->Say("HALT");
    EXPECT_EQ("0.25", b_lines_.Commands("drive", after_stop)[0].Value("drive", "speed"));
    EXPECT_EQ("-0.8", b_lines_.Commands("drive", after_stop)[0].Value("drive", "angle"));
}

  // The packets B's engine has received so far (audio, video).
  std::pair<long, long> MediaAtB() {
    const size_t asked = b_lines_.media.size();
    b_->Say("MEDIA");
    if (!RunUntil([&] { return b_lines_.media.size() > asked; }, 3000)) return {-1, -1};
    return b_lines_.media.back();
  }
  // What B received over |ms| (audio, video).
  std::pair<long, long> MediaOver(int ms) {
    const std::pair<long, long> before = MediaAtB();
    Wait(ms);
    const std::pair<long, long> after = MediaAtB();
    return {after.first - before.first, after.second - before.second};
  }
  // After |settle_ms|, whether B receives audio (50 packets a second) and
  // video (100) over one second, or next to nothing.
  void ExpectMediaAtB(const std::string& when, bool audio, bool video, int settle_ms = 500) {
    Wait(settle_ms);
    const std::pair<long, long> got = MediaOver(1000);
    printf("%s, in 1 s: %ld audio, %ld video packets at B\n", when.c_str(), got.first, got.second);
    auto check = [&](long packets, bool flowing, long threshold, const char* kind) {
      if (flowing) {
        EXPECT_GT(packets, threshold) << when << ": no " << kind;
      } else {
        EXPECT_LE(packets, 2) << when << ": " << kind << " went on";
      }
    };
    check(got.first, audio, 30, "audio");
    check(got.second, video, 60, "video");
  }
  std::string HalfPausedAtA() {
    a_lines_.half_paused.clear();
    a_->Say("HALFPAUSED");
    RunUntil([&] { return !a_lines_.half_paused.empty(); }, 3000);
    return a_lines_.half_paused;
  }
  // B pushes the camera list |words| ("<current> <entry>...") and A's
  // subscribers hear of it as |expected|.
  void PushCameras(const std::string& words, const std::string& expected) {
    b_->Say("CAMERAS " + words);
    ASSERT_TRUE(RunUntil([&] { return a_lines_.Noted(expected); }, 5000)) << expected;
    a_lines_.camnotes.clear();
  }

  std::string env_;
  EndLines a_lines_, b_lines_;
  // B's channel requests and A's "RTP" words before the last call was placed.
  size_t call_requests_ = 0, call_rtp_ = 0;
};

// The same two programs side by side on the main test bed's Prosody and
// ejabberd, outside the rig.
class MotionServersTest : public MotionRigTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    env_ = tovo_test::ServerEnvPath(GetParam());
    if (env_.empty() || tovo_test::ReadEnvFile(env_).empty())
      GTEST_SKIP() << "the test bed's " << GetParam() << " is not running";
  }
  void Launch(const std::string& host, const std::vector<std::string>& argv) override {
    (host == "a" ? a_ : b_).reset(new tovo_test::HostPeer(argv));
  }
};

TEST_P(MotionServersTest, BetweenTwoInstancesDrivesRepeatEverySixHundredMsOnTheStream) {
  ExpectDrivesOnTheStream();
}

INSTANTIATE_TEST_SUITE_P(Servers, MotionServersTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST_F(MotionRigTest, WithoutTheChannelDrivesRepeatEverySixHundredMsOnTheStream) {
  ExpectDrivesOnTheStream();
}

// The robot accepts the channel: the drives ride the call's video channel
// as PT-113 packets, one every 75 ms in consecutive sequence, of "type"
// "rtp" and from alice's full JID; on B's link no datagram shows the
// stanzas' text (the call's SRTP).
TEST_F(MotionRigTest, ThroughTheChannelDrivesRepeatEverySeventyFiveMsEncrypted) {
  const std::string file = std::string(getenv("TOVO_RIG_DIR")) + "/motion-rtp.pcap";
  tovo_test::Capture capture(rig_["RIG_NS_R"], "rb", file, 2000);
  ASSERT_TRUE(capture.listening());
  StartCall("accept");
  WaitForTheRoute(true);
  const size_t from = b_lines_.motion.size();
  RampAndStop();
  const std::vector<AtRobot> drives = b_lines_.Commands("drive", from);
  printf("drives at B, ms after the first (sequence):%s\n", EndLines::Gaps(drives).c_str());
  ASSERT_GE(drives.size(), 25u);
  for (size_t k = 0; k < drives.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ("rtp", drives[k].route);
    EXPECT_EQ(a_lines_.jid, drives[k].iq->Attr(jabber::QN_FROM));
    EXPECT_EQ("rtp", drives[k].Command("drive")->Attr(jabber::QN_MOTION_TYPE));
    if (k == 0) continue;
    EXPECT_NEAR(75.0, double(drives[k].ms - drives[k - 1].ms), 15.0);
    EXPECT_EQ((drives[k - 1].seq + 1) & 0xffff, drives[k].seq);
  }
  EXPECT_EQ("0.075", drives.back().Value("drive", "speed"));
  EXPECT_EQ("-0.66", drives.back().Value("drive", "angle"));
  // The stop rode the channel too, right after the last drive.
  const std::vector<AtRobot> stops = b_lines_.Commands("stop", from);
  ASSERT_EQ(1u, stops.size());
  EXPECT_EQ("rtp", stops[0].route);
  EXPECT_EQ((drives.back().seq + 1) & 0xffff, stops[0].seq);
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.Has("Closed "); }, 20000));
  size_t datagrams = 0, clear = 0, motion = 0;
  const std::string ns = jabber::NS_MOX_MOTION.str();
  for (const tovo_test::Datagram& d : capture.Stop()) {
    ++datagrams;
    // The RTP header stays readable: the motion packets crossed this link.
    if (d.head.size() > 12 && (d.head[0] & 0xc0) == 0x80 && (d.head[1] & 0x7f) == 113) ++motion;
    // Markers of the stanzas' text long enough not to turn up by chance in
    // ciphertext (a three-byte "<iq" does, about once in 20 captures).
    for (const std::string& marker : {ns, std::string("<drive"), std::string("jabber:client")}) {
      if (d.head.find(marker) == std::string::npos) continue;
      ++clear;
      printf("clear text from %s, %zu bytes: %s\n", d.from.c_str(), d.length, marker.c_str());
      break;
    }
  }
  unlink(file.c_str());
  printf("%zu datagrams on B's link, %zu of payload type 113, %zu with stanza text\n", datagrams,
         motion, clear);
  EXPECT_GT(datagrams, 100u);
  EXPECT_GE(motion, drives.size());
  EXPECT_EQ(0u, clear) << "stanza text in the clear on B's link";
}

// No answer to the channel request: after its 5 s the stream stays.
TEST_F(MotionRigTest, WithoutAnAnswerTheStreamStays) {
  StartCall("silent");
  WaitForTheRoute(false);
  Wait(5500);
  EXPECT_TRUE(a_lines_.rtp.empty() || a_lines_.rtp.back() == "0");
  const size_t from = b_lines_.motion.size();
  a_->Say("DRIVE 0.5 0 1");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.Commands("drive", from).size() >= 2; }, 3000));
  a_->Say("STOP");
  for (const AtRobot& d : b_lines_.Commands("drive", from)) EXPECT_EQ("xmpp", d.route);
}

// A call hung up during a drive ends the repetition; the first drive
// gesture of the next call reaches the robot.
TEST_F(MotionRigTest, AfterACallHungUpDuringADriveTheNextCallsFirstDriveGoes) {
  StartCall("accept");
  WaitForTheRoute(true);
  a_->Say("DRIVE 0.5 0 1");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.Commands("drive").size() >= 3; }, 3000));
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.Has("Closed ") && b_lines_.Has("Closed "); }, 20000));
  // The call's end takes the channel route with it.
  ASSERT_TRUE(RunUntil([&] { return a_lines_.rtp.back() == "0"; }, 3000)) << "the route outlived the call";
  Wait(300);
  const size_t closed = b_lines_.motion.size();
  Wait(1500);
  EXPECT_TRUE(b_lines_.Commands("drive", closed).empty()) << "the drive went on after the hang-up";
  PlaceCall(false);
  WaitForTheRoute(true);
  const size_t second = b_lines_.motion.size();
  a_->Say("DRIVE 0.25 -0.8 1");
  ASSERT_TRUE(RunUntil([&] { return !b_lines_.Commands("drive", second).empty(); }, 3000))
      << "the new call's first drive did not reach the robot";
  a_->Say("STOP");
  EXPECT_EQ("0.25", b_lines_.Commands("drive", second)[0].Value("drive", "speed"));
}

// The robot's end announces each call late: its notification thread is
// held half a second as the initiate comes in, as on a loaded host, so the
// call's channels are made before its record subscribes. The record still
// hears of the video channel and puts the motion channel on it, for the
// first call and the next.
TEST_F(MotionRigTest, ACallAnnouncedLateAtTheRobotStillCarriesTheMotionChannel) {
  StartCall("accept", {"--hold-notices", "500"});
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    if (call == 1) {
      a_->Say("HANGUP");
      ASSERT_TRUE(RunUntil(
          [&] { return a_lines_.Count("Closed ") == 1 && b_lines_.Count("Closed ") == 1; }, 20000));
      ASSERT_TRUE(RunUntil([&] { return a_lines_.rtp.back() == "0"; }, 3000));
      PlaceCall(false);
    }
    WaitForTheRoute(true);
    // B's call manager announced this call's motion channel (type 3).
    std::string id;
    for (const std::string& signal : b_lines_.signals)
      if (signal.compare(0, 10, "Initiated ") == 0) id = signal.substr(10);
    EXPECT_TRUE(b_lines_.Has("Channel " + id + " 3 ")) << "no motion channel at B";
    const size_t from = b_lines_.motion.size();
    a_->Say("DRIVE 0.25 -0.8 1");
    ASSERT_TRUE(RunUntil([&] { return !b_lines_.Commands("drive", from).empty(); }, 3000))
        << "the drive did not reach the robot";
    a_->Say("STOP");
    EXPECT_EQ("rtp", b_lines_.Commands("drive", from)[0].route);
  }
}

// The release of motion control during a drive over the channel: the
// repetition ends before the release goes (the drives' PT-113 packets come
// the short way, so none arrives after the release), and no drive follows.
TEST_F(MotionRigTest, AReleaseDuringADriveEndsTheRepetitionFirst) {
  StartCall("accept");
  WaitForTheRoute(true);
  a_->Say("DRIVE 0.5 0 1");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.Commands("drive").size() >= 3; }, 3000));
  const size_t from = b_lines_.motion.size();
  a_->Say("CONTROL 0");
  ASSERT_TRUE(RunUntil([&] { return !b_lines_.Commands("control", from).empty(); }, 5000))
      << "no release at the robot";
  const AtRobot release = b_lines_.Commands("control", from)[0];
  EXPECT_EQ("xmpp", release.route);
  EXPECT_EQ("false", release.Command("control")->Attr(jabber::QN_MOTION_ACQUIRE));
  Wait(1300);
  for (const AtRobot& d : b_lines_.Commands("drive"))
    EXPECT_LE(d.ms, release.ms) << "a drive after the release: " << d.iq->Str();
}

// Speeds and turns leave finite and within [-1, 1]: a drive of NaN or an
// infinity sends nothing; 1.5 with the curve bypassed goes as "1".
TEST_F(MotionRigTest, ADriveOfNaNOrInfinitySendsNothingAndTheRestIsClamped) {
  StartCall("accept");
  WaitForTheRoute(true);
  const size_t from = b_lines_.motion.size();
  for (const char* bad : {"nan 0.5", "inf 0", "0.5 -inf"}) a_->Say(std::string("DRIVE ") + bad + " 1");
  Wait(1000);
  EXPECT_TRUE(b_lines_.Commands("drive", from).empty()) << b_lines_.Commands("drive", from)[0].iq->Str();
  a_->Say("DRIVE 1.5 -2 1");
  ASSERT_TRUE(RunUntil([&] { return !b_lines_.Commands("drive", from).empty(); }, 3000));
  a_->Say("HALT");
  const AtRobot first = b_lines_.Commands("drive", from)[0];
  EXPECT_EQ("rtp", first.route);
  EXPECT_EQ("1", first.Value("drive", "speed"));
  EXPECT_EQ("-1", first.Value("drive", "angle"));
}

// The rig's Prosody restarted during a drive: both ends sign in again by
// themselves, alice's policy with a fresh motion task, and a drive of the
// next call repeats once every 600 ms on the stream (one repetition, not
// one per task it ever had).
TEST_F(MotionRigTest, AfterProsodyRestartedAFreshTaskRepeatsOnce) {
  StartCall("false");
  WaitForTheRoute(false);
  auto askTask = [&] {
    a_lines_.task.clear();
    a_->Say("TASK");
    EXPECT_TRUE(RunUntil([&] { return !a_lines_.task.empty(); }, 5000));
    return a_lines_.task;
  };
  const std::string first = askTask();
  ASSERT_NE("none", first);
  a_->Say("DRIVE 0.5 0 1");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.Commands("drive").size() >= 2; }, 3000));
  Rig("restart-prosody");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.Has("Closed ") && b_lines_.Has("Closed "); }, 30000))
      << "the call outlived its server";
  // Signed in again: the component made its task anew.
  std::string again = first;
  for (int i = 0; i < 120 && (again == first || again == "none"); ++i) {
    Wait(500);
    again = askTask();
  }
  ASSERT_NE(first, again) << "no fresh task";
  ASSERT_NE("none", again);
  PlaceCall(false);
  WaitForTheRoute(false);
  const size_t from = b_lines_.motion.size();
  a_->Say("DRIVE 0.25 -0.8 1");
  Wait(2700);
  a_->Say("STOP");
  const std::vector<AtRobot> drives = b_lines_.Commands("drive", from);
  std::printf("drives after the restart at:%s\n", EndLines::Gaps(drives).c_str());
  ASSERT_GE(drives.size(), 4u) << EndLines::Gaps(drives);
  EXPECT_LE(drives.size(), 5u) << EndLines::Gaps(drives);
  for (size_t i = 1; i < drives.size(); ++i) {
    EXPECT_EQ("xmpp", drives[i].route);
    EXPECT_NEAR(600, drives[i].ms - drives[i - 1].ms, 50) << EndLines::Gaps(drives);
  }
}

// While the call still rings at B, neither a drive nor the obstacle
// avoidance goes to the robot (the channel request, made when the call's
// channels are, may).
TEST_F(MotionRigTest, WhileTheCallRingsNothingGoesToTheRobot) {
  StartCall("accept", {"--ring"}, true);
  Wait(1000);
  std::string ringing;
  for (const std::string& s : a_lines_.signals)
    if (s.compare(0, 10, "Initiated ") == 0) ringing = s.substr(10);
  ASSERT_FALSE(ringing.empty());
  a_->Say("DRIVE 0.5 0 1 " + ringing);
  a_->Say("IR 1 " + ringing);
  Wait(2000);
  for (const AtRobot& m : b_lines_.motion) {
    const jabber::XmlElement* query = m.Command("query");
    EXPECT_TRUE(query && query->FirstNamed(jabber::QN_MOTION_RTP) && !query->FirstNamed(jabber::QN_MOTION_IR))
        << m.iq->Str();
  }
  EXPECT_FALSE(a_lines_.Has("Up "));
}

// The test bed's scripted robot answers for B (robot_peer.py --robot
// --via-stdio as the robot-call peer's child): it accepts the channel, its
// record holds the channel request from the stream and the drives from the
// call's PT-113 packets, and its pushes reach alice's subscribers.
TEST_F(MotionRigTest, TheScriptedRobotAnswersByTheRouteEachRequestCame) {
  const std::string dir = getenv("TOVO_RIG_DIR");
  const std::string scenario = dir + "/motion-scenario.txt", record = dir + "/motion-record.txt";
  std::ofstream(scenario) << "# the channel accepted, turns in place answered with values\n"
                             "rtp values\nturninplace values value=0.5\n* result\n";
  unlink(record.c_str());
  StartCall("silent", {"--scenario", scenario, "--iq-record", record});
  WaitForTheRoute(true);
  a_->Say("DRIVE 0.5 0 1");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.Commands("drive").size() >= 3; }, 3000));
  a_->Say("STOP");
  std::string call;
  for (const std::string& s : a_lines_.signals)
    if (s.compare(0, 3, "Up ") == 0) call = s.substr(3);
  // A push from the robot: its state, to alice's full JID.
  b_->Say("ROBOT PUSH <iq xmlns='jabber:client' type='set' id='push1' to='" + a_lines_.jid +
          "'><query xmlns='" +
          jabber::NS_MOX_MOTION.str() + "'><state>Docking</state></query></iq>");
  ASSERT_TRUE(RunUntil(
      [&] {
        return std::find(a_lines_.notices.begin(), a_lines_.notices.end(),
                         "MotionStateChanged " + call + " 3") != a_lines_.notices.end();
      },
      5000));
  Wait(500);
  std::ifstream in(record);
  // The motion channel's request and the camera's, each once.
  int requests = 0, camera_requests = 0, drives = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    long long ms = 0;
    std::string route;
    words >> ms >> route;
    EXPECT_GT(ms, 0) << line;
    if (route == "xmpp" && line.find("<rtp") != std::string::npos) {
      ++(line.find(jabber::NS_MOX_CAMERA.str()) != std::string::npos ? camera_requests : requests);
    }
    if (route == "rtp" && line.find("drive") != std::string::npos) ++drives;
  }
  EXPECT_EQ(1, requests);
  EXPECT_EQ(1, camera_requests);
  EXPECT_GE(drives, 3);
  unlink(scenario.c_str());
  unlink(record.c_str());
}

// The robot's reports through the scripted robot's pushes reach alice's
// subscribers: the grant ("TRUE" is a denial), the motion state (and the
// video channel's error tolerance while moving), the docking status once
// per change; the turbo setting reaches the robot
// once a second, and a turn in place goes as "turninplace" "0.5".
TEST_F(MotionRigTest, TheRobotsReportsReachTheSubscribersAndTheTurboEverySecond) {
  const std::string scenario = std::string(getenv("TOVO_RIG_DIR")) + "/motion-reports.txt";
  std::ofstream(scenario) << "rtp values\n* result\n";
  StartCall("silent", {"--scenario", scenario});
  WaitForTheRoute(true);
  std::string call;
  for (const std::string& s : a_lines_.signals)
    if (s.compare(0, 3, "Up ") == 0) call = s.substr(3);
  const std::string ns = jabber::NS_MOX_MOTION.str();
  int n = 0;
  auto push = [&](const std::string& body) {
    b_->Say("ROBOT PUSH <iq xmlns='jabber:client' type='set' id='r" + std::to_string(++n) +
            "' to='" + a_lines_.jid + "'>" + body + "</iq>");
  };
  auto heard = [&](const std::string& notice) {
    return RunUntil(
        [&] {
          return std::find(a_lines_.notices.begin(), a_lines_.notices.end(), notice) !=
                 a_lines_.notices.end();
        },
        5000);
  };
  push("<control xmlns='" + ns + "' acquired='true'/>");
  EXPECT_TRUE(heard("MotionControlGranted " + b_lines_.jid + " 1"));
  push("<control xmlns='" + ns + "' acquired='TRUE'/>");
  EXPECT_TRUE(heard("MotionControlGranted " + b_lines_.jid + " 0"));
  // While the robot moves the call's video channel tolerates errors.
  auto errors = [&] {
    a_lines_.errors_allowed.clear();
    a_->Say("ERRORS");
    RunUntil([&] { return !a_lines_.errors_allowed.empty(); }, 5000);
    return a_lines_.errors_allowed;
  };
  push("<query xmlns='" + ns + "'><state>Docking</state></query>");
  EXPECT_TRUE(heard("MotionStateChanged " + call + " 3"));
  EXPECT_EQ("true", errors());
  push("<query xmlns='" + ns + "'><state>Stopped</state></query>");
  EXPECT_TRUE(heard("MotionStateChanged " + call + " 0"));
  EXPECT_EQ("false", errors());
  const size_t docking = a_lines_.notices.size();
  push("<query xmlns='" + ns + "'><autodock value='true'/></query>");
  push("<query xmlns='" + ns + "'><autodock value='true'/></query>");
  push("<query xmlns='" + ns + "'><autodock value='false'/></query>");
  EXPECT_TRUE(heard("AutoDockStatusUpdate " + call + " 000"));
  std::vector<std::string> docks;
  for (size_t i = docking; i < a_lines_.notices.size(); ++i)
    if (a_lines_.notices[i].compare(0, 20, "AutoDockStatusUpdate") == 0) docks.push_back(a_lines_.notices[i]);
  EXPECT_EQ((std::vector<std::string>{"AutoDockStatusUpdate " + call + " 100",
                                      "AutoDockStatusUpdate " + call + " 000"}),
            docks);
  const size_t from = b_lines_.motion.size();
  a_->Say("TURNINPLACE 0.5");
  auto turns = [&] {
    std::vector<std::string> values;
    for (const AtRobot& m : b_lines_.Commands("query", from)) {
      const std::string v = m.Value("query", "turninplace");
      if (v != "(none)") values.push_back(v);
    }
    return values;
  };
  ASSERT_TRUE(RunUntil([&] { return !turns().empty(); }, 3000));
  EXPECT_EQ(std::vector<std::string>{"0.5"}, turns());
  // The turbo setting, from call-up on, once a second.
  Wait(3000);
  std::vector<long long> turbo;
  for (const AtRobot& m : b_lines_.Commands("query"))
    if (m.Value("query", "turbo-enable") != "(none)") turbo.push_back(m.ms);
  ASSERT_GE(turbo.size(), 4u);
  for (size_t k = 1; k < turbo.size(); ++k) EXPECT_NEAR(1000.0, double(turbo[k] - turbo[k - 1]), 100.0);
  unlink(scenario.c_str());
}

// carol, signed in beside in host B and in no call, sends the robot's
// reports and a drive set: no subscriber hears of them and the set gets
// "unexpected-request".
TEST_F(MotionRigTest, AStrangersReportsReachNoOneAndHerSetIsRefused) {
  const std::string dir = getenv("TOVO_RIG_DIR");
  const std::string scenario = dir + "/motion-carol.txt", record = dir + "/motion-carol-record.txt";
  std::ofstream(scenario) << "* result\n";
  unlink(record.c_str());
  StartCall("accept");
  WaitForTheRoute(true);
  tovo_test::HostPeer carol({getenv("TOVO_RIG_SCRIPT"), "exec", dir, "b", "/usr/bin/python3", "-B",
                             TOVO_ROBOT_PEER_SCRIPT, env_, "CAROL", "--resource", "rig-carol",
                             "--robot", scenario, "--record", record, "--lifetime", "60"});
  bool ready = false;
  auto serve = [&](const std::function<bool()>& done, int ms) {
    return tovo_test::ServeEachUntil(
        {{a_.get(), [&](const std::string& l) { a_lines_.Read(l); }},
         {b_.get(), [&](const std::string& l) { b_lines_.Read(l); }},
         {&carol, [&](const std::string& l) { ready |= l.compare(0, 6, "READY ") == 0; }}},
        done, ms);
  };
  ASSERT_TRUE(serve([&] { return ready; }, 30000)) << "carol's sign-in";
  const std::string ns = jabber::NS_MOX_MOTION.str();
  const std::vector<std::string> bodies = {
      "<control xmlns='" + ns + "' acquired='true'/>",
      "<query xmlns='" + ns + "'><state>Docking</state></query>",
      "<query xmlns='" + ns + "'><autodock value='true'/></query>",
      "<drive xmlns='" + ns + "'><speed value='0.5'/><angle value='0'/></drive>",
  };
  int n = 0;
  for (const std::string& body : bodies)
    carol.Say("<iq type='set' id='c" + std::to_string(++n) + "' to='" + a_lines_.jid + "'>" + body +
              "</iq>");
  serve([] { return false; }, 3000);
  EXPECT_TRUE(a_lines_.notices.empty()) << a_lines_.notices.front();
  // The refusals came back to carol, the drive's among them.
  std::ifstream in(record);
  int refused = 0;
  bool drive_refused = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("type=\"error\"") == std::string::npos && line.find("type='error'") == std::string::npos)
      continue;
    if (line.find("unexpected-request") == std::string::npos) continue;
    ++refused;
    drive_refused |= line.find("id=\"c4\"") != std::string::npos || line.find("id='c4'") != std::string::npos;
  }
  EXPECT_EQ(4, refused);
  EXPECT_TRUE(drive_refused);
  unlink(scenario.c_str());
  unlink(record.c_str());
}

}  // namespace

// The camera's tilt at the robot, on the stream: of 0.1, 0.2 and 0.3 asked
// within 200 ms, 0.1 goes at once and 0.3 about 200 ms later, 0.2 never; a
// further 0.3 inside the new window sends nothing, a tilt after it goes at
// once. Three zooms asked before the XMPP thread runs give one, the third.
// After the hang-up tilt, zoom, lights and the camera selection send
// nothing.
TEST_F(MotionRigTest, TheCameraTiltIsThrottledAndZoomsCoalesce) {
  StartCall("false");
  WaitForTheRoute(false);
  const size_t from = b_lines_.camera.size();
  a_->Say("TILTS 0.1 0.2 0.3");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from).size() >= 2; },
                       3000));
  a_->Say("TILTS 0.3");
  Wait(500);
  std::vector<CameraAtRobot> tilts = b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from);
  ASSERT_EQ(2u, tilts.size()) << "a tilt inside the window went";
  EXPECT_FLOAT_EQ(0.1f, tilts[0].Ptz(jabber::QN_CAMERA_TILT));
  EXPECT_FLOAT_EQ(0.3f, tilts[1].Ptz(jabber::QN_CAMERA_TILT));
  EXPECT_NEAR(200.0, double(tilts[1].ms - tilts[0].ms), 60.0);
  for (const CameraAtRobot& t : tilts) EXPECT_EQ("xmpp", t.route);
  // The peers' clock: the monotonic one, which the hosts share.
  const long long asked = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  a_->Say("TILTS -0.25");
  ASSERT_TRUE(RunUntil([&] { return b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from).size() >= 3; },
                       3000));
  tilts = b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from);
  EXPECT_FLOAT_EQ(-0.25f, tilts[2].Ptz(jabber::QN_CAMERA_TILT));
  EXPECT_LT(tilts[2].ms - asked, 150) << "the tilt after the window waited";

  const size_t zooms_from = b_lines_.camera.size();
  a_->Say("ZOOMS 1.5 2 2.5");
  Wait(1000);
  const std::vector<CameraAtRobot> zooms = b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, zooms_from);
  ASSERT_EQ(1u, zooms.size());
  EXPECT_FLOAT_EQ(2.5f, zooms[0].Ptz(jabber::QN_CAMERA_ZOOM));

  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.Has("Closed ") && b_lines_.Has("Closed "); }, 20000));
  const size_t closed = b_lines_.camera.size();
  for (const char* line : {"TILTS 0.2", "ZOOMS 1", "LIGHTS 1", "SELECTCAMERA 1"}) a_->Say(line);
  Wait(1500);
  EXPECT_EQ(closed, b_lines_.camera.size()) << "a camera command went after the call";
}

// A drag of 100 tilts a second for 10 s: at the robot one tilt per 200 ms
// window of the run, never closer, and the last value about 200 ms after
// it was asked.
TEST_F(MotionRigTest, ACameraDragGivesOneTiltPerWindowAndTheLast) {
  StartCall("false");
  WaitForTheRoute(false);
  const size_t from = b_lines_.camera.size();
  a_->Say("TILTDRAG 1000 10");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.dragged > 0; }, 15000));
  Wait(600);
  const std::vector<CameraAtRobot> tilts = b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from);
  ASSERT_FALSE(tilts.empty());
  const double run = double(tilts.back().ms - tilts.front().ms);
  printf("%zu tilts at B over %.0f ms; the last %lld ms after it was asked\n", tilts.size(), run,
         tilts.back().ms - a_lines_.dragged);
  EXPECT_LE(tilts.size(), static_cast<size_t>(run / 200.0) + 2);
  EXPECT_GE(tilts.size(), 45u);
  for (size_t k = 1; k < tilts.size(); ++k)
    EXPECT_GE(tilts[k].ms - tilts[k - 1].ms, 180) << "tilts " << k - 1 << " and " << k;
  EXPECT_FLOAT_EQ(0.55f, tilts.back().Ptz(jabber::QN_CAMERA_TILT));
  EXPECT_LT(tilts.back().ms - a_lines_.dragged, 300);
}

// Once the robot accepts the camera's channel, a zoom rides the call's
// video channel as PT 113 with "type"="rtp" on "command"; automatic tilt,
// lights, the camera selection and a snapshot stay on the stream.
TEST_F(MotionRigTest, OnceTheRobotAcceptsTheCameraChannelTheZoomRidesPt113) {
  StartCall("accept");
  WaitForTheRoute(true);
  // The camera's own channel request, answered as the motion one.
  ASSERT_TRUE(RunUntil([&] {
    for (const CameraAtRobot& c : b_lines_.camera) {
      const jabber::XmlElement* q = c.iq ? c.iq->FirstNamed(jabber::QN_CAMERA_QUERY) : nullptr;
      if (q && q->FirstNamed(jabber::QN_CAMERA_RTP)) return true;
    }
    return false;
  }, 10000)) << "no camera channel request";
  Wait(500);
  const size_t from = b_lines_.camera.size();
  a_->Say("ZOOMS 2");
  for (const char* line : {"AUTOTILT 1", "LIGHTS 2", "SELECTCAMERA 1", "SNAPSHOT"}) a_->Say(line);
  ASSERT_TRUE(RunUntil([&] {
    return !b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from).empty() &&
           !b_lines_.CameraCommands(jabber::QN_CAMERA_SNAPSHOT, from).empty();
  }, 5000));
  Wait(500);
  const std::vector<CameraAtRobot> ptz = b_lines_.CameraCommands(jabber::QN_CAMERA_PTZ, from);
  size_t zooms = 0, autos = 0;
  for (const CameraAtRobot& c : ptz) {
    if (!std::isnan(c.Ptz(jabber::QN_CAMERA_ZOOM))) {
      ++zooms;
      EXPECT_EQ("rtp", c.route);
      EXPECT_FLOAT_EQ(2.0f, c.Ptz(jabber::QN_CAMERA_ZOOM));
      EXPECT_EQ("rtp", c.iq->FirstNamed(jabber::QN_CAMERA_COMMAND)->Attr(jabber::QN_CAMERA_TYPE));
      EXPECT_EQ(a_lines_.jid, c.iq->Attr(jabber::QN_FROM));
    } else {
      ++autos;
      EXPECT_EQ("xmpp", c.route) << c.iq->Str();
    }
  }
  EXPECT_EQ(1u, zooms);
  EXPECT_EQ(1u, autos) << "the automatic tilt";
  for (const jabber::QName* name : {&jabber::QN_CAMERA_LIGHTS, &jabber::QN_CAMERA_SELECTCAMERA,
                                    &jabber::QN_CAMERA_SNAPSHOT}) {
    const std::vector<CameraAtRobot> at = b_lines_.CameraCommands(*name, from);
    ASSERT_EQ(1u, at.size()) << name->LocalPart();
    EXPECT_EQ("xmpp", at[0].route) << name->LocalPart();
  }
}

// A camera switch: the robot's confirmation pauses the call's media (the
// packets at B stop, both kinds); its list with current "B" (entries
// 0~Front~A and 1~Rear~B) resumes them with the video half-paused: B gets
// audio and no video. Current "Front" ends the half pause, and a list whose
// entry has no tildes leaves the index "0".
TEST_F(MotionRigTest, ACameraSwitchHalfPausesTheVideoWhileTheAudioGoesOn) {
  StartCall("false");
  WaitForTheRoute(false);
  ExpectMediaAtB("before the switch", true, true, 0);
  a_->Say("SELECTCAMERA 1");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.Noted("CameraSelectionInitiated " + b_lines_.jid + " 1"); },
                       5000));
  ASSERT_EQ(1u, b_lines_.CameraCommands(jabber::QN_CAMERA_SELECTCAMERA).size());
  ExpectMediaAtB("paused", false, false);

  const std::string entries = " 0~Front~A 1~Rear~B";
  PushCameras("B" + entries, "CameraSelectionUpdated " + b_lines_.jid + " 2 B");
  EXPECT_EQ("1", HalfPausedAtA());
  auto logged = [&](const std::string& text) {
    return std::count(a_lines_.logs.begin(), a_lines_.logs.end(), text);
  };
  EXPECT_TRUE(RunUntil([&] { return logged("Video channel half paused") == 1; }, 3000));
  ExpectMediaAtB("half-paused", true, false);

  PushCameras("Front" + entries, "CameraSelectionUpdated " + b_lines_.jid + " 2 Front");
  EXPECT_EQ("0", HalfPausedAtA());
  EXPECT_TRUE(RunUntil([&] { return logged("Video channel un-half paused") == 1; }, 3000));
  EXPECT_EQ(0, logged("Voice channel half paused")) << "the audio was half-paused";
  ExpectMediaAtB("camera 0", true, true);

  PushCameras("B" + entries, "CameraSelectionUpdated " + b_lines_.jid + " 2 B");
  EXPECT_EQ("1", HalfPausedAtA());
  PushCameras("Rear Rear", "CameraSelectionUpdated " + b_lines_.jid + " 1 Rear");
  EXPECT_EQ("0", HalfPausedAtA()) << "an entry without tildes half-paused the video";
}

// The test bed's scripted robot answers B's camera and remote audio
// (robot_peer.py --robot --via-stdio as the robot-call peer's child).
class ScriptedRobotTest : public MotionRigTest {
 public:
  // Its scenario answers the snapshot transfer request with |transfer|:
  // the selection confirmation and the pushed camera list reach alice's
  // subscribers, and a snapshot is Initiated with its id and then
  // Transfer or Failed with the same one; what they heard last of it,
  // without the robot and the id, goes to |*last|.
  void Run(const std::string& transfer, std::string* last) {
    const std::string scenario = std::string(getenv("TOVO_RIG_DIR")) + "/camera-scenario.txt";
    std::ofstream(scenario) << "rtp values\nselectcamera echo\nsnapshot echo\nsnapshotxfer "
                            << transfer << "\n* result\n";
    StartCall("silent", {"--scenario", scenario});
    WaitForTheRoute(true);
    a_->Say("SELECTCAMERA 1");
    ASSERT_TRUE(RunUntil([&] { return a_lines_.Noted("CameraSelectionInitiated " + b_lines_.jid + " 1"); },
                         5000))
        << "the robot's confirmation";
    b_->Say("ROBOT PUSH <iq xmlns='jabber:client' type='set' id='c1' to='" + a_lines_.jid +
            "'><status xmlns='" + jabber::NS_MOX_CAMERA.str() +
            "'><selectcamera cameraid='B'><camera cameraid='0~Front~A'/>"
            "<camera cameraid='1~Rear~B'/></selectcamera></status></iq>");
    ASSERT_TRUE(RunUntil([&] { return a_lines_.Noted("CameraSelectionUpdated " + b_lines_.jid + " 2 B"); },
                         5000));
    EXPECT_EQ("1", HalfPausedAtA());
    a_lines_.camnotes.clear();
    a_->Say("SNAPSHOT");
    ASSERT_TRUE(RunUntil([&] { return a_lines_.camnotes.size() >= 2; }, 5000));
    std::istringstream initiated(a_lines_.camnotes[0]);
    std::string word, jid, id;
    initiated >> word >> jid >> id;
    EXPECT_EQ("Initiated", word);
    EXPECT_EQ(b_lines_.jid, jid);
    EXPECT_FALSE(id.empty());
    const std::string prefix = b_lines_.jid + " " + id + " ";
    *last = a_lines_.camnotes[1];
    const size_t at = last->find(prefix);
    ASSERT_NE(std::string::npos, at) << *last << " is not of the snapshot " << id;
    *last = last->substr(0, at) + last->substr(at + prefix.size());
    unlink(scenario.c_str());
  }
};

TEST_F(ScriptedRobotTest, TheScriptedRobotConfirmsTheCameraAndTransfersTheSnapshot) {
  std::string last;
  Run("echo id=xfer-9", &last);
  EXPECT_EQ("Transfer xfer-9", last);
}

TEST_F(ScriptedRobotTest, TheScriptedRobotsTransferErrorFailsTheSnapshotWithItsText) {
  std::string last;
  Run("error item-not-found the camera is busy", &last);
  EXPECT_EQ("Failed 0 the camera is busy", last);
}

// The scripted robot grants its audio: RequestRemoteAudioControl (robot,
// true, false) reaches it as a get with "subscribe"="0" and a set with
// "control" "value"="1" under two ids; its confirmation (no reason)
// reaches alice's subscribers as granted, ReasonNormal, and its push of
// "speaker" "0.6" with "micmode" "15" raises both, the speaker first.
TEST_F(ScriptedRobotTest, TheScriptedRobotGrantsItsAudioAndItsPushesReachTheUi) {
  const std::string dir = getenv("TOVO_RIG_DIR");
  const std::string scenario = dir + "/audio-scenario.txt", record = dir + "/audio-record.txt";
  std::ofstream(scenario) << "rtp values\nquery result\ncontrol echo\n* result\n";
  unlink(record.c_str());
  StartCall("silent", {"--audio-features", "--scenario", scenario, "--iq-record", record});
  WaitForTheRoute(true);
  auto heard = [&](const std::string& line) {
    return std::find(a_lines_.audionotes.begin(), a_lines_.audionotes.end(), line) !=
           a_lines_.audionotes.end();
  };
  a_->Say("AUDIOCONTROL 1 0");
  ASSERT_TRUE(RunUntil([&] { return heard("RemoteAudioControlUpdated " + b_lines_.jid + " 1 0"); },
                       5000));
  b_->Say("ROBOT PUSH <iq xmlns='jabber:client' type='set' id='a1' to='" + a_lines_.jid +
          "'><query xmlns='" + jabber::NS_AUDIOCTRL.str() +
          "'><speaker value='0.6'/><micmode value='15'/></query></iq>");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.audionotes.size() >= 3; }, 5000));
  EXPECT_EQ("RemoteSpeakerLevelUpdated " + b_lines_.jid + " 0.6", a_lines_.audionotes[1]);
  EXPECT_EQ("RemoteMicSelectionUpdated " + b_lines_.jid + " 15", a_lines_.audionotes[2]);
  std::ifstream in(record);
  std::vector<std::string> ids;
  bool get = false, set = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find(jabber::NS_AUDIOCTRL.str()) == std::string::npos) continue;
    std::unique_ptr<jabber::XmlElement> iq(jabber::XmlElement::ForStr(line.substr(line.find('<'))));
    ASSERT_TRUE(iq) << line;
    ids.push_back(iq->Attr(jabber::QN_ID));
    const jabber::XmlElement* query = iq->FirstWithNamespace(jabber::NS_AUDIOCTRL);
    if (iq->Attr(jabber::QN_TYPE) == "get") get = query->Attr(jabber::QN_AUDIOCTRL_SUBSCRIBE) == "0";
    if (iq->Attr(jabber::QN_TYPE) == "set") {
      const jabber::XmlElement* control = query->FirstNamed(jabber::QN_AUDIOCTRL_CONTROL);
      set = control && control->Attr(jabber::QN_AUDIOCTRL_VALUE) == "1";
    }
  }
  ASSERT_EQ(2u, ids.size());
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_TRUE(get) << "the get with subscribe 0";
  EXPECT_TRUE(set) << "the set with control 1";
  unlink(scenario.c_str());
  unlink(record.c_str());
}

// The call's robot reports its link "SWITCHING": alice's policy pauses the
// call's media (B's packets stop, both kinds) until the next other level
// ("High"), which resumes them.
TEST_F(MotionRigTest, TheCallsRobotSwitchingNetworksPausesTheMediaUntilHigh) {
  StartCall("false");
  WaitForTheRoute(false);
  a_->Say("SUBSCRIBESTATUS 1");
  ASSERT_TRUE(RunUntil([&] { return !b_lines_.subscribed.empty(); }, 5000));
  EXPECT_EQ(a_lines_.jid + " 1", b_lines_.subscribed.back());
  ExpectMediaAtB("before", true, true, 0);
  b_->Say("STATUS wifi 1 SWITCHING Conn4G 0");
  ExpectMediaAtB("switching", false, false, 700);
  b_->Say("STATUS wifi 1 High Conn4G 0");
  ExpectMediaAtB("high", true, true, 700);
}
