// Reads the test bed's netpeers.env (KEY=VALUE lines), named by the
// environment variable TOVO_NETPEERS_ENV.
#ifndef TESTS_NETPEERS_NETPEERS_ENV_H_
#define TESTS_NETPEERS_NETPEERS_ENV_H_

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/testbed_env.h"

namespace netpeers {

inline const std::map<std::string, std::string>& Env() {
  static const std::map<std::string, std::string> env =
      tovo_test::ReadTestBedEnv("TOVO_NETPEERS_ENV");
  return env;
}

inline std::string Get(const std::string& key) {
  auto it = Env().find(key);
  return it == Env().end() ? std::string() : it->second;
}

inline int Port(const std::string& key) { return std::atoi(Get(key).c_str()); }

}  // namespace netpeers

#endif  // TESTS_NETPEERS_NETPEERS_ENV_H_
