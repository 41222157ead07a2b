#include "net/base/socketaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace netbase {
namespace {

using LogCapture = mox::logger::testing::LogCapture;

constexpr uint32_t IP(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(SocketAddressTest, TextForms) {
  struct Case {
    const char* name;
    SocketAddress addr;
    std::string ip_text;
    std::string text;
  };
  const Case kCases[] = {
      {"from number", SocketAddress(IP(1, 2, 3, 4), 80), "1.2.3.4", "1.2.3.4:80"},
      {"any", SocketAddress(0u, 0), "0.0.0.0", "0.0.0.0:0"},
      {"literal keeps its text", SocketAddress("10.0.0.1", 5222, false), "10.0.0.1", "10.0.0.1:5222"},
      {"unresolved name", SocketAddress("example.invalid", 443, false), "example.invalid",
       "example.invalid:443"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.ip_text, c.addr.IPAsString()) << c.name;
    EXPECT_EQ(c.text, c.addr.ToString()) << c.name;
  }
  EXPECT_EQ("0.0.0.0", SocketAddress::IPToString(0));
  EXPECT_EQ("255.255.255.255", SocketAddress::IPToString(0xFFFFFFFFu));
}

TEST(SocketAddressTest, LiteralWithoutDnsStoresAddressAndLogsNoLookup) {
  LogCapture capture;
  SocketAddress a("192.168.7.9", 8080, false);
  EXPECT_EQ(IP(192, 168, 7, 9), a.ip());
  EXPECT_EQ(8080, a.port());
  EXPECT_EQ(0, a.GetError());
  EXPECT_FALSE(a.IsUnresolved());
  EXPECT_FALSE(capture.Has("DNS RESOLUTION"));
}

TEST(SocketAddressTest, NameWithoutDnsStaysUnresolvedWithAnError) {
  SocketAddress a("xmpp.example.invalid", 5222, false);
  EXPECT_TRUE(a.IsAny());
  EXPECT_TRUE(a.IsUnresolved());
  EXPECT_EQ(5222, a.port());
  EXPECT_EQ("xmpp.example.invalid", a.hostname());
  EXPECT_NE(0, a.GetError());
  EXPECT_EQ("xmpp.example.invalid:5222", a.ToString());
}

TEST(SocketAddressTest, AllOnesIsNotALiteral) {
  int error = 0;
  EXPECT_EQ(0u, SocketAddress::StringToIP("255.255.255.255", false, &error));
  EXPECT_NE(0, error);
  LogCapture capture;
  SocketAddress::StringToIP("255.255.255.255", true);
  EXPECT_TRUE(capture.Has("=== DNS RESOLUTION (255.255.255.255) ==="));
  EXPECT_TRUE(capture.Has("255.255.255.255 resolved to "));
}

TEST(SocketAddressTest, LookupOfLocalhostLogsAndKeepsTheName) {
  LogCapture capture;
  SocketAddress a("localhost", 80);
  EXPECT_EQ(IP(127, 0, 0, 1), a.ip());
  EXPECT_EQ("localhost:80", a.ToString());
  EXPECT_EQ(0, a.GetError());
  EXPECT_TRUE(capture.Has("=== DNS RESOLUTION (localhost) ==="));
  EXPECT_TRUE(capture.Has("localhost resolved to 127.0.0.1"));
}

TEST(SocketAddressTest, FailedLookupRecordsTheResolverError) {
  LogCapture capture;
  // The .invalid top-level domain never resolves.
  SocketAddress a("no-such-host.invalid", 5222);
  EXPECT_TRUE(a.IsUnresolved());
  EXPECT_EQ(5222, a.port());
  EXPECT_TRUE(a.GetError() == WSAHOST_NOT_FOUND || a.GetError() == WSATRY_AGAIN ||
              a.GetError() == WSANO_RECOVERY || a.GetError() == WSANO_DATA)
      << a.GetError();
  EXPECT_TRUE(capture.Has("gethostbyname(no-such-host.invalid) error: "));
  EXPECT_TRUE(capture.Has("no-such-host.invalid resolved to 0.0.0.0"));
  // Resolve leaves the address alone on failure.
  SocketAddress b(IP(1, 2, 3, 4), 1);
  EXPECT_TRUE(b.Resolve(true));  // No name: nothing to do.
}

TEST(SocketAddressTest, SetPortChecksRangeAndClearsError) {
  LogCapture capture;
  SocketAddress a("no-dns-name", 1, false);
  ASSERT_NE(0, a.GetError());
  a.SetPort(70000);
  EXPECT_EQ(4464, a.port());
  EXPECT_EQ(0, a.GetError());
  EXPECT_TRUE(capture.Has("ASSERTION FAILED!: ((0 <= port) && (port < 65536))"));
}

TEST(SocketAddressTest, EqualityOrderAndHash) {
  SocketAddress u1("alpha", 80, false), u2("beta", 80, false);
  EXPECT_FALSE(u1 == u2);
  EXPECT_TRUE(u1 < u2);
  EXPECT_FALSE(u2 < u1);
  SocketAddress r1(IP(1, 2, 3, 4), 80), r2(IP(1, 2, 3, 4), 80);
  r2.SetIP("other", false);
  r2.SetIPKeepingHostname(IP(1, 2, 3, 4));
  r2.SetPort(80);
  EXPECT_EQ("other", r2.hostname());
  EXPECT_TRUE(r1 == r2);  // Resolved: names do not matter.
  EXPECT_TRUE(SocketAddress(IP(1, 2, 3, 4), 80) < SocketAddress(IP(1, 2, 3, 5), 1));
  EXPECT_TRUE(SocketAddress(IP(1, 2, 3, 4), 79) < SocketAddress(IP(1, 2, 3, 4), 80));
  EXPECT_EQ(22152020u, SocketAddress(IP(1, 2, 3, 4), 80).Hash());
  std::set<SocketAddress> set = {u1, u2, r1, r2};
  EXPECT_EQ(3u, set.size());
  SocketAddress copy = u1;
  EXPECT_EQ(u1.GetError(), copy.GetError());
  EXPECT_EQ(u1.hostname(), copy.hostname());
}

TEST(SocketAddressTest, Predicates) {
  struct Case {
    uint32_t ip;
    bool local;
    bool priv;
  };
  const Case kCases[] = {
      {IP(127, 255, 0, 1), true, true},   {IP(10, 1, 2, 3), false, true},
      {IP(172, 16, 0, 0), false, true},   {IP(172, 31, 255, 255), false, true},
      {IP(172, 32, 0, 0), false, false},  {IP(192, 168, 1, 1), false, true},
      {IP(192, 169, 0, 1), false, false}, {IP(8, 8, 8, 8), false, false},
  };
  for (const Case& c : kCases) {
    SocketAddress a(c.ip, 1);
    EXPECT_EQ(c.local, a.IsLocalIP()) << a.ToString();
    EXPECT_EQ(c.priv, a.IsPrivateIP()) << a.ToString();
  }
}

TEST(SocketAddressTest, BinaryForm) {
  SocketAddress a(IP(1, 2, 3, 4), 80);
  char buf[6];
  a.Write_(buf, sizeof(buf));
  const unsigned char expected[6] = {4, 3, 2, 1, 0x50, 0};
  EXPECT_EQ(0, memcmp(expected, buf, 6));
  SocketAddress b("name", 0, false);
  b.Read_(buf, sizeof(buf));
  EXPECT_EQ(IP(1, 2, 3, 4), b.ip());
  EXPECT_EQ(80, b.port());
  EXPECT_EQ("name", b.hostname());

  LogCapture capture;
  char small[3] = {9, 9, 9};
  a.Write_(small, sizeof(small));
  EXPECT_EQ(9, small[0]);  // Nothing written past a short buffer.
  SocketAddress c(IP(5, 6, 7, 8), 9);
  c.Read_(small, sizeof(small));
  EXPECT_EQ(IP(5, 6, 7, 8), c.ip());
  EXPECT_TRUE(capture.Has("ASSERTION FAILED!: ((size_t)len >= Size_())"));
}

TEST(SocketAddressTest, SockAddrConversion) {
  sockaddr_in sa;
  SocketAddress(0u, 5222).ToSockAddr(&sa);
  EXPECT_EQ(AF_INET, sa.sin_family);
  EXPECT_EQ(htonl(INADDR_ANY), sa.sin_addr.s_addr);
  EXPECT_EQ(htons(5222), sa.sin_port);
  SocketAddress(IP(10, 0, 0, 2), 1).ToSockAddr(&sa);
  SocketAddress back("keep?", 0, false);
  back.FromSockAddr(sa);
  EXPECT_EQ(IP(10, 0, 0, 2), back.ip());
  EXPECT_EQ(1, back.port());
  EXPECT_EQ("", back.hostname());
  EXPECT_EQ(0x3412, SocketAddress::HostToNet16(0x1234));
  EXPECT_EQ(0x1234u, SocketAddress::NetToHost32(SocketAddress::HostToNet32(0x1234)));
}

TEST(SocketAddressTest, LocalIPs) {
  std::vector<uint32_t> ips = {42};
  bool ok = SocketAddress::GetLocalIPs(ips);
  if (SocketAddress::GetHostname().empty()) {
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(ok, !ips.empty());
  for (uint32_t ip : ips) EXPECT_NE(0u, ip);
}

}  // namespace
}  // namespace netbase
