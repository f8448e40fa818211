// Pair insertion, counted without building the polymer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "solver/rules.h"
#include "utils/log/render.h"

namespace quorlith {

// Element counts are exact: 64-bit wherever they fit, 128-bit beyond.
using Count = log::Int128;
using ElementCounts = std::array<Count, 256>;

// Receives, after every step, its number (from 1) and the text that shows the
// polymer: the polymer itself, or "(polymer of L bytes, too long to show)".
using StepTrace = std::function<void(int64_t step, std::string_view polymer)>;

// The longest polymer a step trace shows in full.
inline constexpr int64_t kMaxShownPolymerBytes = 64 << 20;

// Applies `totalSteps` steps of pair insertion to `templ` and returns how often
// each byte occurs in the result; `trace`, when set, hears of every step.
// Stops with "Error: pair insertion never ends in step N" when a step's scan
// would go on forever, and "Error: the polymer grows too long to count in
// step N" when the polymer after step N would be 2^127 bytes or longer.
ElementCounts insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                          const StepTrace& trace);

}  // namespace quorlith
