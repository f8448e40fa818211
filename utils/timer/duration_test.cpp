// Tests of the text of an elapsed time and of the saturating clock difference.
#include "utils/timer/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace quorlith::timer {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(FormatDurationTest, WritesTheLargestFittingUnit) {
  struct Case {
    int64_t nanoseconds;
    const char* expected;
  };
  const Case cases[] = {
      // Zero has no unit prefix and no sign.
      {0, "0s"},
      // Below a microsecond: whole nanoseconds.
      {1, "1ns"},
      {999, "999ns"},
      // Below a millisecond: microseconds with up to 3 fraction digits.
      {1'000, "1\xC2\xB5s"},
      {1'500, "1.5\xC2\xB5s"},
      {123'456, "123.456\xC2\xB5s"},
      {999'999, "999.999\xC2\xB5s"},
      // Below a second: milliseconds with up to 6 fraction digits.
      {1'000'000, "1ms"},
      {1'234'567, "1.234567ms"},
      {1'000'001, "1.000001ms"},
      {999'999'999, "999.999999ms"},
      // Seconds, then minutes and hours in front when present.
      {1'000'000'000, "1s"},
      {1'010'000'000, "1.01s"},
      {59'000'000'000, "59s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {61'000'000'000, "1m1s"},
      {120'000'000'000, "2m0s"},
      {3'599'999'999'999, "59m59.999999999s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'601'000'000'000, "1h0m1s"},
      {3'661'000'000'001, "1h1m1.000000001s"},
      {90'061'000'000'000, "25h1m1s"},
      // Negative values: the same text after a "-".
      {-1, "-1ns"},
      {-1'500, "-1.5\xC2\xB5s"},
      {-3'600'000'000'000, "-1h0m0s"},
      // The ends of the range.
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    EXPECT_EQ(FormatDuration(c.nanoseconds), c.expected);
  }
}

TEST(SaturatingDifferenceTest, SaturatesInsteadOfWrapping) {
  struct Case {
    int64_t later;
    int64_t earlier;
    int64_t expected;
  };
  const Case cases[] = {
      // In range: the plain difference, either sign.
      {0, 0, 0},
      {1'500, 500, 1'000},
      {500, 1'500, -1'000},
      {kMax, 0, kMax},
      {-1, kMin, kMax},  // just fits
      {kMin, 0, kMin},
      {0, kMax, -kMax},
      // Out of range: clamped to the nearer end.
      {kMax, -1, kMax},
      {0, kMin, kMax},
      {kMax, kMin, kMax},
      {kMin, 1, kMin},
      {-2, kMax, kMin},
      {kMin, kMax, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.later << " - " << c.earlier);
    EXPECT_EQ(SaturatingDifference(c.later, c.earlier), c.expected);
  }
}

}  // namespace
}  // namespace quorlith::timer
