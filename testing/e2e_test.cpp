// End-to-end tests of the built quorlith program: every case runs it in a fresh
// temporary directory holding the case's input.txt and compares standard
// output byte for byte (time lines by pattern), the head of standard error and
// the exit status. Odd things named input.txt, the line limit, output
// devices and signals belong to the hostile tests, the whole report of a stop
// to the stop report test, and what each line of the file means to the
// reader's test.
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "counting/rules.h"
#include "gtest/gtest.h"
#include "testing/pair_reference.h"
#include "testing/program_runner.h"

namespace {

using namespace quorlith::testing;

const std::string kWorkedReport = report(4, 6);

// Part 1 of the worked example at DIAGNOSTIC: each step puts CB in front.
std::string workedTrace() {
  std::string trace = kWorkedReport + "CAB map[AC:C BA:B CA:C CC:B]\n";
  std::string polymer = "CCAB";
  for (int step = 1; step <= 10; ++step) {
    trace += stepLine(step, polymer);
    polymer.insert(0, "CB");
  }
  return trace + "CountMap: map[65:1 66:10 67:11]\n" + answer(10, "C", 11, "A", 1);
}

// Unusual rule shapes: an empty value (BA), values that cascade within a step
// (BB, CA), keys of one and three bytes (never applied).
const std::string kShapes =
    "ABCCA\n\nAA -> B\nBB -> BC\nCA -> AAB\nBA -> \nBC -> C\nA -> C\nABC -> A\n";

std::string shapesTrace() {
  std::string trace = report(7, 9) + "ABCCA map[A:C AA:B ABC:A BA: BB:BC BC:C CA:AAB]\n";
  // Each step adds one C to the run of Cs and one AAB before the final A.
  for (int step = 1; step <= 10; ++step) {
    std::string tail;
    for (int i = 0; i < step; ++i) tail += "AAB";
    trace +=
        stepLine(step, "AB" + std::string(static_cast<std::size_t>(step) + 2, 'C') + tail + "A");
  }
  return trace + "CountMap: map[65:22 66:11 67:12]\n" + answer(10, "A", 22, "B", 11);
}

// The empty template: an empty count map, the starting extremes and their wrapped difference.
std::string emptyTemplateTrace() {
  std::string trace = report(1, 3) + " map[AB:C]\n";
  for (int step = 1; step <= 10; ++step) trace += stepLine(step, "");
  return trace + "CountMap: map[]\n" +
         "After 10 steps, the most common (=-9223372036854775807) minus the least common "
         "(=9223372036854775807) is 2\n";
}

// NNCB under NN -> (empty), NC -> B and CB -> H: NN inserts nothing and the
// scan goes on at C, so NC never applies; CB gets H in step 1, and nothing changes after.
std::string passedOverTrace() {
  std::string trace = report(3, 5) + "NNCB map[CB:H NC:B NN:]\n";
  for (int step = 1; step <= 10; ++step) trace += stepLine(step, "NNCHB");
  return trace + countMapLine(quorlith::countsOf("NNCHB")) + answer(10, "N", 2, "B", 1);
}

// Each step multiplies the polymer's length by about ten (the rules cascade
// within a step), so it reaches 2^127 bytes in step 39; after 10 steps it holds
// 1,426,240,639 As and 1,126,336,950 Bs.
const std::string kTenfold = "AB\n\nAA -> AABAB\nAB -> B\nBA -> A\nBB -> BAAA\n";

std::vector<RunCase> cases() {
  const Fixture worked = file(kWorked);
  return {
      // Which parts run.
      {"whole run", worked, {}, kWorkedRun, "", 0},
      {"part=1", worked, {"part=1"}, kBanner + kWorkedPart1, "", 0},
      {"part=2", worked, {"part=2"}, kBanner + kWorkedPart2, "", 0},
      {"part=3", worked, {"part=3"}, kBanner, "", 0},
      {"part= (empty)", worked, {"part="}, kBanner, "", 0},
      {"part=01", worked, {"part=01"}, kBanner, "", 0},
      {"words without one =, and unknown keys",
       worked,
       {"verbose", "--part=1", "part=1=2", "=2"},
       kWorkedRun,
       "",
       0},

      // The output level.
      {"log=0 leaves only the time lines", worked, {"log=0"}, kTime + kTime, "", 0},
      {"log=2", worked, {"log=2", "part=1"}, kBanner + kWorkedPart1, "", 0},
      {"log=3", worked, {"log=3", "part=1"}, kBanner + partRun(1, workedTrace()), "", 0},
      {"log=7 is ignored", worked, {"log=7"}, kWorkedRun, "", 0},
      {"the last log wins", worked, {"log=3", "part=1", "log=1"}, kBanner + kWorkedPart1, "", 0},
      // DEBUG shows the notice that precedes a stop on an error value.
      {"log=2 shows the notice",
       missingFile(),
       {"log=2"},
       kPart1Stopped + "Oh snap!\n",
       kNoFile,
       2},

      // Polymers and rule tables out of the ordinary.
      {"empty template",
       file("\n\nAB -> C\n"),
       {"log=3", "part=1"},
       kBanner + partRun(1, emptyTemplateTrace()),
       "",
       0},
      {"one-byte template",
       file("A\n\nAB -> C\n"),
       {"part=1"},
       kBanner + partRun(1, report(1, 3) + answer(10, "A", 1, "A", 1)),
       "",
       0},
      {"unusual rule shapes",
       file(kShapes),
       {"log=3", "part=1"},
       kBanner + partRun(1, shapesTrace()),
       "",
       0},
      // The README's trace: the empty value of NN makes the scan pass over NC.
      {"an empty value passes over the next pair",
       file("NNCB\n\nNN -> \nNC -> B\nCB -> H\n"),
       {"log=3", "part=1"},
       kBanner + partRun(1, passedOverTrace()),
       "",
       0},
      // The README's UTF-8 template: "éé" is the bytes C3 A9 C3 A9, and A9 shows as "©".
      {"a UTF-8 template counted by bytes",
       file("\xC3\xA9\xC3\xA9\n\n"),
       {"part=1"},
       kBanner + partRun(1, report(0, 2) + answer(10, "\xC2\xA9", 2, "\xC2\xA9", 2)),
       "",
       0},

      // Where counting must stop.
      // What was printed before the stop stays: the trace, or the answer of part 1.
      {"endless insertion in step 2",
       file("AC\n\nAC -> B\nAB -> XAB\n"),
       {"log=3", "part=1"},
       kPart1Stopped + report(2, 4) + "AC map[AB:XAB AC:B]\n" + stepLine(1, "ABC"),
       "panic: Error: pair insertion never ends in step 2",
       2},
      {"too long to count",
       file(kTenfold),
       {},
       kBanner + partRun(1, report(4, 6) + answer(10, "A", 1426240639, "B", 1126336950)) +
           heading(2) + report(4, 6),
       "panic: Error: the polymer grows too long to count in step 39",
       2},
  };
}

// ---------------------------------------------------------------------------
// The tests

TEST(QuorlithRun, MatchesEveryCase) { expectRuns(cases()); }

// The template AB..AB grows in step 3 to exactly 64 MiB, still shown in full,
// and in step 4 by one more byte per AB, past the limit for good.
TEST(QuorlithRun, TraceShowsTheLengthOfPolymersPast64MiB) {
  constexpr int64_t kPairs = 2731;        // copies of AB in the template
  constexpr int64_t kValueBytes = 24569;  // Es inserted into every DB in step 3
  constexpr int64_t kShownBytes = 1 + kPairs * (4 + kValueBytes);
  static_assert(kShownBytes == int64_t{64} << 20);
  constexpr int64_t kLaterBytes = kShownBytes + kPairs;

  const auto repeat = [](const std::string& piece, int64_t times) {
    std::string text;
    for (int64_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string templ = "F" + repeat("AB", kPairs);
  const std::string value(static_cast<std::size_t>(kValueBytes), 'E');
  const std::string input = templ + "\n\nAB -> C\nCB -> D\nDB -> " + value + "\nDE -> G\n";

  std::string trace = report(4, 6) + templ + " map[AB:C CB:D DB:" + value + " DE:G]\n";
  trace += stepLine(1, "F" + repeat("ACB", kPairs));
  trace += stepLine(2, "F" + repeat("ACDB", kPairs));
  trace += stepLine(3, "F" + repeat("ACD" + value + "B", kPairs));
  for (int step = 4; step <= 40; ++step) {
    trace +=
        stepLine(step, "(polymer of " + std::to_string(kLaterBytes) + " bytes, too long to show)");
  }
  trace +=
      "CountMap: map[65:2731 66:2731 67:2731 68:2731 69:" + std::to_string(kPairs * kValueBytes) +
      " 70:1 71:2731]\n";
  trace += answer(40, "E", kPairs * kValueBytes, "F", 1);

  expectOutcome(run(file(input), {"log=3", "part=2"}), kBanner + partRun(2, trace), "", 0);
}

// Standard output a file that can't grow past the banner, as under a shell's
// `ulimit -f`: with SIGXFSZ at its default the write past the limit kills the
// program (128 + 25 in a shell) and nothing reaches standard error; with
// SIGXFSZ ignored the write fails, and the run stops and says why.
TEST(QuorlithRun, FileSizeLimitKillsOrStops) {
  struct Case {
    const char* name;
    bool ignoreSigxfsz;
    int signal;
    int status;
    std::string errHead;
  };
  const Case cases[] = {
      {"SIGXFSZ at its default", false, SIGXFSZ, -1, ""},
      {"SIGXFSZ ignored", true, 0, 2, "panic: write /dev/stdout: file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run(file(kWorked), {},
                            {.stdoutTo = Stdout::kSizedFile,
                             .stdoutFileBytes = kBanner.size(),
                             .ignoreSigxfsz = c.ignoreSigxfsz});
    ASSERT_FALSE(got.timedOut);
    EXPECT_EQ(got.signal, c.signal);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, kBanner);
    const std::string errHead = got.err.substr(0, got.err.find('\n'));
    EXPECT_EQ(errHead, c.errHead);
  }
}

// Returns each element's count after `steps` steps, by plain pair counting.
quorlith::ElementCounts countElements(const std::string& templ, const quorlith::RuleTable& rules,
                                      int steps) {
  const std::vector<uint64_t> counts = referencePairCounts(templ, rules, steps);
  quorlith::ElementCounts elements{};
  for (std::size_t byte = 0; byte < elements.size(); ++byte) {
    elements[byte] = static_cast<quorlith::Count>(counts[byte]);
  }
  return elements;
}

TEST(QuorlithRun, ExampleAnswersMatchPairCounting) {
  std::ifstream in(QUORLITH_SOURCE_DIR "/examples/input.txt", std::ios::binary);
  ASSERT_TRUE(in) << "examples/input.txt is missing";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::istringstream lines(text);
  std::string templ, separator, line;
  std::getline(lines, templ);
  std::getline(lines, separator);
  quorlith::RuleTable rules;
  int64_t lineCount = 2;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size(), 7u) << "not a rule: " << line;
    ASSERT_EQ(line.substr(2, 4), " -> ") << "not a rule: " << line;
    rules.set(line.substr(0, 2), line.substr(6, 1));
    ++lineCount;
  }
  const std::size_t distinctRules = rules.sorted().size();
  ASSERT_EQ(distinctRules, 100u);

  const std::string reportLine = report(static_cast<int64_t>(distinctRules), lineCount);
  const std::string expected =
      kBanner + partRun(1, reportLine + answerFor(10, countElements(templ, rules, 10))) +
      partRun(2, reportLine + answerFor(40, countElements(templ, rules, 40)));

  expectOutcome(run(file(text), {}), expected, "", 0);
}

TEST(TimeLinePattern, AcceptsDurationTextsOnly) {
  for (const char* text :
       {"0s", "999ns", "1.5\xC2\xB5s", "123.456\xC2\xB5s", "1ms", "1.234567ms", "1s", "1.01s",
        "59.999999999s", "1m0s", "2m0s", "1h0m0s", "1h1m1.000000001s", "25h1m1s"}) {
    EXPECT_TRUE(isDurationText(text)) << text;
  }
  for (const char* text :
       {"", "0", "0ns", "1000ns", "1.50ms", "1.ms", "0.5s", "60s", "1m60s", "0m1s", "1h1s", "01s",
        "1.2345678ms", "1.5us", "-1s", "12.3456\xC2\xB5s"}) {
    EXPECT_FALSE(isDurationText(text)) << text;
  }
}

}  // namespace
