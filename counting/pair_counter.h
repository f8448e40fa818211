// Pair insertion by counting adjacent pairs, for rule tables whose two-byte
// keys all insert a single byte: then every step turns each pair (a, b) with a
// rule v into the pairs (a, v) and (v, b), whatever surrounds it.
#pragma once

#include <cstdint>
#include <string_view>

#include "counting/counting.h"
#include "counting/rules.h"

namespace quorlith {

// Returns whether every two-byte key of `rules` has a one-byte value.
[[nodiscard]] bool pairCountingApplies(const RuleTable& rules);

// Returns the element counts after `totalSteps` steps; requires
// pairCountingApplies(rules). Stops like insertPairs when the polymer grows too long.
[[nodiscard]] ElementCounts countByPairs(std::string_view templ, const RuleTable& rules,
                                         int64_t totalSteps);

}  // namespace quorlith
