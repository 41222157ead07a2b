// The port allocator of test users (a domain that holds the test-domain
// marker): a basic port allocator that takes its STUN servers from a
// JingleInfoAllocatorConfigFactory and never configures a relay. Each
// session builds one STUN-only configuration per resolved STUN address, or
// one of the host's own ports when it has none (before the factory's first
// answer).
#ifndef LIBMOXXMPP_TESTPORTALLOCATOR_H_
#define LIBMOXXMPP_TESTPORTALLOCATOR_H_

#include <string>
#include <vector>

#include "net/base/socketaddress.h"
#include "net/p2p/client/basicportallocator.h"

class TestPortAllocator : public p2p::BasicPortAllocator {
 public:
  // |network_manager| is not owned; |factory| is owned. |user_agent| names
  // the client to proxies.
  TestPortAllocator(netbase::NetworkManager* network_manager,
                    p2p::AllocatorConfigFactory* factory,
                    const std::string& user_agent = std::string());
  ~TestPortAllocator() override;

  p2p::PortAllocatorSession* CreateSession(const std::string& name,
                                           const std::string& session_type) override;

 private:
  // Seeds of each new session's copies; empty. The real values come from the
  // factory's service once the session starts its configuration.
  std::vector<netbase::SocketAddress> stun_addresses_;
  std::vector<std::string> relay_hosts_;
  std::string relay_token_;
};

class TestPortAllocatorSession : public p2p::BasicPortAllocatorSession {
 public:
  TestPortAllocatorSession(TestPortAllocator* allocator, const std::string& name,
                           const std::string& session_type,
                           const std::vector<netbase::SocketAddress>& stun_addresses,
                           const std::vector<std::string>& relay_hosts,
                           const std::string& relay_token);

 protected:
  void GetPortConfigurations() override;
};

#endif  // LIBMOXXMPP_TESTPORTALLOCATOR_H_
