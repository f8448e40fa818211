// Tests of parseInt: accepted forms and extremes, and the exact error texts for
// malformed and out-of-range values.

#include "solver/parse_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

namespace quorlith {
namespace {

// Runs each text through parseInt and compares the int64 alternative of the result. The texts
// cover both signs, zero with either sign, leading zeros and the two ends of the int64 range.
TEST(ParseIntTest, ReadsWellFormedValues) {
  struct Case {
    std::string_view text;
    int64_t value;
  };
  // Leading zeros leave the magnitude at 0, so a text longer than 19 digits can still be in range.
  // The two extremes differ by sign: before the final 8 of "-9223372036854775808" the magnitude is
  // 922337203685477580, which equals (limit - 8) / 10 for the negative limit and passes; the
  // positive limit is one lower, giving 922337203685477579, so the same digits without the minus
  // are rejected below.
  static constexpr Case kCases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"3", 3},
      {"+2", 2},
      {"02", 2},
      {"-1", -1},
      {"0000000000000000000000000042", 42},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"+09223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-0009223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : kCases) {
    const auto result = parseInt(c.text);
    // The assertion ends the test on an error result, so the std::get<int64_t> after it can't
    // throw. The streamed std::get<std::string> is evaluated only on failure, when the variant
    // does hold the text.
    ASSERT_TRUE(std::holds_alternative<int64_t>(result))
        << "text: " << c.text << ", error: " << std::get<std::string>(result);
    EXPECT_EQ(std::get<int64_t>(result), c.value) << "text: " << c.text;
  }
}

TEST(ParseIntTest, RejectsWithTheExactErrorText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Expected texts are raw literals, so a backslash in them is a character of the message. The
  // last one is an ordinary literal because it mixes raw UTF-8 bytes, which stay unescaped, with
  // an escaped U+200B.
  static constexpr Case kCases[] = {
      // Not of the form sign-digits: invalid syntax, however many digits there are.
      {"", R"(parseInt: parsing "": invalid syntax)"},
      {"abc", R"(parseInt: parsing "abc": invalid syntax)"},
      {"+", R"(parseInt: parsing "+": invalid syntax)"},
      {"-", R"(parseInt: parsing "-": invalid syntax)"},
      {"+-1", R"(parseInt: parsing "+-1": invalid syntax)"},
      {"--1", R"(parseInt: parsing "--1": invalid syntax)"},
      {"1-", R"(parseInt: parsing "1-": invalid syntax)"},
      {"1_0", R"(parseInt: parsing "1_0": invalid syntax)"},
      {" 1", R"(parseInt: parsing " 1": invalid syntax)"},
      {"1 ", R"(parseInt: parsing "1 ": invalid syntax)"},
      {"0x10", R"(parseInt: parsing "0x10": invalid syntax)"},
      {"1.0", R"(parseInt: parsing "1.0": invalid syntax)"},
      {"99999999999999999999x", R"(parseInt: parsing "99999999999999999999x": invalid syntax)"},
      // Well formed but beyond int64, in both directions.
      {"9223372036854775808", R"(parseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", R"(parseInt: parsing "-9223372036854775809": value out of range)"},
      {"+18446744073709551616", R"(parseInt: parsing "+18446744073709551616": value out of range)"},
      {"-99999999999999999999999",
       R"(parseInt: parsing "-99999999999999999999999": value out of range)"},
      // The whole value is quoted in the error text.
      {"1\t\"2\"", R"(parseInt: parsing "1\t\"2\"": invalid syntax)"},
      {"\v1\r\n", R"(parseInt: parsing "\v1\r\n": invalid syntax)"},
      {"\xff\u00a0", R"(parseInt: parsing "\xff\u00a0": invalid syntax)"},
      {"\"3\\", R"(parseInt: parsing "\"3\\": invalid syntax)"},
      {"\xC3\xA9\xE2\x80\x8B", "parseInt: parsing \"\xC3\xA9\\u200b\": invalid syntax"},
  };
  for (const Case& c : kCases) {
    const auto result = parseInt(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << "text: " << c.text;
    // A mismatch here doesn't stop the loop, so the remaining cases still run.
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
}

}  // namespace
}  // namespace quorlith
