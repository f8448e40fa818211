// The pair-state engine against the literal scan on hand-made cases that
// reach each of its branches, its walks over shares of the template, and the
// cases it declines: too many steps, too long a value or cascade, an endless
// cascade, a polymer of 2^127 bytes and a memo past its budget.
#include "counting/pair_states.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "counting/pair_counter.h"
#include "counting/polymer_graph.h"
#include "store/mapped_memory.h"
#include "store/record_log.h"
#include "store/state_table.h"
#include "testing/engine_case.h"
#include "testing/engine_check.h"
#include "testing/engine_names.h"
#include "testing/heap_meter.h"
#include "testing/least_budget.h"
#include "testing/pair_state_cases.h"
#include "testing/rule_list.h"
#include "testing/stop_of.h"
#include "utils/int128/int128.h"

namespace quorlith {
namespace {

using testing::repeated;
using testing::Rule;
using testing::tableOf;

using testing::scannedCounts;

// A case to count as the scan does.
using CountCase = testing::EngineCase;

// Expects each case to count as the scan under each of `limits`.
void expectScanCounts(std::span<const CountCase> cases,
                      std::span<const PairStateLimits> limits = {{PairStateLimits{}}}) {
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleTable rules = tableOf(c.rules);
    const std::optional<ElementCounts> expected = scannedCounts(c.templ, rules, c.steps);
    ASSERT_TRUE(expected);
    for (const PairStateLimits& limit : limits) {
      SCOPED_TRACE("walks " + std::to_string(limit.walks) + ", lead pairs " +
                   std::to_string(limit.leadPairs));
      EXPECT_EQ(countByPairStates(c.templ, rules, c.steps, limit).counts, expected);
    }
  }
}

// The rules of the worked example, whose polymer grows by two bytes a step.
const std::vector<Rule> kWorkedExample = {{"CA", "C"}, {"BA", "B"}, {"AC", "C"}, {"CC", "B"}};

TEST(PairStates, CountsAsTheScanThroughEachEffectOfAPair) {
  const CountCase cases[] = {
      {"no rule for any pair", "ABCA", {{"XY", "Z"}}, 5},
      {"the worked example", "CAB", kWorkedExample, 10},
      {"one-byte values that double the polymer",
       "ABA",
       {{"AB", "B"}, {"BB", "A"}, {"BA", "A"}},
       8},
      // AB skips B: BC is never examined, and ABC stays as it is.
      {"an empty value that skips the next pair", "ABC", {{"AB", ""}, {"BC", "X"}}, 4},
      // CA inserts B in step 1, and from step 2 on BA skips the A: the A of
      // AB is held in step 1 only, and so its B in every step but the first.
      // BC then inserts X in step 2, and XC one more X in each step after.
      {"an empty value after a byte held in some steps only",
       "CABC",
       {{"CA", "B"}, {"AB", ""}, {"BA", ""}, {"BC", "X"}, {"XC", "X"}},
       5},
      {"empty values side by side", "ABABAC", {{"AB", ""}, {"BA", ""}, {"AC", "B"}}, 4},
      // AXYB: YB inserts Z, and the scan goes on holding B.
      {"a cascade that ends holding the right byte",
       "ABAB",
       {{"AB", "XY"}, {"YB", "Z"}, {"AX", "B"}, {"ZB", "A"}, {"BA", "Y"}},
       5},
      // AXYB: YB inserts nothing and skips B, so BC waits a step.
      {"a cascade that ends afresh at the right byte",
       "ABCB",
       {{"AB", "XY"}, {"YB", ""}, {"BC", "Q"}, {"AX", "C"}},
       5},
      {"a long value whose pairs insert by turns",
       "AB",
       {{"AB", "x" + repeated("CD", 10) + "x"}, {"CD", "E"}, {"EC", ""}, {"DE", "F"}},
       4},
  };
  expectScanCounts(cases);
}

TEST(PairStates, CountsTheTemplateWithoutStepsOrPairs) {
  const std::vector<Rule> rules = {{"AB", "C"}, {"BA", "CA"}};
  const CountCase cases[] = {
      {"no step", "ABA", rules, 0},
      {"a negative step count", "ABA", rules, -3},
      {"an empty template", "", rules, 5},
      {"a template of one byte", "A", rules, 5},
      {"a template of one pair", "AB", rules, 5},
  };
  expectScanCounts(cases);
}

// The walks each start their share from states they guess: the template's
// first byte held in every step, led through `leadPairs` pairs before the
// share. Through a run of pairs that insert nothing, the scan holds every
// other byte, so a guess is right only where the share starts at a byte of
// the right parity; elsewhere the share must be walked again from the states
// the share before it leaves with, and every share after it too. The pair
// at the end of a run inserts only where its left byte is held.
TEST(PairStates, WalksSharesAgainWhereTheirGuessedStatesAreWrong) {
  const std::vector<Rule> emptyPairs = {{"ab", ""},  {"ba", ""},  {"bc", "X"},
                                        {"ac", "Y"}, {"ca", "Z"}, {"Za", "W"}};
  const CountCase cases[] = {
      {"one run whose parity decides the last pair", repeated("ab", 25) + "c", emptyPairs, 3},
      {"one run of an odd number of pairs", repeated("ab", 25) + "ac", emptyPairs, 3},
      {"runs cut by pairs that insert", repeated(repeated("ab", 7) + "c", 6), emptyPairs, 4},
      // bd inserts e whatever the states of b, and the scan holds d after it
      // in every step: a second walk agrees with the first from there on and
      // stops, but the pair before, bd itself, must have been walked again.
      {"a second walk that stops where the states agree",
       repeated("ab", 12) + "bd" + repeated("ab", 12) + "c",
       {{"ab", ""}, {"ba", ""}, {"bd", "e"}, {"bc", "X"}, {"bb", "Y"}, {"da", "Z"}},
       3},
  };
  const PairStateLimits limits[] = {
      {.walks = 4, .leadPairs = 0},   {.walks = 4, .leadPairs = 1}, {.walks = 3, .leadPairs = 0},
      {.walks = 7, .leadPairs = 3},   {.walks = 1, .leadPairs = 0}, {},
      {.walks = 100, .leadPairs = 0},
  };
  expectScanCounts(cases, limits);
}

// A case the engine counts, beside one a little past what it can.
struct LimitCase {
  const char* name;
  std::string templ;
  std::vector<Rule> counted;
  std::vector<Rule> declined;
  int64_t countedSteps;
  int64_t declinedSteps;
};

TEST(PairStates, DeclinesJustPastTheStepsAndTheBytesItCounts) {
  const std::string inert255(255, 'x');
  const LimitCase cases[] = {
      {"steps", "CAB", kWorkedExample, kWorkedExample, kMaxPairStateSteps, kMaxPairStateSteps + 1},
      {"a value's bytes", "AB", {{"AB", inert255}}, {{"AB", inert255 + "x"}}, 3, 3},
      // AB inserts CD, and DB then inserts the rest.
      {"the bytes of a cascade",
       "AB",
       {{"AB", "CD"}, {"DB", std::string(253, 'x')}},
       {{"AB", "CD"}, {"DB", std::string(254, 'x')}},
       3,
       3},
      {"a cascade that never ends", "AB", {{"AB", "C"}}, {{"AB", "XAB"}}, 3, 3},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleTable counted = tableOf(c.counted);
    EXPECT_EQ(countByPairStates(c.templ, counted, c.countedSteps).counts,
              scannedCounts(c.templ, counted, c.countedSteps));
    EXPECT_EQ(countByPairStates(c.templ, tableOf(c.declined), c.declinedSteps).counts,
              std::nullopt);
  }
}

// A pair whose value cascades past kMaxCascadeBytes bytes, or for ever,
// costs nothing where no walk examines it: where it occurs in no pair the
// scan reaches, or where the scan passes over its left byte in every step.
// Where a walk examines it, the engine declines. The answers are the
// graph's, and the scan's over fewer steps.
TEST(PairStates, DeclinesALongCascadeOnlyWhereAWalkExaminesIt) {
  struct Case {
    const char* name;
    std::string tail;
    std::optional<PairStatesDecline> declined;
  };
  const Case cases[] = {
      {"pairs the scan never reaches", "", std::nullopt},
      {"pairs after bytes the scan passes over", "ZPQRZPST", std::nullopt},
      {"a cascade without end, examined", "QR", PairStatesDecline::kLongCascade},
      {"a value of 256 bytes, examined", "ST", PairStatesDecline::kLongCascade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::CaseInput input = testing::longCascadesApart(4096, c.tail);
    const RuleTable rules = tableOf(input.rules);
    for (const int64_t steps : {4, 10}) {
      SCOPED_TRACE(steps);
      const PairStatesRun run = countByPairStates(input.templ, rules, steps);
      EXPECT_EQ(run.declined, c.declined);
      if (c.declined) continue;
      EXPECT_EQ(run.counts, steps == 4 ? scannedCounts(input.templ, rules, steps)
                                       : countByGraph(input.templ, rules, steps, nullptr));
    }
  }
}

// Returns the message the graph stops with on the case.
std::string graphStop(std::string_view templ, const RuleTable& rules, int64_t steps) {
  return testing::stopOf([&] { (void)countByGraph(templ, rules, steps, nullptr); }).message;
}

// Expects the pair states to decline the case as too long in `step`, the
// step in which the graph stops.
void expectTooLongIn(std::string_view templ, const RuleTable& rules, int64_t steps, int64_t step) {
  const PairStatesRun run = countByPairStates(templ, rules, steps);
  EXPECT_EQ(run.counts, std::nullopt);
  EXPECT_EQ(run.declined, PairStatesDecline::kTooLong);
  EXPECT_EQ(run.tooLongInStep, step);
  EXPECT_EQ(graphStop(templ, rules, steps),
            "Error: the polymer grows too long to count in step " + std::to_string(step));
}

// AB inserts (AB)^3 and leaves B afresh: BA and BB insert nothing, so in the
// next step each of the three ABs is examined from a held A, and in step s
// 3^(s-1) of them are. The count of the key of AB in the last step is then
// 3^(s-1): for 41 steps between 2^63 and 2^64, for 42 past 2^64, which the
// counts hold in 128 bits. Each element counts 1 + 3 (3^s - 1) / 2.
TEST(PairStates, CountsMultiplicitiesPast64Bits) {
  const RuleTable rules = tableOf({{"AB", "ABABAB"}, {"BA", ""}, {"BB", ""}});
  for (const int64_t steps : {41, 42}) {
    UInt128 power = 1;
    for (int64_t i = 0; i < steps; ++i) power *= 3;
    ElementCounts expected{};
    expected['A'] = expected['B'] = static_cast<Count>(1 + 3 * (power - 1) / 2);
    EXPECT_EQ(countByPairStates("AB", rules, steps).counts, expected) << steps << " steps";
  }
}

// AB inserts (AB)^8: in step s 8^(s-1) ABs are examined, each inserting 8
// of each element, so after s steps each counts 1 + 8 (8^s - 1) / 7 and the
// polymer is twice that: under 2^127 bytes after 41 steps, and after 42
// past it while each element's count still fits 128 bits. That polymer the
// engine leaves to the caller's stop in step 42, also when more steps
// follow, in which the counts outgrow 128 bits.
TEST(PairStates, CountsUpTo2To127BytesAndDeclinesPast) {
  std::string value;
  for (int i = 0; i < 8; ++i) value += "AB";
  const RuleTable rules = tableOf({{"AB", value}, {"BA", ""}, {"BB", ""}});
  UInt128 power = 1;
  for (int i = 0; i < 41; ++i) power *= 8;
  ElementCounts expected{};
  expected['A'] = expected['B'] = static_cast<Count>(1 + (power - 1) / 7 * 8);
  ASSERT_LT(2 * static_cast<UInt128>(expected['A']), kTooLongToCount);
  ASSERT_GT(2 * (1 + (8 * power - 1) / 7 * 8), kTooLongToCount) << "the premise: past after 42";
  EXPECT_EQ(countByPairStates("AB", rules, 41).counts, expected);
  for (const int64_t steps : {int64_t{42}, int64_t{45}, kMaxPairStateSteps}) {
    SCOPED_TRACE(steps);
    expectTooLongIn("AB", rules, steps, 42);
  }
}

// Every pair of 256 letters inserts one byte, and the template holds every
// pair, so the walks reach each pair held throughout at every number of
// steps left. The memo's table of 45 to 47 steps left numbers 2^17 entries
// beside results of 47 bits: after 46 steps it holds two levels of 65,536
// pairs, as many as it numbers, and after 47 three, which the engine
// declines.
TEST(PairStates, NumbersAsManyEntriesAsATableValueHoldsAndDeclinesPast) {
  RuleTable rules;
  std::string templ;
  for (unsigned left = 0; left < 256; ++left) {
    for (unsigned right = 0; right < 256; ++right) {
      rules.setPair(static_cast<unsigned char>(left), static_cast<unsigned char>(right),
                    static_cast<unsigned char>(left + right + 1));
      templ += static_cast<char>(left);
      templ += static_cast<char>(right);
    }
  }
  ASSERT_TRUE(pairCountingApplies(rules));
  EXPECT_EQ(countByPairStates(templ, rules, 46).counts, countByPairs(templ, rules, 46));
  EXPECT_EQ(countByPairStates(templ, rules, 47).declined, PairStatesDecline::kTooManyEntries);
}

// Returns the bytes of a hash table that holds `entries` entries.
std::size_t tableBytesFor(uint64_t entries) {
  StateTable table;
  for (uint64_t key = 1; key <= entries; ++key) table.insert(StateTable::hashOf(key), 0);
  return table.bytes();
}

// Returns the least budget, from 1 byte to 64 MiB, under which `count` counts.
uint64_t leastBudget(const std::function<bool(uint64_t)>& count) {
  return testing::leastBudget(count, uint64_t{64} << 20);
}

// AB inserts A: in two steps the memo holds AB over two steps and the AB of
// AAB over the last step, two entries, in one table or two. A budget below
// what they take can't hold the memo; the least that counts holds their
// records and counts besides, far below 1 MiB.
TEST(PairStates, CountsWithinABudgetJustBigEnoughAndDeclinesBelow) {
  const RuleTable rules = tableOf({{"AB", "A"}});
  const auto countsWithin = [&](uint64_t budget) {
    return countByPairStates("AB", rules, 2, {.budgetBytes = budget}).counts;
  };
  const uint64_t memoBytes = tableBytesFor(2);
  EXPECT_EQ(countsWithin(1), std::nullopt);
  EXPECT_EQ(countsWithin(memoBytes - 1), std::nullopt);
  const uint64_t least =
      leastBudget([&](uint64_t budget) { return countsWithin(budget).has_value(); });
  EXPECT_LT(least, uint64_t{1} << 20);
  EXPECT_EQ(countsWithin(least), scannedCounts("AB", rules, 2)) << "a budget of " << least;
  EXPECT_EQ(countsWithin(least - 1), std::nullopt) << "a budget of " << least - 1;
}

// Every pair of 100 letters, the bytes 128 to 227, inserts z, which takes
// part in no rule: each distinct pair of the template is one entry, all in
// the table of the most steps, and each leaves a record that names nothing.
// The walk ends holding that table and those records, more than counting
// holds once the table goes, so the least budget that counts is their
// bytes together, to the byte: the walk adds up what each growth of either
// leaves.
TEST(PairStates, TheLeastBudgetIsWhatTheMemoAndTheRecordsHoldTogether) {
  std::vector<Rule> rules;
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 100; ++b) {
      rules.push_back({{static_cast<char>(a + 128), static_cast<char>(b + 128)}, "z"});
    }
  }
  const RuleTable table = tableOf(rules);
  std::string templ;
  uint64_t seed = 7;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005 + 1442695040888963407;
    templ += static_cast<char>(128 + (seed >> 33) % 100);
  }
  std::set<std::pair<char, char>> distinctPairs;
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) distinctPairs.insert({templ[i], templ[i + 1]});
  const uint64_t entries = distinctPairs.size();
  RecordLog log;
  for (uint64_t i = 0; i < entries; ++i) log.append({});
  const uint64_t walkBytes = tableBytesFor(entries) + log.bytes();
  ASSERT_GT(walkBytes, log.bytes() + entries * (sizeof(UInt128) + sizeof(uint16_t)))
      << "the premise: the walk holds more than counting";
  const auto countsWithin = [&](uint64_t budget) {
    return countByPairStates(templ, table, 3, {.budgetBytes = budget}).counts;
  };
  EXPECT_EQ(leastBudget([&](uint64_t budget) { return countsWithin(budget).has_value(); }),
            walkBytes);
  EXPECT_EQ(countsWithin(walkBytes), scannedCounts(templ, table, 3));
}

