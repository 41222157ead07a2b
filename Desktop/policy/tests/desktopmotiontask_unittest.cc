// The motion task on a client signed in over a fake socket (the test is
// the server and the XMPP thread): the commands' stanzas as written, the
// route into a registered channel once the robot accepted it, the reports
// it raises, the replies it gives, and the channel request's time-out.
#include "Desktop/policy/desktopmotiontask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Desktop/policy/tests/tasktestsupport.h"
#include "libmoxxmpp/tests/taskharness.h"
#include "logger/testing/logcapture.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"

namespace {

using robot_testing::FakeVideo;
using robot_testing::NoIds;

using mox::logger::testing::LogCapture;

const char kRobot[] = "mirla-r1@tovo.test/robot";
// Fails the sender check set in SetUp, so stanzas from this address stand for someone the
// component does not drive.
const char kCarol[] = "carol@tovo.test/desk";

class MotionTaskTest : public ::testing::Test,
                       public sigs::has_slots<sigs::multi_threaded_local> {
 protected:
  // The slots are connected before Start(), so a report raised during the first turn is not lost.
  // Nothing is taken from the socket here: whatever the start wrote would still be in front of the
  // first command's stanza and fail its comparison.
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    task_ = new DesktopMotionTask(&signed_in_.parent);
    task_->SetSenderCheck([](const std::string& jid) { return jid == kRobot; });
    task_->SignalMotionChange.connect(this, &MotionTaskTest::OnMotion);
    task_->SignalMotionState.connect(this, &MotionTaskTest::OnState);
    task_->SignalControlGranted.connect(this, &MotionTaskTest::OnGranted);
    task_->SignalIrEnabled.connect(this, &MotionTaskTest::OnIr);
    task_->SignalTurboActive.connect(this, &MotionTaskTest::OnTurboActive);
    task_->SignalRtpEnabled.connect(this, &MotionTaskTest::OnRtp);
    task_->Start();
    Run();
  }
  void TearDown() override { signed_in_.SignOut(); }
  void Run() { signed_in_.Run(); }
  void Serve(const std::string& xml) { signed_in_.Serve(xml); }
  // Replaces the ids with X so that whole stanzas can be compared; RequestId needs the raw text
  // from the socket instead.
  std::string Take() { return NoIds(signed_in_.socket->Take()); }

  void OnMotion(const std::string& from, float speed, float angle) {
    // Uses the product's own number text, so a speed of 0.3 reads "0.3" and an angle of zero reads
    // "0".
    reports_.push_back("motion " + from + " " + MotionNumberText(speed) + " " +
                       MotionNumberText(angle));
  }
  void OnState(const std::string& from, const std::string& state) {
    reports_.push_back("state " + from + " " + state);
  }
  void OnGranted(const std::string& from, bool granted) {
    reports_.push_back(std::string("granted ") + from + (granted ? " true" : " false"));
  }
  void OnIr(const std::string& from, bool on) {
    reports_.push_back(std::string("ir ") + from + (on ? " true" : " false"));
  }
  void OnTurboActive(const std::string& from, bool on) {
    reports_.push_back(std::string("turbo-active ") + from + (on ? " true" : " false"));
  }
  void OnRtp(bool on) { reports_.push_back(on ? "rtp true" : "rtp false"); }

  // Registers a channel for the robot and answers its request with |answer|
  // (the iq's type and payload).
  std::shared_ptr<FakeVideo> Register() {
    // The request is left on the socket, unanswered, for the caller to take; each test then serves
    // its own answer or lets the time run out. The video is returned so that the caller can look
    // at the packets the channel sends through it.
    auto video = std::make_shared<FakeVideo>();
    // Kept in the fixture as well, because one test feeds a packet into the channel as if it had
    // arrived from the robot.
    channel_ = MotionControlChannel::Create(video);
    task_->AddRtpChannel(kRobot, channel_);
    Run();
    return video;
  }
  std::string RequestId(const std::string& written) {
    const size_t found = written.find(" id=\"");
    // A text without an id gives an empty string rather than a position computed from npos.
    if (found == std::string::npos) return std::string();
    const size_t end = written.find('"', found + 5);
    // The five characters searched for are skipped at the front, and the closing quote is left
    // out: id="42" gives 42.
    return written.substr(found + 5, end - found - 5);
  }

  mox::testing::SignedInClient signed_in_;
  DesktopMotionTask* task_ = nullptr;
  std::shared_ptr<MotionControlChannel> channel_;
  std::vector<std::string> reports_;
};

const std::string NS() { return jabber::NS_MOX_MOTION.str(); }

