// What the compressed polymer holds and does, beyond its answers: lengths
// and counts past 2^63 and 2^64 bytes kept exact across compactions, when
// it compacts, the nodes a polymer that stops changing costs, the memo's
// share, the least budgets that answer, and the budget its control groups
// leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "counting/memory_budget.h"
#include "counting/pair_counter.h"
#include "counting/polymer_graph.h"
#include "store/mapped_memory.h"
#include "testing/big_table.h"
#include "testing/fake_control_groups.h"
#include "testing/heap_meter.h"
#include "testing/least_budget.h"
#include "testing/rule_list.h"
#include "testing/stop_of.h"
#include "testing/stop_texts.h"
#include "utils/int128/int128.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

using testing::Rule;
using testing::tableOf;
using Compaction = GraphLimits::Compaction;

// RQ and QQ insert Q: "RQ" is R and 2^s copies of Q after s steps, all of
// them the one leaf Q.
const std::vector<Rule> kOneByteDoubling = {{"RQ", "Q"}, {"QQ", "Q"}};

std::string described(UInt128 length) {
  std::string text = "(polymer of ";
  AppendDecimal(text, length);
  return text + " bytes, too long to show)";
}

// The chain of `levels` doubling cascades (testing::doublingCascade) from
// "dQ", d = P_0, with X P_L -> Y and Y P_L -> Y: step 1 makes 2^(L+2) - 2
// bytes, with P_L and Q 2^L times, X 2^L - 1 times and each P_j 2^j times;
// each step after it inserts one more Y in each of the 2^(L-1) copies of
// X P_L Q P_L Q at the chain's foot, so every node above them is made anew
// and those of the step before die, the longest among them.
struct GrowingFoot {
  std::vector<Rule> rules;
  ElementCounts afterStep1{};
  UInt128 footCopies;
};

GrowingFoot growingFoot(int levels) {
  GrowingFoot chain{testing::doublingCascade(levels), {}, UInt128{1} << (levels - 1)};
  const char foot = static_cast<char>(100 + levels);
  chain.rules.push_back({{'X', foot}, "Y"});
  chain.rules.push_back({{'Y', foot}, "Y"});
  chain.afterStep1['d'] = 1;
  chain.afterStep1['Q'] = Count{1} << levels;
  chain.afterStep1['X'] = (Count{1} << levels) - 1;
  for (int j = 1; j <= levels; ++j) {
    chain.afterStep1[static_cast<std::size_t>(100 + j)] = Count{1} << j;
  }
  return chain;
}

// What a trace hears of each step, the polymers described, never shown.
std::vector<std::string> describedSteps(const std::string& templ, const RuleTable& rules,
                                        int64_t steps, const GraphLimits& limits) {
  std::vector<std::string> heard;
  countByGraph(templ, rules, steps,
               GraphTrace{.tell = [&](int64_t, std::string_view text) { heard.emplace_back(text); },
                          .shownBytes = 0},
               limits);
  return heard;
}

// From 2^63 bytes on a node's length is kept apart, and a compaction drops
// those of the nodes that die: the lengths left must stay with their nodes.
TEST(PolymerGraphLengths, StayExactPastTwoToTheSixtyThreeWhenCompactionsDropLongNodes) {
  const GrowingFoot chain = growingFoot(70);
  const RuleTable rules = tableOf(chain.rules);
  constexpr int64_t kSteps = 10;
  std::vector<std::string> expected;
  for (int64_t step = 1; step <= kSteps; ++step) {
    expected.push_back(
        described((UInt128{1} << 72) - 2 + chain.footCopies * static_cast<uint64_t>(step - 1)));
  }
  ElementCounts counts = chain.afterStep1;
  counts['Y'] = static_cast<Count>(chain.footCopies * (kSteps - 1));
  for (const Compaction compaction :
       {Compaction::kEveryStep, Compaction::kWhenItPays, Compaction::kNever}) {
    SCOPED_TRACE(static_cast<int>(compaction));
    EXPECT_EQ(describedSteps("dQ", rules, kSteps, {.compaction = compaction}), expected);
    EXPECT_EQ(countByGraph("dQ", rules, kSteps, nullptr, {.compaction = compaction}), counts);
  }
}

