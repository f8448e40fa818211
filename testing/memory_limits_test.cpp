// The program run in memory control groups that the test makes, as a
// container would run it: tables that answer under a limit a third above
// their free peak, a table whose big values never apply, a polymer that
// grows too long to count, and an endless rule that is never reached. They
// run in a group of their own with the limit, or in a group without one
// under a parent that has it, whose limit is then the one that binds.
// Skipped where no group can be made (not root, no memory controller, a
// read-only hierarchy) and under AddressSanitizer, whose reservations no
// small limit takes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "counting/rules.h"
#include "gtest/gtest.h"
#include "testing/inputs.h"
#include "testing/memory_group.h"
#include "testing/program_runner.h"
#include "testing/reference_scan.h"
#include "utils/int128/int128.h"

namespace {

using namespace quorlith::testing;
using quorlith::UInt128;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Where the limit sits: on the group the program runs in, or on the parent
// of that group, which has none of its own.
enum class Layout { kOwnLimit, kParentsLimit };
constexpr Layout kLayouts[] = {Layout::kOwnLimit, Layout::kParentsLimit};

const char* nameOf(Layout layout) {
  return layout == Layout::kOwnLimit ? "the group's own limit" : "the parent's limit";
}

class MemoryLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (programIsSanitized()) GTEST_SKIP() << "AddressSanitizer reserves more than the limits";
    std::string whyNot;
    const auto parent = MemoryGroup::make(64 * kMiB, whyNot);
    const auto child = parent ? MemoryGroup::make(0, whyNot, parent.get()) : nullptr;
    if (!child) GTEST_SKIP() << "no memory group can be made here: " << whyNot;
  }

  // Runs the program on `text` with `words` in a group of `layout` limited
  // to `limitBytes`; the groups are gone when it returns.
  static Outcome runLimited(Layout layout, uint64_t limitBytes, const std::string& text,
                            const std::vector<std::string>& words) {
    std::string whyNot;
    std::unique_ptr<MemoryGroup> parent;
    std::unique_ptr<MemoryGroup> own;
    if (layout == Layout::kParentsLimit) {
      parent = MemoryGroup::make(limitBytes, whyNot);
      if (parent) own = MemoryGroup::make(0, whyNot, parent.get());
    } else {
      own = MemoryGroup::make(limitBytes, whyNot);
    }
    if (!own) {
      ADD_FAILURE() << "the groups can't be made: " << whyNot;
      return {};
    }
    return run(file(text), words,
               {.timeout = std::chrono::seconds(60), .controlGroupProcs = own->procsFile()});
  }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Returns the answer line of the `steps` steps in `out`, or nothing.
std::string answerLine(const std::string& out, int steps) {
  const std::string start = "After " + std::to_string(steps) + " steps";
  const std::size_t at = out.find(start);
  return at == std::string::npos ? "" : firstLine(out.substr(at));
}

// Returns whether the run ended by itself, neither by the kernel's kill nor by
// a timeout; fails the test otherwise.
bool endedByItself(const Outcome& got) {
  EXPECT_FALSE(got.timedOut);
  EXPECT_EQ(got.signal, 0) << "ended by a signal; standard error: " << firstLine(got.err);
  return !got.timedOut && got.signal == 0;
}

// Returns an input of unreachableEndlessInput without its unreachable rule.
std::string withoutUnreachableRule(std::string text) {
  const std::size_t at = text.find(std::string("\n") + kUnreachableByte);
  return text.erase(at + 1, text.find('\n', at + 1) - at);
}

// A table whose free run peaks at three quarters of a limit or less answers
// under it as it does free: what the limit leaves beside what the process
// holds is the budget, not some share of the limit. One table that the pair
// states count, one whose 26 MB of values the compressed polymer counts.
TEST_F(MemoryLimits, AnswersWhereItsFreePeakIsThreeQuartersOfTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    Layout layout;
  };
  const Case cases[] = {
      {"pair states", withoutUnreachableRule(unreachableEndlessInput(8192, 2, 140)),
       Layout::kOwnLimit},
      {"compressed polymer", staticInput(kFamilySeeds[0], 400, false), Layout::kParentsLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + nameOf(c.layout));
    const Outcome free = run(file(c.text), {"part=2"});
    ASSERT_EQ(free.status, 0) << firstLine(free.err);
    const uint64_t limit = static_cast<uint64_t>(free.peakResidentKib) * 1024 * 4 / 3;
    const Outcome got = runLimited(c.layout, limit, c.text, {"part=2"});
    if (!endedByItself(got)) continue;
    EXPECT_EQ(got.status, 0) << "free peak " << free.peakResidentKib / 1024 << " MiB, limit "
                             << limit / kMiB << " MiB: " << firstLine(got.err);
    EXPECT_EQ(answerLine(got.out, 40), answerLine(free.out, 40));
  }
}

// Values that never apply still take memory as the input is read: 18 MB of
// them under four-byte keys, beside a table whose counting outgrows 32 MiB,
// must end in an answer or the stop of a budget, never in the kernel's kill.
TEST_F(MemoryLimits, UnusedValuesAnswerOrStopButAreNeverKilled) {
  const std::string text = unusedValuesInput(1024, 300, 60000);
  for (const Layout layout : kLayouts) {
    SCOPED_TRACE(nameOf(layout));
    const Outcome got = runLimited(layout, 32 * kMiB, text, {"part=2"});
    if (!endedByItself(got)) continue;
    if (got.status == 0) {
      EXPECT_NE(answerLine(got.out, 40), "");
    } else {
      EXPECT_EQ(got.status, 2);
      EXPECT_EQ(firstLine(got.err).rfind("panic: Error: counting the polymer needs more than ", 0),
                0u)
          << firstLine(got.err);
    }
  }
}

