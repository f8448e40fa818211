// Pair insertion, counted without building the polymer.
#pragma once

#include <cstdint>
#include <string_view>

#include "solver/counting.h"
#include "solver/rules.h"

namespace quorlith {

// Applies `totalSteps` steps of pair insertion to `templ` and returns how often
// each byte occurs in the result; `trace`, when set, hears of every step, with
// the polymer in full up to `shownBytes` bytes and described beyond.
// Stops with "Error: pair insertion never ends in step N" when a step's scan
// would go on forever, and "Error: the polymer grows too long to count in
// step N" when the polymer after step N would be 2^127 bytes or longer.
[[nodiscard]] ElementCounts insertPairs(std::string_view templ, const RuleTable& rules,
                                        int64_t totalSteps, const StepTrace& trace,
                                        uint64_t shownBytes = kMaxShownPolymerBytes);

}  // namespace quorlith
