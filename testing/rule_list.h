// Rules as the tests write them: a list of key and value texts, and the rule
// table that reading them in order would give.
#pragma once

#include <string>
#include <vector>

#include "solver/rules.h"

namespace quorlith::testing {

struct Rule {
  std::string key;
  std::string value;
};

// Returns the table of `rules`, a later rule replacing an earlier one of the same key.
inline RuleTable tableOf(const std::vector<Rule>& rules) {
  RuleTable table;
  for (const Rule& rule : rules) table.set(rule.key, rule.value);
  return table;
}

}  // namespace quorlith::testing
