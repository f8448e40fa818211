// What the counting engines share, below them and below the unit that chooses
// among them: the count type, the element counts, the step trace, the longest
// polymer a trace shows, and the length from which a polymer is too long to
// count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "utils/int128/int128.h"

namespace quorlith {

// Element counts are exact: 64-bit wherever they fit, 128-bit beyond.
using Count = Int128;
using ElementCounts = std::array<Count, 256>;

// Receives, after every step, its number (from 1) and the text that shows the
// polymer: the polymer itself, or "(polymer of L bytes, too long to show)".
using StepTrace = std::function<void(int64_t step, std::string_view polymer)>;

// The longest polymer a step trace shows in full; a longer one is described
// as "(polymer of L bytes, too long to show)".
inline constexpr uint64_t kMaxShownPolymerBytes = uint64_t{64} << 20;

// A polymer of this many bytes or more is too long to count.
inline constexpr UInt128 kTooLongToCount = UInt128{1} << 127;

// Returns how often each byte occurs in `text`.
[[nodiscard]] ElementCounts countsOf(std::string_view text);

// Stops with "Error: the polymer grows too long to count in step `step`" and a
// line that gives the limit.
[[noreturn]] void stopTooLongToCount(int64_t step);

}  // namespace quorlith
