// The remote-audio task on a client signed in over a fake socket (the test
// is the server and the XMPP thread): the five senders' stanzas as
// written, the robot's answers and pushes as signals, what is dropped; and
// the component's reason words.
#include "Desktop/policy/remoteaudioxmpptask.h"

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

using robot_testing::NoIds;

using mox::logger::testing::LogCapture;
// The aliases reach the task through the component, since the task type is nested in the control
// class.
typedef mox::policy::d::RemoteAudioControl Control;
typedef Control::RemoteAudioXmppTask Task;

const char kRobot[] = "mirla-r1@tovo.test/robot";
const char kCarol[] = "carol@tovo.test/desk";

// Read when called, so nothing in this file depends on the order in which the globals of different
// files are initialised.
std::string NS() { return jabber::NS_AUDIOCTRL.str(); }

// Deriving from has_slots lets the task's signals connect straight to the fixture. Each slot adds
// one line of text to reports_, so a test that compares the whole vector checks the order and
// number of the signals as well as their arguments.
class RemoteAudioTaskTest : public ::testing::Test,
                            public sigs::has_slots<sigs::multi_threaded_local> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    task_ = new Task(&signed_in_.parent);
    // Only kRobot passes the check. A stanza from kCarol therefore takes the path for resources
    // that were not asked.
    task_->SetSenderCheck([](const std::string& jid) { return jid == kRobot; });
    task_->SignalAudioControl.connect(this, &RemoteAudioTaskTest::OnControl);
    task_->SignalSpeakerLevel.connect(this, &RemoteAudioTaskTest::OnSpeaker);
    task_->SignalMicMode.connect(this, &RemoteAudioTaskTest::OnMic);
    task_->SignalAudioError.connect(this, &RemoteAudioTaskTest::OnError);
    task_->Start();
    signed_in_.Run();
    // Takes away what signing in and starting wrote, so that the first Take in a test returns only
    // what the test itself caused.
    signed_in_.socket->Take();
  }
  void TearDown() override { signed_in_.SignOut(); }
  // The body goes in as raw XML and inherits the query's namespace, so the rows write plain
  // element names. They quote attributes with single quotes, as the stanza around them does.
  void Serve(const std::string& type, const std::string& body, const std::string& from = kRobot) {
    signed_in_.Serve("<iq type='" + type + "' id='a1' from='" + from + "'><query xmlns='" + NS() +
                     "'>" + body + "</query></iq>");
  }
  void OnControl(const std::string& from, bool granted, const std::string& reason) {
    reports_.push_back("control " + from + (granted ? " 1 " : " 0 ") + reason);
  }
  // Four characters hide the rounding of a float: 0.6 prints as "0.600000" and is reported as
  // "0.60".
  void OnSpeaker(const std::string& from, float level) {
    reports_.push_back("speaker " + from + " " + std::to_string(level).substr(0, 4));
  }
  void OnMic(const std::string& from, int mode) {
    reports_.push_back("mic " + from + " " + std::to_string(mode));
  }
  // Only the sender of an error is reported; the text that comes with it is not compared.
  void OnError(const std::string& from, const std::string&) { reports_.push_back("error " + from); }

  mox::testing::SignedInClient signed_in_;
  Task* task_ = nullptr;
  std::vector<std::string> reports_;
};

