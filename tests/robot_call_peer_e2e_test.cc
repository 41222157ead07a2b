// The robot-call peer (tests/support/robot_call_peer.cc) on the test bed's
// Prosody and ejabberd, seen from plain clients of the test code: alice,
// whom mirla-r1's roster holds, and bob, whom it does not. As mirla-r1 it
// announces the robot's features, takes alice's status subscription and
// refuses bob's, pushes the reports its input names to its subscribers
// only, records the robot commands it receives and answers remote audio;
// as hana it is a person without them. Its input and its subscriber list
// are bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/openssltls.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::XmppPeer;

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

class RobotCallPeerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = GetParam();
    env_ = tovo_test::ReadServerEnv(server_);
    const std::string prefix = server_ == "prosody" ? "PROSODY_" : "EJABBERD_";
    if (env_[prefix + "PORT"].empty() || env_["BOB_JID"].empty()) {
      GTEST_SKIP() << "the test bed's " << server_ << " is not running";
    }
    port_ = std::stoi(env_[prefix + "PORT"]);
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
    char dir[] = "/tmp/robot-call-peer-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    record_ = dir_ + "/record.txt";
  }
  void TearDown() override {
    peer_.Stop();
    if (dir_.empty()) return;
    unlink(record_.c_str());
    rmdir(dir_.c_str());
  }
  // Starts the peer as |account| with |options|; its full JID.
  std::string StartPeer(const char* account, std::vector<std::string> options) {
    std::vector<std::string> args = {tovo_test::ServerEnvPath(server_), account, "--resource",
                                     OwnResource("peer"), "--record", record_, "--lifetime", "120"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string ready = peer_.Start(args, TOVO_ROBOT_CALL_PEER);
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    return ready.size() > 6 ? ready.substr(6) : std::string();
  }
  std::unique_ptr<XmppPeer> Client(const char* who, const char* resource) {
    const std::string prefix(who);
    auto c = std::make_unique<XmppPeer>(env_[prefix + "_JID"], env_[prefix + "_PASSWORD"], port_,
                                        OwnResource(resource));
    EXPECT_TRUE(c->WaitOpen());
    return c;
  }
  // Sends an iq and waits for its answer; null without one.
  std::unique_ptr<jabber::XmlElement> Ask(XmppPeer* from, const std::string& id,
                                          const std::string& xml) {
    size_t index = from->received_count();
    from->SendRaw(xml);
    return from->WaitForIq(tovo_test::AnswerTo(id), &index);
  }
  std::string Subscribe(XmppPeer* from, const std::string& to, const std::string& id) {
    auto answer = Ask(from, id,
                      "<iq type='set' id='" + id + "' to='" + to + "'><query xmlns='" +
                          jabber::NS_MOX_SENSORS.str() + "' subscribe='true'/></iq>");
    return answer ? answer->Attr(jabber::QN_TYPE) : "none";
  }
  // The peer's next output line that starts with |prefix|.
  std::string Line(const std::string& prefix) {
    for (int i = 0; i < 100; ++i) {
      const std::string line = peer_.ReadLine(10000);
      if (line.empty()) return "none";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "none";
  }
  static bool Push(const jabber::XmlElement* iq) {
    return iq->Attr(jabber::QN_TYPE) == "set" &&
           iq->FirstNamed(jabber::QName(jabber::NS_MOX_SENSORS.str(), "sensor")) != nullptr;
  }

  std::string server_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
  std::string dir_;  // Made for the test, removed after it.
  std::string record_;
  tovo_test::ScriptPeer peer_;
};

TEST_P(RobotCallPeerTest, AsTheRobotItServesItsRosterAndRecordsCommands) {
  const std::string robot = StartPeer("MIRLA_R1", {"--audio-features", "--max-subscribers", "1"});
  ASSERT_FALSE(robot.empty());
  auto alice = Client("ALICE", "desk");
  auto bob = Client("BOB", "desk");

  auto info = Ask(alice.get(), "d1",
                  "<iq type='get' id='d1' to='" + robot + "'><query xmlns='" + jabber::NS_DISCO_INFO +
                      "'/></iq>");
  ASSERT_TRUE(info);
  const std::string features = info->Str();
  for (const std::string& f : {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str(),
                               jabber::NS_AUDIOCTRL.str(), jabber::NS_SERVICE_ROOT.str() + "/audio-mute"}) {
    EXPECT_NE(std::string::npos, features.find("var=\"" + f + "\"")) << f << " in " << features;
  }

  EXPECT_EQ("result", Subscribe(alice.get(), robot, "s1"));
  EXPECT_EQ("SUBSCRIBED " + alice->full_jid() + " 1", Line("SUBSCRIBED"));
  EXPECT_EQ("error", Subscribe(bob.get(), robot, "s2")) << "bob is not in mirla-r1's roster";
  EXPECT_EQ("REFUSED " + bob->full_jid() + " not in the roster", Line("REFUSED"));
  auto second = Client("ALICE", "laptop");
  EXPECT_EQ("error", Subscribe(second.get(), robot, "s3")) << "one subscriber at most";
  EXPECT_EQ("REFUSED " + second->full_jid() + " too many subscribers", Line("REFUSED"));

  size_t aliceIndex = alice->received_count(), bobIndex = bob->received_count();
  ASSERT_TRUE(peer_.WriteLine("STATUS proximity ObstructionWarning - - Cliff"));
  EXPECT_EQ("PUSHED proximity 1", Line("PUSHED"));
  auto push = alice->WaitForIq(Push, &aliceIndex);
  ASSERT_TRUE(push);
  const jabber::XmlElement* proximity = push->FirstNamed(jabber::QName(jabber::NS_MOX_SENSORS.str(), "sensor"))
                                            ->FirstNamed(jabber::QName(jabber::NS_MOX_SENSORS.str(), "proximity"));
  ASSERT_NE(nullptr, proximity);
  EXPECT_EQ("ObstructionWarning", proximity->Attr(jabber::QName("", "pleft")));
  EXPECT_EQ("Cliff", proximity->Attr(jabber::QName("", "pback")));
  EXPECT_FALSE(proximity->HasAttr(jabber::QName("", "pright")));
  EXPECT_TRUE(bob->Sync(robot));
  EXPECT_TRUE(bob->Received(Push, bobIndex).empty()) << "no push for bob";

  // Bad input: a wrong count, markup in a value, an overlong line; the peer
  // goes on.
  ASSERT_TRUE(peer_.WriteLine("STATUS wifi 1"));
  EXPECT_EQ("ERROR STATUS wifi takes 4 values", Line("ERROR"));
  ASSERT_TRUE(peer_.WriteLine("STATUS bumpers true '/><evil/>"));
  EXPECT_EQ("PUSHED bumpers 1", Line("PUSHED"));
  auto bumpers = alice->WaitForIq(Push, &aliceIndex);
  ASSERT_TRUE(bumpers);
  EXPECT_EQ(std::string::npos, bumpers->Str().find("<evil")) << "values stay attribute text";
  ASSERT_TRUE(peer_.WriteLine("STATUS " + std::string(2000, 'x')));
  EXPECT_EQ("ERROR line longer than 1024 bytes", Line("ERROR"));
  // Its own client carries no calls (--calls signs in on the call stack).
  ASSERT_TRUE(peer_.WriteLine("CALL " + alice->full_jid()));
  EXPECT_EQ("ERROR CALL: calls need --calls", Line("ERROR"));

  // Robot commands from a contact are recorded; bob's are refused.
  const std::string motion = "<iq type='set' id='m1' to='" + robot + "'><turn xmlns='" +
                             jabber::NS_MOX_MOTION.str() + "' amount='-0.5'/></iq>";
  auto done = Ask(alice.get(), "m1", motion);
  ASSERT_TRUE(done);
  EXPECT_EQ("result", done->Attr(jabber::QN_TYPE));
  const std::string command = Line("COMMAND");
  EXPECT_EQ(0u, command.find("COMMAND " + alice->full_jid() + " <turn")) << command;
  auto refused = Ask(bob.get(), "m1", motion);
  ASSERT_TRUE(refused);
  EXPECT_EQ("error", refused->Attr(jabber::QN_TYPE));
  ASSERT_TRUE(peer_.WriteLine("QUIT"));
  EXPECT_EQ(0, peer_.Stop());
  std::ifstream in(record_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find(command)) << "the command is in --record";
}

// With --audio-features it answers remote audio as a robot: control to
// the contact that asks, the level and the microphones only for the
// holder, values it cannot read refused; the test's AUDIO lines push to
// the holder, and a revoke ends its control.
TEST_P(RobotCallPeerTest, AsTheRobotItAnswersRemoteAudio) {
  const std::string robot = StartPeer("MIRLA_R1", {"--audio-features"});
  ASSERT_FALSE(robot.empty());
  auto alice = Client("ALICE", "desk");
  auto bob = Client("BOB", "desk");
  const std::string ns = jabber::NS_AUDIOCTRL.str();
  int n = 0;
  // The answer to |type| with |body| in the remote-audio query: its type
  // and, for a result, its query's children as text.
  auto ask = [&](XmppPeer* from, const char* type, const std::string& body) {
    const std::string id = "a" + std::to_string(++n);
    auto answer = Ask(from, id, "<iq type='" + std::string(type) + "' id='" + id + "' to='" + robot +
                                    "'><query xmlns='" + ns + "'" + body + "</query></iq>");
    if (!answer) return std::string("none");
    std::string text = answer->Attr(jabber::QN_TYPE);
    // An error carries the query back; only a result's is the robot's.
    const jabber::XmlElement* query =
        text == "result" ? answer->FirstNamed(jabber::QN_AUDIOCTRL_QUERY) : nullptr;
    for (const jabber::XmlElement* c = query ? query->FirstElement() : nullptr; c; c = c->NextElement())
      text += " " + c->Name().LocalPart() + "=" + c->Attr(jabber::QN_AUDIOCTRL_VALUE);
    return text;
  };
  struct Case {
    const char* name;
    XmppPeer* from;
    const char* type;
    std::string body;
    const char* answer;
  } const kCases[] = {
      {"the subscription", alice.get(), "get", " subscribe='1'>", "result"},
      {"a level before control", alice.get(), "set", "><speaker value='0.3'/>", "error"},
      {"control from outside the roster", bob.get(), "set", "><control value='1'/>", "error"},
      {"control as a word", alice.get(), "set", "><control value='true'/>", "error"},
      {"control", alice.get(), "set", "><control value='1'/>", "result control=1"},
      {"a level", alice.get(), "set", "><speaker value='0.3'/>", "result speaker=0.3"},
      {"a level above 1", alice.get(), "set", "><speaker value='2'/>", "error"},
      {"a level that is no number", alice.get(), "set", "><speaker value='nan'/>", "error"},
      {"a level with more after it", alice.get(), "set", "><speaker value='0.5x'/>", "error"},
      {"the level asked", alice.get(), "get", "><speaker/>", "result speaker=0.3"},
      {"front microphones", alice.get(), "set", "><micmode value='3'/>", "result micmode=3"},
      {"a selection too large", alice.get(), "set", "><micmode value='999'/>", "error"},
      {"the selection asked", alice.get(), "get", "><micmode/>", "result micmode=3"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.answer, ask(c.from, c.type, c.body)) << c.name;

  size_t index = alice->received_count();
  ASSERT_TRUE(peer_.WriteLine("AUDIO level 0.75"));
  EXPECT_EQ("PUSHED audio 1", Line("PUSHED"));
  ASSERT_TRUE(peer_.WriteLine("AUDIO revoke ReasonForbidden"));
  EXPECT_EQ("PUSHED audio 1", Line("PUSHED"));
  auto pushed = [&](const jabber::XmlElement* iq) {
    return iq->Attr(jabber::QN_TYPE) == "set" && iq->FirstNamed(jabber::QN_AUDIOCTRL_QUERY);
  };
  auto level = alice->WaitForIq(pushed, &index);
  ASSERT_TRUE(level);
  EXPECT_NE(std::string::npos, level->Str().find("value=\"0.75\"")) << level->Str();
  auto revoke = alice->WaitForIq(pushed, &index);
  ASSERT_TRUE(revoke);
  const jabber::XmlElement* control =
      revoke->FirstNamed(jabber::QN_AUDIOCTRL_QUERY)->FirstNamed(jabber::QN_AUDIOCTRL_CONTROL);
  ASSERT_NE(nullptr, control);
  EXPECT_EQ("0", control->Attr(jabber::QN_AUDIOCTRL_VALUE));
  EXPECT_EQ("ReasonForbidden", control->Attr(jabber::QN_AUDIOCTRL_REASON));
  EXPECT_EQ("error", ask(alice.get(), "set", "><speaker value='0.3'/>")) << "control has ended";
  ASSERT_TRUE(peer_.WriteLine("AUDIO revoke ReasonNormal"));
  EXPECT_EQ("ERROR AUDIO nobody holds audio control", Line("ERROR"));
}

TEST_P(RobotCallPeerTest, AsAPersonItHasNoRobotFeatures) {
  const std::string hana = StartPeer("HANA", {"--person"});
  ASSERT_FALSE(hana.empty());
  auto alice = Client("ALICE", "desk");
  auto info = Ask(alice.get(), "d2",
                  "<iq type='get' id='d2' to='" + hana + "'><query xmlns='" + jabber::NS_DISCO_INFO + "'/></iq>");
  ASSERT_TRUE(info);
  EXPECT_EQ(std::string::npos, info->Str().find(jabber::NS_MOX_MIRLA.str()));
  EXPECT_EQ("error", Subscribe(alice.get(), hana, "s4")) << "a person takes no status subscription";
}

// The real media and the pattern snapshot live on the policy's session,
// and a tone that cannot be read or a picture that cannot be written ends
// the peer before it signs in, saying why.
TEST_P(RobotCallPeerTest, ItsMediaOptionsSayWhatTheyCannotUse) {
  const std::string unwritable = dir_ + "/no such folder/pattern.png";
  const struct {
    std::vector<std::string> options;
    std::string first;
  } cases[] = {
      {{"--real-media", "/dev/null"}, "FAILED usage"},
      {{"--pattern-snapshot", unwritable}, "FAILED usage"},
      {{"--calls", "--real-media", dir_ + "/none.wav"}, "FAILED --real-media " + dir_ + "/none.wav is not a readable file"},
      {{"--calls", "--pattern-snapshot", unwritable}, "FAILED --pattern-snapshot " + unwritable + " was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> args = {tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource",
                                     OwnResource("media")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    tovo_test::ScriptPeer peer;
    const std::string first = peer.Start(args, TOVO_ROBOT_CALL_PEER);
    EXPECT_EQ(0u, first.find(c.first)) << first;
    EXPECT_EQ(1, peer.Stop());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RobotCallPeerTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
