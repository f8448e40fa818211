// A second, independent reference for one-byte rule values: plain pair
// counting with 64-bit counters, for tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "counting/rules.h"

namespace quorlith::testing {

// Returns how often each byte value occurs after `steps` steps from `templ`,
// counting adjacent pairs: a step turns each pair (a, b) whose rule inserts v
// into (a, v) and (v, b). Requires every two-byte key of `rules` to have a
// one-byte value and the counts to fit in 64 bits.
std::vector<uint64_t> referencePairCounts(const std::string& templ, const RuleTable& rules,
                                          int steps);

}  // namespace quorlith::testing
