// Pair insertion, counted without building the polymer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "counting/counting.h"
#include "counting/pair_states.h"
#include "counting/rules.h"

namespace quorlith {

// The engines insertPairs chooses among, in the order it tries them.
enum class CountingEngine : uint8_t { kPairCounter, kPairStates, kText, kGraph };

// Why insertPairs passed an engine over.
enum class PassedOver : uint8_t {
  kTraced,           // a trace wants the polymer's text, which the engine never makes
  kRulesDoNotApply,  // pair counting: a two-byte key inserts other than one byte;
                     // the text: a two-byte key inserts more than one
  kUntraced,         // the text: stepped only for a trace
  kSmallInput,       // the pair states: fewer than 4,096 template bytes and rules
  kDeclined,         // the pair states declined (InsertionRun::pairStatesDeclined says why)
  kPastShownLimit,   // the text: a step would make a polymer longer than the trace shows
};

// The counts of a run of insertPairs, the engine that counted them, and why
// each engine before it did not.
struct InsertionRun {
  ElementCounts counts{};
  CountingEngine countedBy = CountingEngine::kGraph;
  // By engine, for each engine before countedBy: why it was passed over.
  std::array<PassedOver, 3> passedOver{};
  std::optional<PairStatesDecline> pairStatesDeclined;  // when the pair states declined
};

// Applies `totalSteps` steps of pair insertion to `templ` and returns how often
// each byte occurs in the result; `trace`, when set, hears of every step, with
// the polymer in full up to `shownBytes` bytes and described beyond.
// Stops with "Error: pair insertion never ends in step N" when a step's scan
// would go on forever, and "Error: the polymer grows too long to count in
// step N" when the polymer after step N would be 2^127 bytes or longer.
[[nodiscard]] InsertionRun insertPairs(std::string_view templ, const RuleTable& rules,
                                       int64_t totalSteps, const StepTrace& trace,
                                       uint64_t shownBytes = kMaxShownPolymerBytes);

}  // namespace quorlith
