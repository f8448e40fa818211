// Plain pair counting over all 65,536 pairs, one step at a time.
#include "testing/pair_reference.h"

namespace quorlith::testing {

std::vector<uint64_t> referencePairCounts(const std::string& templ, const RuleTable& rules,
                                          int steps) {
  // The index is the first byte times 256 plus the second, so "AB" (65, 66) is pair 16706.
  std::vector<uint64_t> pairs(65536);
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    pairs[static_cast<unsigned char>(templ[i]) * 256u + static_cast<unsigned char>(templ[i + 1])]++;
  }
  for (int s = 0; s < steps; ++s) {
    std::vector<uint64_t> next(65536);
    for (unsigned p = 0; p < 65536; ++p) {
      if (pairs[p] == 0) continue;
      const std::string* v =
          rules.find(static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p & 255));
      if (v == nullptr) {
        next[p] += pairs[p];
      } else {
        const unsigned m = static_cast<unsigned char>((*v)[0]);
        next[(p & 0xff00) | m] += pairs[p];
        next[m * 256u + (p & 255)] += pairs[p];
      }
    }
    // Inserted pairs wait in next until here, so none of them is split again within the same step.
    pairs = next;
  }
  std::vector<uint64_t> elements(256);
  for (unsigned p = 0; p < 65536; ++p) elements[p >> 8] += pairs[p];
  // Counting first bytes misses the polymer's last byte, which no insertion moves. One step of
  // "AB" with AB -> C leaves AC and CB: A and C from the pairs, B from here.
  if (!templ.empty()) elements[static_cast<unsigned char>(templ.back())]++;
  return elements;
}

}  // namespace quorlith::testing
