// The differential suites' runner: generated cases held to the literal scan
// through every engine, in slices that CTest can run side by side as the
// shards of GoogleTest (quorlith_add_test ... SHARDS n).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/rule_list.h"

namespace quorlith::testing {

// The longest polymer the literal scan is run on.
inline constexpr std::size_t kScannedPolymerLimit = 4096;

// One generated case: `steps` steps of `templ` under the table of `rules`.
struct GeneratedCase {
  std::string templ;
  std::vector<Rule> rules;
  int64_t steps = 0;
};

// Returns case `index`. It is called for every index in order, whichever
// cases are run, so a generator may draw all its cases from one random stream.
using CaseGenerator = std::function<GeneratedCase(std::size_t index)>;

// A share of a suite's cases: every `count`-th, from the `index`-th.
struct Slice {
  std::size_t index;
  std::size_t count;
};

// Returns whether case `index` is one of `slice`'s when only every
// `stride`-th case is taken: the slices of a suite share the cases taken out
// between them, each case to one.
bool sliceTakes(Slice slice, std::size_t stride, std::size_t index);

// The fixture of a suite run in `kSlices` slices: each test of it runs one,
// the parameter's, and the slices are instantiated with
// INSTANTIATE_TEST_SUITE_P(Slices, Suite, Suite::slices()).
template <std::size_t kSlices>
class SlicedSuite : public ::testing::TestWithParam<std::size_t> {
 public:
  static auto slices() { return ::testing::Range<std::size_t>(0, kSlices); }

 protected:
  Slice slice() const { return {GetParam(), kSlices}; }
};

// Returns the number in the environment variable `name`, or `fallback` when
// it is not set; adds a test failure and returns `fallback` when it is not a
// decimal number.
std::size_t numberFromEnvironment(const char* name, std::size_t fallback);

// Generates cases 0 to `caseCount` - 1 and holds those of `slice` (all, by
// default) to the literal scan (testing/engine_check.h); with
// QUORLITH_CASE_STRIDE=n (the sanitizer builds take a sample), only every
// n-th case counts as a case. Adds a test failure per disagreement,
// describing the first ten, and prints "<name>: C cases, F failures", with
// ", slice I of N" after the name when there are several.
void expectEnginesMatchTheScan(const std::string& name, std::size_t caseCount,
                               const CaseGenerator& generate, Slice slice = {0, 1});

}  // namespace quorlith::testing