// Each capital pair of the template inserts 255 bytes with its cascade, so
// its entry's record names up to 256 children, and counting holds the
// children of the 16 records read before one is handed down: every one of
// them must reach its count. The answers are the graph's.
TEST(PairStates, HandsDownRecordsOfAsManyChildrenAsACascadeMakes) {
  const testing::CaseInput input = testing::longestCascades(4200);
  const RuleTable rules = tableOf(input.rules);
  using testing::KnownSpread;
  for (const KnownSpread c : {KnownSpread{10, 29608436}, KnownSpread{40, 30310955461139036}}) {
    SCOPED_TRACE(c.steps);
    const PairStatesRun run = countByPairStates(input.templ, rules, c.steps);
    ASSERT_TRUE(run.counts);
    EXPECT_EQ(testing::spreadOf(*run.counts), c.spread);
    EXPECT_EQ(*run.counts, countByGraph(input.templ, rules, c.steps, nullptr));
  }
}

// One C more takes the polymer after 40 steps from 2^127 - 1 bytes, which
// the engine counts, to 2^127, which it leaves to the caller's stop in step
// 40, also when steps follow.
TEST(PairStates, CountsUpTo2To127MinusOneBytesAndDeclinesAtExactly2To127) {
  const testing::CaseInput below = testing::lengthNear2To127(15);
  const PairStatesRun counted = countByPairStates(below.templ, tableOf(below.rules), 40);
  ASSERT_TRUE(counted.counts);
  UInt128 length = 0;
  for (const Count count : *counted.counts) length += static_cast<UInt128>(count);
  EXPECT_TRUE(length == kTooLongToCount - 1);
  EXPECT_EQ(counted.declined, std::nullopt);

  const testing::CaseInput at = testing::lengthNear2To127(16);
  const RuleTable rules = tableOf(at.rules);
  for (const int64_t steps : {40, 41, 44}) {
    SCOPED_TRACE(steps);
    expectTooLongIn(at.templ, rules, steps, 40);
  }
}

