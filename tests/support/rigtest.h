// Test support: the fixture of tests that run a peer program in each host
// of the two-host rig (tests/testbed/p2prig.sh): the rig's values, its
// switches (undone after each test), and the loop that serves both peers'
// lines until a condition holds.
#ifndef TESTS_SUPPORT_RIGTEST_H_
#define TESTS_SUPPORT_RIGTEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/hostpeer.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

// What every rig call peer (tests/support/rigcallend.h) says of its call:
// OPEN <full jid>, STATE <session state>, ENDED.
struct RigCallLines {
  std::string jid;
  std::vector<std::string> states;
  bool ended = false;

  bool Has(const std::string& state) const {
    for (const std::string& s : states) {
      if (s == state) return true;
    }
    return false;
  }
  // Takes the line of |word| (the rest in |in|) when it is one of those.
  bool Read(const std::string& word, std::istream& in) {
    if (word == "OPEN") {
      in >> jid;
    } else if (word == "STATE") {
      std::string state;
      in >> state;
      states.push_back(state);
    } else if (word == "ENDED") {
      ended = true;
    } else {
      return false;
    }
    return true;
  }
};

class RigTest : public testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    rig_ = ReadTestBedEnv("TOVO_RIG_ENV");
    if (rig_["RIG_ADDR_A"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    if (blocked_) Rig("unblock");
    for (const std::string& host : networks_) Rig("del-network " + host);
  }

  void Rig(const std::string& args) { ASSERT_TRUE(RigCommand(args)) << args; }
  void Block(const std::string& what) {
    Rig("block " + what);
    blocked_ = true;
  }
  void Unblock() {
    Rig("unblock");
    blocked_ = false;
  }
  void AddNetwork(const std::string& host) {
    Rig("add-network " + host);
    networks_.push_back(host);
  }
  // The peer program |argv| (after the host) in host "a" or "b".
  void StartPeer(const std::string& host, const std::vector<std::string>& argv) {
    std::vector<std::string> all = {getenv("TOVO_RIG_SCRIPT"), "exec", getenv("TOVO_RIG_DIR"),
                                    host};
    all.insert(all.end(), argv.begin(), argv.end());
    (host == "a" ? a_ : b_).reset(new HostPeer(all));
  }

  // Serves both peers until |done| or |ms|; each line goes to OnLine.
  bool RunUntil(const std::function<bool()>& done, int ms) {
    return ServeUntil(
        a_.get(), b_.get(), [&](bool from_a, const std::string& l) { OnLine(from_a, l); }, done,
        ms);
  }
  void Wait(int ms) { RunUntil([] { return false; }, ms); }
  // Has A's peer call B's (both signed in) and waits until both sessions
  // are in progress.
  void PlaceCall(const RigCallLines& a, const RigCallLines& b) {
    a_->Say("CALL " + b.jid);
    ASSERT_TRUE(RunUntil([&] { return a.Has("STATE_INPROGRESS") && b.Has("STATE_INPROGRESS"); },
                         30000))
        << "no call";
  }
  virtual void OnLine(bool from_a, const std::string& line) = 0;

  static long MsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
  }

  std::map<std::string, std::string> rig_;
  std::unique_ptr<HostPeer> a_, b_;

 private:
  bool blocked_ = false;
  std::vector<std::string> networks_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_RIGTEST_H_
