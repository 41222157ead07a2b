// The TURN allocator's sessions over a client signed in to a fake server:
// the test's thread is the XMPP thread and the sessions' network thread;
// names resolve on the allocator's own thread. What the server answers to
// the relay-list query decides the one configuration a session builds.
#include "libmoxxmpp/moxturnportallocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/testportallocator.h"
#include "libmoxxmpp/tests/gatedresolver.h"
#include "libmoxxmpp/tests/taskharness.h"
#include "logger/testing/logcapture.h"
#include "net/base/tests/runtime_test_util.h"
#include "net/base/thread.h"
#include "net/p2p/client/tests/allocatortestutil.h"
#include "net/xmllite/xmlelement.h"

namespace mox {
namespace {

using jabber::XmlElement;

const char kService[] = "http://tovo.zuzedaridevoro.com/xmpp/jingleinfo";

using netbase::runtimetest::RunOn;

// Started on this thread (as the relay list's names are, where the answer
// arrives), a lookup reports on the thread it was given, and only there;
// deleted there before its report, it reports nothing.
TEST(HostLookupTest, StartedOnOneThreadItReportsOnTheOneItWasGiven) {
  netbase::Thread network(nullptr, "network");
  network.Start();
  testing::GatedResolver gate("slow.test", 0x0A000001, {{"fast.test", 0x0A000002}});
  std::unique_ptr<HostLookup> lookup(new HostLookup(gate.resolver()));
  std::promise<bool> reported;
  lookup->Start({"fast.test", "slow.test", "10.0.0.3"}, 5000,
                [&] { reported.set_value(network.IsCurrent()); }, &network);
  gate.Open();
  std::future<bool> on_network = reported.get_future();
  ASSERT_EQ(std::future_status::ready, on_network.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(on_network.get());
  EXPECT_EQ(0x0A000002u, lookup->ip("fast.test"));
  EXPECT_EQ(0x0A000001u, lookup->ip("slow.test"));
  EXPECT_EQ(0x0A000003u, lookup->ip("10.0.0.3"));
  EXPECT_FALSE(lookup->timed_out());
  RunOn(&network, [&] { lookup.reset(); });

  testing::GatedResolver held("slow.test", 0x0A000001);
  lookup.reset(new HostLookup(held.resolver()));
  bool late = false;
  lookup->Start({"slow.test"}, 5000, [&] { late = true; }, &network);
  RunOn(&network, [&] { lookup.reset(); });
  held.Open();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (HostLookup::RunningLookups() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RunOn(&network, [] {});  // A report already posted is served by now.
  EXPECT_FALSE(late);
  network.Stop();
}

class MoxTurnPortAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    network_manager_.Add("lo", 0x7F000001);
    allocator_.reset(new MoxTurnPortAllocator(&signed_in_.parent, &network_manager_));
    allocator_->set_flags(0x6c);
  }
  void TearDown() override {
    session_.reset();
    allocator_.reset();
    if (!signed_out_) signed_in_.SignOut();
  }

  MoxTurnPortAllocatorSession* StartSession() {
    session_.reset(
        static_cast<MoxTurnPortAllocatorSession*>(allocator_->CreateSession("rtp", "call")));
    session_->GetInitialPorts();
    signed_in_.Run();
    return session_.get();
  }
  // The relay-list query the client sent, answered with |type| and |body|.
  void Answer(const std::string& type, const std::string& body) {
    std::string out = signed_in_.socket->Take();
    ASSERT_NE(std::string::npos, out.find(kService)) << out;
    std::unique_ptr<XmlElement> iq(XmlElement::ForStr(out));
    signed_in_.Serve("<iq type='" + type + "' id='" + iq->Attr(jabber::QN_ID) + "'>" + body +
                     "</iq>");
  }
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      signed_in_.parent.thread->ProcessMessages(5);
      signed_in_.runner.RunTasks();
    }
    return done();
  }
  // The configuration the session allocated its one sequence with.
  p2p::PortConfiguration* Config() {
    if (!RunUntil([&] { return session_->sequence_count() > 0; })) return nullptr;
    return session_->sequences()[0]->config();
  }

  testing::SignedInClient signed_in_;
  p2p::testing::FakeNetworkManager network_manager_;
  std::unique_ptr<MoxTurnPortAllocator> allocator_;
  std::unique_ptr<MoxTurnPortAllocatorSession> session_;
  bool signed_out_ = false;
};

