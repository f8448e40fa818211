// Test support: the messages of the stops that the counting makes, as the
// tests expect them.
#pragma once

#include <cstdint>
#include <string>

#include "counting/memory_budget.h"

namespace quorlith::testing {

// Returns the message of the stop in step `step` when it never ends.
inline std::string endlessIn(int64_t step) {
  return "Error: pair insertion never ends in step " + std::to_string(step);
}

// Returns the located line of the graph's stop in step `step` over a budget
// of `budgetMiB`, once it reached `reachedMiB`.
inline std::string graphReachedLine(int reachedMiB, int64_t step, int budgetMiB) {
  return "the compressed polymer reached " + std::to_string(reachedMiB) + " MiB in step " +
         std::to_string(step) + "; the budget is " + std::to_string(budgetMiB) + " MiB (" +
         kBudgetRule + ")";
}

}  // namespace quorlith::testing
