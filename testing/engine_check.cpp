// The differential check of the counting engines against the literal scan.
#include "testing/engine_check.h"

#include <algorithm>
#include <optional>

#include "counting/insertion.h"
#include "counting/pair_counter.h"
#include "counting/pair_states.h"
#include "counting/polymer_graph.h"
#include "counting/polymer_text.h"
#include "testing/escape.h"
#include "testing/reference_scan.h"
#include "testing/stop_texts.h"
#include "utils/int128/int128.h"
#include "utils/stop/stop.h"

namespace quorlith::testing {
namespace {

std::string decimal(Count count) {
  std::string text;
  AppendDecimal(text, count);
  return text;
}

// The pair states as the check runs them: three walks, each entering its
// share with no pairs before it, so most shares are walked again from the
// states the share before them leaves with.
constexpr PairStateLimits kStressedWalks = {.walks = 3, .leadPairs = 0};

// Thrown by the trace to end a run once the polymer passes the limit.
struct PastTheLimit {};

// One engine, traced or not.
struct RunKind {
  Engine engine;
  bool traced;
};

// Returns every engine that applies to `rules`, traced ones first, so that
// the first traced run is there to judge what the scan could not.
std::vector<RunKind> runsFor(const RuleTable& rules) {
  std::vector<RunKind> runs;
  for (const bool traced : {true, false}) {
    for (const Engine engine : kEngines) {
      if (applies(engine, rules, traced)) runs.push_back({engine, traced});
    }
  }
  return runs;
}

std::string labelOf(RunKind kind) {
  return std::string(nameOf(kind.engine)) + (kind.traced ? ", traced" : ", untraced");
}

// What the literal scan made: the polymer after each step, up to the step in
// which it outgrew its limit (0 when it never did), and the last polymer it
// made (the template when it made none).
struct ScanRun {
  std::vector<std::string> polymers;
  int64_t outgrewInStep = 0;
  std::string last;
};

ScanRun scan(std::string_view templ, const RuleTable& rules, int64_t steps, std::size_t limit) {
  ScanRun run{{}, 0, std::string(templ)};
  for (int64_t step = 1; step <= steps; ++step) {
    std::optional<std::string> next = referenceStep(run.last, rules, limit);
    if (!next) {
      run.outgrewInStep = step;
      break;
    }
    run.last = std::move(*next);
    run.polymers.push_back(run.last);
  }
  return run;
}

// Returns how `counts` differ from `expected` at the first byte where they do.
std::optional<std::string> countsDiffer(const ElementCounts& expected,
                                        const ElementCounts& counts) {
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] != expected[byte]) {
      return "the count of byte " + std::to_string(byte) + " is " + decimal(counts[byte]) +
             ", expected " + decimal(expected[byte]);
    }
  }
  return std::nullopt;
}

// Returns how the polymers `run` showed differ from the scan's: each must be
// the scan's, but for the last, which may pass the limit in the step where the
// scan outgrew it.
std::optional<std::string> traceDiffers(const ScanRun& reference, const EngineRun& run,
                                        std::size_t limit) {
  if (!run.traceFault.empty()) return run.traceFault;
  for (std::size_t i = 0; i < run.shown.size(); ++i) {
    const std::string step = "step " + std::to_string(i + 1);
    if (i < reference.polymers.size()) {
      if (run.shown[i] != reference.polymers[i]) {
        return step + ": expected \"" + escaped(reference.polymers[i]) + "\", got \"" +
               escaped(run.shown[i]) + "\"";
      }
    } else if (static_cast<int64_t>(i) + 1 != reference.outgrewInStep ||
               run.shown[i].size() <= limit) {
      return step + ": the scan outgrew the limit, the engine showed \"" + escaped(run.shown[i]) +
             "\"";
    }
  }
  return std::nullopt;
}

// Returns how `run` differs from the expected counts, or from the expected
// stop when there are no counts to expect.
std::optional<std::string> outcomeDiffers(const EngineRun& run,
                                          const std::optional<ElementCounts>& counts,
                                          const std::string& stopMessage) {
  if (counts) {
    if (!run.counts) return "stopped: " + run.stopMessage;
    return countsDiffer(*counts, *run.counts);
  }
  if (run.stopMessage != stopMessage) {
    return "should have stopped with \"" + stopMessage + "\", got \"" + run.stopMessage + "\"";
  }
  return std::nullopt;
}

