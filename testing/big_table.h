// Test support: a big rule table for the graph's tests, whose polymer grows
// by some hundred thousand nodes a step.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "testing/rule_list.h"

namespace quorlith::testing {

// A 4,096-byte template over every byte and a rule for every pair, one in
// ten empty (`emptyTenths`) and the rest one byte, drawn with seed 5.
struct BigTable {
  std::string templ;
  std::vector<Rule> rules;
};

inline BigTable bigTable(std::size_t emptyTenths = 1) {
  std::mt19937 random(5);
  BigTable t;
  for (int i = 0; i < 4096; ++i) t.templ += static_cast<char>(random());
  for (int left = 0; left < 256; ++left) {
    for (int right = 0; right < 256; ++right) {
      const std::size_t kind = random() % 10;
      std::string value = kind < emptyTenths ? "" : std::string(1, static_cast<char>(random()));
      t.rules.push_back({{static_cast<char>(left), static_cast<char>(right)}, value});
    }
  }
  return t;
}

}  // namespace quorlith::testing
