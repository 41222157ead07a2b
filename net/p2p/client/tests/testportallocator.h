// Test support: the allocator of the tests that run against a real TURN
// server. Its sessions build one configuration from the server's STUN
// address and long-term credentials, with the server as a udp relay, and
// feed it in through PostConfiguration, as the call library's allocators do
// with what the service's relay discovery reported. The allocator's flags
// still decide which ports come of it.
#ifndef NET_P2P_CLIENT_TESTS_TESTPORTALLOCATOR_H_
#define NET_P2P_CLIENT_TESTS_TESTPORTALLOCATOR_H_

#include <string>

#include "net/base/socketaddress.h"
#include "net/p2p/client/basicportallocator.h"

namespace p2p {
namespace testing {

struct TurnServerConfig {
  netbase::SocketAddress address;  // STUN and TURN over udp.
  std::string username;
  std::string password;  // Never logged.
};

class TestPortAllocatorSession : public BasicPortAllocatorSession {
 public:
  TestPortAllocatorSession(BasicPortAllocator* allocator, const std::string& name,
                           const std::string& session_type, const TurnServerConfig& server)
      : BasicPortAllocatorSession(allocator, name, session_type), server_(server) {}

 protected:
  void GetPortConfigurations() override {
    PortConfiguration* config =
        new PortConfiguration(server_.address, server_.username, server_.password, "");
    config->AddRelayServer({ProtocolAddress(server_.address, PROTO_UDP)}, 0.0f);
    PostConfiguration(config);
  }

 private:
  TurnServerConfig server_;
};

class TestPortAllocator : public BasicPortAllocator {
 public:
  TestPortAllocator(netbase::NetworkManager* network_manager, const TurnServerConfig& server)
      : BasicPortAllocator(network_manager, nullptr), server_(server) {}

  PortAllocatorSession* CreateSession(const std::string& name,
                                      const std::string& session_type) override {
    return new TestPortAllocatorSession(this, name, session_type, server_);
  }

 private:
  TurnServerConfig server_;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_CLIENT_TESTS_TESTPORTALLOCATOR_H_
