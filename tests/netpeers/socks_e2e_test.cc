// SOCKS 5 through the test bed's dante, with user name and password, to the
// test bed's echo server.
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

// Checks that AsyncSocksProxySocket carries a payload to the echo server and back with the right
// password, and closes with WSAEACCES with a wrong one. SetUp() skips the tests where SOCKS_PORT
// is missing or 0, and Proxy() builds sockets that differ between the tests only in the password.
class SocksE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (netpeers::Port("SOCKS_PORT") == 0) GTEST_SKIP() << "no SOCKS5 server in the test bed";
  }
  std::unique_ptr<AsyncSocksProxySocket> Proxy(const std::string& password) {
    return std::unique_ptr<AsyncSocksProxySocket>(new AsyncSocksProxySocket(
        NewTcpSocket(), Loopback(netpeers::Port("SOCKS_PORT")), netpeers::Get("SOCKS_USER"),
        CryptString(InsecureCryptStringImpl(password))));
  }
};

TEST_F(SocksE2eTest, ReachesTheEchoServerWithUserNameAndPassword) {
  auto sock = Proxy(netpeers::Get("SOCKS_PASS"));
  netpeers::ExpectEchoThrough(sock.get(), "through dante and back");
}

TEST_F(SocksE2eTest, WrongPasswordClosesWithAccessDenied) {
  // The user name is still the one from SOCKS_USER, so the refusal is due to the password alone.
  auto sock = Proxy("not the password");
  netpeers::ExpectAccessDenied(sock.get());
}

}  // namespace
}  // namespace netbase
