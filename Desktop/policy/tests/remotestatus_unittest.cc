// The robot-status protocol on a client signed in over a fake socket (the
// test is the server and the XMPP thread): the sensor pushes and the
// signals they raise, the two error replies, pushes from robots not
// subscribed, the subscription request and its three ends; and the status
// manager's word tables, number reading and proximity masks.
#include "Desktop/policy/remotestatusmanager.h"
#include "Desktop/policy/remotestatustask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/tests/taskharness.h"
#include "logger/testing/logcapture.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"

namespace {

using mox::logger::testing::LogCapture;
typedef mox::UiPolicyRemoteStatusNotifications N;

const char kRobot[] = "mirla-r1@tovo.test/robot";
const char kCarol[] = "carol@tovo.test/desk";

std::string NS() { return jabber::NS_MOX_SENSORS.str(); }
// Flags become single digits, so a row can state a whole set of them as one short string.
std::string B(bool v) { return v ? "1" : "0"; }

// The test plays the server: Push feeds a stanza in, the slots turn the signals it raises into
// text in reports_, and the socket's Take shows what the task wrote back.
class StatusTaskTest : public ::testing::Test, public sigs::has_slots<sigs::multi_threaded_local> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    task_ = new RemoteStatusTask(&signed_in_.parent);
    // Stands in for the list of subscribed robots: kRobot is on it, kCarol is not.
    task_->SetSenderCheck([](const std::string& jid) { return jid == kRobot; });
    task_->SignalBumperStatus.connect(this, &StatusTaskTest::OnBumper);
    task_->SignalProximityStatus.connect(this, &StatusTaskTest::OnProximity);
    task_->SignalPowerStatus.connect(this, &StatusTaskTest::OnPower);
    task_->SignalWifiStatus.connect(this, &StatusTaskTest::OnWifi);
    task_->Start();
    signed_in_.Run();
    // Drops the sign-in traffic, because the tests below compare what Take returns with an empty
    // string.
    signed_in_.socket->Take();
  }
  void TearDown() override { signed_in_.SignOut(); }
  // The defaults give the ordinary case, a set from the subscribed robot. Tests name another
  // sender or type only to reach the dropped, refused or ignored paths.
  void Push(const std::string& body, const std::string& from = kRobot,
            const std::string& type = "set") {
    signed_in_.Serve("<iq type='" + type + "' id='p1' from='" + from + "'><sensor xmlns='" +
                     NS() + "'>" + body + "</sensor></iq>");
  }

  void OnBumper(const std::string& from, bool l, bool r) {
    reports_.push_back("bumpers " + from + " " + B(l) + B(r));
  }
  void OnProximity(const std::string& from, bool a, bool b, bool c, bool d, bool e, bool f,
                   bool g) {
    reports_.push_back("proximity " + from + " " + B(a) + B(b) + B(c) + B(d) + B(e) + B(f) +
                       B(g));
  }
  // The task hands the power values on as the text it received. The bars keep empty values
  // visible: a bare power element gives seven empty strings, written as six bars.
  void OnPower(const std::string& from, const std::string& level, const std::string& percent,
               const std::string& volts, const std::string& charging, const std::string& involts,
               const std::string& docked, const std::string& ext) {
    reports_.push_back("power " + from + " " + level + "|" + percent + "|" + volts + "|" +
                       charging + "|" + involts + "|" + docked + "|" + ext);
  }
  void OnWifi(const std::string& from, const std::string& level, const std::string& type,
              const std::string& edge) {
    reports_.push_back("wifi " + from + " " + level + "|" + type + "|" + edge);
  }

  mox::testing::SignedInClient signed_in_;
  RemoteStatusTask* task_ = nullptr;
  std::vector<std::string> reports_;
};