TEST_F(MoxTurnPortAllocatorTest, TheFirstStunServerAndRelayMakeTheConfiguration) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::string stun;
    std::string relays;
    std::string stun_address;
    std::vector<std::string> relay_ports;  // Of the one relay entry; "none" without one.
    const char* log;
  };
  const std::string relay1 =
      "<server host='127.0.0.1' udp='3478' tcp='3479' tcpssl='5349' magic_cookie='mc' "
      "username='turnuser' password='turnsecret' realm='tovo'/>";
  const std::string relay2 = "<server host='127.0.0.2' udp='1' username='u2' password='p2'/>";
  const Case kCases[] = {
      {"0x6c keeps the udp relay only", 0x6c, "<server host='127.0.0.1' udp='3478'/>",
       relay1 + relay2, "127.0.0.1:3478", {"127.0.0.1:3478 udp"}, nullptr},
      {"no flags: all three", 0, "<server host='127.0.0.1' udp='3478'/>", relay1,
       "127.0.0.1:3478",
       {"127.0.0.1:3478 udp", "127.0.0.1:3479 tcp", "127.0.0.1:5349 ssltcp"}, nullptr},
      {"0x70: no relay entry", 0x70, "<server host='127.0.0.1' udp='3478'/>", relay1,
       "127.0.0.1:3478", {"none"}, nullptr},
      {"no STUN: the relay serves", 0x6c, "", relay1, "127.0.0.1:3478", {"127.0.0.1:3478 udp"},
       "No stuns available. Using relay as STUN server."},
      {"no relay", 0x6c, "<server host='127.0.0.1' udp='3478'/>", "", "127.0.0.1:3478",
       {"none"}, "No relays found"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    logger::testing::LogCapture log;
    allocator_->set_flags(c.flags);
    StartSession();
    Answer("result", std::string("<query xmlns='") + kService + "'><stun>" + c.stun +
                         "</stun><relay>" + c.relays + "</relay></query>");
    p2p::PortConfiguration* config = Config();
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(c.stun_address, config->stun_address.ToString());
    std::vector<std::string> ports;
    if (config->relays.empty()) ports.push_back("none");
    ASSERT_LE(config->relays.size(), 1u);
    for (const auto& relay : config->relays) {
      for (const p2p::ProtocolAddress& a : relay.ports)
        ports.push_back(a.address.ToString() + " " + p2p::ProtoToString(a.proto));
    }
    EXPECT_EQ(c.relay_ports, ports);
    if (c.relays.empty()) {
      EXPECT_EQ(16u, config->username.size());
      EXPECT_EQ(16u, config->password.size());
      EXPECT_TRUE(config->magic_cookie.empty());
    } else {
      EXPECT_EQ("turnuser", config->username);
      EXPECT_EQ("turnsecret", config->password);
      EXPECT_EQ("mc", config->magic_cookie);
    }
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log, 3));
    }
    EXPECT_TRUE(log.Has("Created new port configuration:", 2));
    EXPECT_TRUE(log.Has("password=    ***********", 2));
    // Neither the user name, the password nor the magic cookie reaches the
    // log: the user name by its length only.
    EXPECT_TRUE(log.Has(c.relays.empty() ? "username=    (16 characters)"
                                         : "username=    (8 characters)", 2));
    EXPECT_FALSE(log.Has("turnuser"));
    EXPECT_FALSE(log.Has("turnsecret"));
    EXPECT_FALSE(log.Has("=    mc"));
    EXPECT_TRUE(session_->configuration_done());
    EXPECT_FALSE(session_->jingle_info_pending());
  }
}

// What the base asks again while the query is out, and once it is done.
TEST_F(MoxTurnPortAllocatorTest, OneQueryPerSession) {
  logger::testing::LogCapture log;
  StartSession();
  EXPECT_TRUE(session_->jingle_info_pending());
  // The base's own way to ask for the configurations again.
  auto ask_again = [&] {
    netbase::Message msg(session_.get(), p2p::BasicPortAllocatorSession::MSG_CONFIG_RECEIVED,
                         nullptr);
    session_->OnMessage(&msg);
    signed_in_.Run();
  };
  ask_again();
  EXPECT_TRUE(log.Has("Pending receipt of jingleinfo from server.", 1));
  EXPECT_EQ(std::string::npos, signed_in_.socket->written().find(kService, signed_in_.socket->written().find(kService) + 1));
  Answer("result", std::string("<query xmlns='") + kService + "'/>");
  ASSERT_NE(nullptr, Config());
  ask_again();
  EXPECT_TRUE(log.Has("Configuration is done. No more ports to allocate.", 1));
  EXPECT_EQ(1u, session_->config_count());
}

