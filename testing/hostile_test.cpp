// End-to-end runs of the built program on hostile inputs: huge files, lines
// at the length limit, every byte value, deep cascades, endless steps, NUL
// and CR bytes, odd things named input.txt, standard output that can't take
// the output and extreme command lines. Each has its exact expected outcome,
// worked out from the input's structure or by the literal scan.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "counting/polymer_graph.h"
#include "counting/rules.h"
#include "gtest/gtest.h"
#include "solver/answer.h"
#include "testing/call_chain.h"
#include "testing/engine_case.h"
#include "testing/pair_state_cases.h"
#include "testing/program_runner.h"
#include "testing/rule_list.h"
#include "testing/stop_texts.h"

namespace quorlith::testing {
namespace {

using namespace std::string_literals;

// Returns the answer line after `steps` steps by the literal scan.
std::string scanAnswer(const std::string& templ, const std::vector<Rule>& rules, int steps) {
  const std::vector<std::string> polymers = scannedSteps(templ, tableOf(rules), steps);
  return polymers.empty() ? "" : answerFor(steps, countsOf(polymers.back()));
}

// Returns what a part prints at DIAGNOSTIC after the input report, by the literal scan.
std::string scanTrace(const std::string& templ, const std::vector<Rule>& rules, int steps) {
  std::string trace = templ + " " + ruleMapText(rules) + "\n";
  const std::vector<std::string> polymers = scannedSteps(templ, tableOf(rules), steps);
  for (std::size_t i = 0; i < polymers.size(); ++i) {
    trace += stepLine(static_cast<int>(i) + 1, polymers[i]);
  }
  if (polymers.empty()) return trace;
  return trace + countMapLine(countsOf(polymers.back())) +
         answerFor(steps, countsOf(polymers.back()));
}

// ---------------------------------------------------------------------------
// Big files

// A million rule lines over a thousand distinct four-byte keys, whose values
// never apply, around the rules that do: the reader keeps only the distinct
// keys, so the run fits in an address space far smaller than the file.
TEST(HostileInput, MillionRuleLinesNeedMemoryForTheDistinctKeysOnly) {
  constexpr int kFillerLines = 1'000'000;
  constexpr int kDistinctFillerKeys = 1000;
  std::string text = "AAB\n\nAB -> X\n";
  text.reserve(std::size_t{60} * kFillerLines);
  for (int i = 0; i < kFillerLines; ++i) {
    const int k = i % kDistinctFillerKeys;
    text += {'k', static_cast<char>('0' + k / 100), static_cast<char>('0' + k / 10 % 10),
             static_cast<char>('0' + k % 10)};
    text += " -> ";
    text += std::string(50, static_cast<char>('a' + i % 26)) + "\n";
  }
  // The last AB wins over the first.
  text += "CB -> C\nAB -> C\n";
  const std::vector<Rule> rules = {{"AB", "C"}, {"CB", "C"}};
  const std::string reportLine = report(kDistinctFillerKeys + 2, kFillerLines + 5);

  RunOptions options;
  options.addressSpaceBytes = std::size_t{48} << 20;
  expectOutcome(run(file(text), {}, options),
                kBanner + partRun(1, reportLine + scanAnswer("AAB", rules, 10)) +
                    partRun(2, reportLine + scanAnswer("AAB", rules, 40)),
                "", 0);
}

// A small table with two-byte values, counted by the graph: its first nodes
// take memory as they come, so it answers in an address space of 8 MiB.
TEST(HostileInput, ASmallGraphAnswersInATinyAddressSpace) {
  const std::vector<Rule> rules = {{"AB", "CD"}, {"CD", "AB"}, {"DB", "EE"}, {"AA", "F"}};
  const std::string reportLine = report(4, 6);
  RunOptions options;
  options.addressSpaceBytes = std::size_t{8} << 20;
  expectOutcome(run(file("AAB\n\nAB -> CD\nCD -> AB\nDB -> EE\nAA -> F\n"), {}, options),
                kBanner + partRun(1, reportLine + scanAnswer("AAB", rules, 10)) +
                    partRun(2, reportLine + scanAnswer("AAB", rules, 40)),
                "", 0);
}

// A trace that must hold the polymer's text outgrows an address space of 64
// MiB: step 16 makes 65 MB of text beside the 33 MB of step 15. The stop says
// in which step the memory ran out and what was running.
TEST(HostileInput, RunningOutOfMemorySaysWhere) {
  if (programIsSanitized())
    GTEST_SKIP() << "the address space of a sanitized program is not limited";
  RunOptions options;
  options.addressSpaceBytes = std::size_t{64} << 20;
  const Outcome got =
      run(file(std::string(1000, 'A') + "\n\nAA -> A\n"), {"log=3", "part=2"}, options);
  ASSERT_FALSE(got.timedOut);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err,
            "panic: Error: out of memory\n\n"
            "the system refused more memory in step 16\n" +
                countingChain(2));
}

// ---------------------------------------------------------------------------
// Lines at the length limit: 65,535 bytes before the line feed

// Where the limit falls on each kind of line and with each ending is the
// reader's own test; here a real file goes through the process: at the limit
// the run answers, one byte more stops it with the whole report and status 2.
TEST(HostileInput, ARuleLineAtTheLimitReadsAndOneBytePastStops) {
  // AB -> C and CB -> C add one C each step; the long rule's key never applies.
  const auto input = [](std::size_t bytes) {
    return "AAB\n\nAB -> C\n" + std::string(bytes - 5, 'K') + " -> V\nCB -> C\n";
  };
  expectOutcome(run(file(input(65535)), {"part=1"}),
                kBanner + partRun(1, report(3, 5) + answer(10, "C", 10, "B", 1)), "", 0);
  const Outcome got = run(file(input(65536)), {"part=1"});
  expectOutcome(got, kPart1Stopped, kBadPairs, 2);
  EXPECT_EQ(got.err, kBadPairs + "\n\n./input.txt:4: the line is longer than 65,535 bytes: \"" +
                         std::string(60, 'K') + "\"...\n" + readingChain(1));
}

// ---------------------------------------------------------------------------
// Bytes and rule tables out of the ordinary

// 65,535 bytes: 257 of every byte value but the line feed, except one more A
// and one B fewer, with two rules on the bytes at the ends of the range.
TEST(HostileInput, TemplateOfEveryByteButTheLineFeed) {
  std::string templ;
  for (int round = 0; round < 257; ++round) {
    for (int byte = 0; byte < 256; ++byte) {
      if (byte != '\n') templ.push_back(static_cast<char>(byte));
    }
  }
  ASSERT_EQ(templ.size(), 65535u);
  templ[templ.find('B')] = 'A';
  const std::vector<Rule> rules = {{"\xfe\xff", "\0"s}, {"\0\x01"s, "\x80\x80"}};
  const std::string reportLine = report(2, 4);
  expectOutcome(run(file(inputOf(templ, rules)), {"log=3", "part=1"}),
                kBanner + partRun(1, reportLine + scanTrace(templ, rules, 10)), "", 0);
  expectOutcome(run(file(inputOf(templ, rules)), {"part=2"}),
                kBanner + partRun(2, reportLine + scanAnswer(templ, rules, 40)), "", 0);
}

// Every pair over 254 bytes (all but the line feed and x) except mm is the
// key of a rule whose value x s t X brings the next key st, where X is one or
// more xs: one step of the template, the first key, cascades through all
// 64,515 of them, as deep as a file allows. The last value is xx; the rules
// x? -> (nothing) then make the rest of the step, and every later step,
// leave the polymer as it is:
//   a x s1 x s2 ... x s(N-1) x x t(N-1) X ... t2 X t1 X b.
struct Cascade {
  std::string templ;
  std::vector<Rule> rules;
  std::string polymer;  // after every step
  ElementCounts counts;
};

Cascade cascadeThroughEveryPair(std::size_t trailingXs) {
  const char x = 'x';
  const char m = 'm';
  std::vector<char> bytes;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != '\n' && byte != x) bytes.push_back(static_cast<char>(byte));
  }
  std::vector<std::string> keys;
  for (const char s : bytes) {
    for (const char t : bytes) {
      if (s != m || t != m) keys.push_back({s, t});
    }
  }
  Cascade c;
  c.templ = keys[0];
  const std::string xs(trailingXs, x);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    c.rules.push_back({keys[i], x + keys[i + 1] + xs});
  }
  c.rules.push_back({keys.back(), {x, x}});
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != '\n') c.rules.push_back({{x, static_cast<char>(byte)}, ""});
  }

  c.polymer = {keys[0][0], x};
  for (std::size_t i = 1; i < keys.size(); ++i) c.polymer += {keys[i][0], x};
  c.polymer += x;
  for (std::size_t i = keys.size() - 1; i >= 1; --i) c.polymer += keys[i][1] + xs;
  c.polymer += keys[0][1];

  // Every byte but x occurs once in each position of all keys but mm.
  c.counts = {};
  for (const char byte : bytes) c.counts[static_cast<unsigned char>(byte)] = 2 * 254;
  c.counts[static_cast<unsigned char>(m)] -= 2;
  const auto n = static_cast<int64_t>(keys.size());
  c.counts[static_cast<unsigned char>(x)] = 2 * n + static_cast<int64_t>(trailingXs - 1) * (n - 1);
  return c;
}

