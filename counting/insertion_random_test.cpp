// The counting engines against the literal scan on seeded random cases over up
// to five bytes, NUL and 0xff among them, with keys of other lengths mixed in.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

#include "testing/differential_suite.h"

namespace quorlith {
namespace {

using testing::GeneratedCase;

// 6 slices, which the shards of this binary share out.
using InsertionRandom = testing::SlicedSuite<6>;

TEST_P(InsertionRandom, MatchesTheScanOnRandomCases) {
  // QUORLITH_SEED=N picks another seed.
  std::mt19937 random(
      static_cast<unsigned>(testing::numberFromEnvironment("QUORLITH_SEED", 20261221)));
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
  const auto randomCase = [&](std::size_t) {
    const std::size_t letters = 2 + pick(alphabet.size() - 1);
    GeneratedCase c;
    c.templ = text(8, letters);
    const std::size_t ruleCount = pick(12);
    for (std::size_t r = 0; r < ruleCount; ++r) {
      std::string key = text(0, letters);
      const std::size_t keyLength = pick(8) == 0 ? 1 + 2 * pick(2) : 2;
      for (std::size_t k = 0; k < keyLength; ++k) key.push_back(alphabet[pick(letters)]);
      c.rules.push_back({key, text(3, letters)});
    }
    c.steps = static_cast<int64_t>(pick(11));
    return c;
  };
  testing::expectEnginesMatchTheScan("random", 20000, randomCase, slice());
}

INSTANTIATE_TEST_SUITE_P(Slices, InsertionRandom, InsertionRandom::slices());

}  // namespace
}  // namespace quorlith
