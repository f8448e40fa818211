// Quoting of arbitrary bytes: strict UTF-8 decoding, then each character is
// kept or escaped depending on whether it is printable.

#include "utils/quote/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace quorlith {
namespace {

#include "utils/quote/printable_table.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;

struct DecodedChar {
  char32_t codePoint;
  std::size_t length;  // bytes taken from the input, 1 to 4
};

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Returns the length (2 to 4) of the multi-byte sequence that `lead` begins, or 0 if none.
std::size_t sequenceLength(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The smallest code point that needs a sequence of each length; below it the form is overlong.
constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};

// Returns the character that starts `bytes` (not empty), or nothing when its first
// byte does not begin a well-formed UTF-8 sequence: bad lead byte, missing or bad
// continuation byte, overlong form, surrogate, or beyond U+10FFFF.
std::optional<DecodedChar> decodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return DecodedChar{lead, 1};
  const std::size_t length = sequenceLength(lead);
  if (length == 0 || bytes.size() < length) return std::nullopt;
  char32_t codePoint = lead & (0x7Fu >> length);  // the payload bits of the lead byte
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!isContinuationByte(byte)) return std::nullopt;
    codePoint = (codePoint << 6) | (byte & 0x3Fu);
  }
  if (codePoint < kSmallestOfLength[length] || codePoint > kMaxCodePoint ||
      (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate)) {
    return std::nullopt;
  }
  return DecodedChar{codePoint, length};
}

// Appends `value` as `digits` lower-case hex digits.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xFu];
  }
}

// Returns the letter of the one-letter escape for `codePoint`, or 0 if it has none.
char shortEscapeLetter(char32_t codePoint) {
  switch (codePoint) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Appends the escape for a non-printable character that has no one-letter escape.
void appendCodePointEscape(std::string& out, char32_t codePoint) {
  if (codePoint < 0x20) {
    out += "\\x";
    appendHex(out, codePoint, 2);
  } else if (codePoint <= 0xFFFF) {
    out += "\\u";
    appendHex(out, codePoint, 4);
  } else {
    out += "\\U";
    appendHex(out, codePoint, 8);
  }
}

}  // namespace

bool isPrintable(char32_t codePoint) {
  if (codePoint < 0x80) return codePoint >= 0x20 && codePoint < 0x7F;
  const auto* after =
      std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), codePoint,
                       [](char32_t cp, const CodePointRange& range) { return cp < range.first; });
  return after != std::begin(kPrintableRanges) && codePoint <= std::prev(after)->last;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    const std::optional<DecodedChar> decoded = decodeUtf8(text);
    if (!decoded) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (const char letter = shortEscapeLetter(decoded->codePoint)) {
      out += '\\';
      out += letter;
    } else if (isPrintable(decoded->codePoint)) {
      out += text.substr(0, decoded->length);
    } else {
      appendCodePointEscape(out, decoded->codePoint);
    }
    text.remove_prefix(decoded->length);
  }
  out += '"';
  return out;
}

std::string quoteShortened(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return quote(text);
  std::size_t cut = 0;
  while (cut < maxBytes) {
    const std::optional<DecodedChar> decoded = decodeUtf8(text.substr(cut));
    const std::size_t length = decoded ? decoded->length : 1;
    if (cut + length > maxBytes) break;
    cut += length;
  }
  return quote(text.substr(0, cut)) + "...";
}

}  // namespace quorlith