std::string cascadeReport(const Cascade& c) {
  return report(static_cast<int64_t>(c.rules.size()), static_cast<int64_t>(c.rules.size()) + 2);
}

TEST(HostileInput, CascadeThroughEveryPair) {
  const Cascade c = cascadeThroughEveryPair(1);
  ASSERT_EQ(c.rules.size(), 64515u + 255u);
  ASSERT_EQ(c.counts, countsOf(c.polymer));
  std::string trace = c.templ + " " + ruleMapText(c.rules) + "\n";
  for (int step = 1; step <= 10; ++step) trace += stepLine(step, c.polymer);
  trace += countMapLine(c.counts) + answerFor(10, c.counts);
  const Fixture input = file(inputOf(c.templ, c.rules));
  expectOutcome(run(input, {"log=3", "part=1"}), kBanner + partRun(1, cascadeReport(c) + trace), "",
                0);
  expectOutcome(run(input, {"part=2"}),
                kBanner + partRun(2, cascadeReport(c) + answerFor(40, c.counts)), "", 0);
}

// The same cascade with five xs after each key: the polymer, some 516 KB,
// stays the same from step 1 on, and so must the counting engine's memory,
// which would otherwise outgrow its budget within the forty steps.
TEST(HostileInput, CascadeWithLongerValuesFitsTheMemoryBudget) {
  const Cascade c = cascadeThroughEveryPair(5);
  ASSERT_EQ(c.counts, countsOf(c.polymer));
  expectOutcome(run(file(inputOf(c.templ, c.rules)), {"part=2"}),
                kBanner + partRun(2, cascadeReport(c) + answerFor(40, c.counts)), "", 0);
}

