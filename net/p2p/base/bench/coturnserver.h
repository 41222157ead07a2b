// The coturn the benchmarks talk to: the one that TOVO_COTURN_ENV names (as
// scripts/bench.sh starts it), or one started here with the test bed's
// script and stopped when the program ends.
#ifndef NET_P2P_BASE_BENCH_COTURNSERVER_H_
#define NET_P2P_BASE_BENCH_COTURNSERVER_H_

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/testbed_env.h"

extern char** environ;

namespace p2pbench {

class Coturn {
 public:
  Coturn() {
    auto env = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
    if (env["COTURN_PORT"].empty()) {
      const char* top = std::getenv("TOVO_SOURCE_DIR");
      dir_ = "/tmp/tovo-p2p-bench-" + std::to_string(getpid());
      script_ = std::string(top ? top : ".") + "/tests/testbed/coturn.sh";
      if (std::system((script_ + " start " + dir_ + " >/dev/null").c_str()) == 0) {
        setenv("TOVO_COTURN_ENV", (dir_ + "/coturn.env").c_str(), 1);
        env = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
      }
    }
    host = env["COTURN_HOST"];
    port = atoi(env["COTURN_PORT"].c_str());
    user = env["COTURN_USER"];
    password = env["COTURN_PASSWORD"];
  }
  ~Coturn() {
    if (!dir_.empty()) std::system((script_ + " stop " + dir_ + " >/dev/null").c_str());
  }
  std::string host;
  int port = 0;
  std::string user, password;

 private:
  std::string dir_, script_;
};

inline Coturn& Server() {
  static Coturn coturn;
  return coturn;
}

// The reference of the STUN rows: one whole run of coturn's own client,
// turnutils_stunclient, per iteration (start-up, one binding exchange, exit).
inline void RunTurnutilsStunclient(benchmark::State& state) {
  if (Server().port == 0) return state.SkipWithError("no coturn");
  std::string port = std::to_string(Server().port);
  std::string host = Server().host;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("turnutils_stunclient"), const_cast<char*>("-p"),
                    &port[0], &host[0], nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "turnutils_stunclient", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("turnutils_stunclient is missing");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace p2pbench

#endif  // NET_P2P_BASE_BENCH_COTURNSERVER_H_
