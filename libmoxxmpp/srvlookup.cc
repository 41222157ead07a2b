/*
 * Orders SRV records for connection attempts: lower priority values first, and within one priority
 * a weighted random draw without replacement.
 */
#include "libmoxxmpp/srvlookup.h"

#include <algorithm>

#include "net/base/helpers.h"

namespace mox {

void SrvLookup::Sort(std::vector<SrvRecord>* records,
                     const std::function<uint32_t(uint32_t)>& random) {
  std::stable_sort(records->begin(), records->end(),
                   [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
  std::vector<SrvRecord> sorted;
  size_t begin = 0;
  while (begin < records->size()) {
    size_t end = begin;
    while (end < records->size() && (*records)[end].priority == (*records)[begin].priority) ++end;
    // RFC 2782: the zero-weight records first, then draw by running sums.
    std::vector<SrvRecord> group(records->begin() + begin, records->begin() + end);
    std::stable_partition(group.begin(), group.end(),
                          [](const SrvRecord& r) { return r.weight == 0; });
    while (!group.empty()) {
      uint32_t total = 0;
      for (const SrvRecord& r : group) total += r.weight;
      uint32_t pick = random(total);
      uint32_t sum = 0;
      size_t chosen = group.size() - 1;
      for (size_t k = 0; k < group.size(); ++k) {
        sum += group[k].weight;
        // With weights 0, 10 and 30 the total is 40: pick 0 takes the first record, 1 to 10 the
        // second, 11 to 40 the third. Zero-weight records can win only on pick 0, which is why
        // they must stand first.
        if (sum >= pick) {
          chosen = k;
          break;
        }
      }
      sorted.push_back(group[chosen]);
      group.erase(group.begin() + chosen);
    }
    begin = end;
  }
  records->swap(sorted);
}

void SrvLookup::Sort(std::vector<SrvRecord>* records) {
  Sort(records, [](uint32_t bound) {
    // The bound is inclusive, hence the + 1: a total of 40 gives 0 to 40.
    return bound == 0 ? 0u : p2p::CreateRandomId() % (bound + 1);
  });
}

}  // namespace mox
