// The camera task on a client signed in over a fake socket (the test is
// the server and the XMPP thread): the ten senders' stanzas as written, the
// route into a registered channel once the robot accepted it, the robot's
// stanzas as signals, the refusals, and the channel request's time-out.
#include "Desktop/policy/cameraxmpptask.h"
#include "Desktop/policy/remotecameracontrol.h"

#include <gtest/gtest.h>

#include <functional>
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
using mox::policy::d::CameraXmppTask;

// Full address with its resource. The sender check in SetUp compares the whole string, so the same
// account under another resource would be turned away like a stranger.
const char kRobot[] = "mirla-r1@tovo.test/robot";
const char kCarol[] = "carol@tovo.test/desk";

// The expected texts take the namespace from the same constant as the task, so a change of its
// value moves both sides together and does not fail a comparison here.
std::string NS() { return jabber::NS_MOX_CAMERA.str(); }

// has_slots lets the fixture's methods be connected to the task's signals. Each slot turns its
// arguments into one line of reports_, so a test can compare what was raised, and in which order,
// with a plain list of strings.
class CameraTaskTest : public ::testing::Test, public sigs::has_slots<sigs::multi_threaded_local> {
 protected:
  // Signals are connected before Start() so that nothing raised from the first turn on is missed.
  // If the sign-in fails, the ASSERT leaves SetUp and gtest skips the test body, so no test runs
  // with a null task_; TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    task_ = new CameraXmppTask(&signed_in_.parent);
    task_->SetSenderCheck([](const std::string& jid) { return jid == kRobot; });
    task_->SignalCameraPan.connect(this, &CameraTaskTest::OnPan);
    task_->SignalCameraTilt.connect(this, &CameraTaskTest::OnTilt);
    task_->SignalCameraZoom.connect(this, &CameraTaskTest::OnZoom);
    task_->SignalCameraAutoMode.connect(this, &CameraTaskTest::OnAuto);
    task_->SignalCameraSelectionUpdated.connect(this, &CameraTaskTest::OnList);
    task_->SignalCameraSelectionInitiated.connect(this, &CameraTaskTest::OnSelect);
    task_->SignalSnapshotInitiated.connect(this, &CameraTaskTest::OnSnapshot);
    task_->SignalSnapshotTransfer.connect(this, &CameraTaskTest::OnTransfer);
    task_->SignalSnapshotFailed.connect(this, &CameraTaskTest::OnFailed);
    task_->SignalRtpEnabled.connect(this, &CameraTaskTest::OnRtp);
    task_->Start();
    signed_in_.Run();
    // Empties the socket of whatever sign-in and start wrote. Without this the first Take() in a
    // test would return that text in front of the stanza it wants to compare.
    signed_in_.socket->Take();
  }
  void TearDown() override { signed_in_.SignOut(); }
  void Serve(const std::string& xml) { signed_in_.Serve(xml); }
  // Ids differ from stanza to stanza, so NoIds puts id="X" in their place and whole stanzas can be
  // compared. A test that has to answer a request needs the real id and reads
  // signed_in_.socket->Take() directly instead.
  std::string Take() { return NoIds(signed_in_.socket->Take()); }

  void OnPan(const std::string& f, float v) { Add("pan " + f + " " + std::to_string(v)); }
  void OnTilt(const std::string& f, float v) { Add("tilt " + f + " " + std::to_string(v)); }
  void OnZoom(const std::string& f, float v) { Add("zoom " + f + " " + std::to_string(v)); }
  void OnAuto(const std::string& f, bool on) { Add("auto " + f + (on ? " 1" : " 0")); }
  void OnList(const std::string& f, const std::vector<std::string>& cameras,
              const std::string& current) {
    // Each camera gets its own brackets, which keeps the borders between entries visible. For the
    // entries 0~Front~A and 1~Rear~B with B current, the line ends in "[0~Front~A] [1~Rear~B]
    // current=B".
    std::string line = "list " + f;
    for (const std::string& c : cameras) line += " [" + c + "]";
    Add(line + " current=" + current);
  }
  void OnSelect(const std::string& f, const std::string& id) { Add("select " + f + " " + id); }
  void OnSnapshot(const std::string& f, const std::string& id) { Add("snapshot " + f + " " + id); }
  void OnTransfer(const std::string& f, const std::string& id, const std::string& xfer) {
    Add("transfer " + f + " " + id + " " + xfer);
  }
  void OnFailed(const std::string& f, const std::string& id, int code, const std::string& text) {
    // The brackets make an empty text visible: an error without a text element ends in "0 []".
    Add("failed " + f + " " + id + " " + std::to_string(code) + " [" + text + "]");
  }
  void OnRtp(bool on) { Add(on ? "rtp 1" : "rtp 0"); }
  void Add(const std::string& line) { reports_.push_back(line); }

  mox::testing::SignedInClient signed_in_;
  // Made in SetUp as a child of signed_in_.parent; the fixture itself holds a bare pointer and
  // never deletes it.
  CameraXmppTask* task_ = nullptr;
  std::vector<std::string> reports_;
};

