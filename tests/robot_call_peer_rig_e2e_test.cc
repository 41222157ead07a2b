// The robot-call peer (tests/support/robot_call_peer.cc) in host B of the
// two-host rig (tests/testbed/p2prig.sh) as mirla-r1, on the rig's
// Prosody: it signs in from B and answers alice's client instance
// (tests/support/p2p_call_peer.cc) in host A.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/rigtest.h"

namespace {

class RobotCallPeerRigTest : public tovo_test::RigTest {
 protected:
  void OnLine(bool from_a, const std::string& line) override {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (!from_a && word == "READY") in >> robot_;
    if (from_a && word == "OPEN") in >> alice_;
    if (from_a && word == "PONG") in >> pong_;
  }
  std::string robot_, alice_;
  long pong_ = -2;  // -1: no answer; -2: none asked yet.
};

TEST_F(RobotCallPeerRigTest, SignsInFromHostBAndAnswersAliceInHostA) {
  StartPeer("b", {TOVO_ROBOT_CALL_PEER, rig_["RIG_PROSODY_ENV"], "MIRLA_R1", "--resource",
                  "rig-robot", "--lifetime", "60"});
  StartPeer("a", {TOVO_CALL_PEER, rig_["RIG_PROSODY_ENV"], "alice", "30", "60"});
  ASSERT_TRUE(RunUntil([&] { return !robot_.empty() && !alice_.empty(); }, 30000))
      << "robot '" << robot_ << "', alice '" << alice_ << "'";
  EXPECT_EQ(0u, robot_.find("mirla-r1@")) << robot_;
  a_->Say("PING " + robot_);
  ASSERT_TRUE(RunUntil([&] { return pong_ != -2; }, 20000));
  EXPECT_GE(pong_, 0) << "the robot in B answers alice in A";
}

}  // namespace