// Returns how `run` of `kind` differs from the scan and, past the scan's
// limit, from `firstTraced` and `firstUntraced`, the first runs of each kind.
std::optional<std::string> runDiffers(const ScanRun& reference, RunKind kind, const EngineRun& run,
                                      const EngineRun* firstTraced, const EngineRun* firstUntraced,
                                      std::size_t limit) {
  if (run.declined) return std::nullopt;
  if (kind.traced) {
    if (auto difference = traceDiffers(reference, run, limit)) return difference;
  }
  const int64_t k = reference.outgrewInStep;
  if (k == 0) {
    if (kind.traced && run.counts && run.shown.size() != reference.polymers.size()) {
      return "the trace heard of " + std::to_string(run.shown.size()) + " steps";
    }
    return outcomeDiffers(run, countsOf(reference.last), "");
  }
  if (kind.traced) {
    // The scan outgrew its limit in step k: the step must be endless, or make
    // a polymer past the limit.
    const bool endless = run.stopMessage == endlessIn(k);
    const bool past = run.pastTheLimit && static_cast<int64_t>(run.shown.size()) == k;
    if (!endless && !past) {
      return "step " + std::to_string(k) + ": the scan outgrew the limit, the engine said \"" +
             run.stopMessage + "\"";
    }
    if (firstTraced != nullptr && endless != (firstTraced->stopMessage == endlessIn(k))) {
      return "disagrees with the first traced run on whether step " + std::to_string(k) +
             " is endless";
    }
    return std::nullopt;
  }
  if (firstTraced->stopMessage == endlessIn(k)) {
    return outcomeDiffers(run, std::nullopt, endlessIn(k));
  }
  // The polymer passed the scan's limit after step k: no step up to k stops.
  for (int64_t step = 1; step <= k; ++step) {
    if (run.stopMessage.ends_with(" in step " + std::to_string(step))) {
      return "stopped in step " + std::to_string(step) + ", which ends: " + run.stopMessage;
    }
  }
  if (firstUntraced == nullptr) return std::nullopt;
  return outcomeDiffers(run, firstUntraced->counts, firstUntraced->stopMessage);
}

}  // namespace

Count spreadOf(const ElementCounts& counts) {
  Count most = 0;
  std::optional<Count> least;
  for (const Count count : counts) {
    if (count == 0) continue;
    most = std::max(most, count);
    least = std::min(least.value_or(count), count);
  }
  return most - least.value_or(0);
}

const char* nameOf(Engine engine) {
  switch (engine) {
    case Engine::kGraph:
      return "countByGraph";
    case Engine::kPairs:
      return "countByPairs";
    case Engine::kText:
      return "countByText";
    case Engine::kPairStates:
      return "countByPairStates";
    case Engine::kInsertPairs:
      return "insertPairs";
  }
  return "?";
}

bool applies(Engine engine, const RuleTable& rules, bool traced) {
  switch (engine) {
    case Engine::kPairs:
      return !traced && pairCountingApplies(rules);
    case Engine::kPairStates:
      return !traced;
    case Engine::kText:
      return textSteppingApplies(rules);
    case Engine::kGraph:
    case Engine::kInsertPairs:
      return true;
  }
  return false;
}

