// End-to-end tests of how a stop is reported: for each place a stop comes
// from (the options, opening the input, reading it, the steps), standard
// output holds what came before it, standard error holds the "panic:" line,
// an empty line, the lines that say where and why and the call chain, whole,
// and the exit status is 2. What each located line says is the test of the
// unit that writes it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/call_chain.h"
#include "testing/program_runner.h"
#include "testing/stop_texts.h"

namespace {

using namespace quorlith::testing;

struct Case {
  std::string name;
  Fixture input;
  std::vector<std::string> words;
  std::string out;  // expected stdout
  std::string err;  // expected stderr, whole
};

TEST(StopReport, WritesEveryKindOfStopWhole) {
  const std::vector<Case> cases = {
      {"a bad log value, before the banner",
       file(kWorked),
       {"part=1", "log=abc"},
       "",
       badLog("abc", "invalid syntax") +
           "\n\ncommand line, word 2: a log value must be a decimal integer within 64 bits (0 to "
           "3 set the output level): \"log=abc\"\n" +
           callChain({"setLogLevel", "main"})},
      {"no input file: nothing to locate",
       missingFile(),
       {},
       kPart1Stopped,
       kNoFile + "\n\n" + readingChain(1)},
      // The example of the README.
      {"a rule line that does not split",
       file("CAB\n\nCA -> C\nBC => D\nCC -> B\n"),
       {},
       kPart1Stopped,
       kBadPairs + "\n\n./input.txt:4: a rule line must hold \" -> \" exactly once: \"BC => D\"\n" +
           readingChain(1)},
      {"a step that never ends, in part 2",
       file("AB\n\nAB -> XCD\nCD -> YAB\n"),
       {"part=2"},
       kBanner + heading(2) + report(2, 4),
       panicOf(endlessIn(1)) +
           "\n\n\"AB\" -> \"XCD\" inserts \"CD\"\n\"CD\" -> \"YAB\" inserts \"AB\" again\n" +
           countingChain(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case: " + c.name);
    const Outcome got = run(c.input, c.words);
    ASSERT_FALSE(got.timedOut);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, c.out) << visible(got.out);
    EXPECT_EQ(got.err, c.err) << visible(got.err);
  }
}

}  // namespace
