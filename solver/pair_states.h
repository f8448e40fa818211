// Pair insertion counted pair by pair, with the scan's state at each pair's
// left byte over the steps left, for rule tables whose cascades are short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "solver/counting.h"
#include "solver/rules.h"

namespace quorlith {

// The most steps the engine counts: a pair's states over them fill a key
// beside its two bytes.
inline constexpr int64_t kMaxPairStateSteps = 47;
// The most bytes one examined pair may insert, its cascade included.
inline constexpr std::size_t kMaxCascadeBytes = 255;

// How the engine may use memory, and how it overlaps its look-ups.
struct PairStateLimits {
  // The most bytes its memo, records and counts may hold; 0 for engineMemoryBudget().
  uint64_t budgetBytes = 0;
  // The walks over the template that take turns, each from a share of it.
  std::size_t walks = 16;
  // The template pairs a walk steps through before its share, to start it
  // from the scan's likely states there.
  std::size_t leadPairs = 8;
};

// Returns the element counts after `totalSteps` steps, or nothing when this
// engine can't count them, and the caller has to: more than
// kMaxPairStateSteps steps, a two-byte key whose value inserts more than
// kMaxCascadeBytes bytes or never stops cascading, a polymer of 2^127 bytes
// or more (the caller's stop), a memo table of more entries than its values
// can number (2^24 in the table of the most steps left after 40 steps, more
// in those below), or a memo that outgrows its budget or the system's memory.
[[nodiscard]] std::optional<ElementCounts> countByPairStates(std::string_view templ,
                                                             const RuleTable& rules,
                                                             int64_t totalSteps,
                                                             const PairStateLimits& limits = {});

}  // namespace quorlith
