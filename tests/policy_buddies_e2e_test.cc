// The policy's buddy layer against the test bed's real servers: alice signs
// in through the policy; bob, nora and olaf are bare IM sessions; on
// Prosody the scripted robot peer (tests/testbed/robot_peer.py) plays
// mirla-r1 and alice's roster is seeded with robots, look-alikes and
// contacts with photos.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/presenceouttask.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/sigslot.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/nocallmgr.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"

namespace mox {
namespace {

using testing::BuddyRecorder;
using testing::EventLog;
using testing::MessageRecorder;
using testing::TestPolicy;
using testing::UiSessionRecorder;

using Clock = std::chrono::steady_clock;

// A TestPolicy that notes when the roster, new resources and the
// callability reset reach it.
class TimedPolicy : public TestPolicy {
 public:
  void NewRoster(RosterPtr roster) override {
    // Only the first roster schedules the reset; a roster that comes again
    // leaves the pending one where it is.
    Note(&new_roster_at_, /*first_only=*/true);
    TestPolicy::NewRoster(roster);
  }
  void ResourceAdded(ContactPtr contact, ResourcePtr resource) override {
    Note(&resource_added_at_);
    TestPolicy::ResourceAdded(contact, resource);
  }
  int resets() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(resets_.size());
  }
  // From the later of the roster and the last new resource before the
  // first reset, to that reset.
  int FirstResetDelayMs() {
    std::lock_guard<std::mutex> lock(mu_);
    if (resets_.empty()) return -1;
    Clock::time_point last = first_trigger_;
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(resets_.front() - last).count());
  }

 protected:
  void OnMessage(netbase::Message* msg) override {
    if (msg->message_id == MSG_RESETCALLABLE) {
      std::lock_guard<std::mutex> lock(mu_);
      if (resets_.empty()) first_trigger_ = std::max(new_roster_at_, resource_added_at_);
      resets_.push_back(Clock::now());
    }
    TestPolicy::OnMessage(msg);
  }

 private:
  void Note(Clock::time_point* at, bool first_only = false) {
    std::lock_guard<std::mutex> lock(mu_);
    if (first_only && *at != Clock::time_point()) return;
    if (resets_.empty()) *at = Clock::now();
  }
  std::mutex mu_;
  Clock::time_point new_roster_at_, resource_added_at_, first_trigger_;
  std::vector<Clock::time_point> resets_;
};

// The roster news of a bare IM session; accepts buddy requests when asked.
class PeerRoster : public RosterUpdate, public EventLog {
 public:
  void NewRoster(RosterPtr roster) override { Add("NewRoster"); }
  void ContactAdded(RosterPtr, ContactPtr c) override { Add("ContactAdded " + c->jid()->Str()); }
  void ContactUpdated(RosterPtr, ContactPtr c) override {
    Add("ContactUpdated " + c->jid()->Str() + " " + std::to_string(c->subscription()) +
        (c->isPending() ? " pending" : " settled"));
  }
  void BuddyRequest(RosterPtr roster, const std::string& jid) override {
    Add("BuddyRequest " + jid);
    if (accept) roster->AcceptBuddyRequest(jid, "", {});
  }
  std::atomic<bool> accept{false};
};

class PolicyBuddiesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = GetParam();
    env_ = tovo_test::ReadServerEnv(server_);
    prefix_ = server_ == "prosody" ? "PROSODY_" : "EJABBERD_";
    if (env_[prefix_ + "PORT"].empty()) GTEST_SKIP() << "the test bed's " << server_ << " is not running";
    port_ = static_cast<uint16_t>(std::stoi(env_[prefix_ + "PORT"]));
    domain_ = env_[prefix_ + "DOMAIN"];
    netbase::SetTrustedCaFile(env_[prefix_ + "CA_FILE"]);
    policy_ = std::make_shared<TimedPolicy>();
    policy_->Init(PolicyStartParams());
    policy_->SetDefaultDomain(domain_);
    policy_->Subscribe(&session_);
    policy_->Subscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Subscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
  }
  void TearDown() override {
    for (auto& peer : peers_) {
      peer->SignOut();
      testing::FlushSessionThreads(peer);
    }
    peers_.clear();
    if (!policy_) return;
    testing::SignOutAndWait(policy_.get(), &session_);
    policy_->Unsubscribe(&session_);
    policy_->Unsubscribe(static_cast<UiPolicyBuddyNotifications*>(&buddies_));
    policy_->Unsubscribe(static_cast<UiPolicyMessageNotifications*>(&messages_));
    policy_->Shutdown();
    // The sign-out's last work is done before the session goes, so that it
    // ends here and not on its own threads on the program's way out.
    testing::FlushSessionThreads(std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession()));
    policy_.reset();
  }

  std::string Jid(const std::string& node) { return node + "@" + domain_; }

  // As the UI does, with the presence the user chose last: available.
  void SignInAlice() {
    policy_->SetPresence(UiPolicyBuddyManager::PresenceAvailable, 0, "");
    policy_->Login("alice", env_["ALICE_PASSWORD"], "127.0.0.1", port_);
    ASSERT_TRUE(session_.WaitFor("SessionOpen")) << session_.Trace({});
    policy_->RequestRoster();
  }

  // A bare IM session of |who| ("BOB") with resource |resource|, signed in;
  // |roster| hears its roster. It advertises only what the test gives it:
  // the call library's own client (its session type, "voice-v1") stays off.
  std::shared_ptr<SessionImpl> SignInPeer(const std::string& who, const std::string& resource,
                                          const std::shared_ptr<PeerRoster>& roster,
                                          bool voice) {
    auto s = std::dynamic_pointer_cast<SessionImpl>(CreateSession(resource));
    s->SetLoginInfo(env_[who + "_JID"], "127.0.0.1", port_, env_[who + "_PASSWORD"]);
    tovo_test::KeepCallLibraryOff(s.get());
    if (voice) s->AddCapability("voice-v1");
    s->GetRoster()->Subscribe(roster);
    peers_.push_back(s);
    s->SignIn();
    EXPECT_TRUE(roster->WaitFor("NewRoster")) << who;
    return s;
  }

  std::string server_, prefix_, domain_;
  std::map<std::string, std::string> env_;
  uint16_t port_ = 0;
  std::shared_ptr<TimedPolicy> policy_;
  UiSessionRecorder session_;
  BuddyRecorder buddies_;
  MessageRecorder messages_;
  std::vector<std::shared_ptr<SessionImpl>> peers_;
};

