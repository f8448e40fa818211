// Pair counting over large and small alphabets, where the sink row below the
// letters, the one-byte left-half columns and the right halves' grid entries
// reach their limits: held to plain pair counting over all 65,536 pairs; and
// around 2^64 bytes of polymer, where the counts must move to 128 bits.
#include "counting/pair_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "counting/polymer_graph.h"
#include "testing/pair_reference.h"
#include "testing/rule_list.h"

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

// A pair without a rule keeps its count in place while its right half goes to
// the sink row, whose entries lie past 2^16 when all 256 byte values are in
// use: the template's one pair has no rule, so the polymer never changes.
TEST(PairCounter, PairWithoutRuleStaysWhenEveryByteValueIsUsed) {
  RuleTable rules;
  for (unsigned byte = 0; byte < 255; ++byte) {
    rules.setPair(static_cast<unsigned char>(byte), static_cast<unsigned char>(byte + 1),
                  static_cast<unsigned char>(byte));
  }
  ElementCounts expected{};
  expected[0xFF] = 2;
  for (const int64_t steps : {1, 5}) {
    EXPECT_EQ(countByPairs("\xFF\xFF", rules, steps), expected) << steps << " steps";
  }
}

constexpr Count kTwoTo64 = Count{1} << 64;

// Under AA -> A the polymer is all As: from a template of n As, (n - 1) * 2^s + 1
// after s steps. The cases sit on either side of 2^64 bytes, where the counts
// must be 128-bit from the first step past 2^64 - 1 bytes on.
TEST(PairCounter, CountsAPolymerOfAsExactlyAroundTwoTo64Bytes) {
  struct Case {
    const char* templ;
    int64_t steps;
    Count as;
  };
  const Case cases[] = {
      {"AA", 63, kTwoTo64 / 2 + 1},
      {"AA", 64, kTwoTo64 + 1},
      {"AA", 65, 2 * kTwoTo64 + 1},
      {"AAA", 62, kTwoTo64 / 2 + 1},
      {"AAA", 63, kTwoTo64 + 1},
      {"AAA", 64, 2 * kTwoTo64 + 1},
      {"AAAA", 62, 3 * (kTwoTo64 / 4) + 1},
      {"AAAA", 63, 3 * (kTwoTo64 / 2) + 1},
  };
  const RuleTable rules = testing::tableOf({{"AA", "A"}});
  for (const Case& c : cases) {
    ElementCounts expected{};
    expected['A'] = c.as;
    EXPECT_EQ(countByPairs(c.templ, rules, c.steps), expected)
        << c.templ << " after " << c.steps << " steps";
  }
}

// Tables under which most pairs become one pair, whose count alone passes 2^64
// in the steps where the polymer does: held to the compressed polymer, whose
// counts are exact at any length.
TEST(PairCounter, MatchesTheCompressedPolymerAroundTwoTo64Bytes) {
  struct Case {
    const char* name;
    const char* templ;
    std::vector<testing::Rule> rules;
  };
  const Case cases[] = {
      {"every pair gathers into AA", "BAAB", {{"AA", "A"}, {"AB", "A"}, {"BA", "A"}, {"BB", "B"}}},
      {"every pair gathers into BB", "ABBA", {{"AA", "B"}, {"AB", "B"}, {"BA", "B"}, {"BB", "B"}}},
      {"pairs without a rule keep their count", "CAAC", {{"AA", "A"}, {"CA", "A"}}},
  };
  for (const Case& c : cases) {
    const RuleTable rules = testing::tableOf(c.rules);
    for (int64_t steps = 60; steps <= 66; ++steps) {
      EXPECT_EQ(countByPairs(c.templ, rules, steps), countByGraph(c.templ, rules, steps, nullptr))
          << c.name << ", " << steps << " steps";
    }
  }
}

}  // namespace
}  // namespace quorlith
