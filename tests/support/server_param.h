// Test support: an end-to-end test suite run once against each XMPP server
// of the test bed, each run named after its server
// ("Servers/PolicyCallsTest.X/prosody").
#ifndef TESTS_SUPPORT_SERVER_PARAM_H_
#define TESTS_SUPPORT_SERVER_PARAM_H_

#include <gtest/gtest.h>

#include <string>

namespace tovo_test {

inline std::string ServerParamName(const ::testing::TestParamInfo<const char*>& info) {
  return std::string(info.param);
}

}  // namespace tovo_test

// |suite| is a ::testing::TestWithParam<const char*> whose parameter names
// the server ("prosody" or "ejabberd").
#define TOVO_INSTANTIATE_FOR_SERVERS(suite)                                            \
  INSTANTIATE_TEST_SUITE_P(Servers, suite, ::testing::Values("prosody", "ejabberd"), \
                           tovo_test::ServerParamName)

#endif  // TESTS_SUPPORT_SERVER_PARAM_H_
