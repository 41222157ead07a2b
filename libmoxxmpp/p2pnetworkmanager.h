// The network manager of the session's port allocators: the host's networks
// without those that must not carry peer-to-peer traffic, namely adapters
// whose address is odd (0.x.x.x) and the virtual adapters of the common
// desktop virtualisation products (by their hardware address prefix).
//
// The session lists the networks on its XMPP thread when the stream opens and
// the allocator sessions on the worker thread; a lock keeps the two apart.
#ifndef LIBMOXXMPP_P2PNETWORKMANAGER_H_
#define LIBMOXXMPP_P2PNETWORKMANAGER_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "net/base/network.h"

class P2PNetworkManager : public netbase::NetworkManager {
 public:
  P2PNetworkManager();
  ~P2PNetworkManager() override;

  // Replaces |networks| with the accepted ones (owned by the manager).
  void GetNetworks(std::vector<netbase::Network*>& networks) override;

  // Greater than 0: at most that many networks; 0 or less: no limit.
  int16_t max_network_count() const { return max_network_count_; }
  void set_max_network_count(int16_t count) { max_network_count_ = count; }
  void ResetMaxNetworkCount() { max_network_count_ = -1; }

  // The filter of GetNetworks over |enumerated|, in order.
  static std::vector<netbase::Network*> Accept(const std::vector<netbase::Network*>& enumerated,
                                               int16_t max_network_count);

 private:
  std::mutex mutex_;  // Around the base's enumeration.
  int16_t max_network_count_;
};

#endif  // LIBMOXXMPP_P2PNETWORKMANAGER_H_
