// The counting engines against the literal scan: the compressed polymer after
// every step and the element counts, on exhaustive small cases and on seeded
// random ones, plus the stops for endless and overlong steps.
#include "solver/insertion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "solver/pair_counter.h"
#include "solver/polymer_graph.h"
#include "solver/stop.h"
#include "testing/engine_check.h"
#include "testing/pair_reference.h"
#include "testing/rule_list.h"
#include "utils/log/render.h"

namespace quorlith {
namespace {

using testing::doublingCascade;
using testing::Rule;
using testing::tableOf;

// The polymer shown after each step and the counts of the traced compressed polymer.
testing::EngineRun runGraph(const std::string& templ, const RuleTable& rules, int64_t steps) {
  return testing::runEngine(testing::Engine::kGraph, /*traced=*/true, templ, rules, steps);
}

// The longest polymer the literal scan is run on.
constexpr std::size_t kReferenceLimit = 4096;

// Every how many cases one is run: 1, or QUORLITH_CASE_STRIDE (the sanitizer
// builds, where each case costs a hundred times more, take a sample).
std::size_t caseStride() {
  const char* stride = std::getenv("QUORLITH_CASE_STRIDE");
  const unsigned long value = stride == nullptr ? 1 : std::strtoul(stride, nullptr, 10);
  return value == 0 ? 1 : value;
}

// Runs the cases through every engine and the literal scan and expects no
// disagreement, printing the first few.
template <typename Generate>
void expectAllMatch(const char* name, std::size_t caseCount, Generate generate) {
  std::size_t failures = 0;
  const std::size_t stride = caseStride();
  for (std::size_t i = 0; i < caseCount; i += stride) {
    std::string templ;
    std::vector<Rule> rules;
    int64_t steps = 0;
    generate(i, templ, rules, steps);
    const RuleTable table = tableOf(rules);
    if (const auto difference = testing::compareEngines(templ, table, steps, kReferenceLimit)) {
      if (++failures <= 10) {
        ADD_FAILURE() << testing::describeCase(templ, table, steps) << ": " << *difference;
      }
    }
  }
  std::printf("%s: %zu cases, %zu failures\n", name, (caseCount + stride - 1) / stride, failures);
  EXPECT_EQ(failures, 0u);
}

TEST(Insertion, MatchesTheScanOnEveryTinyCase) {
  // Every template of up to 4 bytes over {A, B} with every table that gives
  // each of the four pairs no rule or one of a few values.
  const std::vector<std::optional<std::string>> choices = {std::nullopt, "",   "A", "B",
                                                           "AB",         "BA", "BB"};
  std::vector<std::string> templates = {""};
  for (std::size_t length = 1; length <= 4; ++length) {
    for (unsigned bits = 0; bits < (1u << length); ++bits) {
      std::string t;
      for (std::size_t i = 0; i < length; ++i) t.push_back((bits >> i) & 1 ? 'B' : 'A');
      templates.push_back(t);
    }
  }
  const std::vector<std::string> keys = {"AA", "AB", "BA", "BB"};
  std::size_t tables = 1;
  for (std::size_t i = 0; i < keys.size(); ++i) tables *= choices.size();
  expectAllMatch("tiny", tables * templates.size(),
                 [&](std::size_t i, std::string& templ, std::vector<Rule>& rules, int64_t& steps) {
                   templ = templates[i % templates.size()];
                   std::size_t table = i / templates.size();
                   for (const std::string& key : keys) {
                     const auto& choice = choices[table % choices.size()];
                     table /= choices.size();
                     if (choice) rules.push_back({key, *choice});
                   }
                   steps = 4;
                 });
}

unsigned seedFromEnvironment(unsigned fallback) {
  const char* seed = std::getenv("QUORLITH_SEED");
  return seed == nullptr ? fallback : static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
}

TEST(Insertion, MatchesTheScanOnRandomCases) {
  std::mt19937 random(seedFromEnvironment(20261221));
  const std::string alphabet = std::string("ABC") + '\0' + '\xff';
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const auto text = [&](std::size_t maxLength, std::size_t letters) {
    std::string t;
    const std::size_t length = pick(maxLength + 1);
    for (std::size_t i = 0; i < length; ++i) t.push_back(alphabet[pick(letters)]);
    return t;
  };
  expectAllMatch("random", 20000,
                 [&](std::size_t, std::string& templ, std::vector<Rule>& rules, int64_t& steps) {
                   const std::size_t letters = 2 + pick(alphabet.size() - 1);
                   templ = text(8, letters);
                   const std::size_t ruleCount = pick(12);
                   for (std::size_t r = 0; r < ruleCount; ++r) {
                     std::string key = text(0, letters);
                     const std::size_t keyLength = pick(8) == 0 ? 1 + 2 * pick(2) : 2;
                     for (std::size_t k = 0; k < keyLength; ++k)
                       key.push_back(alphabet[pick(letters)]);
                     rules.push_back({key, text(3, letters)});
                   }
                   steps = static_cast<int64_t>(pick(11));
                 });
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

TEST(Insertion, BothEnginesAgreeWithPlainPairCountingOverFortySteps) {
  const RuleTable rules = tableOf(everyPairOfTenLetters());
  const std::string templ = "JCABEFDHGIAJBJCCDEHA";
  const std::vector<uint64_t> expected = testing::referencePairCounts(templ, rules, 40);
  const ElementCounts byPairs = countByPairs(templ, rules, 40);
  const ElementCounts byGraph = countByGraph(templ, rules, 40, nullptr);
  for (std::size_t byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(static_cast<uint64_t>(byPairs[byte]), expected[byte]) << "byte " << byte;
    EXPECT_EQ(static_cast<uint64_t>(byGraph[byte]), expected[byte]) << "byte " << byte;
  }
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
    const ElementCounts counts = insertPairs("CAB", rules, c.steps, nullptr);
    EXPECT_EQ(counts['A'], c.a);
    EXPECT_EQ(counts['B'], c.b);
    EXPECT_EQ(counts['C'], c.c);
    EXPECT_EQ(runGraph("CAB", rules, c.steps).counts, counts);
  }
}

TEST(Insertion, NoStepsLeaveTheTemplate) {
  const RuleTable rules = tableOf({{"AB", "C"}});
  for (const int64_t steps : {0, -1, -40}) {
    EXPECT_EQ(insertPairs("AB", rules, steps, nullptr), testing::elementCountsOf("AB"));
    EXPECT_EQ(runGraph("AB", rules, steps).counts, testing::elementCountsOf("AB"));
    EXPECT_EQ(testing::compareEngines("AB", rules, steps, kReferenceLimit), std::nullopt);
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

TEST(Insertion, BothEnginesStopWhereTheLengthReachesTwoToThe127) {
  // From "AA" with AA -> A the polymer has 2^s + 1 bytes after s steps.
  const RuleTable rules = tableOf({{"AA", "A"}});
  for (const bool byGraph : {false, true}) {
    SCOPED_TRACE(byGraph ? "graph" : "pairs");
    const auto count = [&](int64_t steps) {
      return byGraph ? countByGraph("AA", rules, steps, nullptr) : countByPairs("AA", rules, steps);
    };
    EXPECT_EQ(count(126)['A'], (Count{1} << 126) + 1);
    try {
      count(130);
      ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
      EXPECT_EQ(s.message, "Error: the polymer grows too long to count in step 127");
    }
  }
}

TEST(Insertion, CountsPastSixtyFourBitsExactly) {
  const RuleTable rules = tableOf(doublingCascade(120));
  const ElementCounts counts = insertPairs("\x64Q", rules, 40, nullptr);
  EXPECT_EQ(counts['Q'], Count{1} << 120);
  EXPECT_EQ(counts['X'], (Count{1} << 120) - 1);
  EXPECT_EQ(counts[100], 1);

  // Past 2^64 bytes the length is added up from the runs of the values and
  // how often each occurs; the trace says it.
  std::string lastShown;
  countByGraph("\x64Q", rules, 40, [&](int64_t, std::string_view polymer) { lastShown = polymer; });
  log::UInt128 total = 0;
  for (const Count count : counts) total += static_cast<log::UInt128>(count);
  std::string expected = "(polymer of ";
  log::AppendDecimal(expected, total);
  EXPECT_EQ(lastShown, expected + " bytes, too long to show)");
}

}  // namespace
}  // namespace quorlith
