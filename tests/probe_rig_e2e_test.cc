// The port test's HTTP probe between the hosts of the two-host rig: from
// host A to an address in the servers' network S while R drops everything
// of A's (a black hole that never answers), and to a web server in host B
// whose body is 100 MB, which the probe must not read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigtest.h"

namespace {

constexpr int kSuccess = 1;  // ProbeResult's values.
constexpr int kFailure = 2;
constexpr char kBodyPort[] = "8480";

struct Outcome {
  bool done = false;
  int result = -1, notifications = 0;
  long ms = 0, before = 0, after = 0;
};

class ProbeRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartPeer("a", {TOVO_PROBE_PEER, "probe"});
    StartPeer("b", {TOVO_PROBE_PEER, "body", rig_["RIG_ADDR_B"], kBodyPort});
    ASSERT_TRUE(RunUntil([&] { return listening_; }, 10000)) << "B's server";
  }
  void OnLine(bool from_a, const std::string& line) override {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (!from_a && word == "LISTENING") listening_ = true;
    if (!from_a && word == "SENT") in >> sent_;
    if (from_a && word == "RESULT") {
      in >> outcome_.result >> outcome_.ms >> outcome_.before >> outcome_.after >>
          outcome_.notifications;
      outcome_.done = true;
    }
  }
  Outcome Probe(const std::string& address, const std::string& port) {
    outcome_ = Outcome();
    a_->Say("HTTP " + address + " " + port);
    EXPECT_TRUE(RunUntil([&] { return outcome_.done; }, 40000)) << "no result";
    return outcome_;
  }

  bool listening_ = false;
  long sent_ = -1;
  Outcome outcome_;
};

TEST_F(ProbeRigTest, ABlackHoleBeyondTheRouterFailsWithinThirteenSeconds) {
  Block("all-from a");
  const Outcome o = Probe(rig_["RIG_ADDR_SERVERS"], "80");
  EXPECT_EQ(kFailure, o.result);
  EXPECT_EQ(1, o.notifications);
  EXPECT_GE(o.ms, 12500);
  EXPECT_LT(o.ms, 15000) << "not the system's connect time-out";
}

TEST_F(ProbeRigTest, AHundredMegabyteBodyPassesWithMemoryFlat) {
  Probe(rig_["RIG_ADDR_B"], kBodyPort);  // The start-up's own memory.
  const Outcome o = Probe(rig_["RIG_ADDR_B"], kBodyPort);
  EXPECT_EQ(kSuccess, o.result);
  EXPECT_EQ(1, o.notifications);
  EXPECT_LT(o.after - o.before, 16L << 20) << "resident bytes grew";
  ASSERT_TRUE(RunUntil([&] { return sent_ >= 0; }, 20000)) << "B's connection did not end";
  EXPECT_LT(sent_, 32L << 20) << "the body was read";
}

}  // namespace