TEST_P(PolicyBuddiesTest, BobsCallSupportFollowsHisPresenceAndVoice) {
  SignInAlice();
  // The roster came (empty or seeded): one reset, 500 ms after the last
  // news of it, and never a second in this sign-in.
  ASSERT_TRUE(policy_->DrainWorker(policy::BasePolicy::kResetCallableDelayMs + 100));
  const auto reset_deadline = Clock::now() + std::chrono::seconds(10);
  while (policy_->resets() == 0 && Clock::now() < reset_deadline) policy_->DrainWorker(50);
  ASSERT_EQ(1, policy_->resets());
  // The worker's timers count whole milliseconds.
  EXPECT_GE(policy_->FirstResetDelayMs(), policy::BasePolicy::kResetCallableDelayMs - 5);
  EXPECT_LT(policy_->FirstResetDelayMs(), policy::BasePolicy::kResetCallableDelayMs + 1500);

  auto bob_roster = std::make_shared<PeerRoster>();
  bob_roster->accept = true;
  auto bob = SignInPeer("BOB", "callee", bob_roster, true);
  const std::string bob_full = Jid("bob") + "/callee";

  // A bare name takes alice's own domain; bob accepts and asks back, which
  // alice's roster approves.
  policy_->AddBuddy("bob", "Bob", {"Friends"});
  ASSERT_TRUE(buddies_.WaitFor("BuddyUpdate " + Jid("bob") + " " + Jid("bob") + " 'Bob' [Friends]"))
      << buddies_.Dump();
  ASSERT_TRUE(bob_roster->WaitFor("BuddyRequest " + Jid("alice"))) << bob_roster->Dump();
  bob->SetPresence(PresenceShow::ONLINE, "here");
  ASSERT_TRUE(buddies_.WaitFor("ReceivedPresence " + bob_full)) << buddies_.Dump();
  ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + bob_full + " 1")) << buddies_.Dump();
  EXPECT_EQ(UiPolicyBuddyNotifications::AudioOnly, policy_->GetCallSupport(bob_full));

  struct Case {
    const char* name;
    int show;
    UiPolicyBuddyNotifications::CallSupport support;
  } const kCases[] = {
      {"do not disturb", PresenceShow::DND, UiPolicyBuddyNotifications::NotCallableNow},
      {"extended away", PresenceShow::XA, UiPolicyBuddyNotifications::AudioOnly},
      {"away", PresenceShow::AWAY, UiPolicyBuddyNotifications::AudioOnly},
      {"free for chat", PresenceShow::CHAT, UiPolicyBuddyNotifications::AudioOnly},
  };
  // The UI reads the roster meanwhile, as its windows do.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      policy_->IsDeviceAccount(Jid("bob"));
      policy_->IsDeviceContact(bob_full);
      policy_->GetCallSupport(bob_full);
      policy_->SendChat(Jid("nobody"), "unheard", false, "");
      std::this_thread::yield();
    }
  });
  for (const Case& c : kCases) {
    const std::string status = std::string("<i>") + c.name + "</i>";
    bob->SetPresence(c.show, status);
    ASSERT_TRUE(buddies_.WaitFor("ReceivedPresence " + bob_full + " " +
                                 std::to_string(bob->GetPriority()) + " " +
                                 std::to_string(c.show) + " '" + status + "'"))
        << c.name << "\n" << buddies_.Dump();
    EXPECT_EQ(c.support, policy_->GetCallSupport(bob_full)) << c.name;
  }
  stop = true;
  reader.join();
  // Without the voice capability bob cannot be called.
  bob->RemoveCapability("voice-v1");
  bob->SetPresence(PresenceShow::ONLINE, "mute");
  ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + bob_full + " 0")) << buddies_.Dump();
  EXPECT_EQ(UiPolicyBuddyNotifications::CannotCall, policy_->GetCallSupport(bob_full));
  // Once per sign-in: bob's resource came after the reset.
  ASSERT_TRUE(policy_->DrainWorker(policy::BasePolicy::kResetCallableDelayMs + 100));
  EXPECT_EQ(1, policy_->resets());

  // bob goes: his resource reports offline.
  bob->SignOut();
  ASSERT_TRUE(buddies_.WaitFor("ReceivedPresence " + bob_full + " " +
                               std::to_string(bob->GetPriority()) + " 1"))
      << buddies_.Dump();
  EXPECT_EQ(UiPolicyBuddyNotifications::CannotCall, policy_->GetCallSupport(bob_full));

  policy_->RemoveBuddy(Jid("bob"));
  ASSERT_TRUE(buddies_.WaitFor("BuddyRemoved " + Jid("bob") + " " + Jid("bob"))) << buddies_.Dump();
}

