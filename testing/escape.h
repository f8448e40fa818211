// Test support: bytes made readable in a failure message.
#pragma once

#include <string>
#include <string_view>

namespace quorlith::testing {

// Returns `text` with a backslash before each backslash and double quote, a
// line feed as \n, and every other byte outside printable ASCII as \xNN.
inline std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += {'\\', c};
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

}  // namespace quorlith::testing
