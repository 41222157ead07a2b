// The IPv4 endpoint value of the networking runtime: a host name, a
// host-order address and port, and the error of the last failed lookup.
// A plain value: copied freely, no locking; each thread works on its own copy.
#ifndef NET_BASE_SOCKETADDRESS_H_
#define NET_BASE_SOCKETADDRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr_in;

namespace netbase {

class SocketAddress {
 public:
  SocketAddress();
  // Resolves |hostname| at once on the calling thread (with DNS when
  // |use_dns|). A failed lookup keeps the name, address 0, the port and the
  // lookup's error, so callers test IsAny()/GetError().
  SocketAddress(const std::string& hostname, int port, bool use_dns = true);
  // |ip| and |port| in host order.
  SocketAddress(uint32_t ip, int port);
  SocketAddress(const SocketAddress& addr);
  SocketAddress& operator=(const SocketAddress& addr);

  void Clear();

  void SetIP(uint32_t ip);
  bool SetIP(const std::string& hostname, bool use_dns = true);
  // Records an address found elsewhere for the held name.
  void SetIPKeepingHostname(uint32_t ip);
  void SetPort(int port);

  uint32_t ip() const { return ip_; }
  uint16_t port() const { return port_; }
  const std::string& hostname() const { return hostname_; }
  int GetError() const { return error_; }

  std::string IPAsString() const;
  std::string PortAsString() const;
  std::string ToString() const;

  bool IsAny() const;
  bool IsLocalIP() const;
  bool IsPrivateIP() const;
  bool IsUnresolved() const;

  // Looks the held name up; with |force| false an address already held is
  // kept. On failure the address is left as it was and the error recorded.
  bool Resolve(bool force = false, bool use_dns = true);

  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const;
  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  bool operator<(const SocketAddress& addr) const;
  uint32_t Hash() const;

  // The fixed 6-byte form: address then port, least significant byte first.
  static size_t Size_() { return 6; }
  void Write_(char* buf, int len) const;
  void Read_(const char* buf, int len);

  void ToSockAddr(sockaddr_in* saddr) const;
  void FromSockAddr(const sockaddr_in& saddr);

  static std::string IPToString(uint32_t ip);
  // The address in host order, 0 on failure. |error| (may be null) receives
  // the lookup's error code (0 on success).
  static uint32_t StringToIP(const std::string& hostname, bool use_dns = true,
                             int* error = nullptr);
  static std::string GetHostname();
  static bool GetLocalIPs(std::vector<uint32_t>& ips);

  static uint16_t HostToNet16(uint16_t n);
  static uint32_t HostToNet32(uint32_t n);
  static uint16_t NetToHost16(uint16_t n);
  static uint32_t NetToHost32(uint32_t n);

 private:
  std::string hostname_;
  uint32_t ip_;
  uint16_t port_;
  int error_;
};

}  // namespace netbase

#endif  // NET_BASE_SOCKETADDRESS_H_
