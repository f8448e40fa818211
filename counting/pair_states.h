// Pair insertion counted pair by pair, with the scan's state at each pair's
// left byte over the steps left, for rule tables whose cascades are short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "counting/counting.h"
#include "counting/rules.h"

namespace quorlith {

// The most steps the engine counts: a pair's states over them fill a key
// beside its two bytes.
inline constexpr int64_t kMaxPairStateSteps = 47;
// The most bytes one examined pair may insert, its cascade included.
inline constexpr std::size_t kMaxCascadeBytes = 255;

// How the engine may use memory, and how it overlaps its look-ups.
struct PairStateLimits {
  // The most bytes its memo, records and counts may hold; 0 for engineMemoryBudget().
  uint64_t budgetBytes = 0;
  // The walks over the template that take turns, each from a share of it.
  std::size_t walks = 16;
  // The template pairs a walk steps through before its share, to start it
  // from the scan's likely states there.
  std::size_t leadPairs = 8;
  // Called, when set, once the template is walked, the memo and its records
  // all held: for tests that weigh what the engine holds against its budget.
  const std::function<void()>* walked = nullptr;
};

// Why the engine declined to count, leaving it to the caller.
enum class PairStatesDecline : uint8_t {
  kTooManySteps,    // more than kMaxPairStateSteps steps
  kLongCascade,     // a pair the walks examine whose value inserts more than
                    // kMaxCascadeBytes bytes with its cascade, or never stops cascading
  kTooLong,         // a polymer of 2^127 bytes or more, in PairStatesRun::tooLongInStep
  kTooManyEntries,  // a memo table of more entries than its values can number
  kOverBudget,      // a memo, records or counts past the budget
  kMemoryRefused,   // the system refused the memory or a mapping
};

// What the engine did with a count.
struct PairStatesRun {
  std::optional<ElementCounts> counts;        // nothing when it declined
  std::optional<PairStatesDecline> declined;  // and why
  // Declined kTooLong: the first step after which the polymer holds 2^127
  // bytes or more, where the caller stops.
  std::optional<int64_t> tooLongInStep;
  // The shares of the template walked a second time, as the states their
  // walk guessed at its start were not those the share before it left with.
  std::size_t sharesWalkedAgain = 0;
  // The most bytes the run's budget held at once.
  std::size_t peakCharged = 0;
};

// Returns the element counts after `totalSteps` steps, or why this engine
// can't count them, and the caller has to: more than kMaxPairStateSteps
// steps, a pair the walks examine whose value inserts more than
// kMaxCascadeBytes bytes or never stops cascading (a pair never examined
// costs nothing), a polymer of 2^127 bytes or more (the caller's stop, in
// the step the run names), a memo table of more entries than its values can
// number, or a memo that outgrows its budget or the system's memory.
//
// A memo table holds four consecutive numbers of steps left, and its 64-bit
// values keep an entry's result in as many bits as its most steps left, the
// entry's number in the bits above, and at most 26 of those, as a reference
// to an entry keeps the rest for its table. So the table of 37 to 40 steps
// left, the top one after 40 steps, numbers 2^(64 - 40) = 2^24 entries; the
// top one after 45 to 47 steps, whose results take kMaxPairStateSteps bits,
// 2^(64 - 47) = 2^17; and those of 36 steps left or fewer 2^26.
[[nodiscard]] PairStatesRun countByPairStates(std::string_view templ, const RuleTable& rules,
                                              int64_t totalSteps,
                                              const PairStateLimits& limits = {});

}  // namespace quorlith
