// Chooses how to count: by adjacent pairs where every rule inserts one byte
// and no trace wants the polymer's text; on the text itself for a trace where
// no value has more than one byte; on the compressed polymer otherwise.
#include "solver/insertion.h"

#include "solver/pair_counter.h"
#include "solver/polymer_graph.h"
#include "solver/polymer_text.h"

namespace quorlith {

ElementCounts insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                          const StepTrace& trace) {
  if (!trace && pairCountingApplies(rules)) return countByPairs(templ, rules, totalSteps);
  if (trace && textSteppingApplies(rules)) return countByText(templ, rules, totalSteps, trace);
  return countByGraph(templ, rules, totalSteps, trace);
}

}  // namespace quorlith