// With 124 levels and a byte after the chain, step 9 reaches 2^127 - 1
// bytes, the longest polymer there is a count for, and step 10 passes it,
// each after compactions that drop long nodes.
TEST(PolymerGraphLengths, AnswerAtTwoToThe127MinusOneAndStopOneStepLaterWhenCompacted) {
  const GrowingFoot chain = growingFoot(124);
  const RuleTable rules = tableOf(chain.rules);
  ElementCounts counts = chain.afterStep1;
  counts['A'] = 1;
  counts['Y'] = static_cast<Count>(chain.footCopies * 8);
  for (const Compaction compaction : {Compaction::kEveryStep, Compaction::kWhenItPays}) {
    SCOPED_TRACE(static_cast<int>(compaction));
    EXPECT_EQ(describedSteps("dQA", rules, 9, {.compaction = compaction}).back(),
              described(kTooLongToCount - 1));
    EXPECT_EQ(countByGraph("dQA", rules, 9, nullptr, {.compaction = compaction}), counts);
    const Stop s = testing::stopOf(
        [&] { countByGraph("dQA", rules, 40, nullptr, {.compaction = compaction}); });
    EXPECT_EQ(s.message, "Error: the polymer grows too long to count in step 10");
  }
}

// A leaf that occurs 2^64 times needs a 128-bit multiplicity, from the first
// polymer of 2^64 bytes on; below, 64 bits hold every count.
TEST(PolymerGraphLengths, CountsExactlyWhereOneLeafOccursTwoToTheSixtyFourTimes) {
  struct Case {
    const char* templ;
    int64_t steps;
    UInt128 q;  // the Q, all of them the one leaf
  };
  const UInt128 two64 = UInt128{1} << 64;
  const Case cases[] = {
      {"RQ", 63, two64 / 2},   // 2^63 + 1 bytes
      {"RQ", 64, two64},       // 2^64 + 1 bytes
      {"QQ", 64, two64 + 1},   // the same, all Q
      {"QQQ", 63, two64 + 1},  // the same in a step less
      {"RQ", 65, two64 * 2},   // 2^65 + 1 bytes
  };
  const RuleTable rules = tableOf(kOneByteDoubling);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " " + std::to_string(c.steps));
    ElementCounts expected{};
    for (const char byte : std::string(c.templ)) expected[static_cast<unsigned char>(byte)] = 1;
    expected['Q'] = static_cast<Count>(c.q);
    EXPECT_EQ(countByGraph(c.templ, rules, c.steps, nullptr), expected);
  }
}

// Returns whether the run answers, rather than stops.
bool answers(const std::string& templ, const RuleTable& rules, int64_t steps,
             const GraphLimits& limits) {
  try {
    countByGraph(templ, rules, steps, nullptr, limits);
    return true;
  } catch (const Stop&) {
    return false;
  }
}

// Returns the least budget up to `most` under which the run answers.
uint64_t leastBudgetOf(const std::string& templ, const RuleTable& rules, int64_t steps,
                       GraphLimits limits = {}, uint64_t most = uint64_t{1} << 20) {
  return testing::leastBudget(
      [&](uint64_t budget) {
        limits.budgetBytes = budget;
        return answers(templ, rules, steps, limits);
      },
      most);
}

// Succeeds when `least` is the least budget under which the run answers.
::testing::AssertionResult isLeastBudgetOf(uint64_t least, const std::string& templ,
                                           const RuleTable& rules, int64_t steps,
                                           GraphLimits limits = {},
                                           uint64_t most = uint64_t{1} << 20) {
  return testing::isLeastBudget(
      [&](uint64_t budget) {
        limits.budgetBytes = budget;
        return answers(templ, rules, steps, limits);
      },
      least, most);
}

// From the first polymer of 2^64 bytes on, each node is charged its 128-bit
// count as well: 64 steps of "RQ" need more than 63 do by that, where each
// step adds a few nodes only.
TEST(PolymerGraphBudget, TheLeastBudgetThatAnswersChargesWideCountsFromTwoToTheSixtyFourBytes) {
  const RuleTable rules = tableOf(kOneByteDoubling);
  EXPECT_TRUE(isLeastBudgetOf(10751, "RQ", rules, 63));
  EXPECT_TRUE(isLeastBudgetOf(15896, "RQ", rules, 64));
  EXPECT_TRUE(isLeastBudgetOf(15859, "QQQ", rules, 63));  // 2^64 + 1 bytes a step earlier
}

