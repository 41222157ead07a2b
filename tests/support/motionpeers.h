// Test support: the two ends of the robot-motion rig tests and benchmarks,
// each a program's whole run (argv as main gets it), so that a benchmark
// can run itself as either peer in a host of its rig.
//   RunRobotCallPeer: the robot (tests/support/robot_call_peer.cc).
//   RunMotionCallPeer: alice's desktop policy that drives it
//   (tests/support/motion_call_peer.cc).
#ifndef TESTS_SUPPORT_MOTIONPEERS_H_
#define TESTS_SUPPORT_MOTIONPEERS_H_

namespace tovo_test {

int RunRobotCallPeer(int argc, char** argv);
int RunMotionCallPeer(int argc, char** argv);

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_MOTIONPEERS_H_
