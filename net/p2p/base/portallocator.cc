#include "net/p2p/base/portallocator.h"

#include "net/p2p/base/port.h"

namespace p2p {

void SetProxySettings(const std::string& agent, const netbase::ProxyInfo& proxy) {
  Port::set_proxy(agent, proxy);
}

}  // namespace p2p
