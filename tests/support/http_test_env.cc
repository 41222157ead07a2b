#include "tests/support/http_test_env.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace tovo_test {

namespace {

const std::map<std::string, std::string>& Values() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> v;
    const char* path = getenv("TOVO_HTTP_ENV");
    if (!path) return v;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return v;
  }();
  return values;
}

}  // namespace

std::string HttpEnv(const std::string& key) {
  auto it = Values().find(key);
  return it == Values().end() ? std::string() : it->second;
}

int HttpEnvPort(const std::string& key) { return atoi(HttpEnv(key).c_str()); }

}  // namespace tovo_test
