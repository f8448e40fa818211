// The step trace's limit, at the program's own 64 MiB: a polymer of exactly
// that many bytes is shown in full and one of a byte more is described,
// whether insertPairs steps the text or the compressed polymer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "counting/insertion.h"
#include "testing/rule_list.h"

namespace quorlith {
namespace {

using testing::Rule;

constexpr int64_t kShownBytes = int64_t{64} << 20;

// Under XX -> X a run of r Xs is (r - 1) * 2^s + 1 long after s steps, and
// runs of As and Bs side by side, with no rule for AB or BA, grow apart.
struct Runs {
  std::string templ;
  int64_t growing;  // the sum of r - 1 over the runs
  int64_t count;    // the number of runs

  int64_t lengthAfter(int64_t steps) const { return (growing << steps) + count; }
};

// 8,192 runs of As and Bs by turns, all of two bytes but the last: 2^26
// bytes after 13 steps.
Runs runsOfTwo() {
  std::string templ;
  for (int run = 0; run < 8191; ++run) templ += run % 2 == 0 ? "AA" : "BB";
  return {templ + "B", 8191, 8192};
}

// One run of 8,193 As: 2^26 + 1 bytes after 13 steps.
Runs oneRun() { return {std::string(8193, 'A'), 8192, 1}; }

// What the trace hears after a step: the polymer's length when it is shown,
// else the description.
std::string heard(std::string_view polymer) {
  if (polymer.starts_with("(")) return std::string(polymer);
  return std::to_string(polymer.size()) + " bytes shown";
}

TEST(TraceLimit, ShowsA64MiBPolymerAndDescribesALongerOne) {
  ASSERT_EQ(runsOfTwo().lengthAfter(13), kShownBytes);
  ASSERT_EQ(oneRun().lengthAfter(13), kShownBytes + 1);
  // A two-byte value under a key that never occurs: the text can't be stepped.
  const Rule kNeverApplies = {"CD", "EF"};
  struct Case {
    const char* name;
    Runs runs;
    std::vector<Rule> rules;
  };
  const Case cases[] = {
      {"text, 64 MiB", runsOfTwo(), {{"AA", "A"}, {"BB", "B"}}},
      {"text, a byte more", oneRun(), {{"AA", "A"}}},
      {"compressed, 64 MiB", runsOfTwo(), {{"AA", "A"}, {"BB", "B"}, kNeverApplies}},
      {"compressed, a byte more", oneRun(), {{"AA", "A"}, kNeverApplies}},
  };
  constexpr int64_t kSteps = 13;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    const StepTrace trace = [&](int64_t, std::string_view polymer) {
      got.push_back(heard(polymer));
    };
    const ElementCounts counts =
        insertPairs(c.runs.templ, testing::tableOf(c.rules), kSteps, trace).counts;
    EXPECT_EQ(counts['A'] + counts['B'], c.runs.lengthAfter(kSteps));
    std::vector<std::string> expected;
    for (int64_t step = 1; step <= kSteps; ++step) {
      const int64_t length = c.runs.lengthAfter(step);
      expected.push_back(length <= kShownBytes ? std::to_string(length) + " bytes shown"
                                               : "(polymer of " + std::to_string(length) +
                                                     " bytes, too long to show)");
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace quorlith
