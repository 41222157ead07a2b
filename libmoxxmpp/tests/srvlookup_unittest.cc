/*
 * Checks the order in which SRV records are tried and the query name built from a service, a
 * protocol and a domain. The ordering test puts a fixed draw in place of the random source, so the
 * weighted choice has one known answer, and compares the targets joined by spaces.
 */
#include "libmoxxmpp/srvlookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

mox::SrvRecord Record(const char* target, uint16_t priority, uint16_t weight, int32_t position) {
  mox::SrvRecord r;
  r.target = target;
  r.priority = priority;
  r.weight = weight;
  r.position = position;
  return r;
}

std::string Targets(const std::vector<mox::SrvRecord>& records) {
  std::string out;
  for (const auto& r : records) out += (out.empty() ? "" : " ") + r.target;
  return out;
}

TEST(SrvLookupTest, SortsByPriorityThenByWeightedDraw) {
  struct Case {
    const char* name;
    uint32_t draw;  // What the random source answers (kept within its bound).
    std::string order;
  };
  const Case kCases[] = {
      {"the lowest draw takes a zero-weight record first", 0, "z a b c"},
      {"the highest draw takes the heaviest first", 1000, "b a z c"},
  };
  for (const Case& c : kCases) {
    std::vector<mox::SrvRecord> records = {Record("c", 20, 0, 0), Record("a", 10, 5, 1),
                                           Record("b", 10, 60, 2), Record("z", 10, 0, 3)};
    // The clamp to the bound turns a draw of 1000 into the highest one allowed. With weights 0, 5
    // and 60 that gives b, a, z, while c stays last for its priority of 20.
    mox::SrvLookup::Sort(&records, [&](uint32_t bound) { return std::min(c.draw, bound); });
    EXPECT_EQ(c.order, Targets(records)) << c.name;
  }
}

TEST(SrvLookupTest, TheQueryNameJoinsServiceProtocolAndDomain) {
  std::unique_ptr<mox::SrvLookup> lookup(mox::CreateSrvLookup("xmpp-client", "tcp", "tovo.test"));
  EXPECT_EQ("_xmpp-client._tcp.tovo.test", lookup->GetQueryName());
}

}  // namespace