// A server that answers an error, or not at all: the session goes on with
// the host's own ports (no STUN server, no relay) rather than with none.
TEST_F(MoxTurnPortAllocatorTest, NoRelayListLeavesTheHostPorts) {
  struct Case {
    const char* name;
    bool answer_error;
    const char* log;
  };
  const Case kCases[] = {
      {"error", true, "No relay list (the server answered an error)"},
      {"no answer in 10 s", false, "No relay list (no answer in time)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    logger::testing::LogCapture log;
    StartSession();
    if (c.answer_error) {
      Answer("error", "<error type='cancel'><service-unavailable "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    } else {
      signed_in_.runner.now += 9000;
      signed_in_.Run();
      EXPECT_TRUE(session_->jingle_info_pending());
      signed_in_.runner.now += 1001;
      signed_in_.Run();
      // The answer after the time-out changes nothing.
      Answer("result", std::string("<query xmlns='") + kService +
                           "'><stun><server host='127.0.0.1' udp='3478'/></stun><relay>"
                           "<server host='127.0.0.1' udp='3478' username='late'/></relay></query>");
      for (int i = 0; i < 20; ++i) signed_in_.parent.thread->ProcessMessages(5);
    }
    p2p::PortConfiguration* config = Config();
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(0u, config->stun_address.ip());
    EXPECT_TRUE(config->relays.empty());
    EXPECT_NE("late", config->username);
    EXPECT_EQ(1u, session_->config_count());
    EXPECT_TRUE(log.Has(c.log, 3)) << log.All();
    EXPECT_TRUE(session_->configuration_done());
    EXPECT_FALSE(session_->jingle_info_pending());
  }
}

// The client session closes while the query is out: the session goes on
// with the host's ports, as on a time-out, rather than with none.
TEST_F(MoxTurnPortAllocatorTest, AClosedClientSessionLeavesTheHostPorts) {
  logger::testing::LogCapture log;
  StartSession();
  EXPECT_TRUE(session_->jingle_info_pending());
  signed_out_ = true;
  signed_in_.SignOut();
  signed_in_.Run();
  p2p::PortConfiguration* config = Config();
  ASSERT_NE(nullptr, config);
  EXPECT_EQ(0u, config->stun_address.ip());
  EXPECT_TRUE(config->relays.empty());
  EXPECT_TRUE(log.Has("No relay list (the client session closed); allocating host ports only", 3))
      << log.All();
  EXPECT_TRUE(session_->configuration_done());
  EXPECT_FALSE(session_->jingle_info_pending());
}

// A resolver that hangs on one relay name: that session waits its bounded
// time and goes on without the relay; a second session's names resolve
// meanwhile, and the network thread (the test's) never waits on either.
TEST_F(MoxTurnPortAllocatorTest, AHangingResolverCostsOneSessionItsRelay) {
  testing::GatedResolver gate("slow.relay.test", 0x7F000009, {{"fast.relay.test", 0x7F000005}});
  allocator_->set_resolve_wait_ms(1500);
  allocator_->set_resolver(gate.resolver());
  logger::testing::LogCapture log;
  auto answer = [&](const char* relay_host) {
    Answer("result", std::string("<query xmlns='") + kService +
                         "'><stun><server host='127.0.0.1' udp='3478'/></stun><relay><server host='" +
                         relay_host + "' udp='3478' username='turnuser' password='p'/></relay>"
                         "</query>");
  };
  StartSession();
  answer("slow.relay.test");
  std::unique_ptr<MoxTurnPortAllocatorSession> slow(std::move(session_));
  const auto asked = std::chrono::steady_clock::now();
  StartSession();
  answer("fast.relay.test");
  p2p::PortConfiguration* fast = Config();
  ASSERT_NE(nullptr, fast);
  ASSERT_EQ(1u, fast->relays.size());
  EXPECT_EQ("127.0.0.5:3478", fast->relays[0].ports[0].address.ToString());
  EXPECT_EQ(0u, slow->sequence_count());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
  // The slow one goes on at the end of its wait, without its relay.
  ASSERT_TRUE(RunUntil([&] { return slow->sequence_count() > 0; }));
  p2p::PortConfiguration* config = slow->sequences()[0]->config();
  EXPECT_EQ("127.0.0.1:3478", config->stun_address.ToString());
  EXPECT_TRUE(config->relays.empty());
  EXPECT_TRUE(log.Has("Unable to resolve relay slow.relay.test in time, dropped", 3)) << log.All();
  EXPECT_TRUE(log.Has("No relays found", 3));
  slow.reset();
  gate.Open();
  // The abandoned lookup ends by itself.
  ASSERT_TRUE(RunUntil([] { return HostLookup::RunningLookups() == 0; }));
}

TEST_F(MoxTurnPortAllocatorTest, APausedAllocatorMakesNoSession) {
  logger::testing::LogCapture log;
  allocator_->set_paused(true);
  EXPECT_EQ(nullptr, allocator_->CreateSession("video_rtp", "share"));
  EXPECT_TRUE(log.Has("Port allocator is paused. Can't create session: name=video_rtp, session=share", 3));
  allocator_->set_paused(false);
  std::unique_ptr<p2p::PortAllocatorSession> s(allocator_->CreateSession("rtp", "call"));
  EXPECT_NE(nullptr, s);
  EXPECT_TRUE(log.Has("**** Creating new mox turn port allocator: name=rtp, session=call", 1));
}

// The test allocator: one STUN-only configuration per resolved STUN
// address the factory's service reported, each with its own credentials.
TEST_F(MoxTurnPortAllocatorTest, TheTestAllocatorMakesOneStunConfigurationPerAddress) {
  struct Service : public p2p::AllocatorConfigService {
    void Start() override {
      SignalConfigReady("tok", {"relay.example"},
                        {netbase::SocketAddress(0x7F000001, 3478), netbase::SocketAddress(),
                         netbase::SocketAddress(0x7F000002, 3479)});
    }
  };
  struct Factory : public p2p::AllocatorConfigFactory {
    p2p::AllocatorConfigService* CreateService() override { return new Service; }
  };
  TestPortAllocator allocator(&network_manager_, new Factory, "durorur");
  EXPECT_EQ("durorur", allocator.user_agent());
  std::unique_ptr<p2p::BasicPortAllocatorSession> s(
      static_cast<p2p::BasicPortAllocatorSession*>(allocator.CreateSession("rtp", "call")));
  s->GetInitialPorts();
  ASSERT_TRUE(RunUntil([&] { return s->sequence_count() >= 2; }));
  std::vector<std::string> stuns;
  std::vector<std::string> users;
  for (p2p::AllocationSequence* seq : s->sequences()) {
    stuns.push_back(seq->config()->stun_address.ToString());
    users.push_back(seq->config()->username);
    EXPECT_TRUE(seq->config()->relays.empty());
    EXPECT_EQ(16u, seq->config()->password.size());
  }
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:3478", "127.0.0.2:3479"}), stuns);
  EXPECT_NE(users[0], users[1]);
  EXPECT_EQ(2u, s->config_count());
}

// Before the factory's first answer its services report nothing: the
// session still gathers the host's own ports, with the cause logged.
TEST_F(MoxTurnPortAllocatorTest, TheTestAllocatorBeforeTheFirstAnswerHasTheHostPorts) {
  struct Case {
    const char* name;
    std::vector<netbase::SocketAddress> stuns;
    const char* log;
  };
  const Case kCases[] = {
      {"nothing saved yet", {}, "No STUN server known (no jingle-info saved yet); allocating host ports only"},
      {"none resolved", {netbase::SocketAddress()}, "No STUN server known (none resolved); allocating host ports only"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    logger::testing::LogCapture log;
    struct Service : public p2p::AllocatorConfigService {
      explicit Service(const std::vector<netbase::SocketAddress>& s) : stuns(s) {}
      void Start() override { SignalConfigReady("", {}, stuns); }
      std::vector<netbase::SocketAddress> stuns;
    };
    struct Factory : public p2p::AllocatorConfigFactory {
      explicit Factory(const std::vector<netbase::SocketAddress>& s) : stuns(s) {}
      p2p::AllocatorConfigService* CreateService() override { return new Service(stuns); }
      std::vector<netbase::SocketAddress> stuns;
    };
    TestPortAllocator allocator(&network_manager_, new Factory(c.stuns), "durorur");
    std::unique_ptr<p2p::BasicPortAllocatorSession> s(
        static_cast<p2p::BasicPortAllocatorSession*>(allocator.CreateSession("rtp", "call")));
    s->GetInitialPorts();
    ASSERT_TRUE(RunUntil([&] { return s->sequence_count() >= 1; }));
    EXPECT_EQ(1u, s->config_count());
    EXPECT_EQ(0u, s->sequences()[0]->config()->stun_address.ip());
    EXPECT_TRUE(s->sequences()[0]->config()->relays.empty());
    EXPECT_TRUE(log.Has(c.log, 3)) << log.All();
  }
}

}  // namespace
}  // namespace mox
