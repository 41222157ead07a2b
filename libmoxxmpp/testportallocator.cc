/*
 * Supplies a basic port allocator whose sessions gather ports through STUN or from the host alone.
 * CreateSession passes the allocator's own lists to the session constructor, which stores them in
 * inherited fields. GetPortConfigurations reads the STUN list from there when it runs, so its
 * contents at that moment decide what is posted.
 */
#include "libmoxxmpp/testportallocator.h"

#include "libmoxxmpp/moxlog.h"
#include "net/base/helpers.h"

TestPortAllocator::TestPortAllocator(netbase::NetworkManager* network_manager,
                                     p2p::AllocatorConfigFactory* factory,
                                     const std::string& user_agent)
    : p2p::BasicPortAllocator(network_manager, factory) {
  set_proxy(user_agent, netbase::ProxyInfo());
}

TestPortAllocator::~TestPortAllocator() {}

p2p::PortAllocatorSession* TestPortAllocator::CreateSession(const std::string& name,
                                                            const std::string& session_type) {
  return new TestPortAllocatorSession(this, name, session_type, stun_addresses_, relay_hosts_,
                                      relay_token_);
}

TestPortAllocatorSession::TestPortAllocatorSession(
    TestPortAllocator* allocator, const std::string& name, const std::string& session_type,
    const std::vector<netbase::SocketAddress>& stun_addresses,
    const std::vector<std::string>& relay_hosts, const std::string& relay_token)
    : p2p::BasicPortAllocatorSession(allocator, name, session_type) {
  // Inherited members can't go in the initializer list, so they are assigned once the base
  // constructor has run.
  stun_hosts_ = stun_addresses;
  relay_hosts_ = relay_hosts;
  relay_token_ = relay_token;
}

void TestPortAllocatorSession::GetPortConfigurations() {
  // The relay token and hosts are not used: no relay here.
  int posted = 0;
  for (const netbase::SocketAddress& stun : stun_hosts_) {
    // An address with IP 0 is skipped and not counted: of two entries with one at 0, one
    // configuration is posted; with both at 0, posted stays 0 and the fallback below runs.
    if (stun.ip() == 0) continue;
    PostConfiguration(new p2p::PortConfiguration(stun, p2p::CreateRandomString(16),
                                                 p2p::CreateRandomString(16), ""));
    ++posted;
  }
  if (posted > 0) return;
  // Before the server's first answer (or with no STUN server in it) the
  // session still has the host's own ports, not none.
  MOXLOG(3) << "No STUN server known ("
            << (stun_hosts_.empty() ? "no jingle-info saved yet" : "none resolved")
            << "); allocating host ports only";
  // The default-constructed address stands for having no STUN server.
  PostConfiguration(new p2p::PortConfiguration(netbase::SocketAddress(),
                                               p2p::CreateRandomString(16),
                                               p2p::CreateRandomString(16), ""));
}
