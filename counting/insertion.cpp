// Chooses how to count: by adjacent pairs where every rule inserts one byte
// and no trace wants the polymer's text; pair by pair with the scan's states
// where no trace wants it, the cascades are short and the input is big
// enough for that to pay; on the text itself for a trace where no value has
// more than one byte, until a step would make a polymer longer than the
// trace shows; on the compressed polymer otherwise. This is the one
// place that knows every engine: an engine that can't go on says where it
// stopped, and the fall-back is chosen here.
#include "counting/insertion.h"

#include "counting/pair_counter.h"
#include "counting/pair_states.h"
#include "counting/polymer_graph.h"
#include "counting/polymer_text.h"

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

InsertionRun insertPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                         const StepTrace& trace, uint64_t shownBytes) {
  InsertionRun run;
  const auto passOver = [&](CountingEngine engine, PassedOver why) {
    run.passedOver[static_cast<std::size_t>(engine)] = why;
  };
  const auto countedBy = [&](CountingEngine engine, const ElementCounts& counts) {
    run.countedBy = engine;
    run.counts = counts;
    return run;
  };
  if (trace) {
    passOver(CountingEngine::kPairCounter, PassedOver::kTraced);
    passOver(CountingEngine::kPairStates, PassedOver::kTraced);
  } else {
    if (pairCountingApplies(rules)) {
      return countedBy(CountingEngine::kPairCounter, countByPairs(templ, rules, totalSteps));
    }
    passOver(CountingEngine::kPairCounter, PassedOver::kRulesDoNotApply);
    if (!pairStatesPay(templ, rules)) {
      passOver(CountingEngine::kPairStates, PassedOver::kSmallInput);
    } else {
      const PairStatesRun states = countByPairStates(templ, rules, totalSteps);
      if (states.counts) return countedBy(CountingEngine::kPairStates, *states.counts);
      passOver(CountingEngine::kPairStates, PassedOver::kDeclined);
      run.pairStatesDeclined = states.declined;
    }
  }
  // The first step the trace has not heard of. The graph starts again from
  // the template, whose compressed polymer is far smaller than one made from
  // the text where it stopped, and takes the steps before it in silence.
  int64_t firstUnshown = 1;
  if (!trace) {
    passOver(CountingEngine::kText, PassedOver::kUntraced);
  } else if (!textSteppingApplies(rules)) {
    passOver(CountingEngine::kText, PassedOver::kRulesDoNotApply);
  } else {
    const TextRun text = countByText(templ, rules, totalSteps, trace, shownBytes);
    if (text.counts) return countedBy(CountingEngine::kText, *text.counts);
    passOver(CountingEngine::kText, PassedOver::kPastShownLimit);
    firstUnshown = text.stoppedBefore;
  }
  return countedBy(
      CountingEngine::kGraph,
      countByGraph(templ, rules, totalSteps,
                   {.tell = trace, .firstStep = firstUnshown, .shownBytes = shownBytes}));
}

}  // namespace quorlith
