// Fuzzes the counting engines differentially: a small template, rule table
// and step count derived from the input run through the literal scan and
// through every engine; any difference in a polymer after a step, in the
// counts, or in where a step is found endless is a crash. The compressed
// polymer also runs compacting after every step and never compacting, and
// must count the same; the pair states run with walks and lead pairs drawn
// from the input, and must count as the graph does wherever they count.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "counting/pair_states.h"
#include "counting/polymer_graph.h"
#include "counting/rules.h"
#include "fuzz/fuzz_failure.h"
#include "fuzz/fuzz_target.h"
#include "testing/engine_check.h"
#include "utils/int128/int128.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

constexpr std::size_t kMaxInputBytes = 1024;
// The longest polymer the literal scan builds: enough for several steps of
// cascades, small enough to keep each run well under a millisecond.
constexpr std::size_t kReferenceLimit = 2048;
constexpr std::size_t kMaxRules = 12;

// A small alphabet makes rules apply often; NUL and 0xFF are the edge bytes.
constexpr char kAlphabet[] = {'A', 'B', 'C', '\0', '\xff'};

std::string textOf(FuzzedDataProvider& data, std::size_t length) {
  std::string text(length, ' ');
  for (char& c : text) c = kAlphabet[data.ConsumeIntegralInRange<std::size_t>(0, 4)];
  return text;
}

std::string textUpTo(FuzzedDataProvider& data, std::size_t maxLength) {
  return textOf(data, data.ConsumeIntegralInRange<std::size_t>(0, maxLength));
}

// Values are mostly short; now and then long enough to hold streaks of pairs
// that insert nothing, whose parity decides what the scan examines next.
std::size_t valueLengthOf(FuzzedDataProvider& data) {
  const std::size_t longest = data.ConsumeIntegralInRange(0, 7) == 0 ? 24 : 4;
  return data.ConsumeIntegralInRange<std::size_t>(0, longest);
}

// Keys are mostly two bytes, the only ones that ever apply; now and then one or three.
std::size_t keyLengthOf(FuzzedDataProvider& data) {
  const auto pick = data.ConsumeIntegralInRange(0, 7);
  return pick == 0 ? 1 : pick == 7 ? 3 : 2;
}

std::string countsText(const ElementCounts& counts) {
  std::string text;
  for (const Count count : counts) {
    AppendDecimal(text, count);
    text += ' ';
  }
  return text;
}

// Returns the counts of the untraced graph under `limits`, or the message it stopped with.
std::string graphOutcome(const std::string& templ, const RuleTable& rules, int64_t steps,
                         const GraphLimits& limits) {
  try {
    return countsText(countByGraph(templ, rules, steps, nullptr, limits));
  } catch (const Stop& s) {
    return s.message;
  }
}

// Returns walks and lead pairs for the pair states, from one to eight walks
// and up to three lead pairs: few enough that the walks' shares are short.
PairStateLimits walkLimitsOf(FuzzedDataProvider& data) {
  return {.walks = data.ConsumeIntegralInRange<std::size_t>(1, 8),
          .leadPairs = data.ConsumeIntegralInRange<std::size_t>(0, 3)};
}

}  // namespace
}  // namespace quorlith

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  using namespace quorlith;
  if (size > kMaxInputBytes) return -1;
  FuzzedDataProvider data(bytes, size);
  const auto steps = data.ConsumeIntegralInRange<int64_t>(0, 8);
  const std::string templ = textUpTo(data, 10);
  RuleTable rules;
  for (std::size_t i = 0; i < kMaxRules && data.remaining_bytes() > 0; ++i) {
    const std::string key = textOf(data, keyLengthOf(data));
    rules.set(key, textOf(data, valueLengthOf(data)));
  }
  const PairStateLimits walkLimits = walkLimitsOf(data);
  if (const auto difference = testing::compareEngines(templ, rules, steps, kReferenceLimit)) {
    fuzz::fail(testing::describeCase(templ, rules, steps) + ": " + *difference);
  }
  const std::string outcome = graphOutcome(templ, rules, steps, {});
  for (const auto compaction :
       {GraphLimits::Compaction::kEveryStep, GraphLimits::Compaction::kNever}) {
    if (graphOutcome(templ, rules, steps, {.compaction = compaction}) != outcome) {
      fuzz::fail(testing::describeCase(templ, rules, steps) +
                 (compaction == GraphLimits::Compaction::kNever
                      ? ": never compacting changes the outcome"
                      : ": compacting after every step changes the outcome"));
    }
  }
  if (const auto counts = countByPairStates(templ, rules, steps, walkLimits).counts) {
    if (countsText(*counts) != outcome) {
      fuzz::fail(testing::describeCase(templ, rules, steps) + ": countByPairStates with " +
                 std::to_string(walkLimits.walks) + " walks and " +
                 std::to_string(walkLimits.leadPairs) + " lead pairs counts otherwise");
    }
  }
  return 0;
}
