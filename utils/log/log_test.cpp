// Tests of the level gate, the line building of Println and Printf, and the writes to
// standard output, all seen through a captured descriptor 1.
#include "utils/log/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "utils/log/capture_stdout.h"

namespace quorlith::log {
namespace {

using testing::CaptureStdout;
using testing::Interrupted;
using testing::RunInterrupted;
using testing::RunWithStdout;

// Every test may change the level; each starts from and returns to the one it found.
class LogTest : public ::testing::Test {
 protected:
  // Assigns the variable directly, so that putting the level back does not depend on SetLogLevel,
  // which is itself under test.
  void TearDown() override { LOG_LEVEL = savedLevel_; }

 private:
  // Read when the fixture object is constructed, before the test body runs; GoogleTest constructs
  // a new fixture for each test.
  int64_t savedLevel_ = LOG_LEVEL;
};

// Holds in whatever order the tests run, because the fixture undoes the level changes of the
// others.
TEST_F(LogTest, StartsAtNormal) { EXPECT_EQ(LOG_LEVEL, NORMAL); }

TEST_F(LogTest, SetLogLevelAcceptsOnlyTheFourLevels) {
  struct Case {
    // Set through SetLogLevel too, so it must itself be a valid level or the case would start from
    // somewhere else.
    int64_t before;
    int64_t requested;
    int64_t after;
  };
  // Starting from both ends of the range tells ignoring apart from clamping: 4 requested at NONE
  // must leave 0, where clamping would give 3, and -1 requested at DIAGNOSTIC must leave 3, not 0.
  const Case cases[] = {
      // Each level in range is taken.
      {NORMAL, NONE, NONE},
      {NONE, NORMAL, NORMAL},
      {NORMAL, DEBUG, DEBUG},
      {NORMAL, DIAGNOSTIC, DIAGNOSTIC},
      // Just outside the range, and far outside, nothing changes.
      {DIAGNOSTIC, 4, DIAGNOSTIC},
      {DIAGNOSTIC, -1, DIAGNOSTIC},
      {NONE, 4, NONE},
      {NORMAL, std::numeric_limits<int64_t>::min(), NORMAL},
      {NORMAL, std::numeric_limits<int64_t>::max(), NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.before << " set " << c.requested);
    SetLogLevel(c.before);
    SetLogLevel(c.requested);
    EXPECT_EQ(LOG_LEVEL, c.after);
  }
}

// Walks all 16 pairs of current level and print level, checking the text, the byte counts and
// Shown against one another.
TEST_F(LogTest, PrintIsShownExactlyWhenTheLevelReachesItsMinimum) {
  for (int64_t level = NONE; level <= DIAGNOSTIC; ++level) {
    // At level NONE nothing is shown, not even a print at NONE.
    for (int64_t minLevel = NONE; minLevel <= DIAGNOSTIC; ++minLevel) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", print at " << minLevel);
      SetLogLevel(level);
      WriteResult lineResult, formatResult;
      // Both prints share one capture, so the expected text also fixes their order.
      const std::string out = CaptureStdout([&] {
        lineResult = Println(minLevel, "line");
        formatResult = Printf(minLevel, "format %d\n", minLevel);
      });
      // Worked out apart from Shown. The test against NONE matters for the pair 0 and 0, where
      // level >= minLevel alone would let the print through.
      const bool shown = level != NONE && level >= minLevel;
      EXPECT_EQ(Shown(minLevel), shown);
      EXPECT_EQ(out, shown ? "line\nformat " + std::to_string(minLevel) + "\n" : "");
      // "line\n" has 5 bytes; "format ", one digit and a line feed make 9. A print that is not
      // shown returns a default WriteResult, hence 0 bytes and error 0.
      EXPECT_EQ(lineResult.bytes, shown ? 5 : 0);
      EXPECT_EQ(formatResult.bytes, shown ? 9 : 0);
      EXPECT_EQ(lineResult.error, 0);
      EXPECT_EQ(formatResult.error, 0);
    }
  }
}

