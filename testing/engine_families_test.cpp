// End-to-end runs of the built program on the generated families of big
// tables that the benchmarks time (testing/inputs.h), with exact answers from
// slow but sure computations: a closed form where the values are inert, a
// literal scan for part 1 elsewhere; and a run in a tight address space,
// which must stop with a message, not be killed.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "counting/memory_budget.h"
#include "counting/rules.h"
#include "solver/answer.h"
#include "testing/call_chain.h"
#include "testing/inputs.h"
#include "testing/linear_scan.h"
#include "testing/program_runner.h"
#include "utils/int128/int128.h"

namespace quorlith::testing {
namespace {

struct Parsed {
  std::string templ;
  RuleTable rules;
  int64_t pairs = 0;
  int64_t lines = 0;
};

// Parses a generated input: its template, an empty line, then "KEY -> VALUE"
// lines with no other separator in them.
Parsed parse(std::string_view text) {
  Parsed parsed;
  std::vector<std::string_view> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  parsed.templ = lines.at(0);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::size_t separator = lines[i].find(" -> ");
    parsed.rules.set(lines[i].substr(0, separator), lines[i].substr(separator + 4));
  }
  parsed.pairs = parsed.rules.size();
  parsed.lines = static_cast<int64_t>(lines.size());
  return parsed;
}

// Returns the counts of a polymer that stops changing after step 1, where
// every pair of the template has a rule or none, and inserts its value once:
// the template and one copy of each value its pairs insert.
ElementCounts countsOfTemplateAndItsValues(const Parsed& input) {
  ElementCounts counts = countsOf(input.templ);
  for (std::size_t i = 0; i + 1 < input.templ.size(); ++i) {
    const std::string* value = input.rules.find(static_cast<unsigned char>(input.templ[i]),
                                                static_cast<unsigned char>(input.templ[i + 1]));
    if (value == nullptr) continue;
    const ElementCounts inserted = countsOf(*value);
    for (std::size_t byte = 0; byte < 256; ++byte) counts[byte] += inserted[byte];
  }
  return counts;
}

// Returns the answer line for `counts` where elements may tie: the program
// names the lowest byte of a tie (solver/answer.h), and this is its choice.
std::string answerAllowingTies(int steps, const ElementCounts& counts) {
  CountMap countMap;
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] != 0) countMap[static_cast<unsigned char>(byte)] = counts[byte];
  }
  const Extreme most = getMostCommon(countMap);
  const Extreme least = getLeastCommon(countMap);
  return answer(steps, most.letter, static_cast<int64_t>(most.count), least.letter,
                static_cast<int64_t>(least.count));
}

// Inert values: after step 1 no pair of the polymer has a rule.
TEST(EngineFamilies, LongInertValuesAnswerInBothParts) {
  for (const uint64_t seed : {kFamilySeeds[0], kFamilySeeds[1]}) {
    SCOPED_TRACE(seed);
    const std::string text = longValuesInput(seed);
    const Parsed input = parse(text);
    const ElementCounts counts = countsOfTemplateAndItsValues(input);
    const std::string reportLine = report(input.pairs, input.lines);
    expectOutcome(run(file(text), {}),
                  kBanner + partRun(1, reportLine + answerFor(10, counts)) +
                      partRun(2, reportLine + answerFor(40, counts)),
                  "", 0);
  }
}

// The static family: every pair of a value inserts nothing, and the values
// are examined every other pair, so the polymer stops changing after step 1,
// at the template and one copy of each value. Its 1.3 MB polymer costs a few
// nodes per value, and answers in 64 MiB of address space.
TEST(EngineFamilies, TheStaticFamilyAnswersInBothPartsInASmallAddressSpace) {
  if (programIsSanitized()) GTEST_SKIP() << "no address space limit under AddressSanitizer";
  const std::string text = staticInput(kFamilySeeds[0], 20, false);
  const Parsed input = parse(text);
  const ElementCounts counts = countsOfTemplateAndItsValues(input);
  const std::string reportLine = report(input.pairs, input.lines);
  RunOptions options;
  options.addressSpaceBytes = std::size_t{64} << 20;
  // Its rarest elements tie.
  expectOutcome(run(file(text), {}, options),
                kBanner + partRun(1, reportLine + answerAllowingTies(10, counts)) +
                    partRun(2, reportLine + answerAllowingTies(40, counts)),
                "", 0);
}

