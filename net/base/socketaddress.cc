/*
 * Implements an IPv4 endpoint that holds a host name beside its numeric address and looks names up
 * on the calling thread. Setting a name runs Resolve, which calls StringToIP; that tries a dotted
 * literal first and then LookUpIPv4. Address 0 stands for "no address known", so a name with
 * address 0 is unresolved, and comparisons fall back to the name in that state. Addresses and
 * ports are kept in host order and converted where a sockaddr_in is read or filled.
 */
#include "net/base/socketaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace netbase {

namespace {

// IPv4 addresses of |name| in the resolver's order, host order, no repeats.
int LookUpIPv4(const std::string& name, std::vector<uint32_t>* out) {
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // One entry per address, not per type.
  addrinfo* result = nullptr;
  // EAI_SYSTEM leaves its cause in errno, so an older value must not linger there.
  errno = 0;
  int eai = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (eai != 0) return TranslateResolverError(eai);
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    // A linear search keeps the resolver's order, which matters because StringToIP takes the first
    // entry.
    bool seen = false;
    for (uint32_t x : *out) seen = seen || x == ip;
    if (!seen) out->push_back(ip);
  }
  freeaddrinfo(result);
  // An answer without a usable address is an error too, so after a 0 the caller may call front()
  // on the list.
  return out->empty() ? WSANO_DATA : 0;
}

}  // namespace

SocketAddress::SocketAddress() : ip_(0), port_(0), error_(0) {}

SocketAddress::SocketAddress(const std::string& hostname, int port, bool use_dns)
    : ip_(0), port_(0), error_(0) {
  if (SetIP(hostname, use_dns)) {
    SetPort(port);
  } else {
    // Keep the lookup's error for the caller.
    int error = error_;
    // SetPort zeroes error_, so the saved value has to be put back after it.
    SetPort(port);
    error_ = error;
  }
}

SocketAddress::SocketAddress(uint32_t ip, int port) : ip_(0), port_(0), error_(0) {
  SetIP(ip);
  SetPort(port);
}

SocketAddress::SocketAddress(const SocketAddress& addr) = default;
SocketAddress& SocketAddress::operator=(const SocketAddress& addr) = default;

void SocketAddress::Clear() {
  hostname_.clear();
  ip_ = 0;
  port_ = 0;
  error_ = 0;
}

void SocketAddress::SetIP(uint32_t ip) {
  hostname_.clear();
  ip_ = ip;
  error_ = 0;
}

bool SocketAddress::SetIP(const std::string& hostname, bool use_dns) {
  hostname_ = hostname;
  // Resolve leaves ip_ alone on failure; zeroing it first keeps the previous name's address from
  // surviving under the new name.
  ip_ = 0;
  error_ = 0;
  return Resolve(true, use_dns);
}

// Unlike SetIP, this leaves hostname_ in place: ToString still shows the name, while IsUnresolved
// turns false once the address is not 0.
void SocketAddress::SetIPKeepingHostname(uint32_t ip) {
  ip_ = ip;
  error_ = 0;
}

void SocketAddress::SetPort(int port) {
  // Any lookup error is lost here, so read GetError before changing the port.
  error_ = 0;
  ASSERT((0 <= port) && (port < 65536));
  port_ = static_cast<uint16_t>(port & 0xFFFF);
}

std::string SocketAddress::IPAsString() const {
  if (!hostname_.empty()) return hostname_;
  return IPToString(ip_);
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const { return IPAsString() + ":" + PortAsString(); }

bool SocketAddress::IsAny() const { return ip_ == 0; }

bool SocketAddress::IsLocalIP() const { return (ip_ >> 24) == 127; }

bool SocketAddress::IsPrivateIP() const {
  return (ip_ >> 24) == 127 || (ip_ >> 24) == 10 || (ip_ >> 20) == ((172 << 4) | 1) ||
         (ip_ >> 16) == ((192 << 8) | 168);
}

bool SocketAddress::IsUnresolved() const { return IsAny() && !hostname_.empty(); }

bool SocketAddress::Resolve(bool force, bool use_dns) {
  // Without a name there is nothing to look up, and the held address stands, even if it is 0.
  if (hostname_.empty()) return true;
  if (!force && !IsAny()) return true;
  int error = 0;
  uint32_t ip = StringToIP(hostname_, use_dns, &error);
  if (ip == 0) {
    // Never record a failure as "no error": a later connect must fail with it.
    error_ = error != 0 ? error : WSAHOST_NOT_FOUND;
    return false;
  }
  ip_ = ip;
  return true;
}

// Names count only while both addresses are 0; endpoints with the same nonzero address are equal
// whatever they are called.
bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  return ip_ == addr.ip_ && (ip_ != 0 || hostname_ == addr.hostname_);
}

