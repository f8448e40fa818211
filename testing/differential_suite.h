// The differential suites' runner: generated cases held to the literal scan
// through every engine, split into shards that CTest runs side by side.
#pragma once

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

// Returns the number in the environment variable `name`, or `fallback` when
// it is not set; adds a test failure and returns `fallback` when it is not a
// decimal number.
std::size_t numberFromEnvironment(const char* name, std::size_t fallback);

// Generates cases 0 to `caseCount` - 1 and holds the ones of this run to the
// literal scan (testing/engine_check.h): every QUORLITH_CASE_STRIDE-th case
// (default 1; the sanitizer builds take a sample) and of those every
// QUORLITH_SHARD_COUNT-th, from the QUORLITH_SHARD_INDEX-th (defaults 1 and
// 0). Adds a test failure per disagreement, describing the first ten, and
// prints "<name>: N cases, M failures", the shard after the name when there
// are several.
void expectEnginesMatchTheScan(const std::string& name, std::size_t caseCount,
                               const CaseGenerator& generate);

}  // namespace quorlith::testing
