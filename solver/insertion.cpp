// Chooses how to count: by adjacent pairs where every rule inserts one byte
// and no trace wants the polymer's text; pair by pair with the scan's states
// where no trace wants it and the cascades are short; on the text itself for
// a trace where no value has more than one byte, until a step would make a
// polymer longer than the trace shows; on the compressed polymer otherwise. This is the one
// place that knows every engine: an engine that can't go on says where it
// stopped, and the fall-back is chosen here.
#include "solver/insertion.h"

#include "solver/pair_counter.h"
#include "solver/pair_states.h"
#include "solver/polymer_graph.h"
#include "solver/polymer_text.h"

namespace quorlith {

ElementCounts insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                          const StepTrace& trace, uint64_t shownBytes) {
  if (!trace && pairCountingApplies(rules)) return countByPairs(templ, rules, totalSteps);
  if (!trace) {
    if (const auto counts = countByPairStates(templ, rules, totalSteps)) return *counts;
  }
  // The first step the trace has not heard of. The graph starts again from
  // the template, whose compressed polymer is far smaller than one made from
  // the text where it stopped, and takes the steps before it in silence.
  int64_t firstUnshown = 1;
  if (trace && textSteppingApplies(rules)) {
    const TextRun run = countByText(templ, rules, totalSteps, trace, shownBytes);
    if (run.counts) return *run.counts;
    firstUnshown = run.stoppedBefore;
  }
  return countByGraph(templ, rules, totalSteps,
                      {.tell = trace, .firstStep = firstUnshown, .shownBytes = shownBytes});
}

}  // namespace quorlith
