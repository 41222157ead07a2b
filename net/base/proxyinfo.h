// The proxy setting that the users of the proxy adapters hold and copy.
#ifndef NET_BASE_PROXYINFO_H_
#define NET_BASE_PROXYINFO_H_

#include <string>

#include "net/base/cryptstring.h"
#include "net/base/socketaddress.h"

namespace netbase {

// PROXY_SOCKS5 selects AsyncSocksProxySocket; every other non-zero type the
// HTTPS (CONNECT) adapter.
enum ProxyType {
  PROXY_NONE = 0,     // A direct connection.
  PROXY_HTTPS = 1,    // An HTTP proxy: CONNECT, or absolute URIs to port 80.
  PROXY_SOCKS5 = 2,   // A SOCKS 5 proxy.
  PROXY_UNKNOWN = 3,  // A proxy of a kind not known: used as an HTTP proxy.
};

// True for the types that go through an HTTP proxy (HTTPS and unknown).
inline bool IsHttpProxy(ProxyType type) { return type == PROXY_HTTPS || type == PROXY_UNKNOWN; }

struct ProxyInfo {
  ProxyType type = PROXY_NONE;
  SocketAddress address;
  std::string username;
  CryptString password;  // Never logged.
};

// The process-wide empty setting (type none) that the port allocator uses as
// its default; built at static start-up.
const ProxyInfo& EmptyProxyInfo();

}  // namespace netbase

#endif  // NET_BASE_PROXYINFO_H_
