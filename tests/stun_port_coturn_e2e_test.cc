// The STUN port against the test bed's coturn: it publishes a "stun"
// candidate with the address coturn reports, and keeps the binding alive
// with a request every 10 s without publishing the same address again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "logger/testing/logcapture.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/stunport.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tallies how often a port signal fires; the test connects one instance to success and another to
// failure, so both can be checked at the end.
struct Counter : public sigs::has_slots<> {
  void On(p2p::Port*) { ++count; }
  int count = 0;
};

TEST(StunPortCoturnTest, PublishesAStunCandidateAndKeepsItAlive) {
  auto env = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
  ASSERT_FALSE(env["COTURN_PORT"].empty()) << "run with the coturn fixture (TOVO_COTURN_ENV)";
  netbase::SocketAddress server(env["COTURN_HOST"], atoi(env["COTURN_PORT"].c_str()));

  // Capturing starts before the port exists, so the log count further down includes the answer to
  // the very first request.
  mox::logger::testing::LogCapture log;
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread(&ss);
  netbase::Network network("lo", 0x7F000001);
  // Local port 0 leaves the choice to the system, so the real address has to be read back from the
  // port's socket.
  p2p::StunPort port(&thread, nullptr, &network, netbase::SocketAddress(0x7F000001, 0), server);
  Counter ready, errors;
  port.SignalAddressReady.connect(&ready, &Counter::On);
  port.SignalAddressError.connect(&errors, &Counter::On);
  port.PrepareAddress();

  // Runs the thread's messages on the calling thread, since no other loop serves them here. Get
  // waits at most 20 ms, so the condition is rechecked often; the final done() call still counts a
  // success that came with the last dispatch.
  auto run_until = [&](const std::function<bool()>& done, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) {
      netbase::Message msg;
      if (thread.Get(&msg, 20)) thread.Dispatch(&msg);
    }
    return done();
  };
  ASSERT_TRUE(run_until([&] { return ready.count > 0; }, 10000)) << "no answer from coturn";
  ASSERT_EQ(1u, port.candidates().size());
  EXPECT_EQ("stun", port.candidates()[0].type());
  EXPECT_EQ("udp", port.candidates()[0].protocol());
  // Loopback has no address translation, so coturn must see exactly the address the socket is
  // bound to.
  EXPECT_EQ(port.socket()->GetLocalAddress(), port.candidates()[0].address());

  // The keep-alive, 10 s later.
  const auto first = Clock::now();
  // Two lines are needed because the first answer already logged one; the second belongs to the
  // keep-alive.
  ASSERT_TRUE(run_until([&] { return log.Count("Received binding response for") >= 2; }, 15000));
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count());
  EXPECT_GE(ms, 9900);
  EXPECT_LE(ms, 11000);
  EXPECT_EQ(1u, port.candidates().size()) << "the same address is not published again";
  EXPECT_EQ(1, ready.count);
  EXPECT_EQ(0, errors.count);
}

}  // namespace