TEST_F(RemoteAudioTaskTest, TheSendersAsWritten) {
  // NoIds replaces each id with X, so the expected text can be exact although the ids differ from
  // run to run.
  const std::string to = std::string(" to=\"") + kRobot + "\" id=\"X\"";
  const std::string q = "<query xmlns=\"" + NS() + "\"";
  // The control request writes two stanzas: a get that carries the last argument as subscribe,
  // then a set that carries the middle one as value. With (true, false) that is subscribe="0" and
  // value="1". Levels are written in their shortest form, 0.35f as "0.35" and 1.0f as "1".
  const struct {
    std::function<void(Task*)> send;
    std::string written;
  } cases[] = {
      {[](Task* t) { t->RequestRemoteAudioControl(kRobot, true, false); },
       "<iq type=\"get\"" + to + ">" + q + " subscribe=\"0\"/></iq><iq type=\"set\"" + to + ">" +
           q + "><control xmlns=\"" + NS() + "\" value=\"1\"/></query></iq>"},
      {[](Task* t) { t->RequestRemoteAudioControl(kRobot, false, true); },
       "<iq type=\"get\"" + to + ">" + q + " subscribe=\"1\"/></iq><iq type=\"set\"" + to + ">" +
           q + "><control xmlns=\"" + NS() + "\" value=\"0\"/></query></iq>"},
      {[](Task* t) { t->SetRemoteSpeakerLevel(kRobot, 0.35f); },
       "<iq type=\"set\"" + to + ">" + q + "><speaker xmlns=\"" + NS() +
           "\" value=\"0.35\"/></query></iq>"},
      {[](Task* t) { t->SetRemoteSpeakerLevel(kRobot, 1.0f); },
       "<iq type=\"set\"" + to + ">" + q + "><speaker xmlns=\"" + NS() +
           "\" value=\"1\"/></query></iq>"},
      {[](Task* t) { t->RequestRemoteSpeakerLevel(kRobot); },
       "<iq type=\"get\"" + to + ">" + q + "><speaker xmlns=\"" + NS() + "\"/></query></iq>"},
      {[](Task* t) { t->SetRemoteMicSelection(kRobot, mox::MicSelection::FrontMics); },
       "<iq type=\"set\"" + to + ">" + q + "><micmode xmlns=\"" + NS() +
           "\" value=\"3\"/></query></iq>"},
      {[](Task* t) { t->RequestRemoteMicSelection(kRobot); },
       "<iq type=\"get\"" + to + ">" + q + "><micmode xmlns=\"" + NS() + "\"/></query></iq>"},
  };
  for (const auto& c : cases) {
    c.send(task_);
    signed_in_.Run();
    std::vector<std::string> ids;
    EXPECT_EQ(c.written, NoIds(signed_in_.socket->Take(), &ids));
    // Two ids come only from the control request rows; the other senders write one stanza.
    if (ids.size() == 2) {
      EXPECT_NE(ids[0], ids[1]) << "each of the two requests has its own id";
    }
  }
}

TEST_F(RemoteAudioTaskTest, AnswersAndPushesAsSignals) {
  const std::string r = std::string(" ") + kRobot;
  // A control value must be a number: 'true' raises nothing, while ' 0' with its blank is read as
  // 0. For the microphone mode '3x' reads as 3, but the speaker level 'loud' is dropped without
  // losing the mode beside it. An error stanza raises only the error signal, whatever its body
  // holds.
  const struct {
    std::string type, body;
    std::vector<std::string> raised;
  } cases[] = {
      {"result", "<control value='1'/>", {"control" + r + " 1 "}},
      {"result", "<control value='true'/>", {}},
      {"set", "<control value=' 0' reason='ReasonForbidden'/>",
       {"control" + r + " 0 ReasonForbidden"}},
      {"result", "<speaker value='0.6'/><micmode value='15'/>",
       {"speaker" + r + " 0.60", "mic" + r + " 15"}},
      {"set", "<speaker value='loud'/><micmode value='3x'/>", {"mic" + r + " 3"}},
      {"error", "<control value='1'/>", {"error" + r}},
      {"get", "<control value='1'/>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One signed-in client serves all the rows, so the reports of the row before must go first.
    reports_.clear();
    Serve(c.type, c.body);
    EXPECT_EQ(c.raised, reports_);
    EXPECT_EQ("", signed_in_.socket->Take()) << "the robot is never answered";
  }
}

TEST_F(RemoteAudioTaskTest, StanzasFromResourcesNotAskedAndOddTypesAreLoggedAndDropped) {
  LogCapture log;
  // The blanks make the stanza longer than 3000 characters, which gives the length check at the
  // end something to catch.
  Serve("set", "<control value='1'/>" + std::string(3000, ' '), kCarol);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(1, log.Count("remote-audio message from a resource not asked dropped"));
  // This one comes from the robot, so it passes the sender check and is dropped for its type
  // instead.
  Serve("get", "<speaker/>");
  EXPECT_EQ(1, log.Count("Unsupported XMPP message: "));
  // No captured line may reach 800 characters, so a long stanza cannot be copied whole into the
  // log.
  for (const std::string& line : log.texts()) EXPECT_LT(line.size(), 800u);
}

// An empty word means the same as ReasonNormal. The match is case-sensitive, and an unknown word
// gives -1, which keeps it apart from the normal reason 0.
TEST(RemoteAudioWords, RevokeReasons) {
  const struct {
    const char* word;
    int reason;
  } cases[] = {
      {"", 0},
      {"ReasonNormal", 0},
      {"ReasonUnsupported", 1},
      {"ReasonForbidden", 2},
      {"ReasonChannel", 3},
      {"ReasonResource", 4},
      {"reasonforbidden", -1},
      {"Other", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reason, Control::ReasonFromWord(c.word)) << c.word;
}

}  // namespace
