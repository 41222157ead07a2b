// The two outcomes of a connection through one of the test bed's proxies to
// its echo server: the proxy lets the client through and the payload comes
// back, or it refuses the client's credentials.
#ifndef TESTS_NETPEERS_PROXYECHO_H_
#define TESTS_NETPEERS_PROXYECHO_H_

#include <gtest/gtest.h>

#include <string>

#include "net/base/asyncsocket.h"
#include "net/base/neterrors.h"
#include "net/base/tests/adaptertestutil.h"
#include "tests/netpeers/netpeers_env.h"

namespace netpeers {

// Connects |sock| through its proxy to the echo server, sends |payload| and
// expects the same bytes back; closes |sock|.
inline void ExpectEchoThrough(netbase::AsyncSocket* sock, const std::string& payload) {
  using namespace netbase::testing;
  EventRecorder rec(sock);
  ASSERT_TRUE(ConnectStarted(sock, Loopback(Port("ECHO_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  ASSERT_EQ(1, rec.connects) << "close error " << rec.close_error;
  ASSERT_EQ(static_cast<int>(payload.size()), sock->Send(payload.data(), payload.size()));
  ASSERT_TRUE(PumpUntil([&] { return rec.received.size() >= payload.size(); }));
  EXPECT_EQ(payload, rec.received);
  sock->Close();
}

// Connects |sock| through its proxy to the echo server and expects the proxy
// to refuse: the socket closes with WSAEACCES and never connects.
inline void ExpectAccessDenied(netbase::AsyncSocket* sock) {
  using namespace netbase::testing;
  EventRecorder rec(sock);
  ASSERT_TRUE(ConnectStarted(sock, Loopback(Port("ECHO_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  EXPECT_EQ(0, rec.connects);
  EXPECT_EQ(netbase::WSAEACCES, rec.close_error);
  EXPECT_EQ(netbase::WSAEACCES, sock->GetError());
}

}  // namespace netpeers

#endif  // TESTS_NETPEERS_PROXYECHO_H_