// The entries of oneTableOfEntries(): the log's last chunk starts with the
// record of entry 4,094, after the memo's last growth for this many.
constexpr uint64_t kEntriesOfOneTable = 4096;

// Each of the first 4,096 pairs of a byte from 1 to 0x40 and one from 0xC0
// inserts z, which takes part in no rule: the template of those pairs makes
// as many entries, in one table, whose records name nothing. The log's last
// chunk starts after the memo's last growth, so what the walk ends up
// holding, the least budget that counts, takes that chunk to reach.
testing::CaseInput oneTableOfEntries() {
  testing::CaseInput input;
  for (uint64_t i = 0; i < kEntriesOfOneTable; ++i) {
    const std::string pair = {static_cast<char>(1 + i / 64), static_cast<char>(0xC0 + i % 64)};
    input.templ += pair;
    input.rules.push_back({pair, "z"});
  }
  return input;
}

// Returns the bytes the walk over oneTableOfEntries() holds at its end: its
// table of entries and their empty records. Fails the test when the log's
// last chunk does not come after the table's last growth.
uint64_t oneTableOfEntriesBytes() {
  constexpr uint64_t kEntries = kEntriesOfOneTable;
  RecordLog log;
  uint64_t lastChunkAt = 0;  // the entry whose record started it
  for (uint64_t entry = 1; entry <= kEntries; ++entry) {
    const std::size_t before = log.bytes();
    log.append({});
    if (log.bytes() != before) lastChunkAt = entry;
  }
  EXPECT_GT(lastChunkAt, 1u) << "the premise: the log grows more than once";
  EXPECT_EQ(tableBytesFor(lastChunkAt - 1), tableBytesFor(kEntries))
      << "the premise: the table does not grow with the log's last chunk or after it";
  return tableBytesFor(kEntries) + log.bytes();
}

