// Test support: a two-host rig (tests/testbed/p2prig.sh) of a benchmark's
// own, in a fresh folder for the benchmark's life, with host A behind the
// delaying link (20 ms each way) when asked; and the benchmark program
// itself run as a peer in one of its hosts.
#ifndef TESTS_SUPPORT_BENCHRIG_H_
#define TESTS_SUPPORT_BENCHRIG_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hostpeer.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {

class BenchRig {
 public:
  // |script| is the rig script's path.
  BenchRig(const std::string& script, bool delay) : script_(script) {
    char dir[] = "/tmp/tovo-bench-rig-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    started_ = Script("start") && (!delay || Script("delay a 20"));
  }
  ~BenchRig() {
    if (dir_.empty()) return;
    Script("stop");
    if (system(("rm -rf " + dir_).c_str()) != 0) perror("rm");
  }
  bool started() const { return started_; }
  // Why the rig cannot serve a benchmark (empty when it can): it did not
  // start, or, with |relay_only|, R could not drop the direct traffic.
  std::string Unready(bool relay_only) {
    if (!started_) return "no rig (root, iproute2, nft, vde_switch, wirefilter)";
    if (relay_only && !Script("block direct")) return "the rig could not drop the direct traffic";
    return "";
  }
  std::map<std::string, std::string> env() { return ReadEnvFile(dir_ + "/rig.env"); }
  // The rig script's |args| ("block direct"); true when it succeeded.
  bool Script(const std::string& args) {
    std::istringstream in(args);
    std::string command, rest;
    in >> command;
    std::getline(in, rest);
    const std::string cmd = script_ + " " + command + " " + dir_ + rest + " >/dev/null";
    return system(cmd.c_str()) == 0;
  }
  // The program itself in |host| with |args|, by its own path (in the
  // child /proc/self is the rig script).
  std::unique_ptr<HostPeer> Peer(const std::string& host, const std::vector<std::string>& args) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return Program(host, n > 0 ? std::string(self, static_cast<size_t>(n)) : "", args);
  }
  // Another program (by its path) in |host| with |args|.
  std::unique_ptr<HostPeer> Program(const std::string& host, const std::string& path,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> argv = {script_, "exec", dir_, host, path};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::unique_ptr<HostPeer>(new HostPeer(argv));
  }

 private:
  std::string script_;
  std::string dir_;
  bool started_ = false;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_BENCHRIG_H_
