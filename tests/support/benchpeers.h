// Bench support: the online contacts of the roster benchmarks' account
// "bench" (tests/testbed/bench_peers.py) as scripted resources of the test
// bed's Prosody, for as long as the returned peer lives.
#ifndef TESTS_SUPPORT_BENCHPEERS_H_
#define TESTS_SUPPORT_BENCHPEERS_H_

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scriptpeer.h"

namespace tovo_test {

// Signs the bench roster's online contacts in through |peers|; an empty
// text when all are in, else why not. |env| is the Prosody's KEY=VALUE
// file as read (TOVO_PROSODY_ENV, else prosody/prosody.env under
// TOVO_TESTBED_DIR names it). With |ping| the first of them pings each new
// resource of "bench" at its first presence and writes "PONG <full JID>"
// at the answer (ScriptPeer::ReadLine reads it).
inline std::string StartBenchPeers(std::map<std::string, std::string>& env, ScriptPeer* peers,
                                   bool ping = false) {
  const char* env_file = std::getenv("TOVO_PROSODY_ENV");
  const char* dir = std::getenv("TOVO_TESTBED_DIR");
  const std::string env_path =
      env_file ? env_file : std::string(dir ? dir : "") + "/prosody/prosody.env";
  std::vector<std::string> args{std::string(TOVO_SOURCE_DIR) + "/tests/testbed/bench_peers.py",
                                env_path};
  if (ping) args.push_back("--ping");
  const std::string ready = peers->Start(args);
  if (ready == "READY " + env["BENCH_ONLINE"]) return std::string();
  return "the scripted resources did not sign in: " + ready;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_BENCHPEERS_H_