TEST(PairStates, TheLeastBudgetHoldsTheLogsLastChunkAfterTheMemosLastGrowth) {
  const testing::CaseInput input = oneTableOfEntries();
  const RuleTable rules = tableOf(input.rules);
  const uint64_t walkBytes = oneTableOfEntriesBytes();
  const auto countsWithin = [&](uint64_t budget) {
    return countByPairStates(input.templ, rules, 3, {.budgetBytes = budget}).counts;
  };
  EXPECT_EQ(leastBudget([&](uint64_t budget) { return countsWithin(budget).has_value(); }),
            walkBytes);
  EXPECT_EQ(countsWithin(walkBytes), scannedCounts(input.templ, rules, 3));
}

// A case the engine declines, and why.
struct DeclineCase {
  const char* name;
  std::string templ;
  std::vector<Rule> rules;
  int64_t steps;
  uint64_t budgetBytes;  // 0: the machine's
  PairStatesDecline declined;
};

TEST(PairStates, SaysWhyItDeclines) {
  const testing::CaseInput entries = oneTableOfEntries();
  const DeclineCase cases[] = {
      {"a step past the most", "CAB", kWorkedExample, kMaxPairStateSteps + 1, 0,
       PairStatesDecline::kTooManySteps},
      {"a value of 256 bytes",
       "AB",
       {{"AB", std::string(256, 'x')}},
       3,
       0,
       PairStatesDecline::kLongCascade},
      {"a cascade of 256 bytes",
       "AB",
       {{"AB", "CD"}, {"DB", std::string(254, 'x')}},
       3,
       0,
       PairStatesDecline::kLongCascade},
      {"a cascade without end", "AB", {{"AB", "XAB"}}, 3, 0, PairStatesDecline::kLongCascade},
      {"a polymer past 2^127 bytes",
       "AB",
       {{"AB", repeated("AB", 8)}, {"BA", ""}, {"BB", ""}},
       42,
       0,
       PairStatesDecline::kTooLong},
      {"a budget of a byte", "AB", {{"AB", "A"}}, 2, 1, PairStatesDecline::kOverBudget},
      {"a budget a byte short of the log's last chunk", entries.templ, entries.rules, 3,
       oneTableOfEntriesBytes() - 1, PairStatesDecline::kOverBudget},
  };
  for (const DeclineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PairStatesRun run =
        countByPairStates(c.templ, tableOf(c.rules), c.steps, {.budgetBytes = c.budgetBytes});
    EXPECT_EQ(run.counts, std::nullopt);
    EXPECT_EQ(run.declined, c.declined);
  }
}

