// The HTTP test bed as the end-to-end tests see it: the KEY=VALUE file that
// tests/testbed/nginx.sh writes, named by TOVO_HTTP_ENV.
#ifndef TESTS_SUPPORT_HTTP_TEST_ENV_H_
#define TESTS_SUPPORT_HTTP_TEST_ENV_H_

#include <string>

namespace tovo_test {

// The value of |key|, or an empty string when the test bed has none.
std::string HttpEnv(const std::string& key);
int HttpEnvPort(const std::string& key);

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_HTTP_TEST_ENV_H_
