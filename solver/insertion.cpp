// Chooses how to count: by adjacent pairs where every rule inserts one byte
// and no trace wants the polymer's text; pair by pair with the scan's states
// where no trace wants it, the cascades are short and the input is big
// enough for that to pay; on the text itself for a trace where no value has
// more than one byte, until a step would make a polymer longer than the
// trace shows; on the compressed polymer otherwise. This is the one
// place that knows every engine: an engine that can't go on says where it
// stopped, and the fall-back is chosen here.
#include "solver/insertion.h"

#include "solver/pair_counter.h"
#include "solver/pair_states.h"
#include "solver/polymer_graph.h"
#include "solver/polymer_text.h"

namespace quorlith {
namespace {

// On a short template under few rules the compressed polymer shares nearly
// everything and is the quicker (a 20-byte template under 100 rules of
// values of up to three bytes, 40 steps: 2.7 M instructions against 11 M);
// from a few thousand template bytes or rules on, the pair states are (a
// 65,535-byte template under the same rules: 6 ms against 41 ms).
constexpr std::size_t kPairStatesFromTemplateBytes = 4096;
constexpr int64_t kPairStatesFromRules = 4096;

bool pairStatesPay(std::string_view templ, const RuleTable& rules) {
  return templ.size() >= kPairStatesFromTemplateBytes || rules.size() >= kPairStatesFromRules;
}

}  // namespace

ElementCounts insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                          const StepTrace& trace, uint64_t shownBytes) {
  if (!trace && pairCountingApplies(rules)) return countByPairs(templ, rules, totalSteps);
  if (!trace && pairStatesPay(templ, rules)) {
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
