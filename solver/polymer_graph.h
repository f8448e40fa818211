// Pair insertion on a compressed polymer, exact for every rule table.
#pragma once

#include <cstdint>
#include <string_view>

#include "solver/counting.h"
#include "solver/rules.h"

namespace quorlith {

// How the compressed polymer may use memory, and what its trace shows.
struct GraphLimits {
  // The most bytes it may hold; 0 for engineMemoryBudget().
  uint64_t budgetBytes = 0;
  // The most bytes its memo may take before it is emptied; 0 for an eighth of the budget.
  uint64_t memoBytes = 0;
  // When the graph drops what the next step can't reach; never after the last step.
  enum class Compaction {
    kWhenItPays,  // once it has grown by half, or by an eighth while it holds half its budget
    kEveryStep,
    kNever,
  };
  Compaction compaction = Compaction::kWhenItPays;
  // The longest polymer the trace shows in full; longer ones are described.
  uint64_t shownBytes = kMaxShownPolymerBytes;
  // The first step the trace hears of: the ones before it were shown elsewhere.
  int64_t firstTracedStep = 1;
};

// Returns the element counts after `totalSteps` steps, telling `trace` (when
// set) of every step; stops as insertPairs describes, and with "Error:
// counting the polymer needs more than N MiB in step S" when what it holds
// outgrows its budget of N MiB.
ElementCounts countByGraph(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                           const StepTrace& trace, const GraphLimits& limits = {});

}  // namespace quorlith
