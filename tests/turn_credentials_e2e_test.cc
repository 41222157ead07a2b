// The relay candidate between two client instances: a relay port allocated
// on a coturn of the test bed that listens on the host's address (the
// peers refuse loopback candidates) gives its candidate to one Jingle client's
// channel; the candidate crosses Prosody (and ejabberd) in a transport-info
// to the other client, and that client's UDP port checks it through the
// relay. Neither the transport-info nor the candidate the peer reads nor
// any log line carries the TURN user name or password, and the relayed
// path still becomes writable both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "logger/testing/logcapture.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/tests/transporttestutil.h"
#include "net/p2p/base/turnport.h"
#include "net/p2p/base/udpport.h"
#include "tests/support/jingle_endpoint.h"
#include "tests/support/server_bed.h"
#include "tests/support/testbed_env.h"

// OpenSSL's per-thread state at thread exit; see im_session_e2e_test.cc.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using Clock = std::chrono::steady_clock;
using p2p::testing::ScriptedChannel;
using tovo_test::JingleEndpoint;

struct Counter : public sigs::has_slots<> {
  void On(p2p::Port*) { ++count; }
  int count = 0;
};

class TurnCredentialsE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!tovo_test::OpenServerBed(GetParam(), &bed_, &port_))
      GTEST_SKIP() << "the test bed's " << GetParam() << " is not running";
    turn_ = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
    ASSERT_FALSE(turn_["COTURN_PORT"].empty()) << "run with the coturn_host fixture";
    ip_ = netbase::SocketAddress(turn_["COTURN_HOST"], 0).ip();
    if ((ip_ >> 24) == 127) GTEST_SKIP() << "the host has no address but loopback";
    network_.reset(new netbase::Network("host", ip_));
  }
  std::unique_ptr<JingleEndpoint> Endpoint(const std::string& who) {
    const std::string upper = who == "carol" ? "CAROL" : "DAVE";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '-' : c;
    std::unique_ptr<JingleEndpoint> e(new JingleEndpoint(
        bed_[upper + "_JID"], bed_[upper + "_PASSWORD"], port_, name, true));
    EXPECT_TRUE(e->WaitOpen());
    return e;
  }
  bool RunUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) {
      netbase::Message msg;
      if (thread_.Get(&msg, 20)) thread_.Dispatch(&msg);
    }
    return done();
  }

  std::map<std::string, std::string> bed_, turn_;
  int port_ = 0;
  uint32_t ip_ = 0;  // The host's, where coturn listens.
  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_{&ss_};
  std::unique_ptr<netbase::Network> network_;
};

TEST_P(TurnCredentialsE2eTest, TheRelayCandidateCarriesNoTurnCredentialsAndStillConnects) {
  mox::logger::testing::LogCapture log;
  const std::string user = turn_["COTURN_USER"], password = turn_["COTURN_PASSWORD"];
  ASSERT_FALSE(user.empty());
  ASSERT_FALSE(password.empty());

  Counter ready;
  p2p::RelayPort relay(&thread_, nullptr, network_.get(), netbase::SocketAddress(ip_, 0), user,
                       password);
  relay.set_name("rtp");
  relay.SignalAddressReady.connect(&ready, &Counter::On);
  relay.AddServerAddress(p2p::ProtocolAddress(
      netbase::SocketAddress(turn_["COTURN_HOST"], atoi(turn_["COTURN_PORT"].c_str())),
      p2p::PROTO_UDP));
  relay.PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return ready.count > 0; }, 10000)) << "no allocation";
  ASSERT_EQ(1u, relay.candidates().size());
  const p2p::Candidate mine = relay.candidates()[0];

  // Through the server: one client's channel announces the candidate, the
  // other's receives it.
  std::unique_ptr<JingleEndpoint> a = Endpoint("carol");
  std::unique_ptr<JingleEndpoint> b = Endpoint("dave");
  b->set_channels_on_create({"rtp"});
  ASSERT_TRUE(a->Call(b->full_jid(), {"rtp"}));
  ScriptedChannel* rtp = a->channels().Get("rtp");
  ASSERT_NE(nullptr, rtp);
  a->OnWorker([&] { rtp->Emit(mine); });
  ASSERT_TRUE(b->channels().WaitMade(1));
  ScriptedChannel* far = b->channels().Get("rtp");
  ASSERT_NE(nullptr, far);
  ASSERT_TRUE(far->WaitReceived(1, 20000)) << log.All();
  const p2p::Candidate got = far->received()[0];
  EXPECT_EQ("relay", got.type());
  EXPECT_EQ(mine.address(), got.address());

  struct Seen {
    const char* where;
    std::string text;
  };
  std::vector<Seen> seen = {{"the candidate's username", got.username()},
                            {"the candidate's password", got.password()},
                            {"the candidate as the peer read it", far->received_xml()[0]}};
  for (const std::string& stanza : a->sent()) seen.push_back({"a stanza sent", stanza});
  for (const auto& r : log.records()) seen.push_back({"a log line", r.text});
  for (const Seen& s : seen) {
    EXPECT_EQ(std::string::npos, s.text.find(password)) << s.where << ": " << s.text;
  }
  EXPECT_EQ(std::string::npos, got.username().find(user)) << got.username();
  EXPECT_FALSE(got.username().empty());
  EXPECT_FALSE(got.password().empty());

  // The peer checks the candidate it received through the relay.
  p2p::UDPPort peer(&thread_, nullptr, network_.get(), netbase::SocketAddress(ip_, 0));
  peer.set_name("rtp");
  peer.PrepareAddress();
  p2p::testing::TestTransportChannel relay_channel(&thread_), peer_channel(&thread_);
  relay_channel.AddPort(&relay);
  peer_channel.AddPort(&peer);
  relay_channel.AddRemoteCandidate(peer.candidates()[0]);
  peer_channel.AddRemoteCandidate(got);
  ASSERT_TRUE(RunUntil([&] { return relay_channel.Ready() && peer_channel.Ready(); }, 15000))
      << "the checks through the relay did not make both sides writable";
  size_t at_peer = 0;
  peer_channel.on_packet = [&](p2p::Connection*, const char*, size_t size) { at_peer += size; };
  const std::string packet(200, '\x80');
  EXPECT_EQ(200, relay_channel.Ready()->Send(packet.data(), packet.size()));
  EXPECT_TRUE(RunUntil([&] { return at_peer == 200; }, 5000));
  for (const auto& r : log.records()) {
    EXPECT_EQ(std::string::npos, r.text.find(password)) << "logged: " << r.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, TurnCredentialsE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