TEST_F(CameraTaskTest, TheSendersAsWritten) {
  // Begins with a space because it is appended straight after the type attribute, and the
  // attribute order has to match the written stanza exactly.
  const std::string to = std::string(" to=\"") + kRobot + "\" id=\"X\"";
  const std::string cmd = "<iq type=\"set\"" + to + "><command xmlns=\"" + NS() + "\">";
  // One row per sender call with the complete stanza it must produce. Numbers appear in their
  // short form, so 2.0f is written as "2" and not "2.000000". The snapshot transfer is the one row
  // of type get, and it travels in a query element where the others use command.
  const struct {
    std::function<void(CameraXmppTask*)> send;
    std::string written;
  } cases[] = {
      {[](CameraXmppTask* t) { t->SendPan(kRobot, 0.5f); },
       cmd + "<ptz pan=\"0.5\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendTilt(kRobot, -0.25f); },
       cmd + "<ptz tilt=\"-0.25\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendTiltUp(kRobot); }, cmd + "<ptz tilt=\"up\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendTiltDown(kRobot); },
       cmd + "<ptz tilt=\"down\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendZoom(kRobot, 2.0f); },
       cmd + "<ptz zoom=\"2\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendAutoCamera(kRobot, true); },
       cmd + "<ptz auto=\"1\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendLights(kRobot, mox::UiPolicyCameraControl::Low); },
       cmd + "<lights level=\"Low\"/></command></iq>"},
      {[](CameraXmppTask* t) {
         // A level without a name of its own still produces a stanza, with "UNKNOWN" in the
         // attribute, where one might expect the call to be dropped.
         t->SendLights(kRobot, static_cast<mox::UiPolicyCameraControl::LightLevel>(7));
       },
       cmd + "<lights level=\"UNKNOWN\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendSelectCamera(kRobot, "1"); },
       cmd + "<selectcamera cameraid=\"1\"/></command></iq>"},
      {[](CameraXmppTask* t) { t->SendSnapshot(kRobot); }, cmd + "<snapshot/></command></iq>"},
      {[](CameraXmppTask* t) { t->RequestSnapshotTransfer(kRobot, "snap-7"); },
       "<iq type=\"get\"" + to + "><query xmlns=\"" + NS() + "\"><snapshotxfer xmlns=\"" + NS() +
           "\" snapshotid=\"snap-7\"/></query></iq>"},
  };
  // Run() lets the task write before the socket is read, and Take() empties it again for the next
  // row. Because the whole text is compared, a second stanza from one call would fail as well.
  for (const auto& c : cases) {
    c.send(task_);
    signed_in_.Run();
    EXPECT_EQ(c.written, Take());
  }
}

