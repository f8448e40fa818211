// Strict decimal conversion of option values to signed 64-bit integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorlith {

// Reads `text` as an optional "+" or "-" and one or more decimal digits, nothing
// else, within the int64 range. Returns the value, or on failure the error text
// `parseInt: parsing "<text quoted>": invalid syntax` (or `value out of range`).
[[nodiscard]] std::variant<int64_t, std::string> parseInt(std::string_view text);

}  // namespace quorlith
