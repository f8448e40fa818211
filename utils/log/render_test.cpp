// Tests of the default rendering of texts, integers and maps.
#include "utils/log/render.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace quorlith::log {
namespace {

// Passes the value on with its type intact, since that type selects the Render overload: a literal
// such as "NNCB" converts to a string_view, an unsigned char stays an integer and gives a number,
// and a map goes to the map overload.
template <typename T>
std::string Rendered(const T& value) {
  std::string out;
  Render(out, value);
  return out;
}

// The complement is taken before the shift, so this is 2^128 - 1 halved to 2^127 - 1.
constexpr Int128 kInt128Max = static_cast<Int128>(~UInt128{0} >> 1);

TEST(RenderTest, RendersEachKindOfOperand) {
  using Rules = std::unordered_map<std::string, std::string>;
  using Counts = std::unordered_map<unsigned char, Int128>;
  struct Case {
    const char* name;
    std::string rendered;
    std::string expected;
  };
  // Keys compare as unsigned bytes, so "\x80" (128) follows "z" (122), and a prefix comes first,
  // so "A" precedes "A\0". Texts holding a NUL are given with their length, such as 13, because a
  // bare literal would end at the NUL. The map ordered by std::greater is walked 3, 2, 1 and must
  // be sorted to 1, 2, 3.
  const Case cases[] = {
      // Texts: their bytes, NUL and bytes >= 128 included, no quotes.
      {"text", Rendered("NNCB"), "NNCB"},
      {"empty text", Rendered(std::string()), ""},
      {"NUL and high bytes", Rendered(std::string("a\0\x80\xff", 4)),
       std::string("a\0\x80\xff", 4)},
      // Integers in decimal, each kind signed or unsigned as it is.
      {"int64 min", Rendered(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"uint64 max", Rendered(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"Int128 -1", Rendered(Int128{-1}), "-1"},
      {"UInt128 2^127", Rendered(UInt128{1} << 127), "170141183460469231731687303715884105728"},
      {"byte as number", Rendered(static_cast<unsigned char>('A')), "65"},
      {"high byte as number", Rendered(static_cast<unsigned char>(0xff)), "255"},
      // Maps: entries in ascending key order.
      {"empty map", Rendered(Rules{}), "map[]"},
      {"rule map", Rendered(Rules{{"BA", "B"}, {"AC", "C"}}), "map[AC:C BA:B]"},
      {"prefix first", Rendered(Rules{{"AB", "1"}, {"A", "2"}, {"", "3"}}), "map[:3 A:2 AB:1]"},
      {"text keys unsigned", Rendered(Rules{{"\x80", "x"}, {"z", "y"}}), "map[z:y \x80:x]"},
      {"NUL inside keys", Rendered(Rules{{std::string("A\0", 2), "n"}, {"A", "a"}}),
       std::string("map[A:a A\0:n]", 13)},
      {"count map", Rendered(Counts{{'C', 3}, {'A', 1}}), "map[65:1 67:3]"},
      {"byte keys unsigned", Rendered(Counts{{200, 1}, {9, 2}, {0, 3}}), "map[0:3 9:2 200:1]"},
      {"huge counts", Rendered(Counts{{'N', kInt128Max}}),
       "map[78:170141183460469231731687303715884105727]"},
      {"ordered map", Rendered(std::map<unsigned char, int64_t>{{'B', -2}}), "map[66:-2]"},
      {"ordered map, walked as it is",
       Rendered(std::map<std::string, std::string>{{"\xFF", "Z"}, {"B", ""}, {"AB", "C"}}),
       "map[AB:C B: \xFF:Z]"},
      {"map ordered the other way, sorted",
       Rendered(std::map<int, int, std::greater<int>>{{1, 10}, {3, 30}, {2, 20}}),
       "map[1:10 2:20 3:30]"},
  };
  for (const Case& c : cases) {
    // Names the failing row, as the comparison is the same line for all of them.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rendered, c.expected);
  }
}

// Both calls widen to the signed 128-bit type and add no separator, so -5 and 7 read as "-57".
TEST(RenderTest, AppendsToWhatIsThere) {
  std::string out = "n=";
  Render(out, int64_t{-5});
  Render(out, Int128{7});
  EXPECT_EQ(out, "n=-57");
}

}  // namespace
}  // namespace quorlith::log
