// The differential suites' runner: which cases a slice takes, and the tally.
#include "testing/differential_suite.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/engine_check.h"

namespace quorlith::testing {

std::size_t numberFromEnvironment(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  // Parsing stops at the first non-digit, so "12x" leaves stop short of end. An empty text, a sign
  // or a number too big for size_t sets error instead.
  if (error != std::errc() || stop != end || stop == text) {
    ADD_FAILURE() << name << "=\"" << text << "\" is not a decimal number";
    return fallback;
  }
  return value;
}

bool sliceTakes(Slice slice, std::size_t stride, std::size_t index) {
  // Dividing by the stride numbers the taken cases 0, 1, 2 and so on, which the slices then take
  // in turn: with stride 4 and 6 slices, case 28 is number 7 and goes to slice 1. Neither stride
  // nor count may be 0.
  return index % stride == 0 && index / stride % slice.count == slice.index;
}

void expectEnginesMatchTheScan(const std::string& name, std::size_t caseCount,
                               const CaseGenerator& generate, Slice slice) {
  // Also rules out a count of 0, by which sliceTakes would divide.
  ASSERT_LT(slice.index, slice.count);
  std::size_t stride = numberFromEnvironment("QUORLITH_CASE_STRIDE", 1);
  if (stride == 0) {
    ADD_FAILURE() << "QUORLITH_CASE_STRIDE=0 takes no case; taking every one";
    stride = 1;
  }
  std::size_t cases = 0;
  std::size_t failures = 0;
  for (std::size_t i = 0; i < caseCount; ++i) {
    // Must stay ahead of the skip, or a generator drawing from one random stream would make
    // different cases in each slice.
    const GeneratedCase c = generate(i);
    if (!sliceTakes(slice, stride, i)) continue;
    ++cases;
    const RuleTable table = tableOf(c.rules);
    if (const auto difference = compareEngines(c.templ, table, c.steps, kScannedPolymerLimit)) {
      // Later failures go undescribed but still count in the tally.
      if (++failures <= 10) {
        ADD_FAILURE() << describeCase(c.templ, table, c.steps) << ": " << *difference;
      }
    }
  }
  std::string label = name;
  if (slice.count > 1) {
    label += ", slice " + std::to_string(slice.index + 1) + " of " + std::to_string(slice.count);
  }
  std::printf("%s: %zu cases, %zu failures\n", label.c_str(), cases, failures);
  EXPECT_EQ(failures, 0u);
}

}  // namespace quorlith::testing
