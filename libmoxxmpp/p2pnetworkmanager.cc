/*
 * Narrows the networks enumerated by the base manager to those fit for peer-to-peer use.
 * GetNetworks enumerates into a local list under the lock, then Accept filters that list without
 * it.
 */
#include "libmoxxmpp/p2pnetworkmanager.h"

#include "libmoxxmpp/moxlog.h"

namespace {

// The hardware address prefixes of virtual adapters: VirtualBox, VMware.
bool IsVirtualAdapter(const std::vector<uint8_t>& mac) {
  if (mac.size() < 3) return false;
  return (mac[0] == 0x08 && mac[1] == 0x00 && mac[2] == 0x27) ||
         (mac[0] == 0x00 && mac[1] == 0x50 && mac[2] == 0x56);
}

}  // namespace

P2PNetworkManager::P2PNetworkManager() : max_network_count_(-1) {}

P2PNetworkManager::~P2PNetworkManager() {}

void P2PNetworkManager::GetNetworks(std::vector<netbase::Network*>& networks) {
  networks.clear();
  std::vector<netbase::Network*> enumerated;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    netbase::NetworkManager::GetNetworks(enumerated);
  }
  networks = Accept(enumerated, max_network_count_);
}

std::vector<netbase::Network*> P2PNetworkManager::Accept(
    const std::vector<netbase::Network*>& enumerated, int16_t max_network_count) {
  std::vector<netbase::Network*> accepted;
  // The limit counts accepted networks, not examined ones: with a limit of 2 and a virtual adapter
  // first, the second and third can still be taken. For 0 or less it is the list's size, which
  // cuts nothing off.
  const size_t limit = max_network_count > 0 ? static_cast<size_t>(max_network_count)
                                             : enumerated.size();
  for (netbase::Network* network : enumerated) {
    if (accepted.size() >= limit) break;
    if ((network->ip() & 0xFF000000u) == 0) {
      MOXLOG(2) << "Ignoring network adapter for odd ip address: " << network->ToString();
      continue;
    }
    if (IsVirtualAdapter(network->hardware_address())) {
      MOXLOG(2) << "Ignoring virtual network adapter: " << network->ToString();
      continue;
    }
    accepted.push_back(network);
  }
  return accepted;
}
