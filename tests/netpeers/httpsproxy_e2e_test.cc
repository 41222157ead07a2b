// CONNECT through the test bed's tinyproxy, which asks for Basic proxy
// authentication, to the test bed's echo server.
#include <gtest/gtest.h>

#include <memory>

#include "net/base/neterrors.h"
#include "net/base/socketadapters.h"
#include "net/base/tests/adaptertestutil.h"
#include "tests/netpeers/netpeers_env.h"

namespace netbase {
namespace {

using testing::ConnectStarted;
using testing::EventRecorder;
using testing::Loopback;
using testing::NewTcpSocket;
using testing::PumpUntil;

std::unique_ptr<AsyncHttpsProxySocket> Proxy(const std::string& user, const std::string& pass) {
  return std::unique_ptr<AsyncHttpsProxySocket>(new AsyncHttpsProxySocket(
      NewTcpSocket(), kXmppProxyUserAgent, Loopback(netpeers::Port("PROXY_PORT")), user,
      CryptString(InsecureCryptStringImpl(pass))));
}

TEST(HttpsProxyE2eTest, ReachesTheEchoServerWithBasicProxyAuthentication) {
  ASSERT_NE(0, netpeers::Port("PROXY_PORT")) << "TOVO_NETPEERS_ENV is not set";
  auto sock = Proxy(netpeers::Get("PROXY_USER"), netpeers::Get("PROXY_PASS"));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(netpeers::Port("ECHO_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  ASSERT_EQ(1, rec.connects) << "close error " << rec.close_error;
  const std::string payload = "through tinyproxy and back";
  ASSERT_EQ(static_cast<int>(payload.size()), sock->Send(payload.data(), payload.size()));
  ASSERT_TRUE(PumpUntil([&] { return rec.received.size() >= payload.size(); }));
  EXPECT_EQ(payload, rec.received);
  sock->Close();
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
    EventRecorder rec(sock.get());
    ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(netpeers::Port("ECHO_PORT"))));
    ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
    EXPECT_EQ(0, rec.connects);
    EXPECT_EQ(WSAEACCES, rec.close_error);
    EXPECT_EQ(WSAEACCES, sock->GetError());
  }
}

}  // namespace
}  // namespace netbase