EngineRun runEngine(Engine engine, bool traced, std::string_view templ, const RuleTable& rules,
                    int64_t steps, const RunLimits& limits) {
  EngineRun run;
  const StepTrace trace = [&](int64_t step, std::string_view polymer) {
    if (step != static_cast<int64_t>(run.shown.size()) + 1 && run.traceFault.empty()) {
      run.traceFault = "the trace heard of step " + std::to_string(step) + " after " +
                       std::to_string(run.shown.size()) + " steps";
    }
    run.shown.emplace_back(polymer);
    if (polymer.size() > limits.limit) throw PastTheLimit{};
  };
  const StepTrace none;
  const StepTrace& chosen = traced ? trace : none;
  try {
    switch (engine) {
      case Engine::kGraph:
        run.counts =
            countByGraph(templ, rules, steps,
                         GraphTrace{.tell = chosen, .shownBytes = limits.shownBytes}, limits.graph);
        break;
      case Engine::kPairs:
        run.counts = countByPairs(templ, rules, steps);
        break;
      case Engine::kText: {
        const TextRun text = countByText(templ, rules, steps, chosen, limits.shownBytes);
        run.counts = text.counts;
        run.gaveUpBefore = text.stoppedBefore;
        break;
      }
      case Engine::kPairStates:
        run.counts = countByPairStates(templ, rules, steps, kStressedWalks).counts;
        run.declined = !run.counts;
        break;
      case Engine::kInsertPairs:
        run.counts = insertPairs(templ, rules, steps, chosen, limits.shownBytes).counts;
        break;
    }
  } catch (const Stop& s) {
    run.stopMessage = s.message;
  } catch (const PastTheLimit&) {
    run.pastTheLimit = true;
  }
  return run;
}

std::optional<std::string> compareEngines(std::string_view templ, const RuleTable& rules,
                                          int64_t steps, std::size_t referenceLimit) {
  const ScanRun reference = scan(templ, rules, steps, referenceLimit);
  std::optional<EngineRun> firstTraced, firstUntraced;
  for (const RunKind kind : runsFor(rules)) {
    EngineRun run =
        runEngine(kind.engine, kind.traced, templ, rules, steps, {.limit = referenceLimit});
    const auto difference = runDiffers(reference, kind, run, firstTraced ? &*firstTraced : nullptr,
                                       firstUntraced ? &*firstUntraced : nullptr, referenceLimit);
    if (difference) return labelOf(kind) + ": " + *difference;
    std::optional<EngineRun>& first = kind.traced ? firstTraced : firstUntraced;
    if (!first && !run.declined) first = std::move(run);
  }
  return std::nullopt;
}

std::optional<std::string> compareGraph(std::string_view templ, const RuleTable& rules,
                                        int64_t steps, std::size_t referenceLimit,
                                        const GraphLimits& limits) {
  const RunKind kind = {Engine::kGraph, true};
  const EngineRun run = runEngine(kind.engine, kind.traced, templ, rules, steps,
                                  {.limit = referenceLimit, .graph = limits});
  const auto difference = runDiffers(scan(templ, rules, steps, referenceLimit), kind, run, nullptr,
                                     nullptr, referenceLimit);
  if (difference) return labelOf(kind) + ": " + *difference;
  return std::nullopt;
}

std::optional<std::string> compareCounts(std::string_view templ, const RuleTable& rules,
                                         int64_t steps, const ElementCounts& expected) {
  for (const RunKind kind : runsFor(rules)) {
    if (kind.traced) continue;
    const EngineRun run = runEngine(kind.engine, kind.traced, templ, rules, steps,
                                    {.shownBytes = kComparedShownBytes});
    if (run.declined || run.gaveUpBefore != 0) continue;
    if (auto difference = outcomeDiffers(run, expected, ""))
      return labelOf(kind) + ": " + *difference;
  }
  return std::nullopt;
}

std::optional<std::string> compareStops(std::string_view templ, const RuleTable& rules,
                                        int64_t steps, const std::string& message) {
  for (const RunKind kind : runsFor(rules)) {
    const EngineRun run = runEngine(kind.engine, kind.traced, templ, rules, steps,
                                    {.shownBytes = kComparedShownBytes});
    if (!run.declined && run.gaveUpBefore == 0 && run.stopMessage != message) {
      return labelOf(kind) + ": expected \"" + message + "\", got \"" + run.stopMessage + "\"";
    }
  }
  return std::nullopt;
}

std::string describeCase(std::string_view templ, const RuleTable& rules, int64_t steps) {
  std::string text = "template \"" + escaped(templ) + "\", " + std::to_string(steps) + " steps,";
  for (const auto& [key, value] : rules.sorted()) {
    text += " \"" + escaped(key) + "\"->\"" + escaped(value) + "\"";
  }
  return text;
}

}  // namespace quorlith::testing
