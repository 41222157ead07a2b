// Runs inside a network namespace made by tests/testbed/netns_run.sh: the
// manager must list the namespace's veth end with both its addresses, and
// never the loopback interface, which is up there too.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/network.h"

namespace {

uint32_t ParseIP(const std::string& text) {
  in_addr addr;
  EXPECT_EQ(1, inet_pton(AF_INET, text.c_str(), &addr));
  return ntohl(addr.s_addr);
}

TEST(NetworkNamespaceTest, ListsTheVethAddressesAndNeverLoopback) {
  const char* interface = getenv("TOVO_NETNS_INTERFACE");
  const char* addresses = getenv("TOVO_NETNS_ADDRESSES");
  ASSERT_TRUE(interface && addresses) << "run through tests/testbed/netns_run.sh";
  std::vector<uint32_t> expected;
  std::istringstream in(addresses);
  for (std::string a; in >> a;) expected.push_back(ParseIP(a));

  netbase::NetworkManager manager;
  std::vector<netbase::Network*> networks;
  manager.GetNetworks(networks);
  ASSERT_EQ(1u, networks.size()) << "only the veth end is up with an IPv4 address";
  netbase::Network* veth = networks[0];
  EXPECT_EQ(interface, veth->name());
  EXPECT_EQ(expected, veth->ips());
  EXPECT_EQ(expected[0], veth->ip());
  EXPECT_EQ(6u, veth->hardware_address().size());
  EXPECT_EQ("Net[" + std::string(interface) + ":" + std::string(addresses).substr(0, std::string(addresses).find(' ')) + "]",
            veth->ToString());

  // The next enumeration hands out the same object.
  std::vector<netbase::Network*> again;
  manager.GetNetworks(again);
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(veth, again[0]);
}

}  // namespace
