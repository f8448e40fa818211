// The text of an elapsed time in the largest fitting unit, with an exact fraction.
#include "utils/timer/duration.h"

#include <limits>

namespace quorlith::timer {
namespace {

constexpr uint64_t kMicrosecond = 1'000;
constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

// Appends value / 10^fractionDigits with every fraction digit that is not a trailing zero.
void AppendFixed(std::string& out, uint64_t value, int fractionDigits) {
  uint64_t scale = 1;
  for (int i = 0; i < fractionDigits; ++i) scale *= 10;
  out.append(std::to_string(value / scale));
  uint64_t fraction = value % scale;
  if (fraction == 0) return;
  std::string digits(static_cast<std::size_t>(fractionDigits), '0');
  for (std::size_t i = digits.size(); i-- > 0; fraction /= 10) {
    digits[i] = static_cast<char>('0' + fraction % 10);
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  out.push_back('.');
  out.append(digits);
}

}  // namespace

std::string FormatDuration(int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  // The magnitude as unsigned, so that the most negative value has one too.
  const auto bits = static_cast<uint64_t>(nanoseconds);
  const uint64_t magnitude = nanoseconds < 0 ? 0 - bits : bits;
  std::string out = nanoseconds < 0 ? "-" : "";
  if (magnitude < kMicrosecond) {
    out.append(std::to_string(magnitude)).append("ns");
  } else if (magnitude < kMillisecond) {
    AppendFixed(out, magnitude, 3);
    out.append("\xC2\xB5s");  // U+00B5 MICRO SIGN in UTF-8
  } else if (magnitude < kSecond) {
    AppendFixed(out, magnitude, 6);
    out.append("ms");
  } else {
    const uint64_t hours = magnitude / kHour;
    const uint64_t minutes = magnitude % kHour / kMinute;
    if (hours != 0) out.append(std::to_string(hours)).append("h");
    if (hours != 0 || minutes != 0) out.append(std::to_string(minutes)).append("m");
    AppendFixed(out, magnitude % kMinute, 9);
    out.append("s");
  }
  return out;
}

int64_t SaturatingDifference(int64_t later, int64_t earlier) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (earlier < 0 && later > kMax + earlier) return kMax;
  if (earlier > 0 && later < kMin + earlier) return kMin;
  return later - earlier;
}

}  // namespace quorlith::timer