// A budget that holds the narrow counts of 63 steps but not the wide ones of
// step 64 stops the run in step 64, the step that passes 2^64 bytes.
TEST(PolymerGraphBudget, StopsInTheStepThatPassesTwoToTheSixtyFourWhenTheWideCountsDoNotFit) {
  const RuleTable rules = tableOf(kOneByteDoubling);
  constexpr uint64_t kBudget = 13000;
  for (const int64_t steps : {64, 70}) {
    SCOPED_TRACE(steps);
    const Stop s = testing::stopOf(
        [&] { countByGraph("RQ", rules, steps, nullptr, {.budgetBytes = kBudget}); });
    EXPECT_EQ(s.message, "Error: counting the polymer needs more than 0 MiB in step 64");
  }
  EXPECT_TRUE(answers("RQ", rules, 63, {.budgetBytes = kBudget}));
}

// X K_j and Y K_j insert v_j, 64 distinct values of 20 bytes over a and b,
// whose pairs insert nothing; X a inserts nothing too. In step 2 each piece
// v_j K_j, and v_j in it, is read after X with the empty value and after Y
// with none: one answer in the node, the other in the memo, some 3 KiB of
// it, where the graph holds 20 KiB in all, 4 KiB of it the rows of its pair
// table, one per left byte.
struct Input {
  std::string templ;
  RuleTable rules;
};

Input smallMemo() {
  std::mt19937 random(5);
  std::vector<Rule> rules = {{"aa", ""}, {"ab", ""}, {"ba", ""}, {"bb", ""}};
  Input input;
  for (int j = 0; j < 64; ++j) {
    std::string value = "a";
    for (int i = 1; i < 20; ++i) value += "ab"[random() % 2];
    const auto k = static_cast<char>(128 + j);
    rules.push_back({{'X', k}, value});
    rules.push_back({{'Y', k}, value});
    input.templ += {'X', k, 'Y', k};
  }
  rules.push_back({"Xa", ""});
  input.rules = tableOf(rules);
  return input;
}

// The memo only saves work: it is emptied rather than grown past its share,
// whether that is given or an eighth of the budget.
TEST(PolymerGraphMemo, NeverOutgrowsItsShare) {
  const Input input = smallMemo();
  GraphWork unbounded;
  countByGraph(input.templ, input.rules, 3, nullptr, {}, &unbounded);
  struct Case {
    const char* name;
    GraphLimits limits;
    uint64_t share;
  };
  const Case cases[] = {
      {"a share of 1 KiB", {.memoBytes = 1024}, 1024},
      {"a share of 2 KiB", {.memoBytes = 2048}, 2048},
      {"an eighth of a budget of 21 KiB", {.budgetBytes = 21504}, 2688},
      {"an eighth of a budget of 22 KiB", {.budgetBytes = 22528}, 2816},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(unbounded.peakMemoBytes, c.share) << "the premise: the memo would outgrow it";
    GraphWork work;
    EXPECT_EQ(countByGraph(input.templ, input.rules, 3, nullptr, c.limits, &work),
              countByGraph(input.templ, input.rules, 3, nullptr));
    EXPECT_LE(work.peakMemoBytes, c.share);
    EXPECT_GT(work.peakMemoBytes, 0u);
  }
}

// So the least budget that answers holds the memo at an eighth of itself.
TEST(PolymerGraphMemo, TheLeastBudgetThatAnswersHoldsTheMemoAtAnEighthOfIt) {
  const Input input = smallMemo();
  EXPECT_TRUE(isLeastBudgetOf(20599, input.templ, input.rules, 3));
  EXPECT_TRUE(isLeastBudgetOf(19831, input.templ, input.rules, 3, {.memoBytes = 1024}));
}

