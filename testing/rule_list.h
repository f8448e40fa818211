// Rules as the tests write them: a list of key and value texts, and the rule
// table that reading them in order would give.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "counting/rules.h"

namespace quorlith::testing {

struct Rule {
  std::string key;
  std::string value;
};

// Returns `text` written `times` times over, for templates and values.
inline std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Returns the table of `rules`, a later rule replacing an earlier one of the same key.
inline RuleTable tableOf(const std::vector<Rule>& rules) {
  RuleTable table;
  for (const Rule& rule : rules) table.set(rule.key, rule.value);
  return table;
}

// Returns the rules P_i Q -> X P_(i+1) Q P_(i+1) for the bytes P_i from 100 on:
// reading Q after P_i emits the piece for P_(i+1) twice, so one step of
// "P_0 Q" makes about 2^(levels + 2) bytes.
inline std::vector<Rule> doublingCascade(int levels) {
  std::vector<Rule> rules;
  for (int i = 0; i < levels; ++i) {
    const char p = static_cast<char>(100 + i);
    const char pNext = static_cast<char>(101 + i);
    rules.push_back({{p, 'Q'}, {'X', pNext, 'Q', pNext}});
  }
  return rules;
}

}  // namespace quorlith::testing
