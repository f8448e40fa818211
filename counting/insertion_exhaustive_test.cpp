// The counting engines against the literal scan on every small case over two
// letters: the compressed polymer after every step, the counts and the stops.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "testing/differential_suite.h"

namespace quorlith {
namespace {

using testing::GeneratedCase;

// 16 slices, which the shards of this binary share out.
using InsertionExhaustive = testing::SlicedSuite<16>;

TEST_P(InsertionExhaustive, MatchesTheScanOnEveryTinyCase) {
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
  const auto tinyCase = [&](std::size_t i) {
    GeneratedCase c{templates[i % templates.size()], {}, 4};
    std::size_t table = i / templates.size();
    for (const std::string& key : keys) {
      const auto& choice = choices[table % choices.size()];
      table /= choices.size();
      if (choice) c.rules.push_back({key, *choice});
    }
    return c;
  };
  testing::expectEnginesMatchTheScan("tiny", tables * templates.size(), tinyCase, slice());
}

INSTANTIATE_TEST_SUITE_P(Slices, InsertionExhaustive, InsertionExhaustive::slices());

}  // namespace
}  // namespace quorlith