// The memo at the scale where the control groups count. Each H of the bytes
// 128 to 255 before each K of 124 other bytes inserts the one value v, 20
// bytes over a and b whose pairs insert nothing, and H a inserts H: step 2
// reads each of the 124 pieces v K after 128 H's, and so with 128 actions,
// some 16,000 answers in the memo, 384 KiB. The pairs of two K's and of two
// H's, which the polymer never holds, insert values of their own: the graph
// holds more than 1 MiB before its first step, and reads its groups then.
const Input& bigMemo() {
  static const Input made = [] {
    std::mt19937 random(5);
    std::vector<Rule> rules = {{"aa", ""}, {"ab", ""}, {"ba", ""}, {"bb", ""}};
    std::string value = "a";
    for (int i = 1; i < 20; ++i) value += "ab"[random() % 2];
    std::string ks;
    for (int k = 0; k < 128; ++k) {
      if (k != 'a' && k != 'b' && k != '\n' && k != '\r') ks += static_cast<char>(k);
    }
    Input input;
    for (int h = 128; h < 256; ++h) {
      const auto byte = static_cast<char>(h);
      rules.push_back({{byte, 'a'}, std::string(1, byte)});
      for (const char k : ks) {
        rules.push_back({{byte, k}, value});
        input.templ += {byte, k};
      }
    }
    int unused = 0;
    const auto valueOfItsOwn = [&] {
      ++unused;
      return std::string{static_cast<char>(128 + unused % 128), static_cast<char>(unused / 128),
                         'z'};
    };
    for (const char k : ks) {
      for (const char k2 : ks) rules.push_back({{k, k2}, valueOfItsOwn()});
    }
    for (int h = 128; h < 256; ++h) {
      for (int h2 = 128; h2 < 256; ++h2) {
        if (h2 != h) {
          rules.push_back({{static_cast<char>(h), static_cast<char>(h2)}, valueOfItsOwn()});
        }
      }
    }
    input.rules = tableOf(rules);
    return input;
  }();
  return made;
}

// The least budget that answers, given outright and left by the control
// groups: a group limit leaves the budget it holds less its margin, and the
// memo's share follows the budget the groups leave, as it follows one given.
TEST(PolymerGraphControlGroups, TheLeastLimitThatAnswersLeavesTheLeastBudget) {
  const Input& input = bigMemo();
  constexpr uint64_t kLeastBudget = 2080462;
  EXPECT_TRUE(isLeastBudgetOf(kLeastBudget, input.templ, input.rules, 2, {}, 4u << 20));
  EXPECT_TRUE(testing::isLeastBudget(
      [&](uint64_t limit) {
        const testing::FakeControlGroups groups(testing::containerGroup(limit));
        return answers(input.templ, input.rules, 2, {});
      },
      testing::groupLimitLeaving(kLeastBudget), 12u << 20));
}

// In a group that leaves a budget of 2 MiB the memo's share is 256 KiB:
// the run answers as it does unbounded, with the memo emptied on the way.
TEST(PolymerGraphControlGroups, TheBudgetTheyLeaveBoundsTheGraphAndItsMemo) {
  const Input& input = bigMemo();
  GraphWork unbounded;
  const ElementCounts expected = countByGraph(input.templ, input.rules, 2, nullptr, {}, &unbounded);
  ASSERT_GT(unbounded.peakMemoBytes, 256u << 10) << "the premise: the memo would outgrow its share";
  const testing::FakeControlGroups groups(
      testing::containerGroup(testing::groupLimitLeaving(2u << 20)));
  GraphWork work;
  EXPECT_EQ(countByGraph(input.templ, input.rules, 2, nullptr, {}, &work), expected);
  EXPECT_LE(work.peakMemoBytes, 256u << 10);
}

// A group that leaves a budget of 1 MiB leaves less than the graph holds
// before its first step.
TEST(PolymerGraphControlGroups, StopBeforeTheFirstStepWhenTheyLeaveTooLittle) {
  const Input& input = bigMemo();
  const testing::FakeControlGroups groups(
      testing::containerGroup(testing::groupLimitLeaving(1u << 20)));
  const Stop s = testing::stopOf([&] { countByGraph(input.templ, input.rules, 2, nullptr); });
  EXPECT_EQ(s.message, "Error: counting the polymer needs more than 1 MiB in step 1");
}

