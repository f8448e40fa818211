// Tests of PairTable: every ordered pair of bytes its own entry, the absent
// value wherever nothing was written, rows that start absent, not zeroed.
#include "store/pair_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>

namespace quorlith {
namespace {

// A value no entry written here holds, and that zeroed memory would not show.
constexpr int kAbsent = -7;

// Expects `table` to hold `written` and the absent value in every other entry.
void expectHolds(const PairTable<int>& table, const std::map<std::pair<int, int>, int>& written) {
  for (int left = 0; left < 256; ++left) {
    for (int right = 0; right < 256; ++right) {
      const auto it = written.find({left, right});
      const int expected = it == written.end() ? kAbsent : it->second;
      ASSERT_EQ(table.get(static_cast<unsigned char>(left), static_cast<unsigned char>(right)),
                expected)
          << "(" << left << ", " << right << ")";
    }
  }
}

TEST(PairTable, ANewTableIsAbsentEverywhere) {
  const PairTable<int> table(kAbsent);
  expectHolds(table, {});
}

TEST(PairTable, EachOrderedPairHasItsOwnEntry) {
  struct Case {
    const char* name;
    std::map<std::pair<int, int>, int> written;
  };
  const Case cases[] = {
      {"one pair, its reverse absent", {{{'A', 'B'}, 1}}},
      {"a pair and its reverse", {{{'A', 'B'}, 1}, {{'B', 'A'}, 2}}},
      {"a row shared by several pairs", {{{'A', 'A'}, 1}, {{'A', 'B'}, 2}, {{'A', 255}, 3}}},
      {"a column shared by several rows", {{{0, 'Z'}, 1}, {{'Y', 'Z'}, 2}, {{255, 'Z'}, 3}}},
      {"the corners of the table", {{{0, 0}, 1}, {{0, 255}, 2}, {{255, 0}, 3}, {{255, 255}, 4}}},
      {"bytes past 127", {{{128, 200}, 5}, {{200, 128}, 6}}},
      {"a zero written is not absent", {{{'C', 'D'}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairTable<int> table(kAbsent);
    for (const auto& [pair, value] : c.written) {
      table.at(static_cast<unsigned char>(pair.first), static_cast<unsigned char>(pair.second)) =
          value;
    }
    expectHolds(table, c.written);
  }
}

TEST(PairTable, AtReturnsTheEntryForReadingAndWritingAgain) {
  PairTable<int> table(kAbsent);
  EXPECT_EQ(table.at('A', 'B'), kAbsent);
  int& entry = table.at('A', 'B');
  entry = 3;
  table.at('A', 'C') = 4;
  entry += 1;
  EXPECT_EQ(table.at('A', 'B'), 4);
  expectHolds(table, {{{'A', 'B'}, 4}, {{'A', 'C'}, 4}});
}

}  // namespace
}  // namespace quorlith
