// Tests of the input reader: the parse of in-memory inputs read whole, in tiny
// chunks and up to a failed read, and readInput on real files.

#include "solver/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "counting/memory_budget.h"
#include "testing/fake_control_groups.h"
#include "utils/log/capture_stdout.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

using namespace std::string_literals;
using Rules = std::map<std::string, std::string>;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// A source over `bytes` that hands out at most `chunk` bytes per read and,
// once they are used up, fails with `failErrno` (or reports the end if 0).
ByteSource sourceOf(std::string bytes, std::size_t chunk = kWhole, int failErrno = 0) {
  return [bytes = std::move(bytes), chunk, failErrno,
          offset = std::size_t{0}](std::span<char> buffer) mutable -> ReadResult {
    if (offset == bytes.size()) return failErrno != 0 ? ReadResult{-1, failErrno} : ReadResult{};
    const std::size_t n = std::min({chunk, buffer.size(), bytes.size() - offset});
    bytes.copy(buffer.data(), n, offset);
    offset += n;
    return {static_cast<std::ptrdiff_t>(n), 0};
  };
}

// How a parse stopped: the first line of the report and the located lines.
struct Stopped {
  std::string message;
  std::vector<std::string> located;
  bool operator==(const Stopped&) const = default;
};

void PrintTo(const Stopped& s, std::ostream* os) {
  *os << ::testing::PrintToString(s.message) << " at " << ::testing::PrintToString(s.located);
}

// Parses `source` as `path`, returning how it stopped, or an empty Stopped when it parsed.
Stopped parseOrStop(const ByteSource& source, Input& input, const std::string& path = "./input.txt",
                    OtherValues otherValues = OtherValues::kKept) {
  try {
    input = parseInput(source, path, otherValues);
    return {};
  } catch (const Stop& s) {
    return {s.message, s.located};
  }
}

const std::string kTemplateError = "Error parsing input template";
const std::string kNewlineError = "Error parsing input newline";
const std::string kPairsError = "Error parsing input pairs";
const std::string kEio = "read ./input.txt: input/output error";

const std::string kFileEmpty = "the file is empty; line 1 must hold the polymer template";
const std::string kEndsAfterLine1 =
    "the file ends after line 1; line 2 must be a separator line, normally empty";
const std::string kEmptyRuleLine =
    "an empty line among the rules; a rule line must hold \" -> \" exactly once";
const std::string kEioFailed = "the read failed: input/output error";
const std::string kBlankHint = "; an empty value is written with a blank after \"->\"";

// The stop `message`, located on line `line` of ./input.txt by `what`.
Stopped at(const std::string& message, int line, const std::string& what) {
  return {message, {"./input.txt:" + std::to_string(line) + ": " + what}};
}

// What is wrong with a rule line that does not split, given as it is quoted.
std::string malformed(const std::string& quoted) {
  return "a rule line must hold \" -> \" exactly once: " + quoted;
}

// What is wrong with a line over the limit that begins with `first60`, its first 60 bytes.
std::string tooLong(const std::string& first60) {
  return "the line is longer than 65,535 bytes: \"" + first60 + "\"...";
}

struct Case {
  std::string name;
  std::string bytes;
  int failErrno = 0;  // the read after the last byte fails with this, if not 0
  Stopped stopped;    // the expected stop, or empty when the input parses
  std::string templ = "";
  Rules rules = {};
  int64_t lines = 0;
};

std::string repeat(std::size_t n, char c) { return std::string(n, c); }

// A rule line "AB -> vvv..." of exactly `n` bytes before its line feed.
std::string ruleLineOf(std::size_t n) { return "AB -> " + repeat(n - 6, 'v'); }

// A line of `bytes` bytes on line `line`: the template, the separator or a
// rule "AB -> vvv..." whose value fills it.
std::string longLine(int line, std::size_t bytes) {
  if (line == 1) return repeat(bytes, 'T');
  if (line == 2) return repeat(bytes, 'x');
  return ruleLineOf(bytes);
}

