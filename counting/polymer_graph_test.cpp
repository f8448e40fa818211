// The compressed polymer against the literal scan where its byte runs, its
// compaction and its memo matter, and the exact stops it makes: endless steps
// with the rules that cause them, a polymer too long to count, the budget.
#include "counting/polymer_graph.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "counting/memory_budget.h"
#include "counting/pair_counter.h"
#include "testing/big_table.h"
#include "testing/differential_suite.h"
#include "testing/engine_case.h"
#include "testing/engine_check.h"
#include "testing/rule_list.h"
#include "testing/stop_of.h"
#include "testing/stop_texts.h"
#include "utils/int128/int128.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

using testing::BigTable;
using testing::bigTable;
using testing::doublingCascade;
using testing::repeated;
using testing::Rule;
using testing::tableOf;

constexpr std::size_t kReferenceLimit = std::size_t{1} << 18;

// Expects the graph to match the scan as it runs in the program, and when it
// compacts after every step.
void expectMatch(const std::string& templ, const std::vector<Rule>& rules, int64_t steps) {
  const RuleTable table = tableOf(rules);
  // A big table is named by its size: its rules would bury the message.
  const std::string name = rules.size() <= 100 ? testing::describeCase(templ, table, steps)
                                               : testing::describeCase(templ, {}, steps) + " " +
                                                     std::to_string(rules.size()) + " rules";
  if (const auto difference = testing::compareEngines(templ, table, steps, kReferenceLimit)) {
    ADD_FAILURE() << name << ": " << *difference;
  }
  if (const auto difference =
          testing::compareGraph(templ, table, steps, kReferenceLimit,
                                {.compaction = GraphLimits::Compaction::kEveryStep})) {
    ADD_FAILURE() << name << ", compacting after every step: " << *difference;
  }
}

// A table to hold against the literal scan, step by step.
using MatchCase = testing::EngineCase;

void expectMatches(std::span<const MatchCase> cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectMatch(c.templ, c.rules, c.steps);
  }
}

TEST(PolymerGraph, MatchesTheScanWhereRunsAndCompactionMatter) {
  const std::string inert(300, 'x');
  const MatchCase cases[] = {
      {"a long value no rule reads", "ABAB", {{"AB", inert}, {"BA", "y"}}, 4},
      {"a long value split by an insertion in its middle",
       "AB",
       {{"AB", inert + "CD" + inert}, {"CD", "E"}},
       4},
      {"a long value split by an empty value in its middle, which skips the next pair",
       "AB",
       {{"AB", inert + "CDE" + inert}, {"CD", ""}, {"DE", "F"}},
       3},
      {"a long value whose pairs mostly apply",
       "AB",
       {{"AB", "x" + repeated("CD", 40) + "x"}, {"CD", "E"}, {"EC", ""}, {"DE", "CD"}},
       5},
      {"values sharing a long prefix, one ending in a pair that applies",
       "ABAC",
       {{"AB", inert + "zB"}, {"AC", inert + "zC"}, {"zB", "q"}, {"BA", inert}},
       4},
      {"a value whose last byte inserts before the next byte, one more each step",
       "AAB",
       {{"AB", std::string(40, 'C')}, {"CB", "C"}},
       12},
      {"a polymer that stops changing after the first step",
       "ABCABC",
       {{"AB", inert}, {"BC", std::string(50, 'y')}, {"CA", "z"}},
       12},
      {"a polymer that stops changing while a cascade runs",
       "ABA",
       {{"AB", "CDx"}, {"Dx", "DE"}, {"EB", "F"}},
       8},
      {"a doubling polymer over two letters", "AB", {{"AB", "B"}, {"BB", "A"}, {"BA", "A"}}, 11},
      {"runs of one value inside another", "AB", {{"AB", "xCDx"}, {"CD", inert}}, 5},
  };
  expectMatches(cases);
}

