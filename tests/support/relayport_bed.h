// Test support of the relay port's end-to-end tests: a gtest fixture with a
// network thread on a real socket server, a relay port for the coturn that
// an environment variable's file describes (tests/testbed/coturn.sh), and
// a loop the test turns until an event, on real time or on a clock the test
// moves (installed by the tests that move it).
#ifndef TESTS_SUPPORT_RELAYPORT_BED_H_
#define TESTS_SUPPORT_RELAYPORT_BED_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/tests/p2ptestutil.h"
#include "net/p2p/base/turnport.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

// The whole log of the coturn that |env| describes.
inline std::string CoturnLog(std::map<std::string, std::string>& env) {
  std::ifstream in(env["COTURN_LOG"]);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RelayPortBed : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kLoopback = 0x7F000001;

  struct Counter : public sigs::has_slots<> {
    void On(p2p::Port*) { ++count; }
    int count = 0;
  };

  void SetUpServer(const char* variable) {
    env_ = ReadTestBedEnv(variable);
    ASSERT_FALSE(env_["COTURN_PORT"].empty()) << "run with the coturn fixture (" << variable << ")";
    server_ = ServerOf(env_);
  }
  static netbase::SocketAddress ServerOf(std::map<std::string, std::string>& env) {
    return netbase::SocketAddress(env["COTURN_HOST"], atoi(env["COTURN_PORT"].c_str()));
  }
  // The caller owns it.
  p2p::RelayPort* NewRelayPort(const std::string& password) {
    p2p::RelayPort* port = new p2p::RelayPort(&thread_, nullptr, &network_,
                                              netbase::SocketAddress(kLoopback, 0),
                                              env_["COTURN_USER"], password);
    port->set_name("rtp");
    port->SignalAddressReady.connect(&ready_, &Counter::On);
    port->SignalAddressError.connect(&errors_, &Counter::On);
    return port;
  }
  // Turns the loop until |done| holds or |ms| of real time have passed.
  // The queue's waits run on its clock, which a test may hold still: what
  // is due is taken without waiting, and the sockets are waited on.
  bool RunUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) {
      netbase::Message msg;
      if (thread_.Get(&msg, 0)) {
        thread_.Dispatch(&msg);
      } else {
        ss_.Wait(5, true);
      }
    }
    return done();
  }
  // Moves the test's clock by up to |ms| in steps of |step|, turning the
  // loop for a few real milliseconds at each, until |done| holds.
  bool Advance(uint32_t ms, uint32_t step, const std::function<bool()>& done) {
    for (uint32_t t = 0; t < ms && !done(); t += step) {
      clock_.now += step;
      RunUntil([] { return false; }, 5);
    }
    return done();
  }

  std::map<std::string, std::string> env_;
  netbase::SocketAddress server_;
  p2p::testing::FakeClock clock_;
  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_{&ss_};
  netbase::Network network_{"lo", kLoopback};
  Counter ready_, errors_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_RELAYPORT_BED_H_