// Returns how many compactions the run had made after each step.
std::vector<int64_t> compactionsAfterEachStep(const std::string& templ, const RuleTable& rules,
                                              int64_t steps, const GraphLimits& limits) {
  GraphWork work;
  std::vector<int64_t> after;
  countByGraph(
      templ, rules, steps,
      GraphTrace{.tell = [&](int64_t, std::string_view) { after.push_back(work.compactions); },
                 .shownBytes = 0},
      limits, &work);
  EXPECT_EQ(work.compactions, after.back());
  return after;
}

// The big tables of the graph's tests, whose rule tables take a while to make.
const Input& bigTableInput(std::size_t emptyTenths) {
  static const Input inputs[] = {
      [] {
        const testing::BigTable t = testing::bigTable(0);
        return Input{t.templ, tableOf(t.rules)};
      }(),
      [] {
        const testing::BigTable t = testing::bigTable(1);
        return Input{t.templ, tableOf(t.rules)};
      }(),
  };
  return inputs[emptyTenths];
}

// Nothing follows the last step, so nothing is dropped after it: asked to
// compact after every step, or crowded in its budget and growing, the graph
// compacts after every step but the last.
TEST(PolymerGraphCompaction, NeverFollowsTheLastStep) {
  const RuleTable doubling = tableOf(kOneByteDoubling);
  EXPECT_EQ(compactionsAfterEachStep("RQ", doubling, 1, {.compaction = Compaction::kEveryStep}),
            std::vector<int64_t>{0});
  EXPECT_EQ(compactionsAfterEachStep("RQ", doubling, 5, {.compaction = Compaction::kEveryStep}),
            (std::vector<int64_t>{1, 2, 3, 4, 4}));
  // The big table holds half of 5.5 MiB from step 6 on, growing by more than an eighth a step.
  const Input& big = bigTableInput(1);
  EXPECT_EQ(compactionsAfterEachStep(big.templ, big.rules, 8, {.budgetBytes = 11u << 19}),
            (std::vector<int64_t>{0, 0, 0, 0, 0, 1, 2, 2}));
}