// The template and rules of a generated input, whose keys all have two bytes.
struct Table {
  std::string templ;
  quorlith::RuleTable rules;
};

Table tableOf(const std::string& text) {
  std::istringstream lines(text);
  Table table;
  std::string line;
  std::getline(lines, table.templ);
  std::getline(lines, line);
  while (std::getline(lines, line)) table.rules.set(line.substr(0, 2), line.substr(6));
  return table;
}

// Returns what one step of the literal scan makes of `pair` alone.
std::string stepOfPair(const std::string& pair, const quorlith::RuleTable& rules) {
  return *referenceStep(pair, rules, 1 << 10);
}

quorlith::PairKey keyOf(char left, char right) {
  return quorlith::pairKeyOf(static_cast<unsigned char>(left), static_cast<unsigned char>(right));
}

// Returns the step in which the polymer of `table` reaches 2^127 bytes,
// counted by pairs; 0 when none of the first `steps` does. Requires a table
// of tooLongInput's kind, whose step turns every pair into the same text
// wherever it stands: what the scan makes of the pair alone.
int64_t stepGrowingTooLong(const Table& table, int64_t steps) {
  std::vector<std::vector<quorlith::PairKey>> madeOf(1 << 16);
  for (int left = 0; left < 256; ++left) {
    for (int right = 0; right < 256; ++right) {
      const std::string pair = {static_cast<char>(left), static_cast<char>(right)};
      const std::string made = stepOfPair(pair, table.rules);
      for (std::size_t i = 0; i + 1 < made.size(); ++i) {
        madeOf[keyOf(pair[0], pair[1])].push_back(keyOf(made[i], made[i + 1]));
      }
    }
  }
  const std::string& templ = table.templ;
  std::vector<UInt128> counts(1 << 16, 0);
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) ++counts[keyOf(templ[i], templ[i + 1])];
  // The longest polymer counted, 2^127 - 1 bytes, has 2^127 - 2 pairs.
  const UInt128 mostPairs = (UInt128{1} << 127) - 2;
  for (int64_t step = 1; step <= steps; ++step) {
    std::vector<UInt128> next(1 << 16, 0);
    UInt128 pairs = 0;
    for (std::size_t key = 0; key < counts.size(); ++key) {
      const UInt128 count = counts[key];
      if (count == 0) continue;
      if (count > (mostPairs - pairs) / madeOf[key].size()) return step;
      pairs += count * madeOf[key].size();
      for (const quorlith::PairKey made : madeOf[key]) next[made] += count;
    }
    counts = std::move(next);
  }
  return 0;
}

// The premise of the count by pairs: in each of the first steps, the literal
// scan of the whole polymer makes what the scans of its pairs alone make.
TEST(TooLongInput, EveryPairStepsAsItWouldAlone) {
  const Table table = tableOf(tooLongInput(1024));
  const std::vector<std::string> scanned =
      referenceSteps(table.templ, table.rules, 2, std::size_t{1} << 24);
  ASSERT_EQ(scanned.size(), 2u);
  std::string polymer = table.templ;
  for (const std::string& whole : scanned) {
    std::string byPairs(1, polymer[0]);
    for (std::size_t i = 0; i + 1 < polymer.size(); ++i) {
      byPairs += stepOfPair(polymer.substr(i, 2), table.rules).substr(1);
    }
    ASSERT_EQ(byPairs, whole);
    polymer = whole;
  }
}

// The stop of a polymer too long to count comes in the step it grows too
// long, even where memory is short: the pair states see it coming with a
// few MiB, and no budget stop of another engine may come first.
TEST_F(MemoryLimits, TooLongStopsInItsStepUnderTheLimit) {
  const std::string text = tooLongInput(1024);
  const int64_t step = stepGrowingTooLong(tableOf(text), 40);
  ASSERT_EQ(step, 40);
  for (const Layout layout : kLayouts) {
    SCOPED_TRACE(nameOf(layout));
    const Outcome got = runLimited(layout, 64 * kMiB, text, {"part=2"});
    if (!endedByItself(got)) continue;
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(firstLine(got.err), panicOf("Error: the polymer grows too long to count in step " +
                                          std::to_string(step)));
  }
}

// A rule whose cascade would never end, or insert more than any engine takes,
// but which no pair ever reaches, changes nothing: under the limit the count
// answers as it does for the table without it. Each value in one layout.
TEST_F(MemoryLimits, UnreachableEndlessRuleLeavesTheCountAlone) {
  const std::string reference = withoutUnreachableRule(unreachableEndlessInput(8192, 2, 100));
  const Outcome free = run(file(reference), {"part=2"});
  ASSERT_EQ(free.status, 0) << firstLine(free.err);
  const std::string expected = answerLine(free.out, 40);
  ASSERT_NE(expected, "");

  struct Case {
    std::size_t valueBytes;
    Layout layout;
  };
  for (const Case c : {Case{2, Layout::kOwnLimit}, Case{256, Layout::kParentsLimit}}) {
    SCOPED_TRACE(std::to_string(c.valueBytes) + "-byte value, " + nameOf(c.layout));
    const std::string text = unreachableEndlessInput(8192, c.valueBytes, 100);
    ASSERT_EQ(withoutUnreachableRule(text), reference);
    const Outcome got = runLimited(c.layout, 64 * kMiB, text, {"part=2"});
    if (!endedByItself(got)) continue;
    EXPECT_EQ(got.status, 0) << firstLine(got.err);
    EXPECT_EQ(answerLine(got.out, 40), expected);
  }
}

}  // namespace