TEST_F(CameraTaskTest, ZoomRidesTheChannelOnceTheRobotAcceptedIt) {
  // The test keeps its own pointer to the video so that it can read the packets the channel sends
  // through the video's transport.
  auto video = std::make_shared<FakeVideo>();
  auto channel = MotionControlChannel::Create(video);
  task_->AddRtpChannel(kRobot, channel);
  signed_in_.Run();
  const std::string request = signed_in_.socket->Take();
  ASSERT_NE(std::string::npos, request.find("<rtp xmlns=\"" + NS() + "\"/>")) << request;
  // The search text has five characters, so adding 5 lands on the first character of the id; the
  // next quote ends it. For id="42" this yields 42.
  const size_t at = request.find(" id=\"") + 5;
  const std::string id = request.substr(at, request.find('"', at) - at);
  task_->SendZoom(kRobot, 1.5f);
  signed_in_.Run();
  // Besides checking the route, this Take() removes the 1.5 zoom from the socket. Otherwise the
  // later check that the stream holds no zoom would find this one.
  EXPECT_NE(std::string::npos, Take().find("zoom=\"1.5\"")) << "not accepted yet: the stream";
  Serve("<iq type='result' id='" + id + "' from='" + kRobot + "'><query xmlns='" + NS() +
        "'><rtp/></query></iq>");
  EXPECT_TRUE(task_->rtp_enabled());
  // Five commands go out after the acceptance, but just the zoom is expected in the channel. The
  // other four stay on the stream, so a change that routes them all alike fails either on the
  // packet count or on the parts looked for below.
  task_->SendZoom(kRobot, 3.0f);
  task_->SendAutoCamera(kRobot, false);
  task_->SendLights(kRobot, mox::UiPolicyCameraControl::High);
  task_->SendSelectCamera(kRobot, "0");
  task_->SendSnapshot(kRobot);
  signed_in_.Run();
  // An ASSERT, because the next line indexes the first packet and must not run on an empty list.
  ASSERT_EQ(1u, video->transport->packets.size());
  const std::string& packet = video->transport->packets[0];
  EXPECT_NE(std::string::npos, packet.find("type=\"rtp\"")) << packet;
  EXPECT_NE(std::string::npos, packet.find("zoom=\"3\"")) << packet;
  EXPECT_NE(std::string::npos, packet.find("from=\"")) << packet;
  const std::string stream = Take();
  for (const char* part : {"auto=\"0\"", "level=\"High\"", "cameraid=\"0\"", "<snapshot/>"})
    EXPECT_NE(std::string::npos, stream.find(part)) << part;
  // The zoom must have left by one route only; finding it here would mean the robot gets it twice.
  EXPECT_EQ(std::string::npos, stream.find("zoom")) << stream;
  // "false" turns it off again.
  Serve("<iq type='set' id='p' from='" + std::string(kRobot) + "'><query xmlns='" + NS() +
        "'><rtp value='false'/></query></iq>");
  EXPECT_FALSE(task_->rtp_enabled());
  // Reports come from changes of the state: one line when the robot accepts, one when it
  // withdraws, and none for the request itself.
  EXPECT_EQ((std::vector<std::string>{"rtp 1", "rtp 0"}), reports_);
}

