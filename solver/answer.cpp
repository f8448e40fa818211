// The extremes of the count map and their difference, as the answer line prints them.
#include "solver/answer.h"

#include <cstdint>

namespace quorlith {
namespace {

constexpr Count kMaxInt64 = INT64_MAX;

// Returns the first element of `countMap`, in ascending byte order, whose count
// beats every other under `better`; for an empty map, the empty letter and `emptyCount`.
template <typename Better>
Extreme findExtreme(const CountMap& countMap, Count emptyCount, Better better) {
  Extreme extreme{"", emptyCount};
  bool found = false;
  for (const auto& [byte, value] : countMap) {
    if (!found || better(value, extreme.count)) {
      extreme = {letterOf(byte), value};
      found = true;
    }
  }
  return extreme;
}

bool fitsInt64(Count c) { return c >= INT64_MIN && c <= INT64_MAX; }

}  // namespace

std::string letterOf(unsigned char byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

Extreme getMostCommon(const CountMap& countMap) {
  return findExtreme(countMap, -kMaxInt64, [](Count a, Count b) { return a > b; });
}

Extreme getLeastCommon(const CountMap& countMap) {
  return findExtreme(countMap, kMaxInt64, [](Count a, Count b) { return a < b; });
}

Count difference(Count most, Count least) {
  if (!fitsInt64(most) || !fitsInt64(least)) return most - least;
  // Counts are never negative, so only the sentinels of an empty map wrap:
  // -(2^63 - 1) - (2^63 - 1) comes out as 2.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(most)) -
                              static_cast<uint64_t>(static_cast<int64_t>(least)));
}

}  // namespace quorlith