// The sensor words and the "wifi" defaults, one push per row. The seven
// proximity digits: lWall rWall lCliff rCliff table rearDrop rearWall.
TEST_F(StatusTaskTest, PushesAsTheirSignals) {
  const std::string r = std::string(" ") + kRobot + " ";
  // Traced by the digits above: 'ObstructionWarning' on the left sets lWall and 'Cliff' at the
  // back sets rearDrop, which gives 1000010. A cliff word in pup sets nothing, so the third row
  // leaves the table digit 0. Only 'true' counts for a bumper; '1' reads as not pressed. The wifi
  // level is taken only with detected='1' and is Unknown otherwise, while a missing type becomes
  // ConnWiFi and a missing edge "false".
  const struct {
    std::string body;
    std::vector<std::string> raised;
  } cases[] = {
      {"<proximity pleft='ObstructionWarning' pback='Cliff'/>", {"proximity" + r + "1000010"}},
      {"<proximity pleft='Obstruction' pright='Wall' pup='ObstructionDanger' pback='Wall'/>",
       {"proximity" + r + "1100101"}},
      {"<proximity pleft='Drop' pright='Cliff' pup='Cliff' pback='Drop'/>",
       {"proximity" + r + "0011010"}},
      // Exact and case-sensitive; missing is no word.
      {"<proximity pleft='wall' pright='cliff' pup='' />", {"proximity" + r + "0000000"}},
      {"<bumpers lbumper='true' rbumper='1'/>", {"bumpers" + r + "10"}},
      {"<bumpers/>", {"bumpers" + r + "00"}},
      {"<bumpers lbumper='true'/><power level='High' percent='80' volts='12345' charging='1' "
       "involts='19000' docked='0' extpower='1'/>",
       {"bumpers" + r + "10", "power" + r + "High|80|12345|1|19000|0|1"}},
      {"<power/>", {"power" + r + "||||||"}},
      {"<wifi level='High'/>", {"wifi" + r + "Unknown|ConnWiFi|false"}},
      {"<wifi detected='1' level='Low' type='Conn4G' edge='1'/>", {"wifi" + r + "Low|Conn4G|1"}},
      {"<wifi detected='1'/>", {"wifi" + r + "|ConnWiFi|false"}},
      {"<wifi detected='0' level='High' type='Conn3G'/>", {"wifi" + r + "Unknown|Conn3G|false"}},
      {"<somethingelse/>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reports_.clear();
    Push(c.body);
    // Comparing whole vectors also proves that one stanza with two elements raises both signals,
    // in the order of the elements, and that an unknown element raises none.
    EXPECT_EQ(c.raised, reports_);
    EXPECT_EQ("", signed_in_.socket->Take()) << "a push is never answered";
  }
}

// Two different refusals: a set whose child is not a sensor element, even in the right namespace,
// and a sensor element sent as a get. The error texts tell them apart.
TEST_F(StatusTaskTest, RequestsWithoutASensorOrAsGetAreRefused) {
  signed_in_.Serve("<iq type='set' id='q1' from='" + std::string(kRobot) + "'><other xmlns='" +
                   NS() + "'/></iq>");
  std::string reply = signed_in_.socket->Take();
  EXPECT_NE(std::string::npos, reply.find("type=\"error\"")) << reply;
  EXPECT_NE(std::string::npos, reply.find("unexpected-request")) << reply;
  EXPECT_NE(std::string::npos, reply.find("Unknown motion command")) << reply;
  // The same body raises the bumper signal when it is sent as a set, so it is the type alone that
  // has it refused here.
  Push("<bumpers lbumper='true'/>", kRobot, "get");
  reply = signed_in_.socket->Take();
  EXPECT_NE(std::string::npos, reply.find("Unknown sensor command")) << reply;
  EXPECT_TRUE(reports_.empty());
  // Results, errors and queries are taken and ignored.
  Push("<bumpers lbumper='true'/>", kRobot, "result");
  signed_in_.Serve("<iq type='result' id='z' from='" + std::string(kRobot) + "'><query xmlns='" +
                   NS() + "' subscribe='true'/></iq>");
  // The same bumper body as a result must stay without effect, so the type is looked at before the
  // elements.
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ("", signed_in_.socket->Take());
}

// The sender is checked before the type. A get from kCarol gets no error reply, although the same
// request from kRobot is answered with one.
TEST_F(StatusTaskTest, PushesFromRobotsNotSubscribedAreDroppedAndLogged) {
  LogCapture log;
  Push("<bumpers lbumper='true'/><proximity pleft='Wall'/><power volts='1'/><wifi/>", kCarol);
  Push("<bumpers/>" + std::string(2000, ' '), kCarol, "get");
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ("", signed_in_.socket->Take()) << "nothing answered";
  // One line for each stanza, not for each element: the first push carries four elements and still
  // counts once.
  EXPECT_EQ(2, log.Count("sensor message from a resource not subscribed dropped"));
}

// No RemoteStatusTask is started here, so the subscription task is the only one a test adds to the
// client.
class SubscriptionTaskTest : public ::testing::Test,
                             public sigs::has_slots<sigs::multi_threaded_local> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    signed_in_.socket->Take();
  }
  void TearDown() override { signed_in_.SignOut(); }
  // Makes a new task on each call, so a test can subscribe and then unsubscribe. The result signal
  // is connected before Start, and the return value is the request as written, from which IdOf
  // takes the id for the answer.
  std::string Start(bool subscribe) {
    auto* task = new RemoteStatusSubscriptionTask(&signed_in_.parent, kRobot, subscribe);
    task->SignalSubscriptionResult.connect(this, &SubscriptionTaskTest::OnResult);
    task->Start();
    signed_in_.Run();
    return signed_in_.socket->Take();
  }
  // The text must hold an id attribute in double quotes. The 5 skips the blank, the name, the
  // equals sign and the quote; the leading blank keeps the search from matching the end of a
  // longer attribute name.
  static std::string IdOf(const std::string& sent) {
    const size_t at = sent.find(" id=\"") + 5;
    return sent.substr(at, sent.find('"', at) - at);
  }
  // The first digit is what was asked for, the second whether it succeeded: "11" is a subscription
  // granted, "00" an unsubscription refused.
  void OnResult(const std::string& jid, bool subscribe, bool success) {
    results_.push_back(jid + " " + B(subscribe) + B(success));
  }
  mox::testing::SignedInClient signed_in_;
  std::vector<std::string> results_;
};

