// The differential suites' runner: which cases a run takes, and the tally.
#include "testing/differential_suite.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/engine_check.h"

namespace quorlith::testing {
namespace {

// The share of the cases one run takes: every `stride`-th case, and of those
// every `shardCount`-th from the `shardIndex`-th.
struct Share {
  std::size_t stride;
  std::size_t shardIndex;
  std::size_t shardCount;

  bool takes(std::size_t index) const {
    return index % stride == 0 && index / stride % shardCount == shardIndex;
  }
};

Share shareFromEnvironment() {
  Share share{numberFromEnvironment("QUORLITH_CASE_STRIDE", 1),
              numberFromEnvironment("QUORLITH_SHARD_INDEX", 0),
              numberFromEnvironment("QUORLITH_SHARD_COUNT", 1)};
  if (share.stride == 0 || share.shardCount == 0 || share.shardIndex >= share.shardCount) {
    ADD_FAILURE() << "no cases in stride " << share.stride << ", shard " << share.shardIndex
                  << " of " << share.shardCount << "; running them all";
    share = {1, 0, 1};
  }
  return share;
}

}  // namespace

std::size_t numberFromEnvironment(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || stop == text) {
    ADD_FAILURE() << name << "=\"" << text << "\" is not a decimal number";
    return fallback;
  }
  return value;
}

void expectEnginesMatchTheScan(const std::string& name, std::size_t caseCount,
                               const CaseGenerator& generate) {
  const Share share = shareFromEnvironment();
  std::size_t cases = 0;
  std::size_t failures = 0;
  for (std::size_t i = 0; i < caseCount; ++i) {
    const GeneratedCase c = generate(i);
    if (!share.takes(i)) continue;
    ++cases;
    const RuleTable table = tableOf(c.rules);
    if (const auto difference = compareEngines(c.templ, table, c.steps, kScannedPolymerLimit)) {
      if (++failures <= 10) {
        ADD_FAILURE() << describeCase(c.templ, table, c.steps) << ": " << *difference;
      }
    }
  }
  std::string label = name;
  if (share.shardCount > 1) {
    label += ", shard " + std::to_string(share.shardIndex + 1) + " of " +
             std::to_string(share.shardCount);
  }
  std::printf("%s: %zu cases, %zu failures\n", label.c_str(), cases, failures);
  EXPECT_EQ(failures, 0u);
}

}  // namespace quorlith::testing
