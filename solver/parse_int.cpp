// Strict decimal conversion to int64: the form is checked first, then the value
// is accumulated as an unsigned magnitude against the limit for its sign.

#include "solver/parse_int.h"

#include <algorithm>
#include <limits>

#include "utils/quote/quote.h"

namespace quorlith {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string conversionError(std::string_view text, std::string_view reason) {
  std::string message = "parseInt: parsing ";
  message += quote(text);
  message += ": ";
  message += reason;
  return message;
}

}  // namespace

std::variant<int64_t, std::string> parseInt(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return conversionError(text, "invalid syntax");
  }

  // The magnitude of INT64_MIN is one more than INT64_MAX; both fit in uint64.
  constexpr auto kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
  uint64_t magnitude = 0;
  for (const char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return conversionError(text, "value out of range");
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic and converting back is exact for INT64_MIN too.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace quorlith
