#include "solver/pair_counter.h"

#include <cstddef>
#include <string>
#include <vector>

#include "solver/stop.h"

namespace quorlith {
namespace {

using log::UInt128;

constexpr UInt128 kTooLong = UInt128{1} << 127;

// How often each adjacent pair occurs, held sparsely: the pairs present and
// their counts, with a 65,536-slot index from a pair to its place.
struct PairCounts {
  std::vector<uint16_t> pairs;
  std::vector<UInt128> counts;

  void add(std::vector<int32_t>& slotOf, uint16_t pair, UInt128 count) {
    int32_t& slot = slotOf[pair];
    if (slot < 0) {
      slot = static_cast<int32_t>(pairs.size());
      pairs.push_back(pair);
      counts.push_back(0);
    }
    counts[static_cast<std::size_t>(slot)] += count;
  }
};

uint16_t pairOf(unsigned char left, unsigned char right) {
  return static_cast<uint16_t>((left << 8) | right);
}

}  // namespace

bool pairCountingApplies(const RuleTable& rules) {
  bool applies = true;
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    applies = applies && value.size() == 1;
  });
  return applies;
}

ElementCounts countByPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps) {
  ElementCounts elements{};
  if (templ.empty()) return elements;

  std::vector<int32_t> slotOf(std::size_t{1} << 16, -1);
  PairCounts current;
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    current.add(slotOf, pairOf(static_cast<unsigned char>(templ[i]),
                               static_cast<unsigned char>(templ[i + 1])),
                1);
  }

  for (int64_t step = 1; step <= totalSteps; ++step) {
    for (uint16_t pair : current.pairs) slotOf[pair] = -1;
    PairCounts next;
    UInt128 length = 1;
    for (std::size_t i = 0; i < current.pairs.size(); ++i) {
      const auto left = static_cast<unsigned char>(current.pairs[i] >> 8);
      const auto right = static_cast<unsigned char>(current.pairs[i] & 0xff);
      const UInt128 count = current.counts[i];
      const std::string* value = rules.find(left, right);
      if (value == nullptr) {
        next.add(slotOf, current.pairs[i], count);
        length += count;
        continue;
      }
      const auto inserted = static_cast<unsigned char>((*value)[0]);
      next.add(slotOf, pairOf(left, inserted), count);
      next.add(slotOf, pairOf(inserted, right), count);
      length += 2 * count;  // below 2^128: the length at most doubles, from under 2^127
    }
    if (length >= kTooLong) {
      stop("Error: the polymer grows too long to count in step " + std::to_string(step));
    }
    current = std::move(next);
  }

  for (std::size_t i = 0; i < current.pairs.size(); ++i) {
    elements[current.pairs[i] >> 8] += static_cast<Count>(current.counts[i]);
  }
  elements[static_cast<unsigned char>(templ.back())] += 1;
  return elements;
}

}  // namespace quorlith