INSTANTIATE_TEST_SUITE_P(Servers, PolicyBuddiesTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The lines the robot peer wrote to its record file.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class ChatTextSink : public sigs::has_slots<sigs::multi_threaded_local>, public EventLog {
 public:
  void OnText(std::string from, std::string text) { Add(from + " " + text); }
};

class PolicyRobotTest : public PolicyBuddiesTest {
 protected:
  std::string Script() { return std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py"; }
  std::string EnvFile() {
    const char* dir = std::getenv("TOVO_TESTBED_DIR");
    return std::string(dir ? dir : "") + "/prosody/prosody.env";
  }
  // Stores a photo in |account|'s vCard through the robot peer script.
  void StorePhoto(const std::string& account) {
    tovo_test::ScriptPeer peer;
    ASSERT_EQ("STORED " + env_[account + "_JID"] + "/robot",
              peer.Start({Script(), EnvFile(), account, "--photo", "--vcard-only"}));
    EXPECT_EQ(0, peer.Stop());
  }
};

TEST_P(PolicyRobotTest, RobotsPhotosBuddyRequestsAndChat) {
  logger::testing::LogCapture log;
  StorePhoto("HANA");
  StorePhoto("IVAN");
  // Named for this process: other builds run the same test at once.
  const std::string record = ::testing::TempDir() + "robot_record." + std::to_string(getpid());
  std::remove(record.c_str());
  tovo_test::ScriptPeer robot;
  ASSERT_EQ("READY " + Jid("mirla-r1") + "/robot",
            robot.Start({Script(), EnvFile(), "MIRLA_R1", "--photo", "--caps-node",
                         jabber::ClientCapsNode(), "--ext", "voice-v1", "--feature",
                         jabber::NS_MOX_MIRLA.str(), "--feature", jabber::NS_MOX_MOTION.str(),
                         "--record", record}));
  SignInAlice();

  // The robot in "<mydevices>" without a name is "Unnamed Tovo"; the
  // look-alikes are robots by their groups only.
  ASSERT_TRUE(buddies_.WaitFor("BuddyUpdate " + Jid("mirla-r1") + " " + Jid("mirla-r1") +
                               " 'Unnamed Tovo' [<mydevices>]"))
      << buddies_.Dump();
  ASSERT_TRUE(buddies_.WaitFor("BuddyUpdate " + Jid("mirla-x3"))) << buddies_.Dump();
  // The look-alikes are no accounts: the server may change their
  // subscriptions meanwhile, so only names and groups are compared.
  for (const char* expected : {"mirla-x1 'X One' [Friends]", "mirla-x2 'Unnamed Tovo' [<>]",
                               "mirla-x3 '' [<]"}) {
    const std::string node(expected, std::strchr(expected, ' '));
    EXPECT_TRUE(buddies_.WaitFor("BuddyUpdate " + Jid(node) + " " + Jid(node) +
                                 std::strchr(expected, ' ')))
        << expected << "\n" << buddies_.Dump();
  }
  struct Case {
    const char* node;
    bool device;
  } const kCases[] = {{"mirla-r1", true}, {"mirla-x1", false}, {"mirla-x2", true},
                      {"mirla-x3", false}, {"hana", false},    {"mirla-nobody", false}};
  for (const Case& c : kCases) EXPECT_EQ(c.device, policy_->IsDeviceAccount(Jid(c.node))) << c.node;
  EXPECT_TRUE(log.Has("Tovo device BuddyUpdate does not have valid groups. Assuming device is "
                      "being removed from roster",
                      2));

  // The server offers the service's meta-contacts feature.
  bool meta_contacts = false;
  for (int i = 0; i < 500 && !meta_contacts; ++i) {
    for (const std::string& f : policy_->GetServerFeatures())
      meta_contacts = meta_contacts || f == jabber::NS_METACONTACTS_V0.str();
    if (!meta_contacts) policy_->DrainWorker(20);
  }
  EXPECT_TRUE(meta_contacts);

  // The robot's resource: online, callable with audio, a robot.
  const std::string robot_full = Jid("mirla-r1") + "/robot";
  ASSERT_TRUE(buddies_.WaitFor("CallSupportUpdated " + robot_full + " 1")) << buddies_.Dump();
  EXPECT_TRUE(policy_->IsDeviceContact(robot_full));
  EXPECT_FALSE(policy_->IsDeviceContact(Jid("hana") + "/desk"));

  // Three photos, fetched one at a time.
  for (const char* node : {"hana", "ivan", "mirla-r1"})
    EXPECT_TRUE(buddies_.WaitFor("ReceivedAvatar " + Jid(node) + " image/png ")) << node << "\n"
                                                                               << buddies_.Dump();
  // At Prosody, on alice's stream: each vCard request of the three came
  // after the answer to the one before. (Prosody writes attributes in any
  // order.)
  {
    const std::string bound = "\tResource bound: " + session_.Last("SessionOpen").text;
    std::ifstream in(env_["PROSODY_LOG"]);
    std::string line, stream, trace;
    int requests = 0, in_flight = 0, most = 0;
    auto has = [&](const std::string& part) { return line.find(part) != std::string::npos; };
    while (std::getline(in, line)) {
      if (stream.empty()) {
        if (line.size() > bound.size() &&
            line.compare(line.size() - bound.size(), bound.size(), bound) == 0)
          stream = line.substr(16, line.find('\t', 16) - 16) + "\t";
        continue;
      }
      if (!has(" " + stream) || !has("<iq ")) continue;
      for (const char* node : {"hana", "ivan", "mirla-r1"}) {
        const std::string bare = Jid(node);
        if (has("Received[c2s]: <iq ") && has(" type='get'") && has(" to='" + bare + "'")) {
          ++requests;
          most = std::max(most, ++in_flight);
          trace += "get " + bare + "\n";
        } else if (has("Sending[c2s]: <iq ") && has(" from='" + bare + "'") && !has(" type='get'")) {
          --in_flight;
          trace += "answer " + bare + "\n";
        }
      }
    }
    ASSERT_FALSE(stream.empty()) << "no line \"" << bound << "\" in " << env_["PROSODY_LOG"];
    EXPECT_EQ(3, requests) << trace;
    EXPECT_EQ(1, most) << trace;
  }

  // A bare name takes alice's own domain.
  policy_->AddBuddy("pat", "", {});
  ASSERT_TRUE(buddies_.WaitFor("BuddyUpdate " + Jid("pat") + " " + Jid("pat") + " '' [] "))
      << buddies_.Dump();
  policy_->RemoveBuddy(Jid("pat"));
  ASSERT_TRUE(buddies_.WaitFor("BuddyRemoved " + Jid("pat") + " " + Jid("pat"))) << buddies_.Dump();

  // nora asks to see alice, who accepts; olaf asks and is refused. Their
  // rosters at the server say so.
  auto nora_roster = std::make_shared<PeerRoster>();
  auto nora = SignInPeer("NORA", "desk", nora_roster, false);
  nora->GetRoster()->AddContact(Jid("alice"), "", {});
  ASSERT_TRUE(buddies_.WaitFor("ReceivedBuddyRequest " + Jid("nora"))) << buddies_.Dump();
  policy_->AcceptBuddy(Jid("nora"), "Nora", {"Friends"});
  ASSERT_TRUE(buddies_.WaitFor("BuddyUpdate " + Jid("nora") + " " + Jid("nora") + " 'Nora' [Friends]"))
      << buddies_.Dump();
  // nora sees alice ("to"; "both" when alice's side asks back).
  ASSERT_TRUE(nora_roster->WaitForAny({"ContactUpdated " + Jid("alice") + " 1 settled",
                                       "ContactUpdated " + Jid("alice") + " 3 settled"}))
      << nora_roster->Dump();

  auto olaf_roster = std::make_shared<PeerRoster>();
  auto olaf = SignInPeer("OLAF", "desk", olaf_roster, false);
  olaf->GetRoster()->AddContact(Jid("alice"), "", {});
  ASSERT_TRUE(buddies_.WaitFor("ReceivedBuddyRequest " + Jid("olaf"))) << buddies_.Dump();
  policy_->RejectBuddy(Jid("olaf"));
  ASSERT_TRUE(olaf_roster->WaitFor("ContactUpdated " + Jid("alice") + " 0 settled"))
      << olaf_roster->Dump();
  EXPECT_EQ(0, buddies_.Count("BuddyUpdate " + Jid("olaf")));

  policy_->RemoveBuddy(Jid("nora"));
  ASSERT_TRUE(buddies_.WaitFor("BuddyRemoved " + Jid("nora"))) << buddies_.Dump();

  // Chat with the robot; olaf, outside alice's roster, hears nothing. One
  // test holds the robot: a second mirla-r1/robot would replace it.
  const std::string stranger_record =
      ::testing::TempDir() + "stranger_record." + std::to_string(getpid());
  std::remove(stranger_record.c_str());
  tovo_test::ScriptPeer stranger;
  ASSERT_EQ("READY " + Jid("olaf") + "/robot",
            stranger.Start({Script(), EnvFile(), "OLAF", "--record", stranger_record}));
  ChatTextSink sink;
  policy_->SignalChatTextReceived.connect(&sink, &ChatTextSink::OnText);
  policy_->SendChat(Jid("olaf"), "not for you", false, "");
  policy_->SendChatActivity(Jid("olaf"), UiPolicyMessageManager::ChatComposing);
  policy_->SendChat(Jid("mirla-r1"), "hello <robot> & co", false, "");
  // The robot's echo comes from its full JID: bare to the UI, full to the
  // signal.
  ASSERT_TRUE(
      messages_.WaitFor("ReceivedChat " + Jid("mirla-r1") + " 'echo: hello <robot> & co' 0 ''"))
      << messages_.Dump();
  ASSERT_TRUE(sink.WaitFor(robot_full + " echo: hello <robot> & co")) << sink.Dump();

  // Activities out of range send nothing; the two others go to the chat
  // manager, which sends chat states only to a resource that advertises
  // them (it learns no resource's features yet, so none reach the robot).
  policy_->SendChatActivity(Jid("mirla-r1"), static_cast<UiPolicyMessageManager::ChatActivity>(5));
  policy_->SendChatActivity(Jid("mirla-r1"), static_cast<UiPolicyMessageManager::ChatActivity>(-1));
  policy_->SendChatActivity(Jid("mirla-r1"), UiPolicyMessageManager::ChatComposing);
  policy_->SendChatActivity(Jid("mirla-r1"), UiPolicyMessageManager::ChatPaused);
  // Chat states and other messages from the robot.
  policy_->SendChat(Jid("mirla-r1"), "state:composing", false, "");
  ASSERT_TRUE(messages_.WaitFor("ReceivedChatActivity " + Jid("mirla-r1") + " 1"))
      << messages_.Dump();
  policy_->SendChat(Jid("mirla-r1"), "type:headline:News", false, "");
  ASSERT_TRUE(
      messages_.WaitFor("ReceivedMessage 1 " + robot_full + " 'From the robot' 'News' 0 ''"))
      << messages_.Dump();

  // What reached the robot, in order (the server keeps the order of one
  // stream): the text and the two requests; nothing for olaf.
  std::vector<std::string> lines = ReadLines(record);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  ASSERT_EQ(3u, lines.size()) << all;
  const std::string from = session_.Last("SessionOpen").text;
  EXPECT_EQ(0u, lines[0].find(from + " chat ")) << lines[0];
  EXPECT_EQ(lines[0].size() - std::strlen(" hello <robot> & co"),
            lines[0].rfind(" hello <robot> & co"))
      << lines[0];
  EXPECT_EQ(from + " chat - state:composing", lines[1]);
  EXPECT_EQ(from + " chat - type:headline:News", lines[2]);
  EXPECT_TRUE(ReadLines(stranger_record).empty());
  EXPECT_EQ(0, stranger.Stop());
  std::remove(stranger_record.c_str());
  EXPECT_EQ(0, robot.Stop());
  std::remove(record.c_str());
}

INSTANTIATE_TEST_SUITE_P(Servers, PolicyRobotTest, ::testing::Values("prosody"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace mox
