// Fuzzes the option handling. parseInt on the input's bytes: it succeeds
// exactly when the text is a sign and digits within the int64 range, with the
// value std::from_chars reads; otherwise its error text holds the text quoted
// printably and losslessly, with the right reason. args::Parse on words split
// from the input at NUL bytes: the map of the words with exactly one "=".
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_failure.h"
#include "fuzz/fuzz_target.h"
#include "solver/parse_int.h"
#include "utils/args/args.h"
#include "utils/quote/quote.h"

namespace quorlith {
namespace {

// Above the longest word the system passes on the command line (128 KiB).
constexpr std::size_t kMaxInputBytes = std::size_t{1} << 17;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns whether `text` is an optional "+" or "-" and one or more digits.
bool hasIntegerForm(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Returns the value of a text of integer form, or nothing when out of range.
std::optional<int64_t> valueOf(std::string_view text) {
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decodes one strictly valid UTF-8 sequence at the start of `bytes`: its code
// point and length, or a length of 0 when the bytes there are not valid UTF-8
// (a stray or missing continuation byte, an overlong form, a surrogate, or a
// value above U+10FFFF).
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

Decoded decodeUtf8(std::string_view bytes) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t codePoint;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
  } else {
    return {};
  }
  if (bytes.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byteAt(i) & 0xC0) != 0x80) return {};
    codePoint = (codePoint << 6) | (byteAt(i) & 0x3Fu);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {};
  }
  return {codePoint, length};
}

void appendUtf8(std::string& out, char32_t c) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F)),
        put(0x80 | (c & 0x3F));
  }
}

// Reads `count` lower-case hex digits at `at`; fails the run on anything else.
char32_t hexAt(std::string_view body, std::size_t at, std::size_t count) {
  if (body.size() < at + count) fuzz::fail("an escape is cut short");
  char32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = body[i];
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) fuzz::fail("an escape has a bad hex digit");
    value = value * 16 + static_cast<char32_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
  }
  return value;
}

// Undoes the quoting of `body` (the text between the quotes), failing the run
// on anything the quoting must not produce: a raw control, delete, quote or
// invalid UTF-8; a raw character that is not printable; an escape of a
// printable character; \x for a byte that has a named escape or that starts
// valid UTF-8 in the original `text`.
std::string unquote(std::string_view body, std::string_view text) {
  static constexpr std::string_view kNamed = "abfnrtv";
  static constexpr std::string_view kNamedBytes = "\a\b\f\n\r\t\v";
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == '"') fuzz::fail("a raw quote inside the quotes");
    if (byte < 0x20 || byte == 0x7f) fuzz::fail("a raw control byte in the quoted text");
    if (byte >= 0x80) {
      const Decoded d = decodeUtf8(body.substr(i));
      if (d.length == 0) fuzz::fail("invalid UTF-8 in the quoted text");
      if (!isPrintable(d.codePoint)) fuzz::fail("a raw non-printable character");
      out.append(body.substr(i, d.length));
      i += d.length;
      continue;
    }
    if (byte != '\\') {
      out.push_back(body[i++]);
      continue;
    }
    if (i + 1 >= body.size()) fuzz::fail("a backslash ends the quoted text");
    const char kind = body[i + 1];
    if (kind == '"' || kind == '\\') {
      out.push_back(kind);
      i += 2;
    } else if (const std::size_t named = kNamed.find(kind); named != std::string_view::npos) {
      out.push_back(kNamedBytes[named]);
      i += 2;
    } else if (kind == 'x') {
      const char32_t value = hexAt(body, i + 2, 2);
      if (value < 0x80) {
        if (value >= 0x20 || kNamedBytes.find(static_cast<char>(value)) != std::string_view::npos) {
          fuzz::fail("\\x for a byte that has another form");
        }
      } else if (out.size() < text.size() && decodeUtf8(text.substr(out.size())).length != 0) {
        fuzz::fail("\\x for a byte that starts valid UTF-8");
      }
      out.push_back(static_cast<char>(value));
      i += 4;
    } else if (kind == 'u' || kind == 'U') {
      const std::size_t digits = kind == 'u' ? 4 : 8;
      const char32_t value = hexAt(body, i + 2, digits);
      if ((kind == 'u') != (value <= 0xFFFF)) fuzz::fail("\\u and \\U swapped");
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        fuzz::fail("an escape of no character");
      }
      if (value < 0x20 || isPrintable(value)) fuzz::fail("\\u for a character with another form");
      appendUtf8(out, value);
      i += 2 + digits;
    } else {
      fuzz::fail(std::string("an unknown escape \\") + kind);
    }
  }
  return out;
}

void checkParseInt(std::string_view text) {
  const std::variant<int64_t, std::string> result = parseInt(text);
  const bool wellFormed = hasIntegerForm(text);
  const std::optional<int64_t> expected = wellFormed ? valueOf(text) : std::nullopt;
  if (const auto* value = std::get_if<int64_t>(&result)) {
    if (!expected) fuzz::fail("parseInt took a text that is no int64");
    if (*value != *expected) fuzz::fail("parseInt read another value");
    return;
  }
  if (expected) fuzz::fail("parseInt refused an int64");
  const std::string& message = std::get<std::string>(result);
  constexpr std::string_view kHead = "parseInt: parsing \"";
  const std::string_view tail = wellFormed ? "\": value out of range" : "\": invalid syntax";
  if (!message.starts_with(kHead) || !message.ends_with(tail) ||
      message.size() < kHead.size() + tail.size()) {
    fuzz::fail("the error text has the wrong frame: " + message);
  }
  const std::string_view body =
      std::string_view(message).substr(kHead.size(), message.size() - kHead.size() - tail.size());
  if (unquote(body, text) != text) fuzz::fail("the quoted text does not read back as the value");
}

void checkParse(std::string_view bytes) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const std::size_t end = bytes.find('\0', start);
    words.push_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  args::ArgMap expected;
  for (const std::string_view word : words) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || word.find('=', equals + 1) != std::string_view::npos) {
      continue;
    }
    expected[std::string(word.substr(0, equals))] = word.substr(equals + 1);
  }
  if (args::Parse(words) != expected) fuzz::fail("args::Parse built another map");
}

}  // namespace
}  // namespace quorlith

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size > quorlith::kMaxInputBytes) return -1;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  quorlith::checkParseInt(text);
  quorlith::checkParse(text);
  return 0;
}