TEST_F(SubscriptionTaskTest, TheRequestAndItsAnswers) {
  const std::string sent = Start(true);
  const std::string id = IdOf(sent);
  // The id is new for each request, so it is read from the sent text first and put into the
  // expected one. The rest must match character for character.
  EXPECT_EQ("<iq type=\"set\" to=\"" + std::string(kRobot) + "\" id=\"" + id +
                "\"><query xmlns=\"" + NS() + "\" subscribe=\"true\"/></iq>",
            sent);
  // Someone else's answer of that id is not the robot's.
  signed_in_.Serve("<iq type='result' id='" + id + "' from='" + kCarol + "'/>");
  // An answer must match in both id and sender. The right id from kCarol leaves the task waiting,
  // and the robot's own answer still ends it.
  EXPECT_TRUE(results_.empty());
  signed_in_.Serve("<iq type='result' id='" + id + "' from='" + kRobot + "'/>");
  EXPECT_EQ(std::vector<std::string>{std::string(kRobot) + " 11"}, results_);

  const std::string off = Start(false);
  EXPECT_NE(std::string::npos, off.find("subscribe=\"false\"")) << off;
  signed_in_.Serve("<iq type='error' id='" + IdOf(off) + "' from='" + kRobot + "'/>");
  // The first result is still in the vector, so only the last entry belongs to this request.
  EXPECT_EQ(std::string(kRobot) + " 00", results_.back());
}

TEST_F(SubscriptionTaskTest, AnUnansweredRequestEndsAfterThirtySeconds) {
  LogCapture log;
  const std::string id = IdOf(Start(true));
  // The clock of the test counts milliseconds and moves only by hand. 29 seconds are still within
  // the limit and 31 are past it; the Run after each step lets the task act on the new time.
  signed_in_.runner.now += 29000;
  signed_in_.Run();
  EXPECT_EQ(0, log.Count("no answer from"));
  signed_in_.runner.now += 2000;
  signed_in_.Run();
  EXPECT_EQ(1, log.Count("no answer from"));
  // A late answer finds no task: the sensor task would see it.
  signed_in_.Serve("<iq type='result' id='" + id + "' from='" + kRobot + "'/>");
  // A timeout is logged but raises no result signal. Code that waits for SignalSubscriptionResult
  // hears nothing in that case, neither success nor failure.
  EXPECT_TRUE(results_.empty());
}

// The manager's tables --------------------------------------------------------------

