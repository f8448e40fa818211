// Test support: the least memory budget under which a run answers, found by
// bisection, or checked at a given figure.
#pragma once

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

namespace quorlith::testing {

// Returns the least budget from 1 byte to `most` under which `answers`
// holds, which must hold at `most`; the runs answer from some budget on.
inline uint64_t leastBudget(const std::function<bool(uint64_t budget)>& answers, uint64_t most) {
  EXPECT_TRUE(answers(most)) << "a budget of " << most;
  uint64_t least = 1;
  while (least < most) {
    const uint64_t middle = least + (most - least) / 2;
    if (answers(middle)) {
      most = middle;
    } else {
      least = middle + 1;
    }
  }
  return least;
}

// Succeeds when `least` is the least budget under which `answers` holds: it
// holds there and not a byte below. Two runs check it; only when they fail
// does a bisection up to `most` find the budget to name instead.
inline ::testing::AssertionResult isLeastBudget(const std::function<bool(uint64_t budget)>& answers,
                                                uint64_t least, uint64_t most) {
  if (answers(least) && !answers(least - 1)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the least budget that answers is " << leastBudget(answers, most) << ", not " << least;
}

}  // namespace quorlith::testing