// With the chain the polymer holds 2^72 - 2 bytes more from step 1 on (the
// chain of testing/inputs.h): P_70 and Q 2^70 times each, the
// most common (P_70 the lower byte), P_0 once, and every other byte of the
// chain at least twice. It answers in the same small address space.
TEST(EngineFamilies, TheStaticFamilyWithTheChainCountsPastTwoToTheSixtyFour) {
  if (programIsSanitized()) GTEST_SKIP() << "no address space limit under AddressSanitizer";
  const std::string text = staticInput(kFamilySeeds[0], 600, true);
  const Parsed input = parse(text);
  ElementCounts counts = countsOfTemplateAndItsValues(input);  // and once the chain's first value
  for (int byte = kChainFirst + 1; byte <= kChainFirst + kChainLevels; ++byte) {
    counts[static_cast<std::size_t>(byte)] = INT64_MAX;
  }
  counts[kChainQ] = counts[kChainX] = INT64_MAX;
  counts[kChainFirst] = 1;
  std::size_t least = 0;
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] != 0 && (counts[least] == 0 || counts[byte] < counts[least])) least = byte;
  }
  const UInt128 most = UInt128{1} << kChainLevels;
  std::string answerLine = "After 40 steps, the most common (" +
                           letterOf(static_cast<unsigned char>(kChainFirst + kChainLevels)) + "=";
  AppendDecimal(answerLine, most);
  answerLine += ") minus the least common (" + letterOf(static_cast<unsigned char>(least)) + "=" +
                std::to_string(static_cast<int64_t>(counts[least])) + ") is ";
  AppendDecimal(answerLine, most - static_cast<UInt128>(counts[least]));
  RunOptions options;
  options.addressSpaceBytes = std::size_t{64} << 20;
  expectOutcome(run(file(text), {"part=2"}, options),
                kBanner + partRun(2, report(input.pairs, input.lines) + answerLine + "\n"), "", 0);
}

TEST(EngineFamilies, ManyLettersAnswerPartOneAsTheScanDoes) {
  if (programIsSanitized()) GTEST_SKIP() << "ten steps of a 64 MiB scan take minutes sanitized";
  struct Case {
    const char* name;
    unsigned emptyPercent;
    unsigned twoBytePercent;
  };
  for (const Case& c : {Case{"12 % empty, 20 % two bytes", 12, 20}, Case{"30 % empty", 30, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string text = manyLettersInput(kFamilySeeds[2], c.emptyPercent, c.twoBytePercent);
    const Parsed input = parse(text);
    std::string polymer = input.templ;
    for (int step = 0; step < 10; ++step) polymer = linearScanStep(polymer, input.rules);
    expectOutcome(
        run(file(text), {"part=1"}),
        kBanner + partRun(1, report(input.pairs, input.lines) + answerFor(10, countsOf(polymer))),
        "", 0);
  }
}

// The graph keeps what the next step can reach, some 60 MiB here: in 192
// MiB of address space it still answers, and as it does without the limit.
TEST(EngineFamilies, TheThirtyPercentEmptyTableAnswersPartTwoInASmallAddressSpace) {
  if (programIsSanitized()) GTEST_SKIP() << "no address space limit under AddressSanitizer";
  const std::string text = manyLettersInput(kFamilySeeds[1], 30, 0);
  const Outcome unlimited = run(file(text), {"part=2"});
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  RunOptions options;
  options.addressSpaceBytes = std::size_t{192} << 20;
  expectOutcome(run(file(text), {"part=2"}, options), maskTimes(unlimited.out), "", 0);
}

// The budget is what the address space leaves beyond what the process maps
// already, less the limit's margin. The README and the manual show this
// very stop: the many-letter table of seed 11 in 64 MiB.
TEST(EngineFamilies, ATightAddressSpaceStopsTheRunAtTheBudget) {
  if (programIsSanitized()) GTEST_SKIP() << "no address space limit under AddressSanitizer";
  const std::string text = manyLettersInput(kFamilySeeds[0], 12, 20);
  const Parsed input = parse(text);
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  RunOptions options;
  options.addressSpaceBytes = kLimit;
  const Outcome got = run(file(text), {"part=2"}, options);
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, kBanner + heading(2) + report(input.pairs, input.lines));
  const std::regex stop(
      "panic: Error: counting the polymer needs more than ([0-9]+) MiB in step ([0-9]+)\n\n"
      "the compressed polymer reached [0-9]+ MiB in step \\2; the budget is \\1 MiB "
      "\\(([^)]*)\\)\n");
  std::smatch parts;
  ASSERT_TRUE(std::regex_search(got.err, parts, stop)) << got.err;
  EXPECT_EQ(parts.prefix().str(), "");
  EXPECT_EQ(parts.suffix().str(), countingChain(2));
  EXPECT_EQ(parts[3].str(), kBudgetRule);
  // The program and its libraries map a few MiB before counting starts.
  const uint64_t budgetMiB = std::stoull(parts[1].str());
  const uint64_t mostMiB = (kLimit - marginBelow(kLimit)) >> 20;
  EXPECT_LE(budgetMiB, mostMiB);
  EXPECT_GE(budgetMiB, mostMiB - 16);
}

}  // namespace
}  // namespace quorlith::testing