TEST(RemoteStatusWords, LevelsAndConnectionTypes) {
  // Most levels are known in two spellings, capitalised and all lower case, so "HIGH" is Unknown.
  // Switching is the exception and matches in any mixture of cases. Empty and unlisted words are
  // Unknown too.
  const struct {
    const char* word;
    N::Level level;
  } levels[] = {
      {"Unknown", N::Unknown}, {"unknown", N::Unknown}, {"High", N::High},
      {"high", N::High},       {"HIGH", N::Unknown},    {"Medium", N::Medium},
      {"medium", N::Medium},   {"Low", N::Low},         {"low", N::Low},
      {"Critical", N::Critical}, {"critical", N::Critical}, {"Switching", N::Switching},
      {"SWITCHING", N::Switching}, {"sWiTcHiNg", N::Switching}, {"", N::Unknown},
      {"Excellent", N::Unknown},
  };
  for (const auto& c : levels)
    EXPECT_EQ(c.level, RemoteStatusManager::LevelFromWord(c.word)) << c.word;
  // The same two spellings count here: "ConnWiFi" and "connwifi" match, "CONNWIFI" does not.
  // Whatever is not listed falls back to ConnUnknown.
  const struct {
    const char* word;
    N::ConnectionType type;
  } types[] = {
      {"ConnUnknown", N::ConnUnknown}, {"connunknown", N::ConnUnknown}, {"Conn1x", N::Conn1x},
      {"conn1x", N::Conn1x},           {"Conn3G", N::Conn3G},           {"conn3g", N::Conn3G},
      {"Conn4G", N::Conn4G},           {"conn4g", N::Conn4G},           {"ConnWiFi", N::ConnWiFi},
      {"connwifi", N::ConnWiFi},       {"CONNWIFI", N::ConnUnknown},    {"5G", N::ConnUnknown},
  };
  for (const auto& c : types)
    EXPECT_EQ(c.type, RemoteStatusManager::ConnectionTypeFromWord(c.word)) << c.word;
}

TEST(RemoteStatusWords, LeadingIntegers) {
  // Leading blanks and a sign are accepted, and reading stops at the first character that is no
  // digit: "80%" gives 80 and "1.5" gives 1. Text without a leading number gives 0, so it cannot
  // be told from a real zero. A number too large is held at LONG_MAX.
  const struct {
    const char* text;
    long value;
  } cases[] = {
      {"12345", 12345}, {"  42", 42}, {"+7", 7}, {"-3", -3}, {"80%", 80}, {"", 0},
      {"abc", 0},       {"1.5", 1},   {"99999999999999999999999", LONG_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, RemoteStatusManager::ReadLeadingInteger(c.text)) << c.text;
}

// The masks over the robot's state, the last drive command and infrared.
TEST(RemoteStatusWords, ProximityMasks) {
  const boost::logic::tribool U = boost::logic::indeterminate;
  // With every input flag set, each 0 in an expected string is the work of the mask.
  RemoteStatusManager::ProximityInfo all{true, true, true, true, true, true, true};
  // Everything is hidden only when moving and driving are both known to be false; one of them
  // unknown is enough to show the flags, as in {false, U, true}. Infrared known to be off hides
  // lCliff, rCliff and rearDrop, which gives 1100101, while unknown infrared hides nothing.
  const struct {
    boost::logic::tribool moving, driving, ir;
    const char* seen;  // lWall rWall lCliff rCliff table rearDrop rearWall
  } cases[] = {
      {U, U, U, "1111111"},         {false, false, U, "0000000"},
      {false, false, true, "0000000"}, {true, false, true, "1111111"},
      {false, true, true, "1111111"}, {false, U, true, "1111111"},
      {true, true, false, "1100101"}, {U, U, false, "1100101"},
  };
  for (const auto& c : cases) {
    RemoteStatusManager::RemoteInfo remote;
    remote.moving = c.moving;
    remote.driving = c.driving;
    remote.irEnabled = c.ir;
    const RemoteStatusManager::ProximityInfo p = RemoteStatusManager::Masked(remote, all);
    EXPECT_EQ(c.seen, B(p.lWall) + B(p.rWall) + B(p.lCliff) + B(p.rCliff) + B(p.table) +
                          B(p.rearDrop) + B(p.rearWall));
  }
}

}  // namespace