// The rules that insert nothing between any two of a and b.
std::vector<Rule> withEmptyPairsOfAB(std::vector<Rule> rules) {
  for (const char* key : {"aa", "ab", "ba", "bb"}) rules.push_back({key, ""});
  return rules;
}

// Runs whose pairs insert nothing stay whole: the scan is afresh after every
// other one of them, from where it last held a byte, so what follows a
// streak of them depends on its length and on how the run was entered.
TEST(PolymerGraph, MatchesTheScanOverStreaksOfPairsThatInsertNothing) {
  const std::string even(200, 'a');
  const std::string odd(201, 'a');
  const MatchCase cases[] = {
      {"a streak ending in a pair that inserts, after an even streak", "XY",
       withEmptyPairsOfAB({{"XY", "x" + even + "c"}, {"ac", "Z"}}), 4},
      {"the same after an odd streak", "XY",
       withEmptyPairsOfAB({{"XY", "x" + odd + "c"}, {"ac", "Z"}}), 4},
      {"a streak entered afresh: the pair before it inserts nothing", "aXY",
       withEmptyPairsOfAB({{"aX", ""}, {"XY", even + "c"}, {"ac", "Z"}, {"Ya", "a"}}), 4},
      {"a streak entered holding and afresh in different places", "XYaXY",
       withEmptyPairsOfAB({{"XY", odd}, {"Ya", "b"}, {"bX", ""}}), 5},
      {"streaks whose last pair straddles into the next node", "XYcXYc",
       withEmptyPairsOfAB({{"XY", even}, {"Yc", odd}, {"ac", "Z"}, {"cX", ""}}), 5},
      {"a value split inside a streak, its pieces scanned again later", "XY",
       withEmptyPairsOfAB({{"XY", even + "cd" + odd + "c" + even}, {"cd", "a"}, {"ac", "d"}}), 6},
      {"a streak that an insertion cuts short every step", "XY",
       withEmptyPairsOfAB({{"XY", "c" + odd + "c"}, {"ca", "b"}, {"ac", "a"}}), 6},
      {"the static family in small: two values, every pair of a and b empty", "XYZW",
       withEmptyPairsOfAB({{"XY", even + "b" + odd}, {"ZW", odd + "ba"}}), 12},
  };
  expectMatches(cases);
}

// Random tables over four letters, most of whose pairs insert nothing, and
// long values over them: streaks of every parity start, end and are cut
// inside runs, entered in both states.
TEST(PolymerGraph, MatchesTheScanOnRandomTablesOfMostlyEmptyValues) {
  // QUORLITH_SEED=N picks another seed.
  std::mt19937 random(static_cast<unsigned>(testing::numberFromEnvironment("QUORLITH_SEED", 23)));
  const std::string letters = "abcd";
  const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  const auto text = [&](std::size_t length) {
    std::string t(length, ' ');
    for (char& byte : t) byte = letters[below(letters.size())];
    return t;
  };
  testing::expectEnginesMatchTheScan("mostly empty", 400, [&](std::size_t) {
    testing::GeneratedCase c;
    for (const char left : letters) {
      for (const char right : letters) {
        const std::size_t kind = below(10);  // 0-5 empty, 6-7 one byte, 8 long, 9 no rule
        if (kind == 9) continue;
        c.rules.push_back({{left, right}, text(kind < 6 ? 0 : kind < 8 ? 1 : 1 + below(40))});
      }
    }
    c.templ = text(2 + below(6));
    c.steps = static_cast<int64_t>(1 + below(6));
    return c;
  });
}