TEST_F(LogTest, PrintsBuildTheExpectedLine) {
  // An unordered map has no fixed walking order, so the expected "AC" before "BA" comes from the
  // sorting in Render.
  const std::unordered_map<std::string, std::string> rules = {{"BA", "B"}, {"AC", "C"}};
  // The keys are bytes and render as numbers, so 'A' appears as 65 and 'C' as 67.
  const std::map<unsigned char, Int128> counts = {{'C', 3}, {'A', 1}};
  struct Case {
    const char* name;
    // A callable rather than a result, because the print must run later, inside CaptureStdout, and
    // not while the table is being built.
    std::function<WriteResult()> print;
    std::string expected;
  };
  const Case cases[] = {
      // Println: blanks between operands of any kinds, a line feed at the end.
      {"no operands", [] { return Println(NORMAL); }, "\n"},
      {"text and rule map", [&] { return Println(DIAGNOSTIC, "CAB", rules); },
       "CAB map[AC:C BA:B]\n"},
      {"text and count map", [&] { return Println(DIAGNOSTIC, "CountMap:", counts); },
       "CountMap: map[65:1 67:3]\n"},
      {"mixed kinds", [] { return Println(NORMAL, "a", int64_t{-7}, std::string("b"), 0); },
       "a -7 b 0\n"},
      {"empty texts still get their blank", [] { return Println(NORMAL, "", ""); }, " \n"},
      // Printf: directives replaced in order, nothing added.
      {"substitution",
       [] { return Printf(NORMAL, "After %d steps: %s\n", int64_t{10}, std::string("NCNBCHB")); },
       "After 10 steps: NCNBCHB\n"},
      {"answer line",
       [] {
         // The five operands are used up strictly from left to right, so "B" and 1749 fill the
         // first pair, "H" and 161 the second, and 1588 the last %d.
         return Printf(NORMAL, "the most common (%s=%d) minus the least common (%s=%d) is %d\n",
                       "B", int64_t{1749}, "H", int64_t{161}, int64_t{1588});
       },
       "the most common (B=1749) minus the least common (H=161) is 1588\n"},
      {"negative and extreme integers",
       [] { return Printf(NORMAL, "%d %d", int64_t{-1}, std::numeric_limits<int64_t>::min()); },
       "-1 -9223372036854775808"},
      {"no line feed of its own", [] { return Printf(NORMAL, "plain"); }, "plain"},
      {"literal percent", [] { return Printf(NORMAL, "100%% of %s\n", "it"); }, "100% of it\n"},
      {"text with NUL and high bytes",
       [] { return Printf(NORMAL, "[%s]", std::string("a\0\xff", 3)); },
       std::string("[a\0\xff]", 5)},
  };
  // The highest level, so that the cases printing at NORMAL and those at DIAGNOSTIC are all shown.
  SetLogLevel(DIAGNOSTIC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteResult result;
    const std::string out = CaptureStdout([&] { result = c.print(); });
    EXPECT_EQ(out, c.expected);
    // Counts bytes, not characters up to a NUL: the case "[a\0\xff]" must report 5.
    EXPECT_EQ(result.bytes, static_cast<int64_t>(c.expected.size()));
    EXPECT_EQ(result.error, 0);
  }
}