// A case walked with and without lead pairs.
using RewalkCase = testing::EngineCase;

// Where a pair a few pairs before a share settles the states whatever they
// were before it, the lead pairs from there give the walk of the share the
// states it must start from, and no share is walked twice. Without lead
// pairs, a share that starts at a byte the scan passes over is walked again.
TEST(PairStates, TheLeadPairsSpareTheWalksASecondPassWhereAPairSettlesTheStates) {
  const RewalkCase cases[] = {
      // ab skips b: b is never held, and bc, which is never examined, holds c.
      {"runs of empty values cut by a pair never examined",
       repeated(repeated("ab", 3) + "c", 300),
       {{"ab", ""}, {"ba", ""}, {"ca", "Y"}, {"Ya", "Z"}},
       4},
      // AB inserts XY, YB inserts nothing and skips B, so BC waits, and C is held.
      {"a cascade that passes over its right byte",
       repeated("ABC", 700),
       {{"AB", "XY"}, {"YB", ""}, {"BC", "Q"}, {"CA", "D"}},
       4},
  };
  for (const RewalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleTable rules = tableOf(c.rules);
    const PairStatesRun led = countByPairStates(c.templ, rules, c.steps);
    EXPECT_EQ(led.counts, scannedCounts(c.templ, rules, c.steps));
    EXPECT_EQ(led.sharesWalkedAgain, 0u);
    const PairStatesRun unled = countByPairStates(c.templ, rules, c.steps, {.leadPairs = 0});
    EXPECT_EQ(unled.counts, led.counts);
    EXPECT_GT(unled.sharesWalkedAgain, 0u)
        << "the premise: some shares start at a byte passed over";
  }
}

