// End-to-end tests of what a stop tells the user: for every way the program
// stops on bad input or a bad option, standard error must start with the
// "panic:" line, an empty line and the lines that say where and why, with the
// call chain right after them, and the exit status must be 2.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/program_runner.h"
#include "testing/rule_list.h"

namespace {

using namespace quorlith::testing;

std::string logLine(int word, const std::string& quotedWord) {
  return "command line, word " + std::to_string(word) +
         ": a log value must be a decimal integer within 64 bits (0 to 3 set the output level): " +
         quotedWord;
}

std::string inputLine(int line, const std::string& what) {
  return "./input.txt:" + std::to_string(line) + ": " + what;
}

std::string overLimit(int line, char fill) {
  return inputLine(line,
                   "the line is longer than 65,535 bytes: \"" + std::string(60, fill) + "\"...");
}

const std::string kNotOneSeparator = "a rule line must hold \" -> \" exactly once: ";
const std::string kEmptyRuleLine =
    "an empty line among the rules; a rule line must hold \" -> \" exactly once";

// The input "dQ" under doublingCascade(130): the first step would make some
// 2^132 bytes.
std::string doublingCascadeInput() {
  std::string input = "dQ\n\n";
  for (const Rule& rule : quorlith::testing::doublingCascade(130)) {
    input += rule.key + " -> " + rule.value + "\n";
  }
  return input;
}

// Returns the lines of `text`, each without its line feed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct Case {
  std::string name;
  Fixture input;
  std::vector<std::string> words;
  std::string out;                   // expected stdout, time lines written as kTimeLine
  std::string head;                  // the first line of stderr
  std::vector<std::string> located;  // the lines between the empty line and the call chain
};

