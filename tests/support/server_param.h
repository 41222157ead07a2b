// Test support: an end-to-end test suite run once against each XMPP server
// of the test bed, each run named after its server
// ("Servers/PolicyCallsTest.X/prosody").
#ifndef TESTS_SUPPORT_SERVER_PARAM_H_
#define TESTS_SUPPORT_SERVER_PARAM_H_

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/testbed_env.h"

namespace tovo_test {

inline std::string ServerParamName(const ::testing::TestParamInfo<const char*>& info) {
  return std::string(info.param);
}

// The env file of the test bed's |server| into |*env|, with its keys'
// prefix ("PROSODY_") and its client port; false when the server, or its
// third account (carol), is not there.
inline bool ReadServerBedEnv(const std::string& server, std::map<std::string, std::string>* env,
                             std::string* prefix, int* port) {
  *prefix = server == "prosody" ? "PROSODY_" : "EJABBERD_";
  *env = ReadServerEnv(server);
  if ((*env)[*prefix + "PORT"].empty() || (*env)["CAROL_JID"].empty()) return false;
  *port = std::stoi((*env)[*prefix + "PORT"]);
  return true;
}

}  // namespace tovo_test

// |suite| is a ::testing::TestWithParam<const char*> whose parameter names
// the server ("prosody" or "ejabberd").
#define TOVO_INSTANTIATE_FOR_SERVERS(suite)                                            \
  INSTANTIATE_TEST_SUITE_P(Servers, suite, ::testing::Values("prosody", "ejabberd"), \
                           tovo_test::ServerParamName)

#endif  // TESTS_SUPPORT_SERVER_PARAM_H_
