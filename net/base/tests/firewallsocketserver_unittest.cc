#include "net/base/firewallsocketserver.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace netbase {
namespace {

// A socket server with no sockets: the rules are checked without traffic.
class NullServer : public SocketServer {
 public:
  Socket* CreateSocket(int) override { return nullptr; }
  AsyncSocket* CreateAsyncSocket(int) override { return nullptr; }
  bool Wait(int, bool) override { return true; }
  void WakeUp() override {}
};

const SocketAddress kServer(0x0A000001u, 443);  // 10.0.0.1:443

struct Query {
  FirewallProto p;
  FirewallDir d;
  SocketAddress addr;
  bool allowed;
};

struct RuleCase {
  const char* name;
  std::vector<FirewallRule> rules;
  std::vector<Query> queries;
};

TEST(FirewallSocketServerTest, FirstMatchingRuleDecides) {
  const FirewallRule allow_tcp_out{true, FWP_TCP, FWD_OUT, kServer};
  const FirewallRule deny_all{false, FWP_ANY, FWD_ANY, SocketAddress()};
  const RuleCase cases[] = {
      {"no_rules_allow_everything",
       {},
       {{FWP_TCP, FWD_OUT, kServer, true}, {FWP_UDP, FWD_IN, SocketAddress(1, 1), true}}},
      {"allow_then_deny",
       {allow_tcp_out, deny_all},
       {{FWP_TCP, FWD_OUT, kServer, true},
        {FWP_TCP, FWD_IN, kServer, false},
        {FWP_UDP, FWD_OUT, kServer, false},
        {FWP_TCP, FWD_OUT, SocketAddress(0x0A000001u, 80), false}}},
      {"deny_then_allow",
       {deny_all, allow_tcp_out},
       {{FWP_TCP, FWD_OUT, kServer, false}}},
      {"port_zero_matches_every_port",
       {{false, FWP_ANY, FWD_ANY, SocketAddress(0x0A000001u, 0)}},
       {{FWP_TCP, FWD_OUT, SocketAddress(0x0A000001u, 1), false},
        {FWP_TCP, FWD_OUT, SocketAddress(0x0A000002u, 1), true}}},
      {"address_zero_matches_every_address",
       {{false, FWP_UDP, FWD_IN, SocketAddress(0u, 3478)}},
       {{FWP_UDP, FWD_IN, SocketAddress(0x01020304u, 3478), false},
        {FWP_UDP, FWD_IN, SocketAddress(0x01020304u, 3479), true},
        {FWP_TCP, FWD_IN, SocketAddress(0x01020304u, 3478), true}}},
  };
  NullServer inner;
  FirewallSocketServer fw(&inner);
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    fw.ClearRules();
    for (const FirewallRule& r : c.rules) fw.AddRule(r.allow, r.p, r.d, r.addr);
    for (const Query& q : c.queries) {
      EXPECT_EQ(q.allowed, fw.Check(q.p, q.d, q.addr)) << q.addr.ToString();
    }
  }
}

TEST(FirewallManagerTest, AppliesRulesToEveryServerAndForgetsRemovedOnes) {
  NullServer inner;
  FirewallManager manager;
  {
    FirewallSocketServer a(&inner, &manager);
    FirewallSocketServer b(&inner, &manager);
    // A server added twice is removed entirely by one RemoveServer.
    manager.AddServer(&b);
    manager.AddRule(false, FWP_TCP, FWD_OUT, kServer);
    EXPECT_FALSE(a.Check(FWP_TCP, FWD_OUT, kServer));
    EXPECT_FALSE(b.Check(FWP_TCP, FWD_OUT, kServer));
    manager.RemoveServer(&b);
    manager.ClearRules();
    EXPECT_TRUE(a.Check(FWP_TCP, FWD_OUT, kServer));
    EXPECT_FALSE(b.Check(FWP_TCP, FWD_OUT, kServer));
    // b's destructor removes nothing more; a's unregisters a.
  }
  // The manager's destructor finds no server left (no assertion line).
}

TEST(FirewallSocketServerTest, NullSocketsStayNull) {
  NullServer inner;
  FirewallSocketServer fw(&inner);
  EXPECT_EQ(nullptr, fw.CreateSocket(SOCK_STREAM));
  EXPECT_EQ(nullptr, fw.CreateAsyncSocket(SOCK_DGRAM));
}

}  // namespace
}  // namespace netbase

// Rules applied to real loopback sockets.
#include "net/base/neterrors.h"
#include "net/base/tests/adaptertestutil.h"

namespace netbase {
namespace {

using testing::ConnectStarted;
using testing::CurrentSocketServer;
using testing::EventRecorder;
using testing::Loopback;
using testing::PumpUntil;
using testing::ScriptedPeer;

TEST(FirewallSocketTest, DeniedTcpConnectFailsAtOnceWithHostUnreachable) {
  std::string first;
  ScriptedPeer peer([&](int fd, int) { first = ScriptedPeer::ReadExactly(fd, 7); });
  FirewallSocketServer fw(CurrentSocketServer());
  fw.AddRule(false, FWP_TCP, FWD_OUT, peer.address());

  std::unique_ptr<AsyncSocket> denied(fw.CreateAsyncSocket(SOCK_STREAM));
  EXPECT_EQ(-1, denied->Connect(peer.address()));
  EXPECT_EQ(WSAEHOSTUNREACH, denied->GetError());

  // The peer's first connection is the one made once the rule is gone.
  fw.ClearRules();
  std::unique_ptr<AsyncSocket> allowed(fw.CreateAsyncSocket(SOCK_STREAM));
  EventRecorder rec(allowed.get());
  ASSERT_TRUE(ConnectStarted(allowed.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0; }));
  EXPECT_EQ(7, allowed->Send("allowed", 7));
  ASSERT_TRUE(PumpUntil([&] { return peer.finished() == 1; }));
  EXPECT_EQ("allowed", first);
}

TEST(FirewallSocketTest, DeniedDatagramsVanishAndTheNextAllowedOneIsRead) {
  FirewallSocketServer fw(CurrentSocketServer());
  std::unique_ptr<AsyncSocket> receiver(fw.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> blocked(fw.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> friendly(fw.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, receiver->Bind(Loopback(0)));
  ASSERT_EQ(0, blocked->Bind(Loopback(0)));
  ASSERT_EQ(0, friendly->Bind(Loopback(0)));
  fw.AddRule(false, FWP_UDP, FWD_IN, blocked->GetLocalAddress());
  // Outgoing datagrams to a denied destination are dropped, reported as sent.
  fw.AddRule(false, FWP_UDP, FWD_OUT, Loopback(9));
  EXPECT_EQ(4, friendly->SendTo("gone", 4, Loopback(9)));

  const SocketAddress to = receiver->GetLocalAddress();
  EXPECT_EQ(7, blocked->SendTo("blocked", 7, to));
  EXPECT_EQ(8, friendly->SendTo("friendly", 8, to));
  EventRecorder rec(receiver.get(), false);
  ASSERT_TRUE(PumpUntil([&] { return rec.reads > 0; }));
  char buf[64];
  SocketAddress from;
  int n = -1;
  ASSERT_TRUE(PumpUntil([&] {
    n = receiver->RecvFrom(buf, sizeof(buf), &from);
    return n > 0;
  }));
  EXPECT_EQ("friendly", std::string(buf, n));
  EXPECT_EQ(friendly->GetLocalAddress(), from);
}

}  // namespace
}  // namespace netbase
