// The counting engines on cases with known answers: the worked example, no
// steps, forty steps of plain pair counting, counts past 64 bits, lengths on
// either side of 2^127, and the stops for endless and overlong steps; and
// the chooser's hand-over of a trace from the text to the graph. The
// differential suites against the literal scan are insertion_exhaustive_test
// and insertion_random_test.
#include "counting/insertion.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "counting/pair_counter.h"
#include "counting/polymer_graph.h"
#include "testing/differential_suite.h"
#include "testing/engine_case.h"
#include "testing/engine_check.h"
#include "testing/engine_names.h"
#include "testing/pair_reference.h"
#include "testing/pair_state_cases.h"
#include "testing/rule_list.h"
#include "testing/stop_of.h"
#include "testing/stop_texts.h"
#include "utils/int128/int128.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

using testing::doublingCascade;
using testing::Rule;
using testing::tableOf;

// The polymer shown after each step and the counts of the traced compressed polymer.
testing::EngineRun runGraph(const std::string& templ, const RuleTable& rules, int64_t steps) {
  return testing::runEngine(testing::Engine::kGraph, /*traced=*/true, templ, rules, steps);
}

// A rule table with a one-byte value for every pair of ten letters, from a fixed seed.
std::vector<Rule> everyPairOfTenLetters() {
  std::mt19937 random(7);
  std::vector<Rule> rules;
  for (char a = 'A'; a < 'K'; ++a) {
    for (char b = 'A'; b < 'K'; ++b) {
      rules.push_back({{a, b}, {static_cast<char>('A' + random() % 10)}});
    }
  }
  return rules;
}

TEST(Insertion, EveryEngineAgreesWithPlainPairCountingOverFortySteps) {
  const RuleTable rules = tableOf(everyPairOfTenLetters());
  const std::string templ = "JCABEFDHGIAJBJCCDEHA";
  const std::vector<uint64_t> plain = testing::referencePairCounts(templ, rules, 40);
  ElementCounts expected{};
  for (std::size_t byte = 0; byte < 256; ++byte) expected[byte] = static_cast<Count>(plain[byte]);
  EXPECT_EQ(testing::compareCounts(templ, rules, 40, expected), std::nullopt);
}

TEST(Insertion, WorkedExample) {
  const RuleTable rules = tableOf({{"CA", "C"}, {"BA", "B"}, {"AC", "C"}, {"CC", "B"}});
  const testing::EngineRun run = runGraph("CAB", rules, 2);
  EXPECT_EQ(run.shown, (std::vector<std::string>{"CCAB", "CBCCAB"}));
  struct Case {
    int64_t steps;
    Count a, b, c;
  };
  for (const Case& c : {Case{2, 1, 2, 3}, Case{10, 1, 10, 11}, Case{40, 1, 40, 41}}) {
    SCOPED_TRACE(c.steps);
    const ElementCounts counts = insertPairs("CAB", rules, c.steps, nullptr).counts;
    EXPECT_EQ(counts['A'], c.a);
    EXPECT_EQ(counts['B'], c.b);
    EXPECT_EQ(counts['C'], c.c);
    EXPECT_EQ(runGraph("CAB", rules, c.steps).counts, counts);
  }
}

TEST(Insertion, NoStepsLeaveTheTemplate) {
  const RuleTable rules = tableOf({{"AB", "C"}});
  for (const int64_t steps : {0, -1, -40}) {
    EXPECT_EQ(insertPairs("AB", rules, steps, nullptr).counts, countsOf("AB"));
    EXPECT_EQ(runGraph("AB", rules, steps).counts, countsOf("AB"));
    EXPECT_EQ(testing::compareEngines("AB", rules, steps, testing::kScannedPolymerLimit),
              std::nullopt);
  }
}

std::string tooLongToShow(int length) {
  return "(polymer of " + std::to_string(length) + " bytes, too long to show)";
}