// The line length limit, 65,535 bytes before the line feed with a carriage
// return before it counted, tried on every line a file has, with every
// ending: a line at the limit reads, one byte more stops on that line.
std::vector<Case> limitCases() {
  struct Place {
    const char* name;
    std::string before;  // the file up to the long line
    std::string after;   // the file after the long line's ending
    int line;            // the long line's number
    std::string error;   // the stop's message past the limit
    Rules rules;         // the other rules, when the file reads
    int64_t lines;
  };
  const Place places[] = {
      {"template", "", "\n", 1, kTemplateError, {}, 2},
      {"separator", "CAB\n", "AB -> C\n", 2, kNewlineError, {{"AB", "C"}}, 3},
      {"separator ending the file", "CAB\n", "", 2, kNewlineError, {}, 2},
      {"first rule", "CAB\n\n", "BA -> D\n", 3, kPairsError, {{"BA", "D"}}, 4},
      {"rule after a short one",
       "CAB\n\nBA -> D\n",
       "CC -> E\n",
       4,
       kPairsError,
       {{"BA", "D"}, {"CC", "E"}},
       5},
      {"last rule", "CAB\n\nBA -> D\n", "", 4, kPairsError, {{"BA", "D"}}, 4},
  };
  struct Ending {
    const char* name;
    std::string bytes;
  };
  const Ending endings[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"no LF", ""}, {"CR, no LF", "\r"}};
  std::vector<Case> cases;
  for (const Place& place : places) {
    for (const Ending& ending : endings) {
      const bool endsTheFile = !ending.bytes.ends_with('\n');
      if (endsTheFile && !place.after.empty()) continue;
      // `counted`: the line's bytes as the limit counts them, a final carriage return included.
      for (const std::size_t counted : {std::size_t{65535}, std::size_t{65536}}) {
        const std::size_t bytes = counted - (ending.bytes.starts_with('\r') ? 1 : 0);
        Case c;
        c.name = std::string(place.name) +
                 (counted > 65535 ? ", a byte past the limit, " : ", at the limit, ") + ending.name;
        c.bytes = place.before + longLine(place.line, bytes) + ending.bytes + place.after;
        if (counted > 65535) {
          c.stopped = at(place.error, place.line, tooLong(longLine(place.line, 60)));
        } else {
          c.templ = place.line == 1 ? longLine(1, bytes) : "CAB";
          c.rules = place.rules;
          if (place.line > 2) c.rules["AB"] = repeat(bytes - 6, 'v');
          c.lines = place.lines;
        }
        cases.push_back(std::move(c));
      }
    }
  }
  return cases;
}