// Big enough for the pair states to count: records of 256 children, each
// handed its count, answer both parts as the graph does; and a polymer of
// exactly 2^127 bytes after 40 steps, which they decline, stops in step 40.
TEST(HostileInput, PairStatesAtTheirLimitsAnswerAndStopAsTheGraph) {
  const CaseInput cascades = longestCascades(4200);
  const RuleTable rules = tableOf(cascades.rules);
  // Ties go to the lowest byte.
  const auto answerAfter = [&](int steps) {
    const ElementCounts counts = countByGraph(cascades.templ, rules, steps, nullptr);
    std::size_t most = 0, least = 0;
    for (std::size_t byte = 0; byte < counts.size(); ++byte) {
      if (counts[byte] == 0) continue;
      if (counts[most] == 0 || counts[byte] > counts[most]) most = byte;
      if (counts[least] == 0 || counts[byte] < counts[least]) least = byte;
    }
    return answer(steps, std::string(1, static_cast<char>(most)),
                  static_cast<int64_t>(counts[most]), std::string(1, static_cast<char>(least)),
                  static_cast<int64_t>(counts[least]));
  };
  const std::string cascadesReport = report(1156, 1158);
  expectOutcome(run(file(inputOf(cascades.templ, cascades.rules)), {}),
                kBanner + partRun(1, cascadesReport + answerAfter(10)) +
                    partRun(2, cascadesReport + answerAfter(40)),
                "", 0);

  const CaseInput at2To127 = lengthNear2To127(16);
  expectOutcome(run(file(inputOf(at2To127.templ, at2To127.rules)), {"part=2"}),
                kBanner + heading(2) + report(4102, 4104),
                "panic: Error: the polymer grows too long to count in step 40", 2);
}