TEST_F(MotionTaskTest, TheCommandsAsWritten) {
  struct Case {
    // Takes the task as an argument, so the rows can be built without capturing the fixture.
    std::function<void(DesktopMotionTask*)> command;
    std::string written;
  };
  const std::string to = std::string(" to=\"") + kRobot + "\" id=\"X\"";
  // The rows fix two spellings that are easy to mix up: autocam is written as 1 or 0, while
  // acquire, ir, autodock and turbo-enable use true or false. Numbers keep up to six significant
  // digits and change to exponents outside the plain range: 0.00001 becomes 1e-05 and 1000000
  // becomes 1e+06. Requesting control is the one get among them.
  const Case cases[] = {
      {[](DesktopMotionTask* t) { t->Drive(kRobot, 0.5f, -0.25f, true); },
       "<iq type=\"set\"" + to + "><drive xmlns=\"" + NS() +
           "\" autocam=\"1\"><speed xmlns=\"" + NS() + "\" value=\"0.5\"/><angle xmlns=\"" + NS() + "\" value=\"-0.25\"/></drive></iq>"},
      {[](DesktopMotionTask* t) { t->Drive(kRobot, 0.075f, -0.66f, false); },
       "<iq type=\"set\"" + to + "><drive xmlns=\"" + NS() +
           "\" autocam=\"0\"><speed xmlns=\"" + NS() + "\" value=\"0.075\"/><angle xmlns=\"" + NS() + "\" value=\"-0.66\"/></drive></iq>"},
      {[](DesktopMotionTask* t) { t->Drive(kRobot, 0.00001f, 1000000.0f, false); },
       "<iq type=\"set\"" + to + "><drive xmlns=\"" + NS() +
           "\" autocam=\"0\"><speed xmlns=\"" + NS() + "\" value=\"1e-05\"/><angle xmlns=\"" + NS() + "\" value=\"1e+06\"/></drive></iq>"},
      {[](DesktopMotionTask* t) { t->Move(kRobot, 0.3f); },
       "<iq type=\"set\"" + to + "><move xmlns=\"" + NS() + "\"><speed xmlns=\"" + NS() + "\" value=\"0.3\"/></move></iq>"},
      {[](DesktopMotionTask* t) { t->Turn(kRobot, -1); },
       "<iq type=\"set\"" + to + "><turn xmlns=\"" + NS() + "\"><speed xmlns=\"" + NS() + "\" value=\"-1\"/></turn></iq>"},
      {[](DesktopMotionTask* t) { t->Stop(kRobot); },
       "<iq type=\"set\"" + to + "><stop xmlns=\"" + NS() + "\"/></iq>"},
      {[](DesktopMotionTask* t) { t->Halt(kRobot); },
       "<iq type=\"set\"" + to + "><halt xmlns=\"" + NS() + "\"/></iq>"},
      {[](DesktopMotionTask* t) { t->RequestControl(kRobot, true); },
       "<iq type=\"get\"" + to + "><control xmlns=\"" + NS() + "\" acquire=\"true\"/></iq>"},
      {[](DesktopMotionTask* t) { t->EnableIr(kRobot, false); },
       "<iq type=\"set\"" + to + "><query xmlns=\"" + NS() + "\"><ir xmlns=\"" + NS() + "\" value=\"false\"/></query></iq>"},
      {[](DesktopMotionTask* t) { t->EnableAutoDock(kRobot, true); },
       "<iq type=\"set\"" + to + "><query xmlns=\"" + NS() +
           "\"><autodock xmlns=\"" + NS() + "\" value=\"true\"/></query></iq>"},
      {[](DesktopMotionTask* t) { t->EnableTurbo(kRobot, true); },
       "<iq type=\"set\"" + to + "><query xmlns=\"" + NS() +
           "\"><turbo-enable xmlns=\"" + NS() + "\" value=\"true\"/></query></iq>"},
      {[](DesktopMotionTask* t) { t->StartTurnInPlace(kRobot, 0.5f); },
       "<iq type=\"set\"" + to + "><query xmlns=\"" + NS() +
           "\"><turninplace xmlns=\"" + NS() + "\" value=\"0.5\"/></query></iq>"},
  };
  for (const Case& c : cases) {
    c.command(task_);
    // The command's stanza is read only after the runner has turned, and Take() leaves the socket
    // empty for the next row.
    Run();
    EXPECT_EQ(c.written, Take());
  }
}

