// The differential check of the counting engines against the literal scan.
#include "testing/engine_check.h"

#include <vector>

#include "solver/insertion.h"
#include "solver/pair_counter.h"
#include "solver/polymer_graph.h"
#include "solver/stop.h"
#include "testing/reference_scan.h"

namespace quorlith::testing {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

ElementCounts countsOf(std::string_view polymer) {
  ElementCounts counts{};
  for (const char byte : polymer) counts[static_cast<unsigned char>(byte)] += 1;
  return counts;
}

// Thrown by the trace to end a run once the polymer passes the scan's limit.
struct PastTheLimit {};

// What the traced compressed polymer did: the text shown after each step, and
// then the counts, or the message it stopped with, or neither when it passed
// the limit.
struct TracedRun {
  std::vector<std::string> shown;
  std::optional<ElementCounts> counts;
  std::string stopMessage;
  std::string traceFault;  // a step the trace heard of out of turn
};

TracedRun runTraced(std::string_view templ, const RuleTable& rules, int64_t steps,
                    std::size_t limit) {
  TracedRun run;
  const StepTrace trace = [&](int64_t step, std::string_view polymer) {
    if (step != static_cast<int64_t>(run.shown.size()) + 1 && run.traceFault.empty()) {
      run.traceFault = "the trace heard of step " + std::to_string(step) + " after " +
                       std::to_string(run.shown.size()) + " steps";
    }
    run.shown.emplace_back(polymer);
    if (polymer.size() > limit) throw PastTheLimit{};
  };
  try {
    run.counts = countByGraph(templ, rules, steps, trace);
  } catch (const Stop& s) {
    run.stopMessage = s.message;
  } catch (const PastTheLimit&) {
  }
  return run;
}

// The counts of an untraced engine, or the message it stopped with.
struct UntracedRun {
  std::optional<ElementCounts> counts;
  std::string stopMessage;
};

template <typename Engine>
UntracedRun runUntraced(Engine engine) {
  UntracedRun run;
  try {
    run.counts = engine();
  } catch (const Stop& s) {
    run.stopMessage = s.message;
  }
  return run;
}

// Returns a description of how `run` differs from the expected counts or the
// expected stop (exactly one of the two is set), or nothing.
std::optional<std::string> differenceOf(const char* engine, const UntracedRun& run,
                                        const std::optional<ElementCounts>& counts,
                                        const std::string& stopMessage) {
  if (counts) {
    if (!run.counts) return std::string(engine) + " stopped: " + run.stopMessage;
    if (*run.counts != *counts) return std::string(engine) + ": the counts differ";
    return std::nullopt;
  }
  if (run.stopMessage != stopMessage) {
    return std::string(engine) + " should have stopped with \"" + stopMessage + "\", got \"" +
           run.stopMessage + "\"";
  }
  return std::nullopt;
}

// Compares insertPairs, which picks the engine of an untraced run, with the
// expected counts or stop.
std::optional<std::string> compareUntraced(std::string_view templ, const RuleTable& rules,
                                           int64_t steps,
                                           const std::optional<ElementCounts>& counts,
                                           const std::string& stopMessage) {
  return differenceOf("insertPairs",
                      runUntraced([&] { return insertPairs(templ, rules, steps, nullptr); }),
                      counts, stopMessage);
}

}  // namespace

std::optional<std::string> compareEngines(std::string_view templ, const RuleTable& rules,
                                          int64_t steps, std::size_t referenceLimit) {
  const TracedRun run = runTraced(templ, rules, steps, referenceLimit);
  if (!run.traceFault.empty()) return run.traceFault;
  std::string polymer(templ);
  for (int64_t step = 1; step <= steps; ++step) {
    const auto index = static_cast<std::size_t>(step - 1);
    const std::optional<std::string> next = referenceStep(polymer, rules, referenceLimit);
    if (!next) {
      // The scan outgrew its limit: the engine must have found the step
      // endless, or made a polymer longer than the limit.
      const std::string endless =
          "Error: pair insertion never ends in step " + std::to_string(step);
      if (run.stopMessage == endless) {
        return compareUntraced(templ, rules, steps, std::nullopt, endless);
      }
      if (index < run.shown.size() && run.shown[index].size() > referenceLimit) {
        // Past the scan's reach, pair counting can still be held to the graph.
        if (!pairCountingApplies(rules)) return std::nullopt;
        const UntracedRun graph =
            runUntraced([&] { return countByGraph(templ, rules, steps, nullptr); });
        return compareUntraced(templ, rules, steps, graph.counts, graph.stopMessage);
      }
      return "step " + std::to_string(step) + ": the scan outgrew the limit, the engine said \"" +
             run.stopMessage + "\"";
    }
    polymer = *next;
    if (index >= run.shown.size()) {
      return "step " + std::to_string(step) + ": the engine stopped: " + run.stopMessage;
    }
    if (run.shown[index] != polymer) {
      return "step " + std::to_string(step) + ": expected \"" + escaped(polymer) + "\", got \"" +
             escaped(run.shown[index]) + "\"";
    }
  }
  if (steps > 0 && run.shown.size() != static_cast<std::size_t>(steps)) {
    return "the trace heard of " + std::to_string(run.shown.size()) + " steps";
  }
  if (!run.counts) return "the engine stopped after all steps: " + run.stopMessage;
  const ElementCounts expected = countsOf(polymer);
  if (*run.counts != expected) return std::string("the traced graph's counts differ");
  return compareUntraced(templ, rules, steps, expected, "");
}

std::string describeCase(std::string_view templ, const RuleTable& rules, int64_t steps) {
  std::string text = "template \"" + escaped(templ) + "\", " + std::to_string(steps) + " steps,";
  for (const auto& [key, value] : rules.sorted()) {
    text += " \"" + escaped(key) + "\"->\"" + escaped(value) + "\"";
  }
  return text;
}

}  // namespace quorlith::testing
