// Test support: the cases the engine tests share, held to the literal scan
// within 1 MiB, and the step trace they record.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "counting/counting.h"
#include "counting/rules.h"
#include "testing/reference_scan.h"
#include "testing/rule_list.h"

namespace quorlith::testing {

// A named case: `steps` steps of `templ` under the table of `rules`.
struct EngineCase {
  const char* name;
  std::string templ;
  std::vector<Rule> rules;
  int64_t steps;
};

// A traced case under a limit of `shownBytes` on what the trace shows: what
// the trace hears of, step by step, and the polymer whose counts the run
// returns; for the text stepping, which gives up at the limit, the polymer
// it stops at and the step it stops before.
struct TracedCase {
  const char* name;
  std::string templ;
  std::vector<Rule> rules;
  int64_t steps;
  uint64_t shownBytes;
  std::vector<std::string> shown;
  std::string last;
  int64_t stoppedBefore = 0;  // 0: it counts to the end
};

// The longest polymer a scan of these helpers makes.
inline constexpr std::size_t kScannedBytes = std::size_t{1} << 20;

// Returns the polymer after each of `steps` steps of the literal scan; fails
// the test, and returns those before, when a step would pass 1 MiB.
inline std::vector<std::string> scannedSteps(const std::string& templ, const RuleTable& rules,
                                             int64_t steps) {
  std::vector<std::string> polymers = referenceSteps(templ, rules, steps, kScannedBytes);
  if (static_cast<int64_t>(polymers.size()) < steps) {
    ADD_FAILURE() << "the scan outgrew 1 MiB in step " << polymers.size() + 1;
  }
  return polymers;
}

// Returns the counts of the literal scan after `steps` steps, or nothing,
// having failed the test, when a step would pass 1 MiB.
inline std::optional<ElementCounts> scannedCounts(const std::string& templ, const RuleTable& rules,
                                                  int64_t steps) {
  const std::vector<std::string> polymers = scannedSteps(templ, rules, steps);
  if (static_cast<int64_t>(polymers.size()) < steps) return std::nullopt;
  return countsOf(polymers.empty() ? templ : polymers.back());
}

// Returns a trace that appends each polymer it hears of to `shown`; it fails
// the test when a step comes out of turn.
inline StepTrace recordingInto(std::vector<std::string>& shown) {
  return [&shown](int64_t step, std::string_view polymer) {
    EXPECT_EQ(step, static_cast<int64_t>(shown.size()) + 1);
    shown.emplace_back(polymer);
  };
}

}  // namespace quorlith::testing
