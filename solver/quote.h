// Quoting of arbitrary bytes for error messages, so that any text shows
// unambiguously and printably between double quotes.
#pragma once

#include <string>
#include <string_view>

namespace quorlith {

// Returns `text` in double quotes: `"` and `\` get a backslash; printable
// characters (Unicode letters, marks, numbers, punctuation, symbols, and the
// ASCII blank) stay as they are; \a \b \f \n \r \t \v stand for those
// controls; other bytes below 0x20 and bytes that are not valid UTF-8 become
// \xHH; other non-printable characters \uHHHH, or \UHHHHHHHH above U+FFFF.
std::string quote(std::string_view text);

// Returns whether the code point is printable in the sense above.
bool isPrintable(char32_t codePoint);

}  // namespace quorlith
