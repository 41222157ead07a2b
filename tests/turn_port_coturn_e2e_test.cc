// The relay port against the test bed's coturn (long-term credentials): the
// 401, the allocation and its relayed candidate, a permission and Send and
// Data indications to a UDP peer whose connectivity check through the relay
// makes both connections writable; failover from a dead first server; and
// the refresh at half the lifetime (this coturn grants 90 s allocations,
// less than twice the 60 s a longer one is refreshed ahead) and the single
// refresh with lifetime 0 at teardown, in coturn's log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/udpport.h"
#include "tests/support/relayport_bed.h"

namespace {

using Clock = std::chrono::steady_clock;
const uint32_t kLoopback = 0x7F000001;

using TurnPortCoturnTest = tovo_test::RelayPortBed;

TEST_F(TurnPortCoturnTest, AllocationPermissionIndicationsAndACheckThroughTheRelay) {
  SetUpServer("TOVO_COTURN_ENV");
  mox::logger::testing::LogCapture log;
  std::unique_ptr<p2p::RelayPort> relay(NewRelayPort(env_["COTURN_PASSWORD"]));
  relay->AddServerAddress(p2p::ProtocolAddress(server_, p2p::PROTO_UDP));
  relay->PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return ready_.count > 0; }, 10000)) << "no allocation";
  ASSERT_EQ(1u, relay->candidates().size());
  const p2p::Candidate relayed = relay->candidates()[0];
  EXPECT_EQ("relay", relayed.type());
  EXPECT_EQ(kLoopback, relayed.address().ip());
  EXPECT_NE(server_.port(), relayed.address().port());
  EXPECT_FALSE(relay->entry()->nonce().empty()) << "the first Allocate got coturn's 401";

  // A UDP peer on loopback; each side learns the other's candidate.
  p2p::UDPPort peer(&thread_, nullptr, &network_, netbase::SocketAddress(kLoopback, 0));
  peer.set_name("rtp");
  peer.PrepareAddress();
  p2p::testing::TestTransportChannel relay_channel(&thread_), peer_channel(&thread_);
  relay_channel.AddPort(relay.get());
  peer_channel.AddPort(&peer);
  relay_channel.AddRemoteCandidate(peer.candidates()[0]);
  peer_channel.AddRemoteCandidate(relayed);
  ASSERT_TRUE(RunUntil([&] { return relay_channel.Ready() && peer_channel.Ready(); }, 10000))
      << "the checks through the relay did not make both sides writable";
  EXPECT_TRUE(relay->entry()->permitted(peer.socket()->GetLocalAddress()));
  EXPECT_TRUE(log.Has("Relay granted permission to send to peer: " +
                      peer.socket()->GetLocalAddress().ToString()));

  // Application packets both ways: Send indications out, Data indications in.
  size_t at_peer = 0, at_relay = 0;
  peer_channel.on_packet = [&](p2p::Connection*, const char*, size_t size) { at_peer += size; };
  relay_channel.on_packet = [&](p2p::Connection*, const char*, size_t size) { at_relay += size; };
  std::string packet(1200, '\x80');
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(1200, relay_channel.Ready()->Send(packet.data(), packet.size()));
    EXPECT_EQ(1200, peer_channel.Ready()->Send(packet.data(), packet.size()));
  }
  EXPECT_TRUE(RunUntil([&] { return at_peer == 12000 && at_relay == 12000; }, 5000))
      << at_peer << " and " << at_relay << " bytes arrived";
  EXPECT_FALSE(log.Has(env_["COTURN_PASSWORD"])) << "the relay password was logged";
}

TEST_F(TurnPortCoturnTest, FailsOverFromADeadFirstServer) {
  SetUpServer("TOVO_COTURN_ENV");
  // A bound socket that never answers stands for the dead server.
  std::unique_ptr<netbase::AsyncSocket> dead(ss_.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, dead->Bind(netbase::SocketAddress(kLoopback, 0)));
  std::unique_ptr<p2p::RelayPort> relay(NewRelayPort(env_["COTURN_PASSWORD"]));
  relay->AddServerAddress(p2p::ProtocolAddress(dead->GetLocalAddress(), p2p::PROTO_UDP));
  relay->AddServerAddress(p2p::ProtocolAddress(server_, p2p::PROTO_UDP));
  const auto start = Clock::now();
  relay->PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return ready_.count > 0; }, 15000));
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  EXPECT_GE(ms, 3200) << "the first server's allocation times out first";
  EXPECT_EQ(1u, relay->entry()->server_index());
  EXPECT_EQ(1u, relay->candidates().size());
  EXPECT_EQ(0, errors_.count);
}

TEST_F(TurnPortCoturnTest, WrongPasswordEndsWithAnAddressError) {
  SetUpServer("TOVO_COTURN_ENV");
  std::unique_ptr<p2p::RelayPort> relay(NewRelayPort("not-the-password"));
  relay->AddServerAddress(p2p::ProtocolAddress(server_, p2p::PROTO_UDP));
  relay->PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return errors_.count > 0; }, 10000));
  EXPECT_EQ(0, ready_.count);
  EXPECT_TRUE(relay->candidates().empty());
}

// Real speed: coturn grants 90 s, so the refresh comes 45 s after the
// allocation.
TEST_F(TurnPortCoturnTest, RefreshBeforeExpiryAndReleaseAtTeardown) {
  SetUpServer("TOVO_COTURN_ENV");
  mox::logger::testing::LogCapture log;
  std::unique_ptr<p2p::RelayPort> relay(NewRelayPort(env_["COTURN_PASSWORD"]));
  relay->AddServerAddress(p2p::ProtocolAddress(server_, p2p::PROTO_UDP));
  relay->PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return ready_.count > 0; }, 10000));
  ASSERT_TRUE(log.Has("LIFETIME is 90"));
  const auto allocated = Clock::now();
  ASSERT_TRUE(RunUntil([&] { return log.Has("RefreshRequest::Prepare - Requesting relay refresh"); },
                       55000));
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - allocated).count());
  EXPECT_GE(ms, 44900);
  EXPECT_LE(ms, 46000);
  RunUntil([] { return false; }, 500);  // The refresh's answer.

  relay.reset();
  auto log_text = [&] { return tovo_test::CoturnLog(env_); };
  // Other tests share this coturn; ours is the session refreshed with 90 s
  // (no other lives long enough to be refreshed).
  auto refreshes_of_ours = [&](std::vector<std::string>* lines) {
    std::istringstream in(log_text());
    std::string line, ours;
    std::vector<std::string> all;
    while (std::getline(in, line)) {
      if (line.find(": refreshed,") == std::string::npos) continue;
      all.push_back(line);
      size_t at = line.find("session ");
      if (at != std::string::npos && line.find("lifetime=90") != std::string::npos)
        ours = line.substr(at, line.find(':', at) - at);
    }
    lines->clear();
    for (const std::string& l : all) {
      if (!ours.empty() && l.find(ours + ":") != std::string::npos) lines->push_back(l);
    }
  };
  std::vector<std::string> ours;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  do {
    RunUntil([] { return false; }, 100);
    refreshes_of_ours(&ours);
  } while (ours.size() < 2 && Clock::now() < deadline);
  ASSERT_EQ(2u, ours.size()) << "one refresh before expiry and one of lifetime 0\n" << log_text();
  EXPECT_NE(std::string::npos, ours[0].find("lifetime=90")) << ours[0];
  EXPECT_NE(std::string::npos, ours[1].find("lifetime=0")) << ours[1];
}

}  // namespace