TEST(Insertion, TheGraphTracesOnWhereTheTextStopsAtTheShownLimit) {
  const testing::TracedCase cases[] = {
      {"past the limit the graph goes on from where the text stopped",
       "AA",
       {{"AA", "A"}},
       5,
       8,
       {"AAA", "AAAAA", tooLongToShow(9), tooLongToShow(17), tooLongToShow(33)},
       std::string(33, 'A')},
      {"past the limit in the first step",
       "AAA",
       {{"AA", "A"}},
       2,
       4,
       {tooLongToShow(5), tooLongToShow(9)},
       std::string(9, 'A')},
      {"a table the text can't step, past the limit",
       "AB",
       {{"AB", "XY"}},
       2,
       3,
       {tooLongToShow(4), tooLongToShow(4)},
       "AXYB"},
  };
  for (const testing::TracedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    const StepTrace trace = testing::recordingInto(shown);
    EXPECT_EQ(insertPairs(c.templ, tableOf(c.rules), c.steps, trace, c.shownBytes).counts,
              countsOf(c.last));
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(Insertion, StopsOnEndlessAndOverlongSteps) {
  struct Case {
    const char* name;
    std::string templ;
    std::vector<Rule> rules;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a value that brings its own pair back",
       "AB",
       {{"AB", "XAB"}},
       "Error: pair insertion never ends in step 1"},
      {"a cycle through two rules",
       "AB",
       {{"AB", "XCD"}, {"CD", "YAB"}},
       "Error: pair insertion never ends in step 1"},
      {"a cycle reached only in the third step",
       "AC",
       {{"AC", "B"}, {"AB", "D"}, {"DB", "XDB"}},
       "Error: pair insertion never ends in step 3"},
      {"a value that holds its own pair",
       "AA",
       {{"AA", "AAA"}},
       "Error: pair insertion never ends in step 1"},
      {"a cascade whose pieces double 130 times", "\x64Q", doublingCascade(130),
       "Error: the polymer grows too long to count in step 1"},
      {"the same cascade, 120 times, fits", "\x64Q", doublingCascade(120), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::compareStops(c.templ, tableOf(c.rules), 40, c.message), std::nullopt);
  }
}

TEST(Insertion, EveryEngineStopsWhereTheLengthReachesTwoToThe127) {
  // From "AA" with AA -> A the polymer has 2^s + 1 bytes after s steps.
  const RuleTable rules = tableOf({{"AA", "A"}});
  ElementCounts expected{};
  expected['A'] = (Count{1} << 126) + 1;
  EXPECT_EQ(testing::compareCounts("AA", rules, 126, expected), std::nullopt);
  EXPECT_EQ(testing::compareStops("AA", rules, 130,
                                  "Error: the polymer grows too long to count in step 127"),
            std::nullopt);
}

// A template and rules whose polymer has 2^127 - `shortBy` bytes after 127
// steps, for `shortBy` from 0 to 1523. Part k of 114, "E_k Z", steps down a
// chain E_k Z -> E_(k-1) to E_0 Z -> Z in k steps, leaving a pair behind at
// each, and from then on doubles with ZZ -> Z: it holds 2^(127-k) + k pairs.
// The gaps between parts and a tail of Y that no rule touches make up the rest.
struct ExactLength {
  std::string templ;
  std::vector<Rule> rules;
};

ExactLength shortOfTwoToThe127By(int shortBy) {
  constexpr int kParts = 114;
  const auto e = [](int k) { return static_cast<char>(128 + k); };
  ExactLength exact;
  exact.rules = {{{e(0), 'Z'}, "Z"}, {"ZZ", "Z"}};
  for (int k = 1; k <= kParts; ++k) {
    exact.templ += {e(k), 'Z'};
    exact.rules.push_back({{e(k), 'Z'}, {e(k - 1)}});
  }
  // The parts hold 2^127 - 2^13 + 114 * 115 / 2 pairs, the gaps 113 and the
  // tail one per Y; the polymer has one byte more than it has pairs.
  const int tail = (1 << 13) - kParts * (kParts + 1) / 2 - (kParts - 1) - 1 - shortBy;
  exact.templ += std::string(static_cast<std::size_t>(tail), 'Y');
  return exact;
}

TEST(Insertion, EveryEngineCountsUpTo2To127MinusOneBytesAndStopsAt2To127) {
  const ExactLength below = shortOfTwoToThe127By(1);
  const RuleTable belowRules = tableOf(below.rules);
  const ElementCounts counts = countByGraph(below.templ, belowRules, 127, nullptr);
  UInt128 total = 0;
  for (const Count c : counts) total += static_cast<UInt128>(c);
  EXPECT_TRUE(total == kTooLongToCount - 1);
  EXPECT_EQ(testing::compareCounts(below.templ, belowRules, 127, counts), std::nullopt);
  const ExactLength at = shortOfTwoToThe127By(0);
  EXPECT_EQ(testing::compareStops(at.templ, tableOf(at.rules), 127,
                                  "Error: the polymer grows too long to count in step 127"),
            std::nullopt);
}

TEST(Insertion, CountsPastSixtyFourBitsExactly) {
  const RuleTable rules = tableOf(doublingCascade(120));
  const ElementCounts counts = insertPairs("\x64Q", rules, 40, nullptr).counts;
  EXPECT_EQ(counts['Q'], Count{1} << 120);
  EXPECT_EQ(counts['X'], (Count{1} << 120) - 1);
  EXPECT_EQ(counts[100], 1);

  // Past 2^64 bytes the length is added up from the runs of the values and
  // how often each occurs; the trace says it.
  std::string lastShown;
  countByGraph("\x64Q", rules, 40, [&](int64_t, std::string_view polymer) { lastShown = polymer; });
  UInt128 total = 0;
  for (const Count count : counts) total += static_cast<UInt128>(count);
  std::string expected = "(polymer of ";
  AppendDecimal(expected, total);
  EXPECT_EQ(lastShown, expected + " bytes, too long to show)");
}

// A case for the chooser, and what it must choose.
struct ChoiceCase {
  const char* name;
  std::string templ;
  std::vector<Rule> rules;
  int64_t steps;
  bool traced;
  uint64_t shownBytes;
  CountingEngine countedBy;
  std::vector<PassedOver> passedOver;  // by engine, for each before countedBy
  std::optional<PairStatesDecline> declined;
};

// Returns `rules` with unusedRules() up to `count` rules in all.
std::vector<Rule> withUnusedRules(std::vector<Rule> rules, std::size_t count) {
  const std::vector<Rule> unused = testing::unusedRules(count - rules.size());
  rules.insert(rules.end(), unused.begin(), unused.end());
  return rules;
}

// Every way through the chooser: pair counting where each value is one
// byte and no trace wants the text; the pair states from 4,096 template
// bytes or 4,096 rules on, and the graph where they decline; the text for
// a trace while it fits what the trace shows; and the graph otherwise.
// Each counts as the literal scan.
TEST(Insertion, ChoosesTheEngineAndSaysWhyItPassedTheOthersOver) {
  using enum CountingEngine;
  using enum PassedOver;
  const std::vector<Rule> twoBytes = {{"AB", "XY"}};
  const std::string ab4096 = testing::repeated("AB", 2048);
  const std::string ab4095 = ab4096.substr(1);
  const ChoiceCase cases[] = {
      {"one-byte values",
       "CAB",
       {{"CA", "C"}, {"AB", "A"}},
       10,
       false,
       kMaxShownPolymerBytes,
       kPairCounter,
       {},
       std::nullopt},
      {"a two-byte value and 4,096 template bytes",
       ab4096,
       twoBytes,
       10,
       false,
       kMaxShownPolymerBytes,
       kPairStates,
       {kRulesDoNotApply},
       std::nullopt},
      {"a two-byte value and 4,095 template bytes",
       ab4095,
       twoBytes,
       10,
       false,
       kMaxShownPolymerBytes,
       kGraph,
       {kRulesDoNotApply, kSmallInput, kUntraced},
       std::nullopt},
      {"4,096 rules and a short template",
       "AB",
       withUnusedRules(twoBytes, 4096),
       10,
       false,
       kMaxShownPolymerBytes,
       kPairStates,
       {kRulesDoNotApply},
       std::nullopt},
      {"4,095 rules and a short template",
       "AB",
       withUnusedRules(twoBytes, 4095),
       10,
       false,
       kMaxShownPolymerBytes,
       kGraph,
       {kRulesDoNotApply, kSmallInput, kUntraced},
       std::nullopt},
      {"the most steps the pair states count",
       ab4096,
       twoBytes,
       kMaxPairStateSteps,
       false,
       kMaxShownPolymerBytes,
       kPairStates,
       {kRulesDoNotApply},
       std::nullopt},
      {"a step more than the pair states count",
       ab4096,
       twoBytes,
       kMaxPairStateSteps + 1,
       false,
       kMaxShownPolymerBytes,
       kGraph,
       {kRulesDoNotApply, kDeclined, kUntraced},
       PairStatesDecline::kTooManySteps},
      {"a value as long as the pair states take",
       "AB",
       withUnusedRules({{"AB", std::string(255, 'x')}}, 4096),
       3,
       false,
       kMaxShownPolymerBytes,
       kPairStates,
       {kRulesDoNotApply},
       std::nullopt},
      {"a value a byte longer",
       "AB",
       withUnusedRules({{"AB", std::string(256, 'x')}}, 4096),
       3,
       false,
       kMaxShownPolymerBytes,
       kGraph,
       {kRulesDoNotApply, kDeclined, kUntraced},
       PairStatesDecline::kLongCascade},
      // AB inserts CD, and DB then inserts the rest of the cascade.
      {"a cascade as long as the pair states take",
       "AB",
       withUnusedRules({{"AB", "CD"}, {"DB", std::string(253, 'x')}}, 4096),
       3,
       false,
       kMaxShownPolymerBytes,
       kPairStates,
       {kRulesDoNotApply},
       std::nullopt},
      {"a cascade a byte longer",
       "AB",
       withUnusedRules({{"AB", "CD"}, {"DB", std::string(254, 'x')}}, 4096),
       3,
       false,
       kMaxShownPolymerBytes,
       kGraph,
       {kRulesDoNotApply, kDeclined, kUntraced},
       PairStatesDecline::kLongCascade},
      {"a trace and one-byte values",
       "CAB",
       {{"CA", "C"}, {"AB", "A"}},
       6,
       true,
       kMaxShownPolymerBytes,
       kText,
       {kTraced, kTraced},
       std::nullopt},
      {"a trace past what it shows",
       "CAB",
       {{"CA", "C"}, {"AB", "A"}},
       6,
       true,
       4,
       kGraph,
       {kTraced, kTraced, kPastShownLimit},
       std::nullopt},
      {"a trace and a two-byte value",
       ab4096,
       twoBytes,
       3,
       true,
       kMaxShownPolymerBytes,
       kGraph,
       {kTraced, kTraced, kRulesDoNotApply},
       std::nullopt},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleTable rules = tableOf(c.rules);
    const StepTrace trace = [](int64_t, std::string_view) {};
    const InsertionRun run =
        insertPairs(c.templ, rules, c.steps, c.traced ? trace : nullptr, c.shownBytes);
    EXPECT_EQ(run.countedBy, c.countedBy);
    const std::vector<PassedOver> passedOver(
        run.passedOver.begin(), run.passedOver.begin() + static_cast<int>(run.countedBy));
    EXPECT_EQ(passedOver, c.passedOver);
    EXPECT_EQ(run.pairStatesDeclined, c.declined);
    EXPECT_EQ(run.counts, testing::scannedCounts(c.templ, rules, c.steps));
  }
}

// Records that name 256 children each, from a template of exactly 4,096
// bytes: the pair states count them, and every child gets its count. The
// answers are the graph's.
TEST(Insertion, ThePairStatesCountCascadesOfTheMostBytesExactly) {
  const testing::CaseInput input = testing::longestCascades(4096);
  const RuleTable rules = tableOf(input.rules);
  using testing::KnownSpread;
  for (const KnownSpread c : {KnownSpread{10, 28875201}, KnownSpread{40, 29560253275791187}}) {
    SCOPED_TRACE(c.steps);
    const InsertionRun run = insertPairs(input.templ, rules, c.steps, nullptr);
    EXPECT_EQ(run.countedBy, CountingEngine::kPairStates);
    EXPECT_EQ(testing::spreadOf(run.counts), c.spread);
    EXPECT_EQ(run.counts, countByGraph(input.templ, rules, c.steps, nullptr));
  }
}

// A rule that cascades for ever, and one of 256 bytes, that no walk
// examines leave a 4,096-byte template to the pair states. Where the
// template reaches the endless one, the pair states decline and the graph
// stops in step 1, naming the rule of the cycle; the long one the graph counts.
TEST(Insertion, ThePairStatesCountPastLongCascadesNoWalkExamines) {
  const std::string tails[] = {"", "ZPQRZPST"};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    const testing::CaseInput input = testing::longCascadesApart(4096, tail);
    const RuleTable rules = tableOf(input.rules);
    const InsertionRun run = insertPairs(input.templ, rules, 10, nullptr);
    EXPECT_EQ(run.countedBy, CountingEngine::kPairStates);
    EXPECT_EQ(run.counts, countByGraph(input.templ, rules, 10, nullptr));
  }
  const testing::CaseInput endless = testing::longCascadesApart(4096, "QR");
  const Stop stop = testing::stopOf(
      [&] { (void)insertPairs(endless.templ, tableOf(endless.rules), 10, nullptr); });
  EXPECT_EQ(stop.message, testing::endlessIn(1));
  EXPECT_EQ(stop.located, std::vector<std::string>{R"("QR" -> "XQR" inserts "QR" again)"});

  const testing::CaseInput long256 = testing::longCascadesApart(4096, "ST");
  const RuleTable rules = tableOf(long256.rules);
  const InsertionRun run = insertPairs(long256.templ, rules, 4, nullptr);
  EXPECT_EQ(run.countedBy, CountingEngine::kGraph);
  EXPECT_EQ(run.pairStatesDeclined, PairStatesDecline::kLongCascade);
  EXPECT_EQ(run.counts, testing::scannedCounts(long256.templ, rules, 4));
}

// Under 4,102 rules the pair states count a polymer of 2^127 - 1 bytes; at
// 2^127 they find the step that gets there, and the run stops in it, also
// when steps follow.
TEST(Insertion, ThePairStatesCountUpTo2To127MinusOneBytesAndTheGraphStopsAt2To127) {
  const testing::CaseInput below = testing::lengthNear2To127(15);
  const InsertionRun run = insertPairs(below.templ, tableOf(below.rules), 40, nullptr);
  EXPECT_EQ(run.countedBy, CountingEngine::kPairStates);
  UInt128 length = 0;
  for (const Count count : run.counts) length += static_cast<UInt128>(count);
  EXPECT_TRUE(length == kTooLongToCount - 1);

  const testing::CaseInput at = testing::lengthNear2To127(16);
  for (const int64_t steps : {40, 44}) {
    SCOPED_TRACE(steps);
    const Stop stop =
        testing::stopOf([&] { (void)insertPairs(at.templ, tableOf(at.rules), steps, nullptr); });
    EXPECT_EQ(stop.message, "Error: the polymer grows too long to count in step 40");
  }
}

}  // namespace
}  // namespace quorlith
