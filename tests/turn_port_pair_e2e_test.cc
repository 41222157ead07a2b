// The relay port against a pair of the test bed's coturns with one account,
// on a clock the test moves: the second grants 60 s at most and is
// refreshed twice a minute, not on every answer; and with packets flowing to
// a UDP peer through the first, which then stops, the port moves to the
// second, asks the peer's permission again there, and the packets flow
// again, now from the second relay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/p2ptestutil.h"
#include "tests/support/relayport_bed.h"

namespace {

using p2p::testing::RawPeer;
using TurnPortPairTest = tovo_test::RelayPortBed;

TEST_F(TurnPortPairTest, ASixtySecondAllocationIsRefreshedTwiceAMinute) {
  SetUpServer("TOVO_COTURN_ENV");
  // The refreshes that coturn has granted 60 s to, in its log so far.
  auto RefreshedLines = [&] {
    std::istringstream in(tovo_test::CoturnLog(env_));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      if (line.find(": refreshed,") != std::string::npos &&
          line.find("lifetime=60") != std::string::npos)
        ++count;
    }
    return count;
  };
  const int refreshed_before = RefreshedLines();
  thread_.set_clock(&clock_);
  mox::logger::testing::LogCapture log;
  std::unique_ptr<p2p::RelayPort> relay(NewRelayPort(env_["COTURN_PASSWORD"]));
  relay->AddServerAddress(p2p::ProtocolAddress(server_, p2p::PROTO_UDP));
  relay->PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return ready_.count > 0; }, 10000)) << "no allocation";
  ASSERT_TRUE(log.Has("LIFETIME is 60"));
  const char kRefresh[] = "RefreshRequest::Prepare - Requesting relay refresh";
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(0, log.Count(kRefresh)) << "refreshed before any time passed";
  Advance(125000, 500, [] { return false; });
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(4, log.Count(kRefresh)) << "at 30, 60, 90 and 120 s";

  // coturn saw each and granted 60 s again every time (the lines since
  // the test began: the pair's other test may have used this coturn).
  RunUntil([&] { return RefreshedLines() - refreshed_before >= 4; }, 2000);
  const int refreshed = RefreshedLines() - refreshed_before;
  EXPECT_EQ(4, refreshed) << tovo_test::CoturnLog(env_);
  EXPECT_EQ(0, errors_.count);
}

// Two peers: the permission renewal that times out first gives its own peer
// up; the other peer's permission is the one that must not outlive the
// server that granted it.
TEST_F(TurnPortPairTest, AfterTheFirstRelayStopsThePacketsFlowThroughTheSecond) {
  SetUpServer("TOVO_COTURN_ENV");
  std::map<std::string, std::string> second = env_;
  std::map<std::string, std::string> first = tovo_test::ReadEnvFile(second["COTURN_FIRST_ENV"]);
  ASSERT_FALSE(first["COTURN_PORT"].empty()) << "run with the coturn_pair fixture";
  ASSERT_EQ(first["COTURN_PASSWORD"], second["COTURN_PASSWORD"]) << "one account on both";
  thread_.set_clock(&clock_);
  std::unique_ptr<p2p::RelayPort> relay(NewRelayPort(first["COTURN_PASSWORD"]));
  relay->AddServerAddress(p2p::ProtocolAddress(ServerOf(first), p2p::PROTO_UDP));
  relay->AddServerAddress(p2p::ProtocolAddress(ServerOf(second), p2p::PROTO_UDP));
  relay->PrepareAddress();
  ASSERT_TRUE(RunUntil([&] { return ready_.count > 0; }, 10000)) << "no allocation";
  ASSERT_EQ(1u, relay->candidates().size());

  RawPeer other(&ss_), peer(&ss_);
  const std::string packet(200, '\x5a');
  // Sends until |to| has a packet from |from|; the first sends ask the
  // permission.
  auto deliver = [&](RawPeer* to, const netbase::SocketAddress& from) {
    to->senders.clear();
    return RunUntil(
        [&] {
          relay->SendTo(packet.data(), packet.size(), to->address(), true);
          for (const netbase::SocketAddress& s : to->senders) {
            if (s == from) return true;
          }
          return false;
        },
        5000);
  };
  ASSERT_TRUE(deliver(&other, relay->candidates()[0].address()));
  ASSERT_TRUE(deliver(&peer, relay->candidates()[0].address())) << "nothing through the first";

  const std::string log_path = first["COTURN_LOG"];
  const std::string stop = std::string("\"") + TOVO_COTURN_SCRIPT + "\" stop \"" +
                           log_path.substr(0, log_path.rfind('/')) + "\"";
  ASSERT_EQ(0, system(stop.c_str()));
  // The renewals at 120 s time out 3.2 s later.
  ASSERT_TRUE(Advance(130000, 100, [&] { return relay->candidates().size() == 2; }))
      << "no allocation on the second relay";
  EXPECT_EQ(1u, relay->entry()->server_index());
  EXPECT_TRUE(deliver(&peer, relay->candidates()[1].address()))
      << "the packets did not come through the second relay";
  EXPECT_EQ(0, errors_.count);
}

}  // namespace
