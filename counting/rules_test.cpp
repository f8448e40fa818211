// Tests of the rule table: storing, replacing and finding rules with two-byte
// and other keys, by set and setPair, the count of keys and the sorted listing.

#include "counting/rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorlith {
namespace {

using namespace std::string_literals;
using Rules = std::map<std::string, std::string>;

TEST(RuleTable, StartsEmpty) {
  const RuleTable table;
  EXPECT_EQ(table.size(), 0);
  EXPECT_EQ(table.find('A', 'B'), nullptr);
  EXPECT_EQ(table.find(0, 0), nullptr);
  EXPECT_EQ(table.find(255, 255), nullptr);
  EXPECT_TRUE(table.sorted().empty());
}

TEST(RuleTable, FindsOnlyTwoByteKeys) {
  RuleTable table;
  table.set("AB", "C");
  table.set("\0\xff"s, "\x80"s);
  table.set("A", "X");
  table.set("ABC", "Y");
  table.set("", "Z");

  ASSERT_NE(table.find('A', 'B'), nullptr);
  EXPECT_EQ(*table.find('A', 'B'), "C");
  ASSERT_NE(table.find(0, 255), nullptr);
  EXPECT_EQ(*table.find(0, 255), "\x80");
  EXPECT_EQ(table.find('B', 'A'), nullptr);
  EXPECT_EQ(table.find(255, 0), nullptr);
  EXPECT_EQ(table.size(), 5);
  EXPECT_EQ(table.sorted(),
            (Rules{{"", "Z"}, {"A", "X"}, {"AB", "C"}, {"ABC", "Y"}, {"\0\xff"s, "\x80"s}}));
}

TEST(RuleTable, LaterValueReplacesEarlier) {
  RuleTable table;
  table.set("AB", "C");
  table.set("ABC", "X");
  table.set("AB", "");
  table.set("ABC", "YZ");
  table.set("AB", "DE");

  ASSERT_NE(table.find('A', 'B'), nullptr);
  EXPECT_EQ(*table.find('A', 'B'), "DE");
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.sorted(), (Rules{{"AB", "DE"}, {"ABC", "YZ"}}));
}

// Keys sort byte by byte as unsigned values: a prefix first, bytes of 128 and
// above after ASCII, whatever the order of insertion.
// What the table holds beside its pair table: the values of two-byte keys
// past one byte, the other keys, and their values unless dropped; a value
// replaced no longer counts.
TEST(RuleTable, CountsTheBytesItKeeps) {
  struct Case {
    const char* name;
    OtherValues otherValues;
    std::vector<std::pair<std::string, std::string>> rules;
    std::size_t owned;
  };
  const Case cases[] = {
      {"empty and one-byte values are shared", OtherValues::kKept, {{"AB", "C"}, {"BA", ""}}, 0},
      {"a longer value", OtherValues::kKept, {{"AB", "CDE"}}, 64 + 3},
      {"a replaced value", OtherValues::kKept, {{"AB", "CDEF"}, {"AB", "CD"}}, 64 + 2},
      {"another key", OtherValues::kKept, {{"ABC", "DEFG"}}, 64 + 3 + 4},
      {"another key, its value dropped", OtherValues::kDropped, {{"ABC", "DEFG"}}, 64 + 3},
      {"its value replaced", OtherValues::kKept, {{"ABC", "DEFG"}, {"ABC", "D"}}, 64 + 3 + 1},
  };
  for (const Case& c : cases) {
    RuleTable table(c.otherValues);
    for (const auto& [key, value] : c.rules) table.set(key, value);
    EXPECT_EQ(table.ownedBytes(), c.owned) << c.name;
  }
}

TEST(RuleTable, SortedIsBytewise) {
  RuleTable table;
  const std::vector<std::string> inserted = {"\xff", "\xe9Z", "zz", "B", "AB",
                                             "A",    "\x80",  "Az", "a", "\0A"s};
  for (const std::string& key : inserted) table.set(key, "v");

  std::vector<std::string> keys;
  for (const auto& [key, value] : table.sorted()) keys.push_back(key);
  const std::vector<std::string> expected = {"\0A"s, "A",  "AB",   "Az",    "B",
                                             "a",    "zz", "\x80", "\xe9Z", "\xff"};
  EXPECT_EQ(keys, expected);
}

// setPair and set write the same slot: whichever came last wins, for values
// of one byte, of several and of none, and the key is counted once.
TEST(RuleTable, SetPairAndSetReplaceEachOther) {
  struct Case {
    const char* name;
    std::vector<std::string> values;  // "" stands for the empty value; one byte goes by setPair
    std::string last;
  };
  const Case kCases[] = {
      {"one byte twice", {"C", "D"}, "D"},
      {"one byte, then several", {"C", "DE"}, "DE"},
      {"several, then one byte", {"DE", "C"}, "C"},
      {"several, one byte, several again", {"DE", "C", "FGH"}, "FGH"},
      {"one byte, then empty", {"C", ""}, ""},
      {"empty, then one byte", {"", "\0"s}, "\0"s},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RuleTable table;
    for (const std::string& value : c.values) {
      if (value.size() == 1) {
        table.setPair('A', 'B', static_cast<unsigned char>(value[0]));
      } else {
        table.set("AB", value);
      }
    }
    ASSERT_NE(table.find('A', 'B'), nullptr);
    EXPECT_EQ(*table.find('A', 'B'), c.last);
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.sorted(), (Rules{{"AB", c.last}}));
  }
}

// A table moved elsewhere still finds every value, those of several bytes included.
TEST(RuleTable, MovedTableKeepsItsValues) {
  RuleTable table;
  table.setPair('A', 'B', 'C');
  table.set("BA", "XYZ");
  table.set("ABC", "Q");
  const RuleTable moved = std::move(table);
  ASSERT_NE(moved.find('A', 'B'), nullptr);
  EXPECT_EQ(*moved.find('A', 'B'), "C");
  ASSERT_NE(moved.find('B', 'A'), nullptr);
  EXPECT_EQ(*moved.find('B', 'A'), "XYZ");
  EXPECT_EQ(moved.sorted(), (Rules{{"ABC", "Q"}, {"AB", "C"}, {"BA", "XYZ"}}));
}

TEST(RuleTable, ForEachPairVisitsEachTwoByteKeyOnce) {
  RuleTable table;
  table.set("AB", "C");
  table.set("BA", "D");
  table.set("AB", "E");
  table.set("ABC", "F");

  std::map<std::tuple<unsigned char, unsigned char>, std::string> seen;
  int visits = 0;
  table.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    seen[{left, right}] = value;
    ++visits;
  });
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(seen, (std::map<std::tuple<unsigned char, unsigned char>, std::string>{
                      {{'A', 'B'}, "E"}, {{'B', 'A'}, "D"}}));
}

}  // namespace
}  // namespace quorlith
