// Test support: the Stop that a piece of code throws, for tests of what a
// stop says.
#pragma once

#include <gtest/gtest.h>

#include "utils/stop/stop.h"

namespace quorlith::testing {

// Returns the Stop that `body` throws; fails the current test when it throws none.
template <typename Body>
Stop stopOf(const Body& body) {
  try {
    body();
  } catch (const Stop& s) {
    return s;
  }
  ADD_FAILURE() << "no stop";
  return {};
}

}  // namespace quorlith::testing
