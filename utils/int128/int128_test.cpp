// Tests of the decimal text of the 128-bit integers.
#include "utils/int128/int128.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace quorlith {
namespace {

// Keeps the argument's own type as T, so the caller's type picks the overload of AppendDecimal:
// UInt128{9} reaches the unsigned one, Int128{-1} the signed one. A plain int converts equally
// well to both and would not compile, so the cases below spell their types out.
template <typename T>
std::string decimal(T value) {
  std::string out;
  AppendDecimal(out, value);
  return out;
}

constexpr UInt128 kUInt128Max = ~UInt128{0};
// Shifting the 128 one bits right by one clears the top bit and leaves 2^127 - 1, which fits the
// signed type.
constexpr Int128 kInt128Max = static_cast<Int128>(kUInt128Max >> 1);
// Reached in two steps because 2^127 itself does not fit Int128 and so cannot be negated.
constexpr Int128 kInt128Min = -kInt128Max - 1;

// Returns 10^exponent.
constexpr UInt128 powerOfTen(int exponent) {
  // Exact for exponents 0 to 38; 10^39 exceeds 2^128 - 1 and would wrap round.
  UInt128 power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

TEST(Int128Test, WritesDecimalText) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The texts are made while the table is built, so one table holds results of both overloads. The
  // 64-bit edges expose a value cut to 64 bits: 2^64 would then come out as "0".
  const Case cases[] = {
      // Unsigned: the ends of the range, the 64-bit edges, powers of ten.
      {"unsigned 0", decimal(UInt128{0}), "0"},
      {"unsigned 9", decimal(UInt128{9}), "9"},
      {"unsigned 10", decimal(UInt128{10}), "10"},
      {"2^64 - 1", decimal(UInt128{UINT64_MAX}), "18446744073709551615"},
      {"2^64", decimal(UInt128{UINT64_MAX} + 1), "18446744073709551616"},
      {"10^19", decimal(powerOfTen(19)), "10000000000000000000"},
      {"10^20 - 1", decimal(powerOfTen(20) - 1), "99999999999999999999"},
      {"10^38", decimal(powerOfTen(38)), "100000000000000000000000000000000000000"},
      {"2^128 - 1", decimal(kUInt128Max), "340282366920938463463374607431768211455"},
      // Signed: zero, both 64-bit edges, both ends of the range.
      {"signed 0", decimal(Int128{0}), "0"},
      {"2^63 - 1", decimal(Int128{INT64_MAX}), "9223372036854775807"},
      {"2^63", decimal(Int128{INT64_MAX} + 1), "9223372036854775808"},
      {"2^127 - 1", decimal(kInt128Max), "170141183460469231731687303715884105727"},
      {"-1", decimal(Int128{-1}), "-1"},
      {"-10", decimal(Int128{-10}), "-10"},
      {"-2^63", decimal(Int128{INT64_MIN}), "-9223372036854775808"},
      {"-2^64", decimal(-Int128{UINT64_MAX} - 1), "-18446744073709551616"},
      {"-2^127", decimal(kInt128Min), "-170141183460469231731687303715884105728"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// The two calls leave no separator, so -5 and 70 join as "-570" behind the text already there.
TEST(Int128Test, AppendsToWhatIsThere) {
  std::string out = "n=";
  AppendDecimal(out, Int128{-5});
  AppendDecimal(out, UInt128{70});
  EXPECT_EQ(out, "n=-570");
}

}  // namespace
}  // namespace quorlith
