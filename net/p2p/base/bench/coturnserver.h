// The coturn the benchmarks talk to: the one that TOVO_COTURN_ENV names (as
// scripts/bench.sh starts it), or one started here with the test bed's
// script and stopped when the program ends.
#ifndef NET_P2P_BASE_BENCH_COTURNSERVER_H_
#define NET_P2P_BASE_BENCH_COTURNSERVER_H_

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/testbed_env.h"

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

}  // namespace p2pbench

#endif  // NET_P2P_BASE_BENCH_COTURNSERVER_H_