// A table over `alphabet` whose every value is distinct and whose cascades
// all end: keys left of terminal t_0 get one byte; of terminal t_i, the right
// byte and t_(i-1), so the pair read next starts with a lower terminal; other
// keys get their left byte and three terminals drawn from their right byte.
// The terminals' keys come last for each right byte, so that the highest
// actions go to the keys of the last two terminals and the last letter.
std::vector<Rule> distinctValues(const std::string& alphabet, const std::string& terminals) {
  const std::size_t k = terminals.size();
  std::string lefts;
  for (const char left : alphabet) {
    if (terminals.find(left) == std::string::npos) lefts += left;
  }
  lefts += terminals;
  std::vector<Rule> rules;
  for (std::size_t r = 0; r < alphabet.size(); ++r) {
    const char right = alphabet[r];
    const std::string triple = {terminals[r % k], terminals[r / k % k], terminals[r / k / k % k]};
    for (const char left : lefts) {
      const std::size_t t = terminals.find(left);
      std::string value;
      if (t == 0) {
        value = {alphabet[(r + 1) % alphabet.size()]};
      } else if (t != std::string::npos) {
        value = {right, terminals[t - 1]};
      } else {
        value = left + triple;
      }
      rules.push_back({{left, right}, value});
    }
  }
  return rules;
}

// With 256 or more distinct values, an action no longer fits in a byte:
// memo keys that packed it into one would mix up nodes.
TEST(PolymerGraph, MatchesTheScanWithHundredsAndTensOfThousandsOfDistinctValues) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  struct Case {
    const char* name;
    std::string alphabet;
    std::string terminals;
    std::size_t templateBytes;
    int64_t steps;
    std::size_t templates;
  };
  const std::vector<Case> cases = {
      {"676 values over 26 letters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDE", 8, 4, 30},
      {"65,536 values over every byte", everyByte, "abcdefgh", 10, 3, 4},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rule> rules = distinctValues(c.alphabet, c.terminals);
    // After step 1 the last letter's parts begin with it, read after the
    // terminals: the highest actions apply to nodes, not only to bytes.
    const std::size_t k = c.terminals.size();
    const char last = c.alphabet.back();
    expectMatch({c.terminals[k - 2], last, c.terminals[k - 1], last, last}, rules, c.steps);
    for (std::size_t i = 0; i < c.templates; ++i) {
      std::string templ;
      for (std::size_t j = 0; j < c.templateBytes; ++j) {
        templ += c.alphabet[random() % c.alphabet.size()];
      }
      expectMatch(templ, rules, c.steps);
    }
  }
}

// The highest action, 65,536, has no room in a node's 16-bit mark, where it
// would read as "no rule". With one empty value among 65,536, "h\xff" takes
// it in both places in step 1, and in step 2 the first copy is read after "h"
// while the second starts afresh after "ih", whose rule inserts nothing.
TEST(PolymerGraph, TellsTheHighestActionFromNoRuleOnTheSameNode) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  std::vector<Rule> rules = distinctValues(everyByte, "abcdefgh");
  for (Rule& rule : rules) {
    if (rule.key == "ih") rule.value = "";
  }
  ASSERT_EQ(rules.back().key, "h\xff");
  expectMatch({'h', '\xff', 'a', 'h', '\xff'}, rules, 3);
}

