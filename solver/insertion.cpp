// Chooses how to count: by adjacent pairs where every rule inserts one byte
// and no trace wants the polymer's text, on the compressed polymer otherwise.
#include "solver/insertion.h"

#include "solver/pair_counter.h"
#include "solver/polymer_graph.h"

namespace quorlith {

ElementCounts insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                          const StepTrace& trace) {
  if (!trace && pairCountingApplies(rules)) return countByPairs(templ, rules, totalSteps);
  return countByGraph(templ, rules, totalSteps, trace);
}

}  // namespace quorlith