std::vector<Case> handWrittenCases() {
  return {
      // Missing lines.
      {"empty file", "", 0, at(kTemplateError, 1, kFileEmpty)},
      {"one line", "CAB\n", 0, at(kNewlineError, 2, kEndsAfterLine1)},
      {"one line without line feed", "CAB", 0, at(kNewlineError, 2, kEndsAfterLine1)},
      {"one empty line", "\n", 0, at(kNewlineError, 2, kEndsAfterLine1)},
      {"template and separator only", "CAB\n\n", 0, {}, "CAB", {}, 2},
      {"separator line unterminated", "CAB\nxyz", 0, {}, "CAB", {}, 2},

      // Template and separator content.
      {"first line empty", "\n\nAB -> C\n", 0, {}, "", {{"AB", "C"}}, 3},
      {"template keeps blanks", " C A B \n\n", 0, {}, " C A B ", {}, 2},
      {"separator with content", "CAB\nxyz -> q\nAB -> C\n", 0, {}, "CAB", {{"AB", "C"}}, 3},
      {"template and separator of rule shape", "AB -> C\nBA -> D\n", 0, {}, "AB -> C", {}, 2},

      // Splitting rule lines.
      {"plain rule", "CAB\n\nAB -> C\n", 0, {}, "CAB", {{"AB", "C"}}, 3},
      {"no blanks around arrow", "CAB\n\nAB->C\n", 0, at(kPairsError, 3, malformed(R"("AB->C")"))},
      // A line that ends as an empty value would without its blank gets a hint;
      // one that holds the separator elsewhere, or lacks the blank before "->", does not.
      {"empty value without the blank", "CAB\n\nAB ->\nBA -> C\n", 0,
       at(kPairsError, 3, malformed(R"("AB ->")") + kBlankHint)},
      {"empty value without the blank, CRLF", "CAB\r\n\r\nAB ->\r\n", 0,
       at(kPairsError, 3, malformed(R"("AB ->")") + kBlankHint)},
      {"empty value without the blank, after short rules", "CAB\n\nBA -> C\nCA -> B\nAB ->", 0,
       at(kPairsError, 5, malformed(R"("AB ->")") + kBlankHint)},
      {"separator alone without its blank", "CAB\n\n ->\n", 0,
       at(kPairsError, 3, malformed(R"(" ->")") + kBlankHint)},
      {"two separators and a final arrow", "CAB\n\nAB -> C -> D ->\n", 0,
       at(kPairsError, 3, malformed(R"("AB -> C -> D ->")"))},
      {"no blank before the final arrow", "CAB\n\nAB->\n", 0,
       at(kPairsError, 3, malformed(R"("AB->")"))},
      {"final arrow after a separator is a value",
       "CAB\n\nAB -> C ->\n",
       0,
       {},
       "CAB",
       {{"AB", "C ->"}},
       3},
      {"two separators", "CAB\n\nAB -> C -> D\n", 0,
       at(kPairsError, 3, malformed(R"("AB -> C -> D")"))},
      {"two separators, one-byte key", "CAB\n\nA -> B -> C\n", 0,
       at(kPairsError, 3, malformed(R"("A -> B -> C")"))},
      {"separator right after another", "CAB\n\nAB ->  -> \n", 0,
       at(kPairsError, 3, malformed(R"("AB ->  -> ")"))},
      {"three overlapping separators", "CAB\n\nAB -> -> -> C\n", 0,
       at(kPairsError, 3, malformed(R"("AB -> -> -> C")"))},
      {"empty value", "CAB\n\nAB -> \n", 0, {}, "CAB", {{"AB", ""}}, 3},
      {"empty key", "CAB\n\n -> C\n", 0, {}, "CAB", {{"", "C"}}, 3},
      {"separator alone", "CAB\n\n -> \n", 0, {}, "CAB", {{"", ""}}, 3},
      {"overlapping separators", "CAB\n\nAB -> -> C\n", 0, {}, "CAB", {{"AB", "-> C"}}, 3},
      // With a key of other than two bytes the leftmost separator is found by search.
      {"overlapping separators, one-byte key",
       "CAB\n\nA -> -> C\n",
       0,
       {},
       "CAB",
       {{"A", "-> C"}},
       3},
      {"overlapping separators, three-byte key",
       "CAB\n\nABC -> -> C\n",
       0,
       {},
       "CAB",
       {{"ABC", "-> C"}},
       3},
      {"separator split by blanks", "CAB\n\nAB ->  -> C\n", 0,
       at(kPairsError, 3, malformed(R"("AB ->  -> C")"))},
      {"long key and value", "CAB\n\nABC -> XYZ\n", 0, {}, "CAB", {{"ABC", "XYZ"}}, 3},
      {"keys of one and three bytes among short rules",
       "CAB\n\nAB -> C\nA -> D\nBA -> E\nABC -> F\nCA -> G\n",
       0,
       {},
       "CAB",
       {{"AB", "C"}, {"A", "D"}, {"BA", "E"}, {"ABC", "F"}, {"CA", "G"}},
       7},
      {"values of two bytes among short rules",
       "CAB\n\nAB -> C\nBA -> DE\nCA -> F\nAB -> GH\n",
       0,
       {},
       "CAB",
       {{"AB", "GH"}, {"BA", "DE"}, {"CA", "F"}},
       6},
      {"blanks and arrows as key and value bytes",
       "CAB\n\n-> -> >\n > ->  \n",
       0,
       {},
       "CAB",
       {{"->", ">"}, {" >", " "}},
       4},
      {"trailing empty line", "CAB\n\nAB -> C\n\n", 0, at(kPairsError, 4, kEmptyRuleLine)},
      {"empty value then empty line", "CAB\n\nAB -> \n\n", 0, at(kPairsError, 4, kEmptyRuleLine)},
      {"empty line before a short rule", "CAB\n\n\nB -> C\n", 0,
       at(kPairsError, 3, kEmptyRuleLine)},
      {"line feed inside a short rule's key", "CAB\n\nA\n -> C\n", 0,
       at(kPairsError, 3, malformed(R"("A")"))},
      {"empty line between rules", "CAB\n\nAB -> C\n\nBA -> D\n", 0,
       at(kPairsError, 4, kEmptyRuleLine)},
      {"bad line after good ones", "CAB\n\nAB -> C\nBA -> D\nnonsense\n", 0,
       at(kPairsError, 5, malformed(R"("nonsense")"))},
      {"comment line", "CAB\n\n# rules\nAB -> C\n", 0,
       at(kPairsError, 3, malformed(R"("# rules")"))},
      {"bad line quoted with escapes", "CAB\n\nAB => \"C\"\t\xff\n", 0,
       at(kPairsError, 3, malformed(R"("AB => \"C\"\t\xff")"))},
      {"bad line shortened", "CAB\n\n" + repeat(70, 'x') + "\n", 0,
       at(kPairsError, 3, malformed('"' + repeat(60, 'x') + "\"..."))},
      // A quoted line shows at most 60 bytes, never part of a character.
      {"bad line of 60 bytes quoted whole", "CAB\n\n" + repeat(60, 'x') + "\n", 0,
       at(kPairsError, 3, malformed('"' + repeat(60, 'x') + '"'))},
      {"bad line of 61 bytes shortened", "CAB\n\n" + repeat(61, 'x') + "\n", 0,
       at(kPairsError, 3, malformed('"' + repeat(60, 'x') + "\"..."))},
      {"bad line shortened before a character past 60 bytes",
       "CAB\n\n" + repeat(59, 'x') + "\xC3\xA9\n", 0,
       at(kPairsError, 3, malformed('"' + repeat(59, 'x') + "\"..."))},
      {"no final line feed",
       "CAB\n\nAB -> C\nBA -> D",
       0,
       {},
       "CAB",
       {{"AB", "C"}, {"BA", "D"}},
       4},
      {"no final line feed, bad last line", "CAB\n\nAB -> C\nBA -", 0,
       at(kPairsError, 4, malformed(R"("BA -")"))},
      {"duplicate keys, last wins", "CAB\n\nAB -> C\nAB -> D\n", 0, {}, "CAB", {{"AB", "D"}}, 4},

      // Carriage returns.
      {"CRLF lines",
       "CAB\r\n\r\nAB -> C\r\nBA -> D\r\n",
       0,
       {},
       "CAB",
       {{"AB", "C"}, {"BA", "D"}},
       4},
      {"CRLF after an empty value",
       "CAB\n\nAB -> \r\nBA -> C\n",
       0,
       {},
       "CAB",
       {{"AB", ""}, {"BA", "C"}},
       4},
      {"CR as a value before CRLF", "CAB\n\nAB -> \r\r\n", 0, {}, "CAB", {{"AB", "\r"}}, 3},
      {"CR before last line's end", "CAB\r\n\r\nAB -> C\r", 0, {}, "CAB", {{"AB", "C"}}, 3},
      {"CR CR LF keeps one CR", "CAB\r\r\n\nAB -> C\r\r\n", 0, {}, "CAB\r", {{"AB", "C\r"}}, 3},
      {"CR inside a line stays", "C\rAB\n\nA\rB -> C\n", 0, {}, "C\rAB", {{"A\rB", "C"}}, 3},
      {"lone CR rule line is empty", "CAB\n\n\r\n", 0, at(kPairsError, 3, kEmptyRuleLine)},
      {"bad CRLF line quoted without its CR", "CAB\r\n\r\nAB -> C\r\nBC => D\r\n", 0,
       at(kPairsError, 4, malformed(R"("BC => D")"))},

      // Bytes are taken as they are.
      {"NUL and high bytes",
       "C\0\xe9\n\n\0\xff -> \x80\0\n"s,
       0,
       {},
       "C\0\xe9"s,
       {{"\0\xff"s, "\x80\0"s}},
       3},
      {"NUL and high bytes in short rules",
       "C\n\n\0\xff -> \x80\n\xff\0 -> \0\n"s,
       0,
       {},
       "C",
       {{"\0\xff"s, "\x80"}, {"\xff\0"s, "\0"s}},
       4},

      // Failed reads, on each line.
      {"read fails at once", "", EIO, at(kTemplateError, 1, kEioFailed)},
      {"read fails in template", "CA", EIO, at(kTemplateError, 1, kEioFailed)},
      {"read fails before separator", "CAB\n", EIO, at(kNewlineError, 2, kEioFailed)},
      {"read fails in separator", "CAB\nxy", EIO, at(kNewlineError, 2, kEioFailed)},
      {"read fails before first rule", "CAB\n\n", EIO, at(kEio, 3, kEioFailed)},
      {"read fails in a rule", "CAB\n\nAB -> C\nBA -", EIO, at(kEio, 4, kEioFailed)},
      {"read fails after a rule", "CAB\n\nAB -> C\n", EIO, at(kEio, 4, kEioFailed)},
      {"read fails after short rules", "CAB\n\nAB -> C\nBA -> D\nCA -> E\n", EIO,
       at(kEio, 6, kEioFailed)},
      {"read fails with an unnamed errno", "CAB\n\n", 4000,
       at("read ./input.txt: errno 4000", 3, "the read failed: errno 4000")},
  };
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> joined = handWrittenCases();
    std::vector<Case> limits = limitCases();
    joined.insert(joined.end(), limits.begin(), limits.end());
    return joined;
  }();
  return all;
}

// Every case gives the same result whether the source hands out all it has
// at once or only a byte or a few at a time.
TEST(ParseInput, Cases) {
  for (const Case& c : cases()) {
    for (const std::size_t chunk : {kWhole, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", chunk " << static_cast<int64_t>(chunk));
      Input input;
      ASSERT_EQ(parseOrStop(sourceOf(c.bytes, chunk, c.failErrno), input), c.stopped);
      if (!c.stopped.message.empty()) continue;
      EXPECT_EQ(input.templ, c.templ);
      EXPECT_EQ(input.pairs.sorted(), c.rules);
      EXPECT_EQ(input.pairs.size(), static_cast<int64_t>(c.rules.size()));
      EXPECT_EQ(input.lines, c.lines);
    }
  }
}

// The located line names the path the reader was given.
TEST(ParseInput, LocatesStopsInTheGivenPath) {
  Input input;
  EXPECT_EQ(parseOrStop(sourceOf("CAB\n\nAB -> C\nBC => D\n"), input, "data/in.txt"),
            (Stopped{kPairsError,
                     {"data/in.txt:4: a rule line must hold \" -> \" exactly once: \"BC => D\""}}));
  EXPECT_EQ(parseOrStop(sourceOf("CAB\n\n", kWhole, EIO), input, "data/in.txt"),
            (Stopped{"read data/in.txt: input/output error",
                     {"data/in.txt:3: the read failed: input/output error"}}));
}

// Lines spread over many buffer fills, so that unfinished lines are carried
// from one fill into the next.
TEST(ParseInput, ManyLinesAcrossBufferFills) {
  std::string bytes = "CAB\n\n";
  Rules expected;
  for (int i = 0; i < 40000; ++i) {
    const std::string key{static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26 % 26)};
    const std::string value = std::to_string(i);
    bytes += key + " -> " + value + "\n";
    expected[key] = value;
  }
  Input input;
  ASSERT_EQ(parseOrStop(sourceOf(bytes, 100000), input), Stopped{});
  EXPECT_EQ(input.pairs.sorted(), expected);
  EXPECT_EQ(input.lines, 40002);
}

// Values of keys that are not two bytes are dropped where asked, their keys
// still counted; the two-byte keys keep theirs.
TEST(ParseInput, DropsOnlyTheValuesOfOtherKeysWhereAsked) {
  Input input;
  ASSERT_EQ(
      parseOrStop(sourceOf("CAB\n\nABCD -> " + std::string(1000, 'x') + "\nAB -> CDE\nA -> B\n"),
                  input, "./input.txt", OtherValues::kDropped),
      Stopped{});
  EXPECT_EQ(input.pairs.sorted(), (Rules{{"A", ""}, {"AB", "CDE"}, {"ABCD", ""}}));
  EXPECT_EQ(input.pairs.size(), 3);
  EXPECT_EQ(input.lines, 5);
}

// The rules are charged to the memory budget as they are read: past what a
// control group leaves, the parse stops on the line that outgrew it, where
// the kernel would otherwise end the process.
TEST(ParseInput, StopsOnTheLineWhoseRuleOutgrowsTheBudget) {
  constexpr std::size_t kValueBytes = 60000;
  std::string bytes = "CAB\n\n";
  for (int i = 0; i < 60; ++i) {
    bytes += std::string{static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26)} +
             " -> " + std::string(kValueBytes, 'x') + "\n";
  }
  Input input;
  ASSERT_EQ(parseOrStop(sourceOf(bytes), input), Stopped{}) << "the premise: unbounded, it reads";
  const testing::FakeControlGroups groups(
      testing::containerGroup(testing::groupLimitLeaving(2u << 20)));
  // Each rule holds its value and an entry's overhead; the 35th passes 2 MiB.
  const Stopped stopped = parseOrStop(sourceOf(bytes), input);
  EXPECT_EQ(stopped.message, "Error: out of memory");
  EXPECT_EQ(stopped.located,
            (std::vector<std::string>{"./input.txt:37: the rules up to here hold 3 MiB; the "
                                      "budget is 2 MiB (" +
                                      std::string(kBudgetRule) + ")"}));
}

// Short rule lines read in full buffers, with the template's length shifting
// where the buffer ends within a line through all eight offsets, so that the
// separator, the value or the line feed of some line straddles a refill. A
// line of another shape follows each 1,000th, and the last line may lack its
// line feed.
TEST(ParseInput, ShortRulesStraddlingTheBufferEnd) {
  for (const bool finalLineFeed : {true, false}) {
    for (std::size_t shift = 0; shift < 8; ++shift) {
      SCOPED_TRACE(::testing::Message()
                   << "template of " << shift << " bytes, final line feed " << finalLineFeed);
      std::string bytes = repeat(shift, 'T') + "\n\n";
      Rules expected;
      int64_t lines = 2;
      for (int i = 0; i < 70000; ++i, ++lines) {
        const std::string key{static_cast<char>('A' + i % 7), static_cast<char>('a' + i % 11)};
        const std::string value(i % 1000 == 999 ? 2 : 1, static_cast<char>('0' + i % 10));
        bytes += key + " -> " + value + "\n";
        expected[key] = value;
      }
      if (!finalLineFeed) bytes.pop_back();
      Input input;
      ASSERT_EQ(parseOrStop(sourceOf(bytes), input), Stopped{});
      EXPECT_EQ(input.templ, repeat(shift, 'T'));
      EXPECT_EQ(input.pairs.sorted(), expected);
      EXPECT_EQ(input.lines, lines);
    }
  }
}

// Every line of the short rule's shape, "XY -> Z" and its end, with the key,
// value and end bytes drawn from line feeds, carriage returns, the
// separator's bytes and a letter: read whole, the lines of that shape go the
// fast way; read a byte at a time, no line is in the buffer before its end
// is found, so every line goes through the general split. Both must agree.
TEST(ParseInput, ShortRuleShapesReadAsTheGeneralSplitReadsThem) {
  const char bytes[] = {'A', '\n', '\r', ' ', '-', '>'};
  for (const char first : bytes) {
    for (const char second : bytes) {
      for (const char value : bytes) {
        for (const char end : bytes) {
          const std::string window = std::string{first, second} + " -> " + value + end;
          const std::string input = "CAB\n\n" + window + "BA -> C\n";
          SCOPED_TRACE(::testing::PrintToString(window));
          Input whole;
          Input byByte;
          const Stopped wholeStopped = parseOrStop(sourceOf(input), whole);
          ASSERT_EQ(wholeStopped, parseOrStop(sourceOf(input, 1), byByte));
          if (!wholeStopped.message.empty()) continue;
          EXPECT_EQ(whole.pairs.sorted(), byByte.pairs.sorted());
          EXPECT_EQ(whole.lines, byByte.lines);
        }
      }
    }
  }
}

// A bad line far into a file of short rules, past several buffer fills, is
// found on its own line.
TEST(ParseInput, LocatesABadLineAfterManyShortRules) {
  std::string bytes = "CAB\n\n";
  for (int i = 0; i < 100000; ++i) bytes += "AB -> C\n";
  bytes += "AB-> C\nAB -> C\n";
  Input input;
  EXPECT_EQ(parseOrStop(sourceOf(bytes), input), at(kPairsError, 100003, malformed(R"("AB-> C")")));
}

// Runs each test in a fresh empty directory and returns to the old one after.
class ReadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "reader_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldDir_);
    std::filesystem::remove_all(dir_);
  }

  static void writeInput(const std::string& bytes) {
    std::ofstream("input.txt", std::ios::binary) << bytes;
  }

  // Returns the lowest free descriptor number, which a leaked descriptor would take.
  static int lowestFreeFd() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
  }

  // Runs readInput, returning its Stop message, or "" when it returned; the
  // stop's located lines and calls go to `located` and `calls` when given.
  static std::string readOrStop(Input& input, std::vector<std::string>* calls = nullptr,
                                std::vector<std::string>* located = nullptr) {
    try {
      input = readInput(OtherValues::kKept);
      return "";
    } catch (const Stop& s) {
      if (calls != nullptr) *calls = s.calls;
      if (located != nullptr) *located = s.located;
      return s.message;
    }
  }

 private:
  std::filesystem::path oldDir_;
  std::filesystem::path dir_;
};

