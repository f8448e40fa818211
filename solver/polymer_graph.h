// Pair insertion on a compressed polymer, exact for every rule table.
#pragma once

#include <cstdint>
#include <string_view>

#include "solver/counting.h"
#include "solver/rules.h"

namespace quorlith {

// Returns the element counts after `totalSteps` steps, telling `trace` (when
// set) of every step; stops as insertPairs describes, and with "Error:
// counting the polymer needs more than 512 MiB in step N" when the compressed
// form outgrows its memory budget.
ElementCounts countByGraph(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                           const StepTrace& trace);

}  // namespace quorlith
