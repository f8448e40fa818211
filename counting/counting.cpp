// What the counting engines share: the element counts of a text, and the
// stop of a polymer too long to count.
#include "counting/counting.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/stop/stop.h"

namespace quorlith {

// The bytes are counted in four tables by turns, so that equal bytes close
// together do not wait on each other's count.
ElementCounts countsOf(std::string_view polymer) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(polymer.data());
  std::array<std::array<uint64_t, 256>, 4> counts{};
  std::size_t at = 0;
  for (; at + 4 <= polymer.size(); at += 4) {
    ++counts[0][bytes[at]];
    ++counts[1][bytes[at + 1]];
    ++counts[2][bytes[at + 2]];
    ++counts[3][bytes[at + 3]];
  }
  for (; at < polymer.size(); ++at) ++counts[0][bytes[at]];
  ElementCounts result{};
  for (std::size_t byte = 0; byte < result.size(); ++byte) {
    result[byte] = counts[0][byte] + counts[1][byte] + counts[2][byte] + counts[3][byte];
  }
  return result;
}

void stopTooLongToCount(int64_t step) {
  const std::string s = std::to_string(step);
  stop("Error: the polymer grows too long to count in step " + s,
       {"the polymer would reach 2^127 bytes or more in step " + s +
        "; the longest it can count is 2^127 - 1 bytes"});
}

}  // namespace quorlith
