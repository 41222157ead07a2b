// Test support of the benchmarks: the benchmark's side of the socket loops
// that the tunnel benchmark's loop peer runs in a rig's hosts (its
// program's "--loop-peer"): the commands for the receiver in B and the
// sender in A, what they told, and the time the bytes took.
#ifndef TESTS_SUPPORT_SOCKETLOOP_H_
#define TESTS_SUPPORT_SOCKETLOOP_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/testbed_env.h"

namespace tovo_test {

class SocketLoop {
 public:
  // TCP with the receiver's window clamped; UDP datagrams sent directly;
  // UDP datagrams through a coturn allocation of the sender's own.
  enum Kind { TCP, UDP, TURN };

  // |rig_env| is the rig's KEY=VALUE file as read.
  SocketLoop(Kind kind, std::map<std::string, std::string> rig_env)
      : kind_(kind), env_(rig_env), coturn_(ReadEnvFile(env_["RIG_COTURN_ENV"])) {}

  // For the receiver's peer; listening() once it told its port.
  std::string ListenCommand() const { return kind_ == TCP ? "TCPLISTEN" : "UDPLISTEN"; }
  bool listening() const { return port_ > 0; }
  // For the sender's peer: |bytes| to B (datagrams of |segment| bytes).
  // Forgets what the loop told before.
  std::string SendCommand(uint64_t bytes, size_t segment) {
    got_.clear();
    sent_.clear();
    const std::string to = env_["RIG_ADDR_B"] + " " + std::to_string(port_) + " ";
    const std::string n = std::to_string(bytes);
    if (kind_ == TCP) return "TCPSEND " + to + n;
    if (kind_ == UDP) return "UDPSEND " + to + n + " " + std::to_string(segment);
    return "TURNSEND " + coturn_["COTURN_HOST"] + " " + coturn_["COTURN_PORT"] + " " +
           coturn_["COTURN_USER"] + " " + coturn_["COTURN_PASSWORD"] + " " + to + n + " " +
           std::to_string(segment);
  }
  // A line of the sender's peer (|from_sender|) or the receiver's.
  void OnLine(bool from_sender, const std::string& line) {
    std::istringstream in(line);
    std::string word, rest;
    in >> word;
    std::getline(in, rest);
    if (!rest.empty()) rest.erase(0, 1);
    if (!from_sender && word == "PORT") port_ = atoi(rest.c_str());
    if (!from_sender && word == "GOT") got_ = rest;
    if (from_sender && (word == "SENT" || word == "FAILED")) sent_ = line;
  }
  // Both ends told how the sending went.
  bool done() const { return !got_.empty() && !sent_.empty(); }
  // The nanoseconds |bytes| took (a datagram loop's scaled to all of them:
  // what is lost is not sent again), or -1 with why(), also when less than
  // |least| of them arrived.
  double Result(uint64_t bytes, double least = 0.5) {
    if (!done()) {
      why_ = "the loop did not finish: " + sent_;
      return -1;
    }
    if (sent_ != "SENT") {
      why_ = sent_;
      return -1;
    }
    std::istringstream in(got_);
    double got = 0, ns = 0;
    in >> got >> ns;
    if (got < least * static_cast<double>(bytes) || ns <= 0) {
      why_ = "the loop's receiver got " + got_;
      return -1;
    }
    return ns * static_cast<double>(bytes) / got;
  }
  const std::string& why() const { return why_; }

 private:
  Kind kind_;
  std::map<std::string, std::string> env_, coturn_;
  int port_ = 0;
  std::string got_, sent_, why_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SOCKETLOOP_H_