TEST_F(CameraTaskTest, TheRobotsStanzasAsSignals) {
  // The leading space lets r follow the signal's name directly in the expected lines.
  const std::string r = std::string(" ") + kRobot;
  // Starts by closing the quote of the id attribute. A row writes the id up to its value, as in
  // id='a, and this piece completes it to id='a' from='...'> with the robot as sender.
  const std::string from = std::string("' from='") + kRobot + "'>";
  const std::string st = "<status xmlns='" + NS() + "'>";
  // The rows fix how lenient the parsing is. An unreadable tilt of 'abc' is skipped while pan and
  // zoom of the same element are still raised; auto counts as on for '1' only, so 'true' is
  // reported as 0. A status inside a result is ignored without a reply, whereas a get, or a
  // command arriving as a set, is refused. For snapshots the command form reports the stanza's id,
  // s9, and the transfer form its snapshotid.
  const struct {
    std::string xml;
    std::vector<std::string> raised;
    bool refused;
  } cases[] = {
      {"<iq type='set' id='a" + from + st + "<ptz pan='0.5' tilt='abc' zoom='2'/></status></iq>",
       {"pan" + r + " 0.500000", "zoom" + r + " 2.000000"}, false},
      {"<iq type='set' id='a" + from + st + "<ptz auto='true'/><ptz auto='1'/></status></iq>",
       {"auto" + r + " 0", "auto" + r + " 1"}, false},
      {"<iq type='set' id='a" + from + st +
           "<selectcamera cameraid='B'><camera cameraid='0~Front~A'/><camera "
           "cameraid='1~Rear~B'/></selectcamera></status></iq>",
       {"list" + r + " [0~Front~A] [1~Rear~B] current=B"}, false},
      {"<iq type='result' id='a" + from + st + "<ptz pan='1'/></status></iq>", {}, false},
      {"<iq type='get' id='a" + from + st + "<ptz/></status></iq>", {}, true},
      {"<iq type='set' id='a" + from + "<command xmlns='" + NS() +
           "'><ptz pan='1'/></command></iq>",
       {}, true},
      {"<iq type='result' id='s9" + from + "<command xmlns='" + NS() +
           "'><snapshot/></command></iq>",
       {"snapshot" + r + " s9"}, false},
      {"<iq type='error' id='s9" + from + "<command xmlns='" + NS() +
           "'><snapshot/></command><error type='cancel'><text "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>busy</text></error></iq>",
       {"failed" + r + " s9 0 [busy]"}, false},
      {"<iq type='result' id='c1" + from + "<command xmlns='" + NS() +
           "'><selectcamera cameraid='1'/></command></iq>",
       {"select" + r + " 1"}, false},
      {"<iq type='result' id='x" + from + "<query xmlns='" + NS() +
           "'><snapshotxfer snapshotid='s9' id='ft-3'/></query></iq>",
       {"transfer" + r + " s9 ft-3"}, false},
      {"<iq type='error' id='x" + from + "<query xmlns='" + NS() +
           "'><snapshotxfer snapshotid='s9'/></query><error type='cancel'/></iq>",
       {"failed" + r + " s9 0 []"}, false},
      {"<iq type='set' id='a" + from + "<other xmlns='" + NS() + "'/></iq>", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // One task and one list serve the whole table, so the lines of the previous row have to go
    // before the next stanza is served.
    reports_.clear();
    Serve(c.xml);
    EXPECT_EQ(c.raised, reports_);
    const std::string reply = signed_in_.socket->Take();
    // A refusal must carry both the readable text and the XMPP condition unexpected-request.
    if (c.refused) {
      EXPECT_NE(std::string::npos, reply.find("Unknown camera request")) << reply;
      EXPECT_NE(std::string::npos, reply.find("unexpected-request")) << reply;
    } else {
      // Raw socket text is compared with the empty string, so an accepted stanza must cause no
      // traffic at all, not even an acknowledging result.
      EXPECT_EQ("", reply);
    }
  }
}

// The stanza is well formed and would raise a camera list if it came from the robot; only its
// sender differs. The 2000-character camera id makes it long enough to show that the log line
// quoting it is shortened.
TEST_F(CameraTaskTest, StanzasFromOthersAreLoggedCutAndDropped) {
  LogCapture log;
  Serve("<iq type='set' id='a' from='" + std::string(kCarol) + "'><status xmlns='" + NS() +
        "'><selectcamera cameraid='1'><camera cameraid='" + std::string(2000, 'x') +
        "'/></selectcamera></status></iq>");
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(1, log.Count("Camera message from a resource not in the current call dropped"));
  // The limit applies to each captured line, so the 2000 characters cannot show up in full under
  // some other message either.
  for (const std::string& line : log.texts()) EXPECT_LT(line.size(), 800u);
}

TEST_F(CameraTaskTest, AnUnansweredChannelRequestTimesOutOnce) {
  LogCapture log;
  task_->AddRtpChannel(kRobot, MotionControlChannel::Create(std::make_shared<FakeVideo>()));
  signed_in_.Run();
  signed_in_.socket->Take();
  // Moves the runner's clock instead of waiting. The first step passes the time-out; the second
  // gives a request that was not cleared the chance to be reported again, which the count of one
  // below rules out.
  signed_in_.runner.now += 6000;
  signed_in_.Run();
  signed_in_.runner.now += 6000;
  signed_in_.Run();
  EXPECT_EQ(1, log.Count("The request for an RTP camera control channel has timed out"));
  EXPECT_FALSE(task_->rtp_enabled());
}

// The camera list scan over the entries' three fields.
TEST(CameraIndex, TheListScan) {
  using mox::policy::d::RemoteCameraControl;
  // An entry has three fields divided by tildes, and the scan accepts a match on any of them: for
  // the second entry "1", "Rear" and "B" all give the index "1".
  const std::vector<std::string> two = {"0~Front~A", "1~Rear~B"};
  // The index returned is the first field of the matching entry, as text. Without a match, or with
  // an empty list, it is "0", so "C" gives "0". The entry a~b lacks a third field and does not
  // stop the scan from reaching 2~Top~T. An empty current value matches the empty fields of 1~~
  // and gives "1".
  const struct {
    std::vector<std::string> cameras;
    std::string current, index;
  } cases[] = {
      {two, "B", "1"},       {two, "Rear", "1"},         {two, "1", "1"},
      {two, "Front", "0"},   {two, "C", "0"},            {{"NoTildes"}, "NoTildes", "0"},
      {{"a~b", "2~Top~T"}, "T", "2"}, {{"1~~"}, "", "1"}, {{}, "B", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.index, RemoteCameraControl::CameraIndex(c.cameras, c.current)) << c.current;
}

}  // namespace