TEST_F(MotionTaskTest, TheRouteUsesTheChannelOnlyOnceTheRobotAccepted) {
  LogCapture log;
  std::shared_ptr<FakeVideo> video = Register();
  // Read raw, because the answer served below has to carry the id of this request.
  const std::string request = signed_in_.socket->Take();
  EXPECT_NE(std::string::npos, request.find("<query xmlns=\"" + NS() + "\"><rtp xmlns=\"" + NS() + "\"/></query>"));
  const std::string id = RequestId(request);
  // Not yet answered: the stream.
  task_->Drive(kRobot, 0.5f, 0, false);
  Run();
  // Also clears the socket, so the drive sent before the acceptance cannot be mistaken for a later
  // one.
  EXPECT_NE(std::string::npos, Take().find("<drive"));
  EXPECT_TRUE(video->transport->packets.empty());
  // A bare result changes nothing; one from someone else neither.
  Serve("<iq type='result' id='" + id + "' from='" + kRobot + "'/>");
  // The id matches the request and still the channel stays off. What counts as acceptance is the
  // rtp element in the payload: the next stanza has an unrelated id and switches the channel on.
  EXPECT_FALSE(task_->rtp_enabled());
  // Accepted: a result without "value".
  Serve("<iq type='result' id='other' from='" + std::string(kRobot) + "'><query xmlns='" + NS() +
        "'><rtp/></query></iq>");
  EXPECT_TRUE(task_->rtp_enabled());
  EXPECT_EQ(std::vector<std::string>{"rtp true"}, reports_);
  task_->Drive(kRobot, 0.5f, -0.25f, true);
  task_->Drive("other@tovo.test/r", 0.5f, -0.25f, true);  // No channel: the stream.
  Run();
  const std::string written = Take();
  // The robot's address must be absent from the stream, which shows that the command was moved to
  // the channel and not sent both ways. The other address has to be there, since enabling the
  // robot's channel must not swallow commands for somebody else.
  EXPECT_EQ(std::string::npos, written.find(kRobot));
  EXPECT_NE(std::string::npos, written.find("other@tovo.test/r"));
  // Stops here if the packet is missing, as its text is indexed below. Compared with the stream's
  // form, the packet names its sender in a from attribute and marks the drive element with
  // type="rtp".
  ASSERT_EQ(1u, video->transport->packets.size());
  // Outside a stream the iq names its namespace with a prefix.
  EXPECT_EQ("<cli:iq type=\"set\" to=\"" + std::string(kRobot) +
                "\" id=\"X\" from=\"alice@tovo.test/desk\" xmlns:cli=\"jabber:client\">"
            "<drive xmlns=\"" + NS() + "\" autocam=\"1\" type=\"rtp\"><speed xmlns=\"" + NS() + "\" value=\"0.5\"/>"
            "<angle xmlns=\"" + NS() + "\" value=\"-0.25\"/></drive></cli:iq>",
            NoIds(video->transport->packets[0]));
  // Refused: back to the stream.
  Serve("<iq type='set' id='r2' from='" + std::string(kRobot) + "'><query xmlns='" + NS() +
        "'><rtp value='false'/></query></iq>");
  EXPECT_FALSE(task_->rtp_enabled());
  // Removed: its entry is gone.
  task_->RemoveRtpChannel(kRobot);
  // The entry is counted only after the runner has had a turn to carry out the removal.
  Run();
  EXPECT_EQ(0u, task_->channel_count());
}