TEST(PolymerGraph, ShowsTheExactPolymerOfSmallFixedCases) {
  struct Case {
    const char* name;
    std::string templ;
    std::vector<Rule> rules;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      // XY is inserted into AB; its pair YB inserts nothing, so BC is not examined.
      {"the scan starts afresh after a multi-byte value",
       "ABC",
       {{"AB", "XY"}, {"YB", ""}, {"BC", "Z"}},
       {"AXYBC", "AXYBC"}},
      {"the same inside a run",
       "AB",
       {{"AB", "PQRSYBC"}, {"YB", ""}, {"BC", "Z"}},
       {"APQRSYBCB", "APQRSYBCB"}},
      {"the scan starts afresh after a value whose own last pair inserts nothing",
       "AC",
       {{"AC", "PQYB"}, {"YB", ""}, {"BC", "Z"}},
       {"APQYBC", "APQYBC"}},
      {"an insertion at the very end of a long value",
       "AB",
       {{"AB", std::string(20, 'x') + "C"}, {"CB", "D"}},
       {"A" + std::string(20, 'x') + "CDB", "A" + std::string(20, 'x') + "CDB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    const ElementCounts counts =
        countByGraph(c.templ, tableOf(c.rules), static_cast<int64_t>(c.shown.size()),
                     testing::recordingInto(shown));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(counts, countsOf(c.shown.back()));
  }
}

// Returns the stop of a run of `steps` steps, which must stop.
Stop stopOf(const std::string& templ, const std::vector<Rule>& rules, int64_t steps,
            const GraphLimits& limits = {}) {
  return testing::stopOf([&] { countByGraph(templ, tableOf(rules), steps, nullptr, limits); });
}

TEST(PolymerGraph, EndlessStepsNameTheRulesThatInsertAgain) {
  struct Case {
    const char* name;
    std::string templ;
    std::vector<Rule> rules;
    int64_t step;
    std::vector<std::string> located;
  };
  const std::string longValue = std::string(70, 'x') + "AB";
  const std::vector<Case> cases = {
      {"one rule", "AB", {{"AB", "XAB"}}, 1, {R"("AB" -> "XAB" inserts "AB" again)"}},
      {"a chain of two rules",
       "AB",
       {{"AB", "XCD"}, {"CD", "YAB"}},
       1,
       {R"("AB" -> "XCD" inserts "CD")", R"("CD" -> "YAB" inserts "AB" again)"}},
      {"a value met again while its own prefix is scanned",
       "AB",
       {{"AB", "XAC"}, {"AC", "XAC"}},
       1,
       {R"("AB" -> "XAC" inserts "AC")", R"("AC" -> "XAC" inserts "AC" again)"}},
      {"a rule reached only in the third step",
       "AC",
       {{"AC", "B"}, {"AB", "D"}, {"DB", "XDB"}},
       3,
       {R"("DB" -> "XDB" inserts "DB" again)"}},
      {"a value too long to quote whole",
       "AB",
       {{"AB", longValue}},
       1,
       {"\"AB\" -> \"" + std::string(60, 'x') + "\"... inserts \"AB\" again"}},
      {"a cycle entered from a rule outside it",
       "AB",
       {{"AB", "XCD"}, {"CD", "YCD"}},
       1,
       {R"("CD" -> "YCD" inserts "CD" again)"}},
      {"a cycle through a value that an earlier rule inserts before another byte",
       "AB",
       {{"AB", "ML"}, {"LB", "NPQ"}, {"PQ", "ML"}, {"LQ", "RS"}, {"SQ", "ML"}},
       1,
       {R"("PQ" -> "ML" inserts "LQ")", R"("LQ" -> "RS" inserts "SQ" again)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stop s = stopOf(c.templ, c.rules, 10);
    EXPECT_EQ(s.message, testing::endlessIn(c.step));
    EXPECT_EQ(s.located, c.located);
  }
}

TEST(PolymerGraph, TooLongAPolymerSaysTheLimit) {
  const Stop s = stopOf("\x64Q", doublingCascade(130), 1);
  EXPECT_EQ(s.message, "Error: the polymer grows too long to count in step 1");
  EXPECT_EQ(s.located, std::vector<std::string>{"the polymer would reach 2^127 bytes or more in "
                                                "step 1; the longest it can count is 2^127 - 1 "
                                                "bytes"});
}

// Values over a and b whose every pair inserts nothing, and the pair d Q that
// starts a chain of 70 doubling cascades (testing::doublingCascade): reading
// Q after P_i = 100 + i emits E_i = X P_(i+1) E_(i+1) P_(i+1) E_(i+1), with
// E_70 = Q. After step 1 the polymer holds the template, the values once, d
// once, P_j 2^j times, X 2^70 - 1 times and Q 2^70 times, 2^72 + 2 + the
// values' bytes in all. The pair X P_70 of the 2^69 copies of E_69 is not
// examined in step 1; with a rule, step 2 inserts Y into each, and with a
// rule for Y P_70 step 3 inserts Z after it: every node above them made in
// step 2 dies in step 3, then nothing changes any more.
TEST(PolymerGraph, CountsAPolymerPastTwoToTheSixtyFourInClosedForm) {
  std::mt19937 random(7);
  std::vector<Rule> rules = doublingCascade(70);
  std::string values;
  for (const char* key : {"KL", "MN"}) {
    std::string value(1000 + random() % 2, 'a');
    for (char& byte : value) byte = "ab"[random() % 2];
    rules.push_back({key, value});
    values += value;
  }
  rules = withEmptyPairsOfAB(rules);
  ElementCounts afterStep1 = countsOf("KLMNdQ" + values);
  afterStep1['Q'] = Count{1} << 70;
  afterStep1['X'] = (Count{1} << 70) - 1;
  for (std::size_t j = 1; j <= 70; ++j) afterStep1[100 + j] = Count{1} << j;
  const auto lengthOf = [](const ElementCounts& counts) {
    Count length = 0;
    for (const Count count : counts) length += count;
    std::string text = "(polymer of ";
    AppendDecimal(text, length);
    return text + " bytes, too long to show)";
  };

  std::vector<Rule> changing = rules;
  changing.push_back({{'X', static_cast<char>(170)}, "Y"});
  changing.push_back({{'Y', static_cast<char>(170)}, "Z"});
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    Count inserted;  // the Y of step 2, the Z of step 3
  };
  const Case cases[] = {{"static from step 1", rules, 0},
                        {"changing in steps 2 and 3", changing, Count{1} << 69}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ElementCounts> after = {afterStep1, afterStep1, afterStep1};  // steps 1, 2, 3 on
    after[1]['Y'] = after[2]['Y'] = c.inserted;
    after[2]['Z'] = c.inserted;
    for (const auto compaction :
         {GraphLimits::Compaction::kWhenItPays, GraphLimits::Compaction::kEveryStep}) {
      for (const int64_t steps : {1, 2, 10, 40}) {
        SCOPED_TRACE(steps);
        std::vector<std::string> shown;
        const ElementCounts counts =
            countByGraph("KLMNdQ", tableOf(c.rules), steps, testing::recordingInto(shown),
                         {.compaction = compaction});
        EXPECT_EQ(counts, after[static_cast<std::size_t>(std::min<int64_t>(steps, 3) - 1)]);
        std::vector<std::string> expected;
        for (int64_t step = 1; step <= steps; ++step) {
          expected.push_back(
              lengthOf(after[static_cast<std::size_t>(std::min<int64_t>(step, 3) - 1)]));
        }
        EXPECT_EQ(shown, expected);
      }
    }
  }
}

constexpr uint64_t kOneMiB = uint64_t{1} << 20;

GraphLimits withBudget(uint64_t bytes, GraphLimits::Compaction compaction) {
  return {.budgetBytes = bytes, .compaction = compaction};
}

// The graph of the big table grows by some hundred thousand nodes a step;
// with every node, its length and the memo counted, 5 MiB last to step 8.
// The stop is checked as the graph grows, so it reports just past the
// budget, rounded up to the next MiB.
TEST(PolymerGraph, StopsAtItsBudgetInAKnownStepAndSaysWhatItReached) {
  const BigTable t = bigTable();
  const Stop s = stopOf(t.templ, t.rules, 10, {.budgetBytes = 5 * kOneMiB});
  EXPECT_EQ(s.message, "Error: counting the polymer needs more than 5 MiB in step 8");
  EXPECT_EQ(s.located, std::vector<std::string>{testing::graphReachedLine(6, 8, 5)});
  // The steps before fit in the same budget.
  EXPECT_NO_THROW(
      countByGraph(t.templ, tableOf(t.rules), 7, nullptr, {.budgetBytes = 5 * kOneMiB}));
}

// What the graph holds before any step is charged too: a stop then names step 1.
TEST(PolymerGraph, StopsBeforeTheFirstStepWhenItsLeavesOutgrowTheBudget) {
  const Stop s = stopOf("AB", {{"AB", "C"}}, 10, {.budgetBytes = 4096});
  EXPECT_EQ(s.message, "Error: counting the polymer needs more than 0 MiB in step 1");
  EXPECT_EQ(s.located, std::vector<std::string>{testing::graphReachedLine(1, 1, 0)});
}

TEST(PolymerGraph, AnswersTheSameWhereItsMemoIsEmptiedOrItsGraphCompacted) {
  const BigTable t = bigTable();
  const RuleTable rules = tableOf(t.rules);
  const ElementCounts expected = countByGraph(t.templ, rules, 8, nullptr);
  struct Case {
    const char* name;
    GraphLimits limits;
  };
  const Case cases[] = {
      {"a memo of 4 KiB", {.memoBytes = 4096}},
      {"compacting after every step", {.compaction = GraphLimits::Compaction::kEveryStep}},
      {"never compacting", {.compaction = GraphLimits::Compaction::kNever}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countByGraph(t.templ, rules, 8, nullptr, c.limits), expected);
  }
}

// 5.5 MiB lies between the peaks of eight steps with and without compaction:
// never compacted, the graph stops in step 8; compacted once it holds half of
// the budget, it answers.
TEST(PolymerGraph, AnswersWithinABudgetThatOnlyCompactionKeepsTo) {
  const BigTable t = bigTable();
  const RuleTable rules = tableOf(t.rules);
  constexpr uint64_t kBudget = 11 * kOneMiB / 2;
  const Stop s = stopOf(t.templ, t.rules, 8, withBudget(kBudget, GraphLimits::Compaction::kNever));
  ASSERT_EQ(s.message, "Error: counting the polymer needs more than 5 MiB in step 8")
      << "the premise: without compaction the graph outgrows the budget";
  EXPECT_EQ(countByGraph(t.templ, rules, 8, nullptr,
                         withBudget(kBudget, GraphLimits::Compaction::kWhenItPays)),
            countByGraph(t.templ, rules, 8, nullptr));
}

// The first 2^18 nodes live in heap blocks, the rest in chunks of 2^18. With
// one-byte values only, twenty steps of the big table make over 2^19 nodes
// (premise: without compaction they outgrow 20 MiB, of which the memo takes
// at most 2.5 MiB and the pieces some 1.5), and every compaction moves the
// survivors above a dead node down, across the heap and chunk boundaries.
// The pair counter, an engine of its own, is the judge.
TEST(PolymerGraph, CountsAsThePairCounterAcrossTheNodeStoresBlocksAndChunks) {
  const BigTable t = bigTable(0);
  const RuleTable rules = tableOf(t.rules);
  ASSERT_TRUE(pairCountingApplies(rules));
  const Stop s =
      stopOf(t.templ, t.rules, 20, withBudget(20 * kOneMiB, GraphLimits::Compaction::kNever));
  ASSERT_TRUE(s.message.starts_with("Error: counting the polymer needs more than 20 MiB"))
      << "the premise: the graph reaches past 2^19 nodes; " << s.message;
  const ElementCounts expected = countByPairs(t.templ, rules, 20);
  for (const auto compaction :
       {GraphLimits::Compaction::kNever, GraphLimits::Compaction::kWhenItPays,
        GraphLimits::Compaction::kEveryStep}) {
    SCOPED_TRACE(static_cast<int>(compaction));
    EXPECT_EQ(countByGraph(t.templ, rules, 20, nullptr, {.compaction = compaction}), expected);
  }
}

}  // namespace
}  // namespace quorlith
