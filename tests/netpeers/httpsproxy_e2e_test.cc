// CONNECT through the test bed's tinyproxy, which asks for Basic proxy
// authentication, to the test bed's echo server.
#include <gtest/gtest.h>

#include <memory>

#include "net/base/socketadapters.h"
#include "net/base/tests/adaptertestutil.h"
#include "tests/netpeers/netpeers_env.h"
#include "tests/netpeers/proxyecho.h"

namespace netbase {
namespace {

using testing::Loopback;
using testing::NewTcpSocket;

// Opens a tunnel through the HTTP proxy with an AsyncHttpsProxySocket and checks both outcomes: an
// echoed payload with the right credentials, a close with WSAEACCES otherwise. Proxy() builds the
// socket over a new TCP socket, and the helpers of proxyecho.h connect it to the echo server and
// judge the events.
std::unique_ptr<AsyncHttpsProxySocket> Proxy(const std::string& user, const std::string& pass) {
  return std::unique_ptr<AsyncHttpsProxySocket>(new AsyncHttpsProxySocket(
      NewTcpSocket(), kXmppProxyUserAgent, Loopback(netpeers::Port("PROXY_PORT")), user,
      CryptString(InsecureCryptStringImpl(pass))));
}

TEST(HttpsProxyE2eTest, ReachesTheEchoServerWithBasicProxyAuthentication) {
  ASSERT_NE(0, netpeers::Port("PROXY_PORT")) << "TOVO_NETPEERS_ENV is not set";
  auto sock = Proxy(netpeers::Get("PROXY_USER"), netpeers::Get("PROXY_PASS"));
  netpeers::ExpectEchoThrough(sock.get(), "through tinyproxy and back");
}

TEST(HttpsProxyE2eTest, RefusedCredentialsCloseWithAccessDenied) {
  struct Case {
    const char* name;
    std::string user;
    std::string pass;
  } cases[] = {
      {"wrong_password", netpeers::Get("PROXY_USER"), "not the password"},
      {"no_credentials", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sock = Proxy(c.user, c.pass);
    // An ASSERT in the helper returns only from the helper; this macro ends the test as well, so
    // no further case runs after a fatal failure.
    ASSERT_NO_FATAL_FAILURE(netpeers::ExpectAccessDenied(sock.get()));
  }
}

}  // namespace
}  // namespace netbase