TEST_F(MotionTaskTest, AStanzaThroughTheChannelIsTheRobots) {
  std::shared_ptr<FakeVideo> video = Register();
  signed_in_.socket->Take();
  // The stanza claims to come from an address the sender check refuses. The expected report names
  // the robot all the same: for a packet from a channel, the address the channel was registered
  // under decides, not the from attribute.
  std::string stanza = "<iq type='set' from='" + std::string(kCarol) + "'><query xmlns='" + NS() +
                       "'><state>Docking</state></query></iq>";
  // Twelve bytes stand in front of the stanza's text, which follows without a gap or a terminating
  // zero.
  std::vector<uint8_t> packet = {0x80, 0x71, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  packet.insert(packet.end(), stanza.begin(), stanza.end());
  // True means the channel recognised the packet as its own. The report is looked for only after
  // Run(), when the task has had its turn.
  EXPECT_TRUE(channel_->FilterPacket(packet.data(), packet.size()));
  Run();
  EXPECT_EQ(std::vector<std::string>{std::string("state ") + kRobot + " Docking"}, reports_);
}

TEST_F(MotionTaskTest, ReportsRepliesAndRefusals) {
  LogCapture log;
  const std::string robot = kRobot;
  struct Case {
    std::string stanza;
    std::vector<std::string> reports;
    bool error_reply;
    // Null when the row does not look at the log.
    const char* logged;
  };
  // Keeps each row down to what varies: the type, the sender and the body.
  auto iq = [](const std::string& type, const std::string& from, const std::string& body) {
    return "<iq type='" + type + "' id='q1' from='" + from + "'>" + body + "</iq>";
  };
  const std::string q = "<query xmlns='" + NS() + "'>";
  // Details the rows fix: an angle of "left" reads as 0 while the speed is still reported, but a
  // missing angle suppresses the report. An empty turbo-active means true. Only the exact text
  // "true" grants control, so "TRUE" is reported as not granted, and so is an error. Among unknown
  // or foreign stanzas just the get and set ones are answered with an error, as XMPP does not
  // allow a reply to a result.
  const Case cases[] = {
      {iq("set", robot, q + "<speed>0.3</speed><angle>left</angle></query>"),
       {"motion " + robot + " 0.3 0"}, false, nullptr},
      {iq("set", robot, q + "<speed>0.3</speed></query>"), {}, false, nullptr},
      {iq("result", robot, q + "<state>Moving</state></query>"), {}, false, nullptr},
      {iq("set", robot, q + "<turbo-active/></query>"), {"turbo-active " + robot + " true"}, false,
       nullptr},
      {iq("result", robot, q + "<ir xmlns=\"" + NS() + "\" value='false'/></query>"), {"ir " + robot + " false"}, false,
       nullptr},
      {iq("error", robot, q + "<ir/></query>"), {}, false,
       "remote end does not support motion enabling/disabling ir for motion control"},
      {iq("set", robot, "<control xmlns='" + NS() + "' acquired='true'/>"),
       {"granted " + robot + " true"}, false, nullptr},
      {iq("set", robot, "<control xmlns='" + NS() + "' acquired='TRUE'/>"),
       {"granted " + robot + " false"}, false, nullptr},
      {iq("error", robot, "<control xmlns='" + NS() + "'/>"), {"granted " + robot + " false"}, false,
       nullptr},
      {iq("result", robot, "<control xmlns='" + NS() + "'/>"), {}, false, nullptr},
      {iq("get", robot, "<control xmlns='" + NS() + "'/>"), {}, true, nullptr},
      {iq("set", robot, "<drive xmlns='" + NS() + "'/>"), {}, false, nullptr},
      {iq("set", robot, "<dance xmlns='" + NS() + "'/>"), {}, true, "Unhandled motion message: "},
      {iq("result", robot, "<dance xmlns='" + NS() + "'/>"), {}, false, "Unhandled motion message: "},
      // Someone the component does not drive.
      {iq("set", kCarol, q + "<state>Docking</state></query>"), {}, true, "not driven"},
      {iq("set", kCarol, "<drive xmlns='" + NS() + "'/>"), {}, true, "not driven"},
      {iq("result", kCarol, "<control xmlns='" + NS() + "' acquired='true'/>"), {}, false,
       "not driven"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stanza);
    // The rows share one task, so the reports of the row before must be dropped first.
    reports_.clear();
    Serve(c.stanza);
    EXPECT_EQ(c.reports, reports_);
    const std::string written = signed_in_.socket->Take();
    // Compares in both directions: a missing refusal fails, and so does an error sent for a stanza
    // that should pass in silence.
    EXPECT_EQ(c.error_reply, written.find("unexpected-request") != std::string::npos) << written;
    if (c.error_reply) {
      EXPECT_NE(std::string::npos, written.find("Unknown motion command"));
    }
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << c.logged;
    }
  }
}

TEST_F(MotionTaskTest, AnUnansweredChannelRequestTimesOutOnce) {
  LogCapture log;
  Register();
  signed_in_.socket->Take();
  // The clock is moved by hand, so nothing waits. The first step takes the request past its limit
  // and the second would bring a repeated line if the request were still pending.
  signed_in_.runner.now += 6000;
  Run();
  signed_in_.runner.now += 6000;
  Run();
  EXPECT_EQ(1, log.Count("The request for an RTP motion control channel has timed out"));
  EXPECT_FALSE(task_->rtp_enabled());
}

TEST_F(MotionTaskTest, AnAnsweredChannelRequestEndsQuietly) {
  LogCapture log;
  Register();
  const std::string id = RequestId(signed_in_.socket->Take());
  // Half the step used in the time-out test, and still inside the limit, so the answer arrives
  // while the request is pending.
  signed_in_.runner.now += 3000;
  Serve("<iq type='result' id='" + id + "' from='" + kRobot + "'><query xmlns='" + NS() +
        "'><rtp/></query></iq>");
  EXPECT_TRUE(task_->rtp_enabled());
  // Now 9000 after the request, well past the limit. A timer that outlived the answer would log
  // its line here, although the channel is already in use.
  signed_in_.runner.now += 6000;
  Run();
  EXPECT_EQ(0, log.Count("has timed out"));
}

}  // namespace