bool SocketAddress::EqualPorts(const SocketAddress& addr) const { return port_ == addr.port_; }

bool SocketAddress::operator==(const SocketAddress& addr) const {
  return EqualIPs(addr) && EqualPorts(addr);
}

// Uses the name under the same condition as EqualIPs, so two endpoints that compare equal never
// sort before one another.
bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  if (ip_ == 0 && hostname_ != addr.hostname_) return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

// The name is left out, so equal endpoints hash alike, but unresolved names on one port collide.
// Port 80 becomes 0x00500050, which mixes it into both halves of the address.
uint32_t SocketAddress::Hash() const {
  uint32_t p = port_;
  return ip_ ^ (p | (p << 16));
}

void SocketAddress::Write_(char* buf, int len) const {
  ASSERT((size_t)len >= Size_());
  if (len < 0 || static_cast<size_t>(len) < Size_()) return;
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<char>((ip_ >> (8 * i)) & 0xFF);
  buf[4] = static_cast<char>(port_ & 0xFF);
  buf[5] = static_cast<char>(port_ >> 8);
}

void SocketAddress::Read_(const char* buf, int len) {
  ASSERT((size_t)len >= Size_());
  if (len < 0 || static_cast<size_t>(len) < Size_()) return;
  // Widening a signed char of 0x80 or more would extend its sign into the higher bytes.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(buf);
  // The name and the error are not part of the 6 bytes and keep their old values.
  ip_ = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  port_ = static_cast<uint16_t>(b[4] | (b[5] << 8));
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  memset(saddr, 0, sizeof(*saddr));
  saddr->sin_family = AF_INET;
  saddr->sin_port = HostToNet16(port_);
  saddr->sin_addr.s_addr = ip_ == 0 ? htonl(INADDR_ANY) : HostToNet32(ip_);
}

void SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  // This also drops any held name, leaving a purely numeric endpoint.
  SetIP(NetToHost32(saddr.sin_addr.s_addr));
  SetPort(NetToHost16(saddr.sin_port));
}

std::string SocketAddress::IPToString(uint32_t ip) {
  return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

uint32_t SocketAddress::StringToIP(const std::string& hostname, bool use_dns, int* error) {
  if (error) *error = 0;
  // inet_addr's failure value is the all-ones address, so 255.255.255.255 is
  // handled as a name, as it always was.
  in_addr_t literal = inet_addr(hostname.c_str());
  // Literals return before use_dns is tested, so dotted addresses work with DNS off.
  if (literal != INADDR_NONE) return NetToHost32(literal);
  if (!use_dns) {
    if (error) *error = WSAHOST_NOT_FOUND;
    return 0;
  }
  LOG(LS_INFO) << "=== DNS RESOLUTION (" << hostname << ") ===";
  std::vector<uint32_t> ips;
  int code = LookUpIPv4(hostname, &ips);
  uint32_t ip = 0;
  if (code == 0) {
    ip = ips.front();
  } else {
    LOG(LS_ERROR) << "gethostbyname(" << hostname << ") error: " << code;
  }
  LOG(LS_INFO) << hostname << " resolved to " << IPToString(ip);
  if (error) *error = code;
  return ip;
}

std::string SocketAddress::GetHostname() {
  char buffer[256];
  if (gethostname(buffer, sizeof(buffer)) != 0) return std::string();
  // A truncated name need not come back terminated.
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

bool SocketAddress::GetLocalIPs(std::vector<uint32_t>& ips) {
  // LookUpIPv4 appends and judges success by the whole list, so the list must start empty.
  ips.clear();
  std::string name = GetHostname();
  if (name.empty()) return false;
  int code = LookUpIPv4(name, &ips);
  if (code != 0) {
    LOG(LS_ERROR) << "gethostbyname(" << name << ") error: " << code;
    ips.clear();
    return false;
  }
  return !ips.empty();
}

uint16_t SocketAddress::HostToNet16(uint16_t n) { return htons(n); }
uint32_t SocketAddress::HostToNet32(uint32_t n) { return htonl(n); }
uint16_t SocketAddress::NetToHost16(uint16_t n) { return ntohs(n); }
uint32_t SocketAddress::NetToHost32(uint32_t n) { return ntohl(n); }

}  // namespace netbase