// In one long run of empty values the scan holds every other byte from the
// run's start, which no lead pairs reach: each share that starts at a byte
// passed over is walked again, lead pairs or not, and only those. With a
// pair that settles the states a few pairs before each share, none is.
TEST(PairStates, WalksAgainTheSharesWhoseGuessedStatesAreWrongAndOnlyThose) {
  const std::vector<Rule> rules = {{"ab", ""}, {"ba", ""}, {"ca", "Y"}};
  const RuleTable table = tableOf(rules);
  constexpr std::size_t kWalks = 16;
  const std::string run = repeated("ab", 1000) + "c";
  std::size_t passedOver = 0;  // shares that start at a b
  const std::size_t pairs = run.size() - 1;
  for (std::size_t w = 1; w < kWalks; ++w) {
    if (run[pairs * w / kWalks] == 'b') ++passedOver;
  }
  ASSERT_GT(passedOver, 0u) << "the premise: some shares start at a b";
  for (const std::size_t leadPairs : {std::size_t{0}, std::size_t{8}}) {
    SCOPED_TRACE(leadPairs);
    const PairStatesRun walked =
        countByPairStates(run, table, 4, {.walks = kWalks, .leadPairs = leadPairs});
    EXPECT_EQ(walked.counts, scannedCounts(run, table, 4));
    EXPECT_EQ(walked.sharesWalkedAgain, passedOver);
  }
  const std::string settled = repeated(repeated("ab", 3) + "c", 300);
  EXPECT_EQ(countByPairStates(settled, table, 4, {.walks = kWalks}).sharesWalkedAgain, 0u);
}

