/*
 * Folds the flat getifaddrs list, which has one entry per address, into one record per interface,
 * then appends the records that have an IPv4 address to the caller's vector.
 */
#include "net/base/netinterfaces_linux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "net/base/logging.h"

namespace netbase {

bool EnumerateInterfaces(std::vector<InterfaceInfo>* interfaces) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    LOG(LS_ERROR) << "getifaddrs: " << strerror(errno);
    return false;
  }
  std::vector<InterfaceInfo> found;
  std::map<std::string, size_t> index;  // Name -> position in |found|.
  // Finds or adds the record for a name. The reference lasts only until the next push_back on
  // found, so use it at once.
  auto entry = [&](const char* name) -> InterfaceInfo& {
    auto it = index.find(name);
    if (it != index.end()) return found[it->second];
    index[name] = found.size();
    found.push_back(InterfaceInfo());
    found.back().name = name;
    return found.back();
  };
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs may list an interface with a null address.
    if (!ifa->ifa_name || !ifa->ifa_addr) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr);
      if (ip == 0 || (ip >> 24) == 127) continue;
      entry(ifa->ifa_name).ips.push_back(ip);
    } else if (ifa->ifa_addr->sa_family == AF_PACKET) {
      const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      // sll_addr has room for 8 bytes, so a longer hardware address is cut to its first 8.
      size_t len = ll->sll_halen <= sizeof(ll->sll_addr) ? ll->sll_halen : sizeof(ll->sll_addr);
      entry(ifa->ifa_name).hardware.assign(ll->sll_addr, ll->sll_addr + len);
    }
  }
  freeifaddrs(list);
  for (InterfaceInfo& info : found) {
    // An interface with only a link-layer entry got a record above and is dropped here.
    if (!info.ips.empty()) interfaces->push_back(std::move(info));
  }
  return true;
}

}  // namespace netbase
