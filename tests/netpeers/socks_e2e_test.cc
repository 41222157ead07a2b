// SOCKS 5 through the test bed's dante, with user name and password, to the
// test bed's echo server.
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
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(netpeers::Port("ECHO_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  ASSERT_EQ(1, rec.connects) << "close error " << rec.close_error;
  const std::string payload = "through dante and back";
  ASSERT_EQ(static_cast<int>(payload.size()), sock->Send(payload.data(), payload.size()));
  ASSERT_TRUE(PumpUntil([&] { return rec.received.size() >= payload.size(); }));
  EXPECT_EQ(payload, rec.received);
  sock->Close();
}

TEST_F(SocksE2eTest, WrongPasswordClosesWithAccessDenied) {
  auto sock = Proxy("not the password");
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(netpeers::Port("ECHO_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  EXPECT_EQ(0, rec.connects);
  EXPECT_EQ(WSAEACCES, rec.close_error);
  EXPECT_EQ(WSAEACCES, sock->GetError());
}

}  // namespace
}  // namespace netbase
