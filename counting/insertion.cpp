// Chooses how to count: by adjacent pairs where every rule inserts one byte
// and no trace wants the polymer's text; pair by pair with the scan's states
// where no trace wants it, the cascades are short and the input is big
// enough for that to pay; on the text itself for a trace where no value has
// more than one byte, until a step would make a polymer longer than the
// trace shows; on the compressed polymer otherwise. This is the one
// place that knows every engine: an engine that can't go on says where it
// stopped, and the fall-back is chosen here.
#include "counting/insertion.h"

#include <optional>

#include "counting/pair_counter.h"
#include "counting/pair_states.h"
#include "counting/polymer_graph.h"
#include "counting/polymer_text.h"

namespace quorlith {
namespace {

// On a short template under few rules the compressed polymer shares nearly
// everything and is the quicker; from a few thousand template bytes or rules
// on, the pair states are (docs/performance.md, "Why the chooser's
// thresholds").
constexpr std::size_t kPairStatesFromTemplateBytes = 4096;
constexpr int64_t kPairStatesFromRules = 4096;

bool pairStatesPay(std::string_view templ, const RuleTable& rules) {
  return templ.size() >= kPairStatesFromTemplateBytes || rules.size() >= kPairStatesFromRules;
}

// Notes why `engine` was passed over.
void passOver(InsertionRun& run, CountingEngine engine, PassedOver why) {
  run.passedOver[static_cast<std::size_t>(engine)] = why;
}

// Returns `run` as counted by `engine`.
InsertionRun countedBy(InsertionRun& run, CountingEngine engine, const ElementCounts& counts) {
  run.countedBy = engine;
  run.counts = counts;
  return run;
}

// Counts by the engines that need no trace, the pair counter and the pair
// states, where they apply; nothing once they have passed, noted in `run`.
std::optional<InsertionRun> countUntraced(InsertionRun& run, std::string_view templ,
                                          const RuleTable& rules, int64_t totalSteps) {
  if (pairCountingApplies(rules)) {
    return countedBy(run, CountingEngine::kPairCounter, countByPairs(templ, rules, totalSteps));
  }
  passOver(run, CountingEngine::kPairCounter, PassedOver::kRulesDoNotApply);
  if (!pairStatesPay(templ, rules)) {
    passOver(run, CountingEngine::kPairStates, PassedOver::kSmallInput);
    return std::nullopt;
  }
  const PairStatesRun states = countByPairStates(templ, rules, totalSteps);
  if (states.counts) return countedBy(run, CountingEngine::kPairStates, *states.counts);
  if (states.tooLongInStep) stopTooLongToCount(*states.tooLongInStep);
  passOver(run, CountingEngine::kPairStates, PassedOver::kDeclined);
  run.pairStatesDeclined = states.declined;
  return std::nullopt;
}

}  // namespace

InsertionRun insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                         const StepTrace& trace, uint64_t shownBytes) {
  InsertionRun run;
  if (!trace) {
    if (auto counted = countUntraced(run, templ, rules, totalSteps)) return *counted;
    passOver(run, CountingEngine::kText, PassedOver::kUntraced);
    return countedBy(run, CountingEngine::kGraph,
                     countByGraph(templ, rules, totalSteps, GraphTrace{}));
  }
  passOver(run, CountingEngine::kPairCounter, PassedOver::kTraced);
  passOver(run, CountingEngine::kPairStates, PassedOver::kTraced);
  // The first step the trace has not heard of. The graph starts again from
  // the template, whose compressed polymer is far smaller than one made from
  // the text where it stopped, and takes the steps before it in silence.
  int64_t firstUnshown = 1;
  if (!textSteppingApplies(rules)) {
    passOver(run, CountingEngine::kText, PassedOver::kRulesDoNotApply);
  } else {
    const TextRun text = countByText(templ, rules, totalSteps, trace, shownBytes);
    if (text.counts) return countedBy(run, CountingEngine::kText, *text.counts);
    passOver(run, CountingEngine::kText, PassedOver::kPastShownLimit);
    firstUnshown = text.stoppedBefore;
  }
  return countedBy(
      run, CountingEngine::kGraph,
      countByGraph(templ, rules, totalSteps,
                   {.tell = trace, .firstStep = firstUnshown, .shownBytes = shownBytes}));
}

}  // namespace quorlith