// The template AAB with AB -> 65,529 Cs, the longest value a line holds
// after a two-byte key, and CB -> C, which the scan meets at the end of the
// inserted value: every step adds one C.
TEST(HostileInput, ValuesOfTheLongestLine) {
  const std::string value(65529, 'C');
  const std::vector<Rule> rules = {{"AB", value}, {"CB", "C"}};
  ASSERT_EQ(inputOf("AAB", rules).size(), 5 + 65535 + 1 + 8);
  const auto trace = [&](int steps) {
    std::string text = report(2, 4) + "AAB " + ruleMapText(rules) + "\n";
    for (int step = 1; step <= steps; ++step) {
      text += stepLine(step, "AA" + std::string(65529 + static_cast<std::size_t>(step), 'C') + "B");
    }
    const int64_t cs = 65529 + steps;
    return text + "CountMap: map[65:2 66:1 67:" + std::to_string(cs) + "]\n" +
           answer(steps, "C", cs, "B", 1);
  };
  expectOutcome(run(file(inputOf("AAB", rules)), {"log=3"}),
                kBanner + partRun(1, trace(10)) + partRun(2, trace(40)), "", 0);

  // A value that ends in its own key, reached only after 65,527 Xs.
  expectOutcome(run(file(inputOf("AB", {{"AB", std::string(65527, 'X') + "AB"}})), {}),
                kPart1Stopped + report(1, 3), panicOf(endlessIn(1)), 2);
}

// Rules A? insert the letters L1, L2, ... one per step right after the A;
// the rule that would insert L(N) is endless instead. The template brings
// further copies of L1 to L9 and of A and Z, so that after 10 steps A is the
// most common element and L10 the least.
TEST(HostileInput, EndlessInsertionInEitherPart) {
  const auto letter = [](int k) { return static_cast<char>(0x80 + k); };
  const auto inputEndlessIn = [&](int n) {
    std::vector<Rule> rules = {{"AZ", {letter(1)}}};
    for (int k = 1; k + 1 < n; ++k) rules.push_back({{'A', letter(k)}, {letter(k + 1)}});
    rules.push_back({{'A', letter(n - 1)}, {'X', 'A', letter(n - 1)}});
    std::string templ = "AZ";
    for (int k = 1; k <= 9; ++k) templ += letter(k);
    return inputOf(templ + "ZZAAA", rules);
  };
  const std::string part1 = answer(10, "A", 4, letterOf(0x8A), 1);
  struct Case {
    int endlessStep;
    std::string out;
  };
  const std::vector<Case> cases = {
      {10, kPart1Stopped + report(10, 12)},
      {11, kBanner + partRun(1, report(11, 13) + part1) + heading(2) + report(11, 13)},
      {40, kBanner + partRun(1, report(40, 42) + part1) + heading(2) + report(40, 42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("endless in step " + std::to_string(c.endlessStep));
    expectOutcome(run(file(inputEndlessIn(c.endlessStep)), {}), c.out,
                  panicOf(endlessIn(c.endlessStep)), 2);
  }
}

// NUL and CR in the template, the separator, keys and values, with a CR kept
// before a CR LF, values emptied by a dropped CR, LF and CRLF endings mixed and
// no final line feed.
TEST(HostileInput, NulAndCarriageReturnEverywhere) {
  const std::string input =
      "\0\rA\0\r\rBB\0\r\r\n"
      "\r\0\r\r\n"
      "\0\r -> \r\r\n"
      "\rA -> \0\0\n"
      "A\0 -> \r\0\r\n"
      "\r\r -> \r\n"
      "B\0 -> \0\n"
      "\0 -> \r\r\n"
      "\r\0\r -> \0"s;
  const std::string templ = "\0\rA\0\r\rBB\0\r"s;
  const std::vector<Rule> rules = {{"\0\r"s, "\r"},   {"\rA", "\0\0"s}, {"A\0"s, "\r\0"s},
                                   {"\r\r", ""},      {"B\0"s, "\0"s},  {"\0"s, "\r"},
                                   {"\r\0\r"s, "\0"s}};
  expectOutcome(run(file(input), {"log=3"}),
                kBanner + partRun(1, report(7, 9) + scanTrace(templ, rules, 10)) +
                    partRun(2, report(7, 9) + scanTrace(templ, rules, 40)),
                "", 0);
}

// ---------------------------------------------------------------------------
// What input.txt is

TEST(HostileInput, OddThingsNamedInputTxt) {
  Fixture twiceInPieces = fifo(kWorked);
  twiceInPieces.fifoLaterFeeds = {kWorked};
  twiceInPieces.fifoWriteBytes = 3;
  // Each part opens and reads the file afresh: part 2 gets another input.
  Fixture twoInputs = fifo(kWorked);
  twoInputs.fifoLaterFeeds = {"AAB\n\nAB -> C\n"};
  Fixture crlfByteByByte = fifo("CAB\r\n\r\nCA -> C\r\nBA -> B\r\nAC -> C\r\nCC -> B");
  crlfByteByByte.fifoWriteBytes = 1;
  expectRuns({
      {"FIFO read by both parts, written in pieces", twiceInPieces, {}, kWorkedRun, "", 0},
      {"FIFO that gives each part its own input",
       twoInputs,
       {},
       kBanner + kWorkedPart1 + partRun(2, report(1, 3) + answer(40, "A", 2, "B", 1)),
       "",
       0},
      {"FIFO written byte by byte", crlfByteByByte, {"part=1"}, kBanner + kWorkedPart1, "", 0},
      {"FIFO closed after the first line", fifo("CAB\n"), {}, kPart1Stopped, kBadNewline, 2},
      {"FIFO closed at once", fifo(""), {}, kPart1Stopped, kBadTemplate, 2},
      {"dangling symlink", danglingSymlink(), {}, kPart1Stopped, kNoFile, 2},
      {"symlink loop",
       symlinkLoop(),
       {},
       kPart1Stopped,
       "panic: open ./input.txt: too many levels of symbolic links",
       2},
  });
}

TEST(HostileInput, UnreadableFileStops) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root from reading";
  expectOutcome(run({InputKind::kUnreadableFile, kWorked}, {}), kPart1Stopped,
                "panic: open ./input.txt: permission denied", 2);
}

// ---------------------------------------------------------------------------
// Standard output that can't take the output

TEST(HostileOutput, StopsStillReportOnStderr) {
  for (const Stdout where : {Stdout::kDevFull, Stdout::kClosed, Stdout::kBrokenPipe}) {
    SCOPED_TRACE(where == Stdout::kDevFull  ? "/dev/full"
                 : where == Stdout::kClosed ? "closed"
                                            : "broken pipe");
    // The bad log value stops before anything is written to standard output.
    expectOutcome(run(file(kWorked), {"log=x"}, {.stdoutTo = where}), "",
                  "panic: parseInt: parsing \"x\": invalid syntax", 2);
  }
}

// Standard output that takes no byte: the first write fails and stops the
// run, whatever the level; a run that writes nothing has nothing to fail.
TEST(HostileOutput, AFailedWriteStopsTheRun) {
  const std::string trace = inputOf("AAB", {{"AB", std::string(65529, 'C')}, {"CB", "C"}});
  struct Case {
    Stdout where;
    std::string errHead;
  };
  const Case outputs[] = {
      {Stdout::kDevFull, "panic: write /dev/stdout: no space left on device"},
      {Stdout::kClosed, "panic: write /dev/stdout: bad file descriptor"},
  };
  for (const Case& c : outputs) {
    SCOPED_TRACE(c.errHead);
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{}, {"log=0"}, {"log=2"}, {"log=3"}, {"part=2"}}) {
      SCOPED_TRACE(::testing::PrintToString(words));
      const Outcome got = run(file(trace), words, {.stdoutTo = c.where});
      expectOutcome(got, "", c.errHead, 2);
      EXPECT_TRUE(got.err.ends_with("\n" + callChain({"main"}))) << visible(got.err);
    }
    expectOutcome(run(file(trace), {"log=0", "part=3"}, {.stdoutTo = c.where}), "", "", 0);
  }
}

