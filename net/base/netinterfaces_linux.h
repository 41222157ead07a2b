// The one place where the network manager touches Linux: the host's
// interfaces as getifaddrs reports them.
#ifndef NET_BASE_NETINTERFACES_LINUX_H_
#define NET_BASE_NETINTERFACES_LINUX_H_

#include <cstdint>
#include <string>
#include <vector>

namespace netbase {

struct InterfaceInfo {
  std::string name;               // "eth0"
  std::vector<uint32_t> ips;      // Its IPv4 addresses, host order, in the kernel's order.
  std::vector<uint8_t> hardware;  // Its link-layer address; empty when it has none.
};

// The interfaces that are up and not loopback and have at least one IPv4
// address other than 0.0.0.0 and outside 127.0.0.0/8, in the order the kernel
// lists them. False (and nothing) when the enumeration fails.
bool EnumerateInterfaces(std::vector<InterfaceInfo>* interfaces);

}  // namespace netbase

#endif  // NET_BASE_NETINTERFACES_LINUX_H_
