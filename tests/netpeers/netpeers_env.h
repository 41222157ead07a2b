// Reads the test bed's netpeers.env (KEY=VALUE lines), named by the
// environment variable TOVO_NETPEERS_ENV.
#ifndef TESTS_NETPEERS_NETPEERS_ENV_H_
#define TESTS_NETPEERS_NETPEERS_ENV_H_

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace netpeers {

inline const std::map<std::string, std::string>& Env() {
  static const std::map<std::string, std::string> env = [] {
    std::map<std::string, std::string> m;
    const char* path = std::getenv("TOVO_NETPEERS_ENV");
    if (!path) return m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
  }();
  return env;
}

inline std::string Get(const std::string& key) {
  auto it = Env().find(key);
  return it == Env().end() ? std::string() : it->second;
}

inline int Port(const std::string& key) { return std::atoi(Get(key).c_str()); }

}  // namespace netpeers

#endif  // TESTS_NETPEERS_NETPEERS_ENV_H_
