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
