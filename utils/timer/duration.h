// The text form of an elapsed time: "0s", "999ns", "1.5µs", "1.234567ms",
// "1h1m1.000000001s"; fraction digits exact, trailing zeros dropped.
#pragma once

#include <cstdint>
#include <string>

namespace quorlith::timer {

// Returns the text of `nanoseconds`, with a leading "-" when negative.
[[nodiscard]] std::string FormatDuration(int64_t nanoseconds);

// Returns later - earlier, saturated to the int64 range instead of wrapping.
[[nodiscard]] int64_t SaturatingDifference(int64_t later, int64_t earlier);

}  // namespace quorlith::timer