// A file that can't grow past a size, as on a disk that fills up during the
// run: everything before the failed write is there, cut where it failed, and
// the stop names where it happened.
TEST(HostileOutput, AWriteThatFailsPartWayStopsWhereItFails) {
  const std::string trace = inputOf("AAB", {{"AB", std::string(65529, 'C')}, {"CB", "C"}});
  const std::string tooLarge = "panic: write /dev/stdout: file too large";
  struct Case {
    std::string name;
    Fixture input;
    std::vector<std::string> words;
    std::size_t bytes;
    std::string errHead;
    std::string calls;  // the end of standard error
  };
  const std::size_t part1Head = kBanner.size() + heading(1).size();
  const std::vector<Case> cases = {
      {"the first time line", file(kWorked), {"log=0"}, 0, tooLarge, callChain({"main"})},
      {"the heading of part 1",
       file(kWorked),
       {},
       kBanner.size(),
       tooLarge,
       callChain({"part1", "main"})},
      {"part-way through the heading",
       file(kWorked),
       {},
       kBanner.size() + 3,
       tooLarge,
       callChain({"part1", "main"})},
      {"the input report", file(kWorked), {}, part1Head, tooLarge, readingChain(1)},
      {"the trace of a step", file(trace), {"log=3", "part=1"}, 100000, tooLarge, countingChain(1)},
      // The open error under way is the stop, not its notice that can't be written.
      {"the notice of an open error",
       missingFile(),
       {"log=2"},
       part1Head,
       kNoFile,
       readingChain(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case: " + c.name);
    const Outcome got =
        run(c.input, c.words, {.stdoutTo = Stdout::kSizedFile, .stdoutFileBytes = c.bytes});
    ASSERT_FALSE(got.timedOut);
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out.size(), c.bytes);
    EXPECT_TRUE(got.err.starts_with(c.errHead + "\n\n")) << visible(got.err);
    EXPECT_TRUE(got.err.ends_with(c.calls)) << visible(got.err);
  }
}

// A reader that goes away, before the start or part-way: the next write ends
// the program by SIGPIPE, the time line written at level 0 included.
TEST(HostileOutput, BrokenPipeEndsTheRunAtTheNextWrite) {
  const std::string input = inputOf("AAB", {{"AB", std::string(65529, 'C')}, {"CB", "C"}});
  struct Case {
    std::string name;
    std::vector<std::string> words;
    RunOptions options;
  };
  const std::vector<Case> cases = {
      {"closed after the banner", {"log=3"}, {.closeStdoutAfterBytes = kBanner.size()}},
      {"closed in the trace", {"log=3"}, {.closeStdoutAfterBytes = 100000}},
      {"closed before the first time line", {"log=0"}, {.stdoutTo = Stdout::kBrokenPipe}},
      {"closed before the first time line, SIGPIPE ignored at start",
       {"log=0"},
       {.stdoutTo = Stdout::kBrokenPipe, .ignoreSigpipe = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case: " + c.name);
    const Outcome got = run(file(input), c.words, c.options);
    ASSERT_FALSE(got.timedOut);
    EXPECT_EQ(got.signal, SIGPIPE);
    EXPECT_EQ(got.err, "") << visible(got.err);
  }
}

// A parent that leaves SIGPIPE ignored changes nothing: a reader that goes
// away part-way through the trace, far more than a pipe holds, still ends
// the run by SIGPIPE.
TEST(HostileOutput, AnIgnoredSigpipeStillEndsTheRunWhereTheReaderWentAway) {
  const std::string input = inputOf("AAB", {{"AB", std::string(65529, 'C')}, {"CB", "C"}});
  const Outcome got =
      run(file(input), {"log=3"}, {.ignoreSigpipe = true, .closeStdoutAfterBytes = 100000});
  ASSERT_FALSE(got.timedOut);
  EXPECT_EQ(got.signal, SIGPIPE);
  EXPECT_EQ(got.err, "") << visible(got.err);
}

// ---------------------------------------------------------------------------
// Command lines

TEST(HostileCommandLine, ManyAndLongWords) {
  std::vector<std::string> hundreds;
  for (int i = 0; i < 600; ++i) hundreds.push_back("key" + std::to_string(i) + "=" + "value");
  for (int i = 0; i < 300; ++i) hundreds.push_back(i % 2 == 0 ? "log=3" : "part=2");
  hundreds.insert(hundreds.end(), {"part=1", "log=1", "-v", "a=b=c", "="});

  const std::size_t kLong = 100'000;
  const auto word = [&](const std::string& head, char fill, const std::string& end = "") {
    return head + std::string(kLong - head.size() - end.size(), fill) + end;
  };
  std::string quotedFfs;
  for (std::size_t i = 0; i < kLong - 4; ++i) quotedFfs += "\\xff";
  const Fixture worked = file(kWorked);
  expectRuns({
      {"900 words, the last ones win", worked, hundreds, kBanner + kWorkedPart1, "", 0},
      {"a level of 99,996 digits",
       worked,
       {word("log=", '0', "2"), "part=1"},
       kBanner + kWorkedPart1,
       "",
       0},
      {"a level of 99,996 zeros", worked, {word("log=", '0'), "part=1"}, kTime, "", 0},
      {"a level of 99,996 nines",
       worked,
       {word("log=", '9')},
       "",
       "panic: parseInt: parsing \"" + std::string(kLong - 4, '9') + "\": value out of range",
       2},
      {"a level of 99,996 bytes 0xFF",
       worked,
       {word("log=", '\xff')},
       "",
       "panic: parseInt: parsing \"" + quotedFfs + "\": invalid syntax",
       2},
      {"a part of 99,995 ones", worked, {word("part=", '1')}, kBanner, "", 0},
      {"long words that are no option",
       worked,
       {word("", 'k', "=v"), word("", '='), word("", 'w'), word("=", 'v')},
       kWorkedRun,
       "",
       0},
  });
}

}  // namespace
}  // namespace quorlith::testing
