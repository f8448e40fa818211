// Quoting of arbitrary bytes for error messages, so that any text shows
// unambiguously and printably between double quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlith {

// Returns `text` in double quotes: `"` and `\` get a backslash; printable
// characters (Unicode letters, marks, numbers, punctuation, symbols, and the
// ASCII blank) stay as they are; \a \b \f \n \r \t \v stand for those
// controls; other bytes below 0x20 and bytes that are not valid UTF-8 become
// \xHH; other non-printable characters \uHHHH, or \UHHHHHHHH above U+FFFF.
[[nodiscard]] std::string quote(std::string_view text);

// Returns quote(text), or for a text longer than `maxBytes`, the quote of its
// first characters up to `maxBytes` bytes (never splitting a valid UTF-8
// sequence) followed by "...": for messages that show a whole input line.
[[nodiscard]] std::string quoteShortened(std::string_view text, std::size_t maxBytes = 60);

// Returns whether the code point is printable in the sense above.
[[nodiscard]] bool isPrintable(char32_t codePoint);

}  // namespace quorlith