std::vector<Case> cases() {
  const Fixture worked = file("CAB\n\nCA -> C\nBA -> B\nAC -> C\nCC -> B\n");
  return {
      // The log option: the last word that sets it is the one named.
      {"log=abc",
       worked,
       {"log=abc"},
       "",
       badLog("abc", "invalid syntax"),
       {logLine(1, "\"log=abc\"")}},
      {"the last of several log words, not one with two =",
       worked,
       {"part=1", "log=2", "-v", "log=9223372036854775808", "log=x=y"},
       "",
       badLog("9223372036854775808", "value out of range"),
       {logLine(4, "\"log=9223372036854775808\"")}},
      {"a log word after a bad one that it replaces",
       worked,
       {"log=bad", "part=1", "log="},
       "",
       badLog("", "invalid syntax"),
       {logLine(3, "\"log=\"")}},
      {"a log word with a tab",
       worked,
       {"log=1\t2"},
       "",
       badLog("1\\t2", "invalid syntax"),
       {logLine(1, "\"log=1\\t2\"")}},
      {"a log word of 100 bytes, shortened",
       worked,
       {"log=" + std::string(95, '7') + "x"},
       "",
       badLog(std::string(95, '7') + "x", "invalid syntax"),
       {logLine(1, "\"log=" + std::string(56, '7') + "\"...")}},

      // The input file. Located by the reader.
      {"empty file",
       file(""),
       {"part=1"},
       kPart1Stopped,
       kBadTemplate,
       {inputLine(1, "the file is empty; line 1 must hold the polymer template")}},
      {"one line",
       file("CAB\n"),
       {"part=1"},
       kPart1Stopped,
       kBadNewline,
       {inputLine(2,
                  "the file ends after line 1; line 2 must be a separator line, normally empty")}},
      {"a rule without the separator",
       file("CAB\n\nCA -> C\nBC => D\nCC -> B\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {inputLine(4, kNotOneSeparator + "\"BC => D\"")}},
      {"CR LF lines: the number counts lines, the quote drops the CR",
       file("CAB\r\n\r\nCA -> C\r\nBC => D\r\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {inputLine(4, kNotOneSeparator + "\"BC => D\"")}},
      {"a long rule with two separators, shortened",
       file("CAB\n\nAB -> C -> " + std::string(70, 'D') + "\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {inputLine(3, kNotOneSeparator + "\"AB -> C -> " + std::string(49, 'D') + "\"...")}},
      {"a rule with bytes to escape",
       file("CAB\n\nA\tB\xFF\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {inputLine(3, kNotOneSeparator + "\"A\\tB\\xff\"")}},
      {"an empty line after the rules",
       file("CAB\n\nCA -> C\nBA -> B\n\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {inputLine(5, kEmptyRuleLine)}},
      {"an empty line before the rules",
       file("CAB\n\n\nCA -> C\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {inputLine(3, kEmptyRuleLine)}},
      {"a template over the limit",
       file(std::string(65536, 'A') + "\n\n"),
       {"part=1"},
       kPart1Stopped,
       kBadTemplate,
       {overLimit(1, 'A')}},
      {"a separator line over the limit",
       file("CAB\n" + std::string(70000, 'S') + "\nCA -> C\n"),
       {"part=1"},
       kPart1Stopped,
       kBadNewline,
       {overLimit(2, 'S')}},
      {"a rule line over the limit",
       file("CAB\n\nCA -> C\n" + std::string(65531, 'K') + " -> V\nCC -> B\n"),
       {"part=1"},
       kPart1Stopped,
       kBadPairs,
       {overLimit(4, 'K')}},
      {"a directory named input.txt",
       directory(),
       {"part=1"},
       kPart1Stopped,
       kBadTemplate,
       {inputLine(1, "the read failed: is a directory")}},

      // The steps. Located by the engine.
      {"a value that brings its own pair back",
       file("AB\n\nAB -> XAB\n"),
       {"part=1"},
       kPart1Stopped + report(1, 3),
       endlessIn(1),
       {"\"AB\" -> \"XAB\" inserts \"AB\" again"}},
      {"a cycle through two rules",
       file("AB\n\nAB -> XCD\nCD -> YAB\n"),
       {"part=1"},
       kPart1Stopped + report(2, 4),
       endlessIn(1),
       {"\"AB\" -> \"XCD\" inserts \"CD\"", "\"CD\" -> \"YAB\" inserts \"AB\" again"}},
      {"a cycle reached in step 2",
       file("AC\n\nAC -> B\nAB -> XAB\n"),
       {"part=1"},
       kPart1Stopped + report(2, 4),
       endlessIn(2),
       {"\"AB\" -> \"XAB\" inserts \"AB\" again"}},
      {"a polymer too long to count",
       file(doublingCascadeInput()),
       {"part=1"},
       kPart1Stopped + report(130, 132),
       "panic: Error: the polymer grows too long to count in step 1",
       {"the polymer would reach 2^127 bytes or more in step 1; the longest it can count is "
        "2^127 - 1 bytes"}},
  };
}

TEST(StopReport, LocatesEveryStop) {
  for (const Case& c : cases()) {
    SCOPED_TRACE("case: " + c.name);
    const Outcome got = run(c.input, c.words);
    expectOutcome(got, c.out, c.head, 2);
    std::vector<std::string> expected = {c.head, ""};
    expected.insert(expected.end(), c.located.begin(), c.located.end());
    std::vector<std::string> head = linesOf(got.err);
    const std::string next = head.size() > expected.size() ? head[expected.size()] : "";
    head.resize(std::min(head.size(), expected.size()));
    EXPECT_EQ(head, expected);
    // The call chain follows the located lines at once.
    EXPECT_TRUE(next.starts_with("stopped in ")) << "stderr: " << visible(got.err);
  }
}

// The example of the README, whole: the input there breaks on line 4.
TEST(StopReport, WritesTheReadmeExampleWhole) {
  const Outcome got = run(file("CAB\n\nCA -> C\nBC => D\nCC -> B\n"), {});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err,
            "panic: Error parsing input pairs\n"
            "\n"
            "./input.txt:4: a rule line must hold \" -> \" exactly once: \"BC => D\"\n"
            "stopped in readInput()\n"
            "called from doTheThing()\n"
            "called from part1()\n"
            "called from main()\n");
}

}  // namespace
