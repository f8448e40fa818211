// The answer of a part: the most and the least common element of the count
// map, and the difference of their counts.
#pragma once

#include <map>
#include <string>

#include "counting/counting.h"

namespace quorlith {

// How often each byte occurs in the polymer; bytes that do not occur are absent.
using CountMap = std::map<unsigned char, Count>;

// An element of the polymer and its count.
struct Extreme {
  std::string letter;  // the element as UTF-8 text; empty when the count map is empty
  Count count;
};

// Returns the UTF-8 text of the character whose code point is `byte`: the
// byte itself below 0x80, two bytes from 0x80 on.
[[nodiscard]] std::string letterOf(unsigned char byte);

// Returns the element with the highest count, the lowest byte of a tie; for an
// empty map, the empty letter and -(2^63 - 1).
[[nodiscard]] Extreme getMostCommon(const CountMap& countMap);

// Returns the element with the lowest count, the lowest byte of a tie; for an
// empty map, the empty letter and 2^63 - 1.
[[nodiscard]] Extreme getLeastCommon(const CountMap& countMap);

// Returns `most` - `least`: wrapping 64-bit arithmetic when both fit in 64 bits,
// exact otherwise.
[[nodiscard]] Count difference(Count most, Count least);

}  // namespace quorlith
