// Tests of what the counting engines share: the counts of a text, the 2^127
// limit, which leaves every countable length a count, and the stop for a
// polymer too long to count. The longest polymer a trace shows is the test
// of trace_limit_test.cpp, through insertPairs.
#include "counting/counting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/stop_of.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

// The counts are taken four bytes at a time: texts of every length around
// that, equal bytes side by side, and every byte value.
TEST(Counting, CountsEveryByteOfAText) {
  for (std::size_t length = 0; length <= 9; ++length) {
    ElementCounts expected{};
    expected['a'] = static_cast<Count>(length);
    EXPECT_EQ(countsOf(std::string(length, 'a')), expected) << length << " bytes";
  }
  std::string everyByte;
  for (int byte = 255; byte >= 0; --byte)
    everyByte += std::string(static_cast<std::size_t>(byte % 3 + 1), static_cast<char>(byte));
  const ElementCounts counts = countsOf(everyByte);
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    EXPECT_EQ(counts[byte], static_cast<Count>(byte % 3 + 1)) << "byte " << byte;
  }
}

TEST(Counting, TheLongestCountableLengthIsTheLargestCount) {
  // 2^127 - 1 bytes still fit a count; 2^127 bytes, the first too long, do not.
  EXPECT_GT(static_cast<Count>(kTooLongToCount - 1), 0);
  EXPECT_LT(static_cast<Count>(kTooLongToCount), 0);
}

TEST(Counting, StopsTooLongToCountNamingTheStep) {
  for (const int64_t step : {int64_t{1}, int64_t{127}, INT64_MAX}) {
    const std::string s = std::to_string(step);
    const Stop stop = testing::stopOf([&] { stopTooLongToCount(step); });
    EXPECT_EQ(stop.message, "Error: the polymer grows too long to count in step " + s);
    EXPECT_EQ(stop.located,
              std::vector<std::string>{"the polymer would reach 2^127 bytes or more in step " + s +
                                       "; the longest it can count is 2^127 - 1 bytes"});
  }
}

}  // namespace
}  // namespace quorlith
