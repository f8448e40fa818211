// Decimal text of the 128-bit integers, which the standard library does not format.
#include "utils/int128/int128.h"

#include <cstddef>

namespace quorlith {

void AppendDecimal(std::string& out, UInt128 value) {
  char digits[39];  // 2^128 - 1 has 39 decimal digits
  std::size_t start = sizeof digits;
  do {
    digits[--start] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(digits + start, sizeof digits - start);
}

void AppendDecimal(std::string& out, Int128 value) {
  const auto bits = static_cast<UInt128>(value);
  if (value >= 0) {
    AppendDecimal(out, bits);
    return;
  }
  // Negating in the unsigned type keeps the most negative value representable.
  out.push_back('-');
  AppendDecimal(out, UInt128{0} - bits);
}

}  // namespace quorlith
