// Tests of quote: escaping of ASCII, of non-printable characters and of bytes
// that are not valid UTF-8; and of isPrintable at the edges of its table.

#include "utils/quote/quote.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlith {
namespace {

TEST(QuoteTest, EscapesExactlyWhatIsNotPrintable) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view quoted;
  };
  static constexpr Case kCases[] = {
      // Plain ASCII, the blank included, stays as it is.
      {"empty", "", R"("")"},
      {"ascii", "abc 123 ~!?", R"("abc 123 ~!?")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      // Controls with a one-letter escape.
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      // Other controls, and delete, which is above 0x1f.
      {"nul", std::string_view("x\0y", 3), R"("x\x00y")"},
      {"escape", "\x1b[0m", R"("\x1b[0m")"},
      {"unit separator", "\x1f", R"("\x1f")"},
      {"delete", "\x7f", R"("\u007f")"},
      // Valid multi-byte printable text is copied byte for byte.
      {"latin letter", "caf\u00e9", "\"caf\u00e9\""},
      {"cjk ideograph inside a listed range", "\u4e2d", "\"\u4e2d\""},
      {"emoji above U+FFFF", "\U0001f600", "\"\U0001f600\""},
      // Non-printable characters: separators, formats, private use, unassigned.
      {"no-break space", "\u00a0", R"("\u00a0")"},
      {"C1 control", "\u0085", R"("\u0085")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"zero width space", "\u200b", R"("\u200b")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"private use", "\ue000", R"("\ue000")"},
      {"unassigned", "\xcd\xb8", R"("\u0378")"},
      {"last of the basic plane", "\xef\xbf\xbf", R"("\uffff")"},
      {"language tag", "\U000e0001", R"("\U000e0001")"},
      {"last code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Invalid UTF-8: each bad byte is escaped alone and decoding resumes after it.
      {"lone continuation byte", "a\x80z", R"("a\x80z")"},
      {"byte ff", "\xff", R"("\xff")"},
      {"truncated sequence", "\xe2\x82", R"("\xe2\x82")"},
      // The view ends inside the euro sign; the byte that would complete it lies beyond.
      {"cut by the end of the view", std::string_view("\xe2\x82\xac", 2), R"("\xe2\x82")"},
      {"truncated then ascii", "\xe2\x82z", R"("\xe2\x82z")"},
      {"lead byte before a valid character", "\xc3\xc3\xa9", "\"\\xc3\u00e9\""},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"overlong three bytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(quote(c.text), c.quoted) << "case: " << c.name;
  }
}

TEST(QuoteShortenedTest, CutsLongTextsAtACharacterBoundary) {
  std::string sixtyLineFeeds = "\"";
  for (int i = 0; i < 60; ++i) sixtyLineFeeds += "\\n";
  sixtyLineFeeds += "\"...";
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::string quoted;
  };
  const Case kCases[] = {
      {"short text whole", "AB -> C", 60, R"("AB -> C")"},
      {"exactly at the limit", "ABCD", 4, R"("ABCD")"},
      {"one byte over", "ABCDE", 4, R"("ABCD"...)"},
      {"two-byte character not split", "ABC\xC3\xA9", 4, R"("ABC"...)"},
      {"an invalid byte counts as one",
       "AB\xFF\xFF"
       "CD",
       4, R"("AB\xff\xff"...)"},
      {"escapes widen only the quote", std::string(70, '\n'), 60, sixtyLineFeeds},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(quoteShortened(c.text, c.maxBytes), c.quoted) << "case: " << c.name;
  }
}

TEST(IsPrintableTest, FollowsTheGeneralCategory) {
  struct Case {
    char32_t codePoint;
    bool printable;
  };
  static constexpr Case kCases[] = {
      {0x1f, false},    {0x20, true},      {0x7e, true},      {0x7f, false},       {0x9f, false},
      {0xa0, false},    {0xa1, true},      {0xad, false},     {0x377, true},       {0x378, false},
      {0x3000, false},                                       // ideographic space
      {0x4e00, true},   {0x9fa5, true},                      // CJK, a First/Last range
      {0xac01, true},   {0xd7a3, true},    {0xd7a4, false},  // Hangul syllables
      {0xd800, false},  {0xdfff, false},   {0xe000, false},   {0xf8ff, false},     {0xfeff, false},
      {0xfffd, true},   {0xffff, false},   {0x10000, true},   {0x1f600, true},     {0x20001, true},
      {0x323af, true},  {0x323b0, false},  {0xe0001, false},  {0xe0100, true},     {0xe01ef, true},
      {0xe01f0, false}, {0x10ffff, false}, {0x110000, false}, {0xffffffff, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(isPrintable(c.codePoint), c.printable)
        << "code point U+" << std::hex << static_cast<uint32_t>(c.codePoint);
  }
}

}  // namespace
}  // namespace quorlith
