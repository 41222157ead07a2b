/*
 * Answers lookups by key from a map filled once, on the first call, so later changes to its source
 * go unseen.
 */
#include "tests/support/http_test_env.h"

#include <cstdlib>
#include <map>

#include "tests/support/testbed_env.h"

namespace tovo_test {

namespace {

const std::map<std::string, std::string>& Values() {
  static const std::map<std::string, std::string> values = ReadTestBedEnv("TOVO_HTTP_ENV");
  return values;
}

}  // namespace

std::string HttpEnv(const std::string& key) {
  auto it = Values().find(key);
  return it == Values().end() ? std::string() : it->second;
}

// A missing key gives 0, as does text without leading digits.
int HttpEnvPort(const std::string& key) { return atoi(HttpEnv(key).c_str()); }

}  // namespace tovo_test
