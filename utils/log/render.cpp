// Decimal text of the 128-bit integers that the print operands widen to.
#include "utils/log/render.h"

namespace quorlith::log {

void AppendDecimal(std::string& out, UInt128 value) {
  char digits[40];  // 2^128 has 39 decimal digits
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

}  // namespace quorlith::log
