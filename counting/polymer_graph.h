// Pair insertion on a compressed polymer, exact for every rule table.
#pragma once

#include <cstdint>
#include <string_view>

#include "counting/counting.h"
#include "counting/rules.h"

namespace quorlith {

// How the compressed polymer may use memory.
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
  // The most nodes it may number, and the most bytes of distinct values; 0
  // for what its 32-bit ids (2^31, beside a bit of their own) and pool
  // offsets (2^32 - 1 less the 256 bytes of the leaves) number. Tests give
  // less, to reach those stops cheaply.
  uint64_t nodeIds = 0;
  uint64_t valueBytes = 0;
};

// What a trace of the compressed polymer hears of: `tell`, when set, hears
// of every step from `firstStep` on, with the polymer in full up to
// `shownBytes` bytes and described beyond. The steps before `firstStep` are
// taken in silence: their polymers are never made.
struct GraphTrace {
  StepTrace tell;
  int64_t firstStep = 1;
  uint64_t shownBytes = kMaxShownPolymerBytes;
};

// The work a run of the compressed polymer did and the most its memo held,
// for a caller that bounds them.
struct GraphWork {
  // How often it dropped what the next step can't reach.
  int64_t compactions = 0;
  // The nodes its steps made, runs and joins; not the leaves it starts from.
  uint64_t nodesMade = 0;
  // The most bytes its memo took.
  uint64_t peakMemoBytes = 0;
  // The most bytes its budget held, with the nodes made since they were
  // last charged, at a charge or the end of a step.
  uint64_t peakBytes = 0;
};

// Returns the element counts after `totalSteps` steps, telling the trace of
// the steps it names; stops as insertPairs describes, and with "Error:
// counting the polymer needs more than N MiB in step S" when what it holds
// outgrows its budget of N MiB, "Error: counting the polymer needs more than
// 2^31 nodes in step S" when its node ids run out, and "Error: the rule
// values take more than 4 GiB in all" when its pool offsets do. When `work` is set, it holds after each step
// what the steps so far did.
ElementCounts countByGraph(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                           const GraphTrace& trace, const GraphLimits& limits = {},
                           GraphWork* work = nullptr);

// The same, telling `trace` (when set) of every step.
inline ElementCounts countByGraph(std::string_view templ, const RuleTable& rules,
                                  int64_t totalSteps, const StepTrace& trace,
                                  const GraphLimits& limits = {}, GraphWork* work = nullptr) {
  return countByGraph(templ, rules, totalSteps, GraphTrace{.tell = trace}, limits, work);
}

}  // namespace quorlith
