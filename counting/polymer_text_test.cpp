// The text stepping on its own: what a step makes from empty values and
// one-byte values, which rule tables it takes, and where it stops once a step
// would pass the shown limit (small here, to keep the texts short).
#include "counting/polymer_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/engine_case.h"
#include "testing/rule_list.h"

namespace quorlith {
namespace {

using testing::Rule;
using testing::tableOf;

using Case = testing::TracedCase;

const Case kCases[] = {
    {"an empty value skips the pair after it",
     "ABC",
     {{"AB", ""}, {"BC", "X"}},
     1,
     100,
     {"ABC"},
     "ABC"},
    {"the pair after a skipped one is examined",
     "AAAB",
     {{"AA", ""}, {"AB", "C"}},
     2,
     100,
     {"AAACB", "AAACB"},
     "AAACB"},
    {"empty values back to back", "AAAAA", {{"AA", ""}}, 2, 100, {"AAAAA", "AAAAA"}, "AAAAA"},
    {"one-byte values between every pair",
     "NNCB",
     {{"NN", "C"}, {"NC", "B"}, {"CB", "H"}},
     1,
     100,
     {"NCNBCHB"},
     "NCNBCHB"},
    {"bytes 0 and 255 as keys and values",
     std::string("\0\xff", 2),
     {{std::string("\0\xff", 2), "\xff"}, {std::string("\xff\xff", 2), std::string(1, '\0')}},
     2,
     100,
     {std::string("\0\xff\xff", 3), std::string("\0\xff\xff\0\xff", 5)},
     std::string("\0\xff\xff\0\xff", 5)},
    {"a key of other length never applies",
     "ABC",
     {{"A", "X"}, {"ABC", "Y"}},
     1,
     100,
     {"ABC"},
     "ABC"},
    {"one byte", "A", {{"AA", "B"}}, 2, 100, {"A", "A"}, "A"},
    {"empty template", "", {{"AA", "B"}}, 1, 100, {""}, ""},
    {"no steps", "AB", {{"AB", "C"}}, 0, 100, {}, "AB"},
    {"a polymer of the limit is shown",
     "AA",
     {{"AA", "A"}},
     3,
     9,
     {"AAA", "AAAAA", std::string(9, 'A')},
     std::string(9, 'A')},
    {"stops before the step that would pass the limit",
     "AA",
     {{"AA", "A"}},
     5,
     8,
     {"AAA", "AAAAA"},
     "AAAAA",
     3},
    {"stops before the first step at the template", "AAA", {{"AA", "A"}}, 2, 4, {}, "AAA", 1},
    {"twice the length would pass the limit, the step itself does not",
     "AAAA",
     {{"AA", ""}},
     2,
     4,
     {"AAAA", "AAAA"},
     "AAAA"},
};

// Expects `run` to have counted `c.last` at the end, or to have stopped at it
// before c.stoppedBefore.
void expectEnd(const TextRun& run, const Case& c) {
  if (c.stoppedBefore == 0) {
    EXPECT_EQ(run.counts, countsOf(c.last));
    return;
  }
  EXPECT_EQ(run.counts, std::nullopt);
  EXPECT_EQ(run.stoppedBefore, c.stoppedBefore);
}

TEST(PolymerTextTest, ShowsEveryStepAndCountsTheLastOrSaysWhereItStopped) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    const RuleTable rules = tableOf(c.rules);
    ASSERT_TRUE(textSteppingApplies(rules));
    expectEnd(countByText(c.templ, rules, c.steps, testing::recordingInto(shown), c.shownBytes), c);
    EXPECT_EQ(shown, c.shown);
    // A run that stopped has shown the polymer it stopped at last.
    if (c.stoppedBefore != 0) {
      EXPECT_EQ(shown.empty() ? c.templ : shown.back(), c.last);
    }
    SCOPED_TRACE("untraced");
    expectEnd(countByText(c.templ, rules, c.steps, nullptr, c.shownBytes), c);
  }
}

TEST(PolymerTextTest, AppliesOnlyWhereNoValueHasMoreThanOneByte) {
  struct AppliesCase {
    const char* name;
    std::vector<Rule> rules;
    bool applies;
  };
  const AppliesCase cases[] = {
      {"no rules", {}, true},
      {"empty and one-byte values", {{"AB", ""}, {"BA", "C"}}, true},
      {"a two-byte value", {{"AB", "C"}, {"BA", "CD"}}, false},
      {"a one-byte value replaced by a longer one", {{"AB", "C"}, {"AB", "CD"}}, false},
      {"a long value under a key of other length", {{"ABC", "DEFG"}, {"AB", "C"}}, true},
  };
  for (const AppliesCase& c : cases) {
    EXPECT_EQ(textSteppingApplies(tableOf(c.rules)), c.applies) << c.name;
  }
}

}  // namespace
}  // namespace quorlith