TEST_F(ReadInputTest, ReadsTheFileAndReports) {
  writeInput("CAB\n\nAB -> C\nAB -> D\nBA -> E\n");
  const int freeFd = lowestFreeFd();
  Input input;
  std::string stopped;
  EXPECT_EQ(log::testing::CaptureStdout([&] { stopped = readOrStop(input); }),
            "Read 2 pairs from 5 lines in input\n");
  ASSERT_EQ(stopped, "");
  EXPECT_EQ(input.templ, "CAB");
  EXPECT_EQ(input.pairs.sorted(), (Rules{{"AB", "D"}, {"BA", "E"}}));
  EXPECT_EQ(lowestFreeFd(), freeFd);
}

TEST_F(ReadInputTest, MissingFileStopsWithTheOpenError) {
  Input input;
  std::vector<std::string> calls;
  EXPECT_EQ(readOrStop(input, &calls), "open ./input.txt: no such file or directory");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "readInput");
}

TEST_F(ReadInputTest, DirectoryCannotBeRead) {
  ASSERT_EQ(::mkdir("input.txt", 0700), 0);
  const int freeFd = lowestFreeFd();
  Input input;
  std::vector<std::string> located;
  EXPECT_EQ(readOrStop(input, nullptr, &located), kTemplateError);
  EXPECT_EQ(located, std::vector<std::string>{"./input.txt:1: the read failed: is a directory"});
  EXPECT_EQ(lowestFreeFd(), freeFd);
}

TEST_F(ReadInputTest, MalformedFileStopsAndIsClosed) {
  writeInput("CAB\n\nAB->C\n");
  const int freeFd = lowestFreeFd();
  Input input;
  std::vector<std::string> located;
  std::string stopped;
  EXPECT_EQ(log::testing::CaptureStdout([&] { stopped = readOrStop(input, nullptr, &located); }),
            "");
  EXPECT_EQ(stopped, kPairsError);
  EXPECT_EQ(located, std::vector<std::string>{
                         "./input.txt:3: a rule line must hold \" -> \" exactly once: \"AB->C\""});
  EXPECT_EQ(lowestFreeFd(), freeFd);
}

}  // namespace
}  // namespace quorlith
