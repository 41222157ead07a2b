// The test bed's scripts hand their ports, domains, accounts and file paths
// to the tests and benchmarks as KEY=VALUE lines in a file that an
// environment variable names (TOVO_PROSODY_ENV, TOVO_NETPEERS_ENV, ...).
#ifndef TESTS_SUPPORT_TESTBED_ENV_H_
#define TESTS_SUPPORT_TESTBED_ENV_H_

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace tovo_test {

// The KEY=VALUE lines of the file that |variable| names; empty when the
// variable is unset or the file cannot be read. Lines without '=' are skipped.
inline std::map<std::string, std::string> ReadTestBedEnv(const char* variable) {
  std::map<std::string, std::string> values;
  const char* path = std::getenv(variable);
  if (!path) return values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_TESTBED_ENV_H_