TEST(FormatDirectivesTest, ReplacesDirectivesAndKeepsEverythingElse) {
  struct Case {
    const char* format;
    // Must hold exactly one entry for each %d and %s of the format, since FormatPieces asserts
    // against both a shortage and a surplus.
    std::vector<std::string> operands;
    std::string expected;
  };
  // In "%%%s%%" the first pair gives "%", then %s takes "x", and the last pair gives "%", so the
  // result is "%x%". In "%%d" the pair is consumed together, which leaves "d" as plain text that
  // takes no operand.
  const Case cases[] = {
      {"", {}, ""},
      {"%d%s", {"12", "ab"}, "12ab"},
      {"%%d", {}, "%d"},
      {"%%%s%%", {"x"}, "%x%"},
      {"trailing %", {}, "trailing %"},
      {"unknown %x stays", {}, "unknown %x stays"},
      {"%s", {""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDirectives(c.format, c.operands), c.expected);
  }
}

// Sends 1,048,576 bytes. However many calls the write takes, the reported bytes must add up to the
// whole text.
TEST(WriteStdoutTest, WritesLargeTextWhole) {
  const std::string text(1 << 20, 'x');
  WriteResult result;
  const std::string out = CaptureStdout([&] { result = WriteStdout(text); });
  EXPECT_EQ(out, text);
  EXPECT_EQ(result.bytes, static_cast<int64_t>(text.size()));
  EXPECT_EQ(result.error, 0);
}

// Pieces beyond one system call's worth (IOV_MAX, 1024 on Linux), empty ones among them.
TEST(WriteStdoutTest, WritesPiecesInOrder) {
  std::vector<std::string> texts;
  // Every third text is empty, which leaves 2000 to write; with 1024 to a call they need at least
  // two calls. The numbers make a lost, repeated or swapped piece visible.
  for (int i = 0; i < 3000; ++i) texts.push_back(i % 3 == 0 ? "" : std::to_string(i) + ",");
  // These views point into `texts`, which must not change until the write is done.
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& text : texts) expected += text;
  WriteResult result;
  const std::string out = CaptureStdout([&] { result = detail::WriteStdoutPieces(pieces); });
  EXPECT_EQ(out, expected);
  EXPECT_EQ(result.bytes, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(result.error, 0);
}

// A signal that interrupts a write before it wrote anything is no failure:
// the write is taken up again, and the text arrives whole.
TEST(WriteStdoutTest, AnInterruptedWriteIsTakenUpAgain) {
  WriteResult result;
  const Interrupted got = RunInterrupted([&] { result = WriteStdout("text\n"); });
  EXPECT_GT(got.signals, 0);
  EXPECT_EQ(got.written, "text\n");
  EXPECT_EQ(result.bytes, 5);
  EXPECT_EQ(result.error, 0);
}

TEST_F(LogTest, PrintfWritesALongTextOperandWhole) {
  SetLogLevel(DIAGNOSTIC);
  // 3 MiB, passed to Printf as a text operand that is viewed in place, while the step number 7 is
  // rendered into a string of its own.
  const std::string polymer(3 << 20, 'N');
  WriteResult result;
  const std::string out =
      CaptureStdout([&] { result = Printf(DIAGNOSTIC, "After step #%d: %s\n", 7, polymer); });
  EXPECT_EQ(out, "After step #7: " + polymer + "\n");
  EXPECT_EQ(result.bytes, static_cast<int64_t>(out.size()));
}

TEST_F(LogTest, FailedWriteReportsItsError) {
  SetLogLevel(NORMAL);
  // On Linux this device refuses writes with ENOSPC, which gives a repeatable failure without
  // filling a disk.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << "cannot open /dev/full";
  struct Case {
    const char* name;
    int target;  // -1: descriptor 1 closed
    int error;
  };
  // Target -1 makes RunWithStdout close descriptor 1, so the write fails with EBADF.
  const Case cases[] = {
      {"closed descriptor", -1, EBADF},
      {"device without space", full, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled inside the body and checked after it, when descriptor 1 is back in place for the
    // test's own messages.
    WriteResult direct, printed;
    RunWithStdout(c.target, [&] {
      direct = WriteStdout("text\n");
      printed = Println(NORMAL, "text");
    });
    EXPECT_EQ(direct.error, c.error);
    EXPECT_EQ(direct.bytes, 0);
    // Println hands on the result of WriteStdout, so both must report the same errno and no bytes.
    EXPECT_EQ(printed.error, c.error);
    EXPECT_EQ(printed.bytes, 0);
  }
  ::close(full);
}

// A socket of packets keeps the bounds of each write: every line must come
// whole, in one write of its own, however many pieces it is built from.
TEST_F(LogTest, EachLineGoesOutInOneWrite) {
  SetLogLevel(NORMAL);
  // Descriptor 1 becomes a copy of the first socket; the second is where the packets are read.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  const std::string operand(5000, 'x');
  // Nothing reads the other end until the body returns, so the three lines together must fit the
  // socket's buffer or a write would block for good.
  RunWithStdout(sockets[0], [&] {
    Println(NORMAL, "a", 1, "b");
    Printf(NORMAL, "%s and %d and %s\n", operand, 2, "c");
    Println(NORMAL);
  });
  ::close(sockets[0]);
  std::vector<std::string> writes;
  // Must be larger than the longest line, here 5013 bytes, because a receive drops the part of a
  // packet that does not fit.
  std::vector<char> buffer(1 << 16);
  // Receiving returns 0 once the queue is empty and no writing end is open. That is why the first
  // socket is closed before this loop; otherwise the last call would wait forever.
  for (ssize_t got; (got = ::recv(sockets[1], buffer.data(), buffer.size(), 0)) > 0;) {
    writes.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(sockets[1]);
  EXPECT_EQ(writes, std::vector<std::string>({"a 1 b\n", operand + " and 2 and c\n", "\n"}));
}

// The errno each call of the handler heard, for the test below.
std::vector<int> heardErrors;
// WriteFailureHandler is a plain function pointer and cannot capture anything, so the errors are
// gathered in a variable outside the test.
void hearError(int error) { heardErrors.push_back(error); }
void throwError(int error) { throw error; }

TEST_F(LogTest, TheWriteFailureHandlerHearsEveryFailedWriteAndOnlyThose) {
  SetLogLevel(NORMAL);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << "cannot open /dev/full";
  // The list outlives the test, so a repeated run in the same process would otherwise begin with
  // old entries.
  heardErrors.clear();
  // Expects no handler to be installed yet, which the last exchange of this test restores.
  EXPECT_EQ(SetWriteFailureHandler(hearError), nullptr);
  CaptureStdout([] { Println(NORMAL, "written"); });
  EXPECT_TRUE(heardErrors.empty());
  RunWithStdout(full, [] {
    Println(NORMAL, "line");
    Printf(NORMAL, "format %d\n", 1);
    WriteStdout("text");
    Println(DIAGNOSTIC, "not shown, so not written");
  });
  // One ENOSPC for each of the three shown prints. The fourth stops at the level check, before a
  // write that could fail.
  EXPECT_EQ(heardErrors, std::vector<int>({ENOSPC, ENOSPC, ENOSPC}));

  // What the handler throws comes out of the print.
  EXPECT_EQ(SetWriteFailureHandler(throwError), hearError);
  // The exception is caught inside the body because RunWithStdout puts descriptor 1 back only
  // after the body returns.
  RunWithStdout(-1, [] { EXPECT_THROW(Println(NORMAL, "line"), int); });
  EXPECT_EQ(SetWriteFailureHandler(nullptr), throwError);
  ::close(full);
}

// Nor does an interrupted print reach the handler: a line and a formatted
// line, each interrupted while the pipe is full, both arrive whole.
TEST_F(LogTest, TheWriteFailureHandlerHearsNothingOfAnInterruptedPrint) {
  SetLogLevel(NORMAL);
  heardErrors.clear();
  SetWriteFailureHandler(hearError);
  const Interrupted got = RunInterrupted([] {
    Println(NORMAL, "a", 1);
    Printf(NORMAL, "%s and %d\n", "b", 2);
  });
  SetWriteFailureHandler(nullptr);
  EXPECT_GT(got.signals, 0);
  EXPECT_EQ(got.written, "a 1\nb and 2\n");
  EXPECT_EQ(heardErrors, std::vector<int>{});
}

// At level NONE nothing is shown, whatever level a print asks for, even
// one below NONE; from NORMAL on, a print at or below the level is.
TEST_F(LogTest, NothingIsShownAtLevelNoneWhateverThePrintAsksFor) {
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  SetLogLevel(NONE);
  for (const int64_t minLevel : {lowest, int64_t{-1}, NONE, NORMAL}) {
    SCOPED_TRACE(minLevel);
    EXPECT_FALSE(Shown(minLevel));
    EXPECT_EQ(CaptureStdout([&] { Println(minLevel, "line"); }), "");
  }
  SetLogLevel(NORMAL);
  for (const int64_t minLevel : {lowest, int64_t{-1}, NONE, NORMAL}) {
    SCOPED_TRACE(minLevel);
    EXPECT_TRUE(Shown(minLevel));
  }
}

}  // namespace
}  // namespace quorlith::log
