// The linear scan against the literal one: every template of up to five
// bytes over A and B under every table that gives each of the four pairs no
// rule or one of a few values, empty and longer ones included.
#include "testing/linear_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/escape.h"
#include "testing/reference_scan.h"
#include "testing/rule_list.h"

namespace quorlith::testing {
namespace {

// Returns every text of up to `maxBytes` bytes over A and B.
std::vector<std::string> textsOverAB(std::size_t maxBytes) {
  std::vector<std::string> texts = {""};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() < maxBytes) {
      texts.push_back(texts[i] + "A");
      texts.push_back(texts[i] + "B");
    }
  }
  return texts;
}

TEST(LinearScan, StepsAsTheLiteralScanDoes) {
  const char* const keys[] = {"AA", "AB", "BA", "BB"};
  const std::optional<std::string> values[] = {std::nullopt, "", "A", "B", "AB", "BBA"};
  constexpr std::size_t kChoices = std::size(values);
  const std::vector<std::string> templates = textsOverAB(5);
  int compared = 0;
  int failures = 0;
  std::size_t tables = 1;
  for (std::size_t i = 0; i < std::size(keys); ++i) tables *= kChoices;
  for (std::size_t table = 0; table < tables; ++table) {
    std::vector<Rule> rules;
    for (std::size_t i = 0, rest = table; i < std::size(keys); ++i, rest /= kChoices) {
      if (values[rest % kChoices]) rules.push_back({keys[i], *values[rest % kChoices]});
    }
    const RuleTable ruleTable = tableOf(rules);
    for (const std::string& templ : templates) {
      // A step that outgrows 200 bytes never ends: the literal scan gives up on it.
      const std::optional<std::string> expected = referenceStep(templ, ruleTable, 200);
      if (!expected) continue;
      ++compared;
      const std::string got = linearScanStep(templ, ruleTable);
      if (got == *expected) continue;
      if (++failures <= 10) {
        ADD_FAILURE() << "table " << table << ", template \"" << escaped(templ) << "\": \""
                      << escaped(got) << "\", the literal scan \"" << escaped(*expected) << "\"";
      }
    }
  }
  std::cout << compared << " cases, " << failures << " failures\n";
  EXPECT_EQ(failures, 0);
  EXPECT_GT(compared, 40000);
}

}  // namespace
}  // namespace quorlith::testing
