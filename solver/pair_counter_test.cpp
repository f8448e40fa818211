// Pair counting over large and small alphabets, where the sink row below the
// letters, the one-byte left-half columns and the right halves' grid entries
// reach their limits: held to plain pair counting over all 65,536 pairs.
#include "solver/pair_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/pair_reference.h"

namespace quorlith {
namespace {

// Returns the byte that the rule of (left, right) inserts, or nothing when the pair has none.
using RuleOf = std::optional<unsigned char> (*)(unsigned left, unsigned right);

std::optional<unsigned char> mixedValues(unsigned left, unsigned right) {
  return static_cast<unsigned char>((left * 7 + right * 13) % 256);
}

// Values below 255 only, and every seventh pair or so without a rule.
std::optional<unsigned char> someWithoutRule(unsigned left, unsigned right) {
  if ((left * 3 + right) % 7 == 0) return std::nullopt;
  return static_cast<unsigned char>((left + right) % 255);
}

std::optional<unsigned char> firstOfEight(unsigned left, unsigned right) {
  if (left == right) return std::nullopt;
  return static_cast<unsigned char>((left + 2 * right) % 8);
}

// (a, b) with a != b inserts a: (a, a) has no rule, so the polymer grows by
// a constant each step, and 70 steps stay far below 2^64 although the length
// bound (every pair doubling) picks 128-bit counts.
std::optional<unsigned char> repeatLeft(unsigned left, unsigned right) {
  if (left == right) return std::nullopt;
  return static_cast<unsigned char>(left);
}

TEST(PairCounter, MatchesPlainPairCountingOnLargeAlphabets) {
  struct Case {
    const char* name;
    unsigned letters;  // the byte values 0 to letters - 1
    RuleOf ruleOf;
    int steps;
  };
  const Case cases[] = {
      {"every byte value, a rule for every pair", 256, mixedValues, 12},
      {"255 values, some pairs without a rule", 255, someWithoutRule, 20},
      {"eight values, none on the diagonal", 8, firstOfEight, 40},
      {"nine values, some pairs without a rule", 9, someWithoutRule, 40},
      {"every byte value, 128-bit counts", 256, repeatLeft, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every letter up, then every letter down: each one is met, in many pairs.
    std::string templ;
    for (unsigned byte = 0; byte < c.letters; ++byte) templ += static_cast<char>(byte);
    for (unsigned byte = c.letters; byte-- > 0;) templ += static_cast<char>(byte);
    RuleTable rules;
    for (unsigned left = 0; left < c.letters; ++left) {
      for (unsigned right = 0; right < c.letters; ++right) {
        if (const auto value = c.ruleOf(left, right)) {
          rules.setPair(static_cast<unsigned char>(left), static_cast<unsigned char>(right),
                        *value);
        }
      }
    }
    const std::vector<uint64_t> expected = testing::referencePairCounts(templ, rules, c.steps);
    const ElementCounts counts = countByPairs(templ, rules, c.steps);
    for (unsigned byte = 0; byte < 256; ++byte) {
      ASSERT_EQ(counts[byte], Count{expected[byte]}) << "byte " << byte;
    }
  }
}

}  // namespace
}  // namespace quorlith
