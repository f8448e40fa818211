// The extremes of the count map, their letters and their difference: ties go
// to the lowest byte, the empty map gives its sentinels, and counts past 64
// bits stay exact.
#include "solver/answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace quorlith {
namespace {

constexpr Count kMaxInt64 = INT64_MAX;
constexpr Count kTwoTo64 = Count{1} << 64;

TEST(Answer, ExtremesAndTheirDifference) {
  struct Case {
    const char* name;
    CountMap countMap;
    std::string mostLetter;
    Count mostCount;
    std::string leastLetter;
    Count leastCount;
    Count difference;
  };
  const Case cases[] = {
      {"worked example", {{'A', 1}, {'B', 2}, {'C', 3}}, "C", 3, "A", 1, 2},
      {"one element is both", {{'A', 1}}, "A", 1, "A", 1, 0},
      // Ties name the lowest byte.
      {"template AB, no rules: a tie for both", {{'A', 1}, {'B', 1}}, "A", 1, "A", 1, 0},
      {"tie for the most common", {{'A', 1}, {'B', 3}, {'C', 3}}, "B", 3, "A", 1, 2},
      {"tie for the least common", {{'B', 5}, {'C', 2}, {'D', 2}}, "B", 5, "C", 2, 3},
      {"ties at both ends", {{'A', 4}, {'B', 1}, {'C', 4}, {'D', 1}}, "A", 4, "B", 1, 3},
      {"the template BBAAC without rules", {{'A', 2}, {'B', 2}, {'C', 1}}, "A", 2, "C", 1, 1},
      // Letters are the UTF-8 text of the byte's code point.
      {"NUL and 0xE9", {{0x00, 1}, {0xE9, 12}}, "\xC3\xA9", 12, std::string(1, '\0'), 1, 11},
      {"0x7F and 0x80", {{0x7F, 2}, {0x80, 1}}, "\x7F", 2, "\xC2\x80", 1, 1},
      // Counts past 64 bits: exact, and the least common is found though every
      // count is above the starting 2^63 - 1.
      {"past 64 bits", {{'A', kTwoTo64}, {'B', 1}}, "A", kTwoTo64, "B", 1, kTwoTo64 - 1},
      {"every count past 64 bits",
       {{'A', kTwoTo64 + 1}, {'B', kTwoTo64}},
       "A",
       kTwoTo64 + 1,
       "B",
       kTwoTo64,
       1},
      // The sentinels of an empty map, whose difference wraps in 64 bits.
      {"empty map", {}, "", -kMaxInt64, "", kMaxInt64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Extreme most = getMostCommon(c.countMap);
    const Extreme least = getLeastCommon(c.countMap);
    EXPECT_EQ(most.letter, c.mostLetter);
    EXPECT_EQ(most.count, c.mostCount);
    EXPECT_EQ(least.letter, c.leastLetter);
    EXPECT_EQ(least.count, c.leastCount);
    EXPECT_EQ(difference(most.count, least.count), c.difference);
  }
}

// Every count map over four bytes with counts of 1 to 3: the extreme count is
// the highest (or lowest) of the map, and its letter the first byte in
// ascending order that has it.
TEST(Answer, ExtremesOfEverySmallCountMap) {
  const unsigned char bytes[] = {0x00, 'A', 'B', 0xFF};
  constexpr int kChoices = 4;  // absent, or a count of 1, 2 or 3
  for (int code = 0; code < kChoices * kChoices * kChoices * kChoices; ++code) {
    CountMap countMap;
    for (int i = 0, rest = code; i < 4; ++i, rest /= kChoices) {
      if (rest % kChoices != 0) countMap[bytes[i]] = rest % kChoices;
    }
    if (countMap.empty()) continue;
    const auto byCount = [](const auto& a, const auto& b) { return a.second < b.second; };
    const Count highest = std::max_element(countMap.begin(), countMap.end(), byCount)->second;
    const Count lowest = std::min_element(countMap.begin(), countMap.end(), byCount)->second;
    const auto firstWith = [&](Count count) {
      return letterOf(std::find_if(countMap.begin(), countMap.end(), [&](const auto& entry) {
                        return entry.second == count;
                      })->first);
    };
    ::testing::Message described;
    for (const auto& [byte, count] : countMap) {
      described << int{byte} << ":" << static_cast<int64_t>(count) << " ";
    }
    SCOPED_TRACE(described);
    const Extreme most = getMostCommon(countMap);
    const Extreme least = getLeastCommon(countMap);
    EXPECT_EQ(most.count, highest);
    EXPECT_EQ(most.letter, firstWith(highest));
    EXPECT_EQ(least.count, lowest);
    EXPECT_EQ(least.letter, firstWith(lowest));
  }
}

// The first element is an extreme, whatever the empty map's sentinel: a
// least common count at 2^63 - 1 or past it.
TEST(Answer, TheFirstElementCountsEvenAtTheSentinels) {
  const CountMap atMax = {{'B', kMaxInt64}};
  EXPECT_EQ(getLeastCommon(atMax).letter, "B");
  EXPECT_EQ(getLeastCommon(atMax).count, kMaxInt64);
  const CountMap pastMax = {{'C', kTwoTo64 * 3}, {'D', kTwoTo64 * 5}};
  EXPECT_EQ(getLeastCommon(pastMax).letter, "C");
  EXPECT_EQ(getMostCommon(pastMax).letter, "D");
}

TEST(Answer, LetterIsTheUtf8OfTheCodePoint) {
  struct Case {
    unsigned char byte;
    std::string letter;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')}, {'A', "A"},         {0x7F, "\x7F"},     {0x80, "\xC2\x80"},
      {0xBF, "\xC2\xBF"},           {0xC0, "\xC3\x80"}, {0xFF, "\xC3\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(letterOf(c.byte), c.letter) << "byte " << int{c.byte};
  }
}

}  // namespace
}  // namespace quorlith
