// The differential check of the counting engines: the literal scan runs first,
// then every engine that applies, traced and untraced, on the same case; each
// is held to the scan's polymer after every step, its counts and its stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counting/counting.h"
#include "counting/polymer_graph.h"
#include "counting/rules.h"

namespace quorlith::testing {

// The ways to count: insertPairs, which picks the engine, and each engine itself.
enum class Engine { kGraph, kPairs, kText, kPairStates, kInsertPairs };
inline constexpr Engine kEngines[] = {Engine::kGraph, Engine::kPairs, Engine::kText,
                                      Engine::kPairStates, Engine::kInsertPairs};

// Returns the name of `engine` as the check reports it.
const char* nameOf(Engine engine);

// Returns whether `engine` counts under `rules`, with a trace when `traced`:
// pair counting only untraced and when every two-byte key inserts one byte,
// the text stepping traced or not when no two-byte key inserts more than one,
// the pair states only untraced.
bool applies(Engine engine, const RuleTable& rules, bool traced);

// What one engine did on a case.
struct EngineRun {
  std::vector<std::string> shown;  // traced: the polymer shown after each step
  std::optional<ElementCounts> counts;
  std::string stopMessage;    // set when the engine stopped
  bool pastTheLimit = false;  // traced: given up after a polymer longer than the limit
  std::string traceFault;     // a step the trace heard of out of turn
  bool declined = false;      // the engine said it can't count the case, and counted nothing
  int64_t gaveUpBefore = 0;   // the text stepping: the step past what a trace shows, or 0
};

// Returns the count of the most common byte of `counts` minus that of the
// least common one that occurs: the answer, whichever byte a tie names.
Count spreadOf(const ElementCounts& counts);

// What a run is given besides its case.
struct RunLimits {
  // A traced run is given up once it shows a polymer longer than this.
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // The longest polymer a trace shows in full: past it the graph describes
  // the polymer, the text stepping gives up, and insertPairs goes on by the graph.
  uint64_t shownBytes = kMaxShownPolymerBytes;
  GraphLimits graph = {};
};

// Runs `engine` on the case, traced or not, under `limits`.
EngineRun runEngine(Engine engine, bool traced, std::string_view templ, const RuleTable& rules,
                    int64_t steps, const RunLimits& limits = {});

// Runs `steps` steps of `templ` under `rules` through the literal scan, which
// gives up on a polymer longer than `referenceLimit` bytes, then through every
// engine that applies, traced and untraced; an engine that declines the case
// is no disagreement. Past the scan's limit, the first traced engine must find
// the step endless or show a polymer past the limit, and the untraced ones are
// held to the first of them that counted. Returns a description
// of the first disagreement, naming the engine, or nothing when all agree.
std::optional<std::string> compareEngines(std::string_view templ, const RuleTable& rules,
                                          int64_t steps, std::size_t referenceLimit);

// Runs the traced graph under `limits` and holds it to the literal scan as
// compareEngines does; returns a description of how it differs, or nothing.
std::optional<std::string> compareGraph(std::string_view templ, const RuleTable& rules,
                                        int64_t steps, std::size_t referenceLimit,
                                        const GraphLimits& limits);

// The longest polymer a trace shows in full in compareCounts and
// compareStops, which hold no trace to the scan: traced runs make no long
// text, and the text stepping gives up early on a case it could not count.
inline constexpr uint64_t kComparedShownBytes = uint64_t{1} << 20;

// Runs every engine that applies, untraced, and returns a description of the
// first whose counts are not `expected`, or nothing when all count them. An
// engine that declines the case, or the text stepping where it gives up past
// what a trace shows, leaves it to another and is no disagreement.
std::optional<std::string> compareCounts(std::string_view templ, const RuleTable& rules,
                                         int64_t steps, const ElementCounts& expected);

// Runs every engine that applies, traced and untraced, and returns a
// description of the first that does not stop with `message` (that counts to
// the end, when `message` is empty), or nothing when all do. An engine that
// declines the case, or the text stepping where it gives up past what a
// trace shows, leaves it to another and is no disagreement.
std::optional<std::string> compareStops(std::string_view templ, const RuleTable& rules,
                                        int64_t steps, const std::string& message);

// Returns `templ`, `steps` and every rule of `rules` as one line of printable
// ASCII, other bytes written \xHH.
std::string describeCase(std::string_view templ, const RuleTable& rules, int64_t steps);

}  // namespace quorlith::testing