// Below 2^18 nodes a compaction costs more than it frees. The big table
// with empty values passes them in step 10, and then grows by less than half
// of what the compaction kept in each of the steps it has left.
TEST(PolymerGraphCompaction, ComesFirstAtTwoToTheEighteenNodes) {
  const Input& big = bigTableInput(1);
  EXPECT_EQ(compactionsAfterEachStep(big.templ, big.rules, 12, {}),
            (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
}

// After a compaction the next comes once the graph has grown by half of what it kept.
TEST(PolymerGraphCompaction, ComesAgainOnceTheGraphHasGrownByHalf) {
  const Input& big = bigTableInput(0);
  EXPECT_EQ(compactionsAfterEachStep(big.templ, big.rules, 16, {}),
            (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 3}));
}

// A graph that does not grow has nothing to free: however crowded, it is
// not compacted again. The long inert values stop changing after step 1,
// when the graph first holds half of its budget.
TEST(PolymerGraphCompaction, NeverComesAgainOnceTheGraphStopsGrowing) {
  const RuleTable inert =
      tableOf({{"AB", std::string(300, 'x')}, {"BC", std::string(50, 'y')}, {"CA", "z"}});
  EXPECT_EQ(compactionsAfterEachStep("ABCABC", inert, 12, {.budgetBytes = 12000}),
            std::vector<int64_t>(12, 1));
}

// A graph that holds half its budget compacts once it has grown by an
// eighth. "RQ" adds a node a step to some 300: it compacts in step 1, when
// it first holds half of the budget, and in step 33, an eighth later.
TEST(PolymerGraphCompaction, ComesOnceACrowdedGraphHasGrownByAnEighth) {
  std::vector<int64_t> expected(64, 1);
  std::fill(expected.begin() + 32, expected.end(), 2);
  EXPECT_EQ(compactionsAfterEachStep("RQ", tableOf(kOneByteDoubling), 64, {.budgetBytes = 15896}),
            expected);
}

// The rules that insert nothing between any two of a and b, and `rules`.
std::vector<Rule> withEmptyPairsOfAB(std::vector<Rule> rules) {
  for (const char* key : {"aa", "ab", "ba", "bb"}) rules.push_back({key, ""});
  return rules;
}

// Polymers that stop changing: from then on a step keeps every run and every
// join as the node it was, and makes none.
struct StaticCase {
  const char* name;
  std::string templ;
  std::vector<Rule> rules;
  int64_t changingSteps;  // the steps after which it no longer changes
};

std::vector<StaticCase> staticCases() {
  const std::string even(200, 'a');
  const std::string odd(201, 'a');
  return {
      {"long inert values", "ABAB", {{"AB", std::string(300, 'x')}, {"BA", "y"}}, 1},
      {"values whose pairs insert nothing, examined every other one", "XYZW",
       withEmptyPairsOfAB({{"XY", even + "b" + odd}, {"ZW", odd + "ba"}}), 1},
      {"a value split by an insertion, then left alone",
       "AB",
       {{"AB", std::string(300, 'x') + "CD" + std::string(300, 'x')}, {"CD", "E"}},
       1},
      {"a cascade that runs for some steps", "ABA", {{"AB", "CDx"}, {"Dx", "DE"}, {"EB", "F"}}, 3},
  };
}

// Forty steps make the nodes of the steps while the polymer changes, and no more.
TEST(PolymerGraphWork, APolymerThatStopsChangingMakesNoMoreNodes) {
  for (const StaticCase& c : staticCases()) {
    SCOPED_TRACE(c.name);
    const RuleTable rules = tableOf(c.rules);
    GraphWork changing;
    countByGraph(c.templ, rules, c.changingSteps, nullptr, {}, &changing);
    GraphWork forty;
    countByGraph(c.templ, rules, 40, nullptr, {}, &forty);
    EXPECT_EQ(forty.nodesMade, changing.nodesMade);
  }
}

// And so forty steps answer in the budget of the steps while it changes and
// the first after them, which reads every node once more.
TEST(PolymerGraphBudget, APolymerThatStopsChangingTakesNoMoreBudgetInFortySteps) {
  for (const StaticCase& c : staticCases()) {
    SCOPED_TRACE(c.name);
    const RuleTable rules = tableOf(c.rules);
    EXPECT_EQ(leastBudgetOf(c.templ, rules, 40),
              leastBudgetOf(c.templ, rules, c.changingSteps + 1));
  }
}

// The template's parts are charged from the start, four bytes each: a
// budget of 128 KiB can't hold 65,535 of them, and the stop names step 1,
// the step the run could not begin, with what the graph reached and the budget.
TEST(PolymerGraphBudget, ALongTemplateItCanNotHoldStopsTheRunInStepOne) {
  const std::string templ(65535, 'A');
  const Stop s = testing::stopOf([&] {
    countByGraph(templ, tableOf({{"AA", ""}}), 10, nullptr, {.budgetBytes = 128u << 10});
  });
  EXPECT_EQ(s.message, "Error: counting the polymer needs more than 0 MiB in step 1");
  EXPECT_EQ(s.located, std::vector<std::string>{testing::graphReachedLine(1, 1, 0)});
  EXPECT_TRUE(answers(templ, tableOf({{"AA", ""}}), 10, {.budgetBytes = 512u << 10}));
}

// Returns the bytes this process holds on the heap and mapped.
std::size_t bytesHeldNow() { return testing::heapBytes() + mappedBytes(); }

// What the budget charged, at its peak, is what the graph really holds at
// the end of its last step, heap and mapped memory, less a slack: the node
// store takes its records in blocks of 4,096 (nodes and lengths, 96 KiB)
// where the budget charges them one by one, and the stacks of a step and
// the trace's few bytes are not charged. The cases hold some MiB each, in
// fewer than 2^18 nodes: all on the heap, none in mapped chunks.
TEST(PolymerGraphBudget, ChargesAtItsPeakWhatTheGraphReallyHolds) {
  constexpr std::size_t kSlack = (96u << 10) + (4u << 10);
  struct Case {
    const char* name;
    const Input& input;
    int64_t steps;
  };
  const Case cases[] = {
      {"the big memo", bigMemo(), 2},
      {"the big table", bigTableInput(1), 6},
      {"the big table of one-byte values", bigTableInput(0), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphWork work;
    std::size_t held = 0;
    const std::size_t before = bytesHeldNow();
    countByGraph(c.input.templ, c.input.rules, c.steps,
                 GraphTrace{.tell = [&](int64_t step,
                                        std::string_view) {
                              if (step == c.steps) held = bytesHeldNow() - before;
                            },
                            .shownBytes = 0},
                 {.compaction = Compaction::kNever}, &work);
    ASSERT_LT(work.nodesMade, (std::size_t{1} << 18) - 256) << "the premise: no mapped chunks";
    ASSERT_GT(held, 1u << 20) << "the premise: the slack is small beside what it holds";
    EXPECT_GE(work.peakBytes + kSlack, held);
  }
}

// Node ids and pool offsets run out apart from the budget, and the stops say
// so: smaller limits given to the graph stand for the 2^31 ids and the 4 GiB
// of offsets. The big table's graph, never compacted, makes its nodes in the
// order of the steps, so the step whose nodes pass the limit is the one named.
TEST(PolymerGraphLimits, RunningOutOfNodeIdsNamesThemAndTheStep) {
  const Input& big = bigTableInput(1);
  GraphWork work;
  std::vector<uint64_t> nodesAfter;
  countByGraph(big.templ, big.rules, 3,
               GraphTrace{.tell = [&](int64_t, std::string_view) {
                            nodesAfter.push_back(256 + work.nodesMade);
                          },
                          .shownBytes = 0},
               {.compaction = Compaction::kNever}, &work);
  struct Case {
    uint64_t ids;
    const char* most;
    const char* step;
  };
  const Case cases[] = {
      {nodesAfter[0] - 1, nullptr, "1"},
      {uint64_t{1} << 13, "2^13", "2"},
      {nodesAfter[1] - 1, nullptr, "2"},
      {nodesAfter[2] - 1, nullptr, "3"},
  };
  for (const Case& c : cases) {
    const std::string most = c.most != nullptr ? c.most : std::to_string(c.ids);
    SCOPED_TRACE(most);
    const GraphLimits limits{.compaction = Compaction::kNever, .nodeIds = c.ids};
    const Stop s = testing::stopOf([&] { countByGraph(big.templ, big.rules, 3, nullptr, limits); });
    EXPECT_EQ(s.message, "Error: counting the polymer needs more than " + most +
                             " nodes in step " + c.step);
    ASSERT_EQ(s.located.size(), 1u);
    EXPECT_TRUE(s.located[0].starts_with("the compressed polymer numbers at most " + most +
                                         " nodes, and step " + c.step + " makes more; it holds "))
        << s.located[0];
  }
  EXPECT_TRUE(answers(big.templ, big.rules, 3,
                      {.compaction = Compaction::kNever, .nodeIds = nodesAfter[2]}));
}

TEST(PolymerGraphLimits, RunningOutOfPoolOffsetsNamesTheValuesBytes) {
  // Six and five bytes of distinct values, the value repeated counted once.
  const RuleTable rules = tableOf({{"AB", "xxxxxx"}, {"BA", "yyyyy"}, {"AA", "yyyyy"}});
  EXPECT_TRUE(answers("ABA", rules, 3, {.valueBytes = 11}));
  const Stop s = testing::stopOf([&] { countByGraph("ABA", rules, 3, nullptr, {.valueBytes = 10}); });
  EXPECT_EQ(s.message, "Error: counting the polymer needs more than 10 bytes of distinct rule values");
  EXPECT_EQ(s.located, std::vector<std::string>{"the distinct values of the rules reach 11 bytes; "
                                                "the compressed polymer addresses at most 10 of them"});
}

// A compaction keeps many long nodes at once, each with its own length: in
// "QQXRRR" each run's nodes are halves of halves of it, from 2^63 bytes up,
// and the next step joins the longest of each run to itself. Each pair of a
// run of n bytes inserts one, so it grows by n - 1 a step; X's pairs insert
// nothing. Step 125 holds 3 * 2^125 + 3 bytes, and step 126 passes 2^127.
TEST(PolymerGraphLengths, KeepEachLongNodesOwnLengthWhenCompactionsKeepManyOfThem) {
  const RuleTable rules = tableOf({{"QQ", "Q"}, {"RR", "R"}});
  constexpr int64_t kSteps = 125;
  std::vector<std::string> expected;
  UInt128 q = 2;
  UInt128 r = 3;
  for (int64_t step = 1; step <= kSteps; ++step) {
    q += q - 1;
    r += r - 1;
    expected.push_back(described(q + 1 + r));
  }
  ElementCounts counts{};
  counts['Q'] = static_cast<Count>(q);
  counts['X'] = 1;
  counts['R'] = static_cast<Count>(r);
  const GraphLimits everyStep{.compaction = Compaction::kEveryStep};
  std::vector<std::string> heard;
  const GraphTrace trace{.tell = [&](int64_t, std::string_view text) { heard.emplace_back(text); },
                         .shownBytes = 0};
  const Stop s =
      testing::stopOf([&] { countByGraph("QQXRRR", rules, kSteps + 1, trace, everyStep); });
  EXPECT_EQ(s.message, "Error: the polymer grows too long to count in step 126");
  ASSERT_EQ(heard, expected);
  EXPECT_EQ(countByGraph("QQXRRR", rules, kSteps, nullptr, everyStep), counts);
}

// A compaction that drops long nodes moves the long nodes after them down,
// and the lengths kept apart with them: the nodes made later keep lengths of
// their own. In "dQVV" the growing foot's chain, past 2^71 bytes, is made
// anew each step and its nodes of the step before die; after it VV, whose
// pair inserts V, grows from v to 2v - 1 bytes a step, 2^s + 1 after s
// steps, and is kept from 2^63 bytes on, each step joining what the step
// before made. So from step 64 each step reads lengths of nodes that came
// after dropped long ones, once the chain has kept new lengths of its own.
TEST(PolymerGraphLengths, StayWithTheNodesACompactionMovesPastDroppedLongOnes) {
  GrowingFoot chain = growingFoot(70);
  chain.rules.push_back({"VV", "V"});
  const RuleTable rules = tableOf(chain.rules);
  constexpr int64_t kSteps = 68;
  std::vector<std::string> expected;
  UInt128 v = 2;
  for (int64_t step = 1; step <= kSteps; ++step) {
    v += v - 1;
    expected.push_back(described((UInt128{1} << 72) - 2 +
                                 chain.footCopies * static_cast<uint64_t>(step - 1) + v));
  }
  ElementCounts counts = chain.afterStep1;
  counts['Y'] = static_cast<Count>(chain.footCopies * (kSteps - 1));
  counts['V'] = static_cast<Count>(v);
  for (const Compaction compaction : {Compaction::kEveryStep, Compaction::kNever}) {
    SCOPED_TRACE(static_cast<int>(compaction));
    const std::vector<std::string> heard =
        describedSteps("dQVV", rules, kSteps, {.compaction = compaction});
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i], expected[i]) << "in step " << i + 1;
    }
    EXPECT_EQ(countByGraph("dQVV", rules, kSteps, nullptr, {.compaction = compaction}), counts);
  }
}

// The nodes made after the polymer passes 2^64 bytes are charged their
// 128-bit counts as well, not only those it held then. "dQ" with the growing
// foot's chain of 70 levels passes 2^71 bytes in step 1, holding 347 nodes,
// and each step after it makes some 210 more. Never compacted, 20 steps
// answer in 288,660 bytes: the 103,923 that step 1 needs, and the 4,010
// nodes of steps 2 to 20 at 41 bytes each (node, length, bit and count; the
// counts 64 KiB of it), with the lengths kept apart of the long ones among
// them and the memo's answers. Compacted when it pays, the chain's nodes of
// the steps before are dropped once the graph is crowded, and 20 steps
// answer in 125,125 bytes.
TEST(PolymerGraphBudget, TheLeastBudgetThatAnswersChargesWideCountsOfNodesMadeLater) {
  const RuleTable rules = tableOf(growingFoot(70).rules);
  EXPECT_TRUE(isLeastBudgetOf(103923, "dQ", rules, 1));
  EXPECT_TRUE(isLeastBudgetOf(288660, "dQ", rules, 20, {.compaction = Compaction::kNever}));
  EXPECT_TRUE(isLeastBudgetOf(125125, "dQ", rules, 20));
}

}  // namespace
}  // namespace quorlith