// Returns the template and rules of every pair of 256 letters, each
// inserting one byte: each pair is an entry at each number of steps left.
testing::CaseInput everyPairInsertingAByte() {
  testing::CaseInput input;
  for (unsigned left = 0; left < 256; ++left) {
    for (unsigned right = 0; right < 256; ++right) {
      const std::string pair = {static_cast<char>(left), static_cast<char>(right)};
      input.rules.push_back({pair, std::string(1, static_cast<char>(left + right + 1))});
      input.templ += pair;
    }
  }
  return input;
}

// What the budget charged, at its peak, is what the engine really holds once
// the template is walked, heap and mapped memory, less a slack for what it
// charges nothing for: the action of every pair (a byte of effect and 8
// bytes of insertion each), the inserted texts with their pairs' bytes,
// the states and entry of each template pair (12 bytes), and each walk's
// frames and children, sized for its deepest walk. A container that grows with the memo or its
// records and escapes the budget outgrows that slack on these cases, which hold some MiB in tables
// of every number of steps left.
TEST(PairStates, ChargesAtItsPeakWhatTheEngineReallyHolds) {
  struct Case {
    const char* name;
    testing::CaseInput input;
    int64_t steps;
  };
  const Case cases[] = {
      {"every pair inserting a byte", everyPairInsertingAByte(), 6},
      {"every pair inserting a byte, more steps", everyPairInsertingAByte(), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleTable rules = tableOf(c.input.rules);
    const PairStateLimits limits;
    // Each pair inserts one byte, and nothing cascades from it: the texts
    // are kept spelled out between the pair's own two bytes.
    const std::size_t textBytes = 3 * c.input.rules.size();
    // A walk's frame takes under 128 bytes, and its children 4 bytes each.
    const std::size_t walkBytes = limits.walks * (static_cast<std::size_t>(c.steps) + 1) * 128 +
                                  limits.walks * static_cast<std::size_t>(c.steps) *
                                      (kMaxCascadeBytes + 1) * sizeof(uint32_t);
    const std::size_t slack =
        (std::size_t{1} << 16) * 9 + textBytes + c.input.templ.size() * 12 + walkBytes;
    const std::size_t before = testing::heapBytes() + mappedBytes();
    std::size_t held = 0;
    const std::function<void()> weigh = [&] {
      held = testing::heapBytes() + mappedBytes() - before;
    };
    PairStateLimits weighed;
    weighed.walked = &weigh;
    const PairStatesRun run = countByPairStates(c.input.templ, rules, c.steps, weighed);
    ASSERT_TRUE(run.counts);
    ASSERT_GT(held, 4 * slack) << "the premise: the slack is small beside what it holds";
    EXPECT_GE(run.peakCharged + slack, held);
  }
}

}  // namespace
}  // namespace quorlith
