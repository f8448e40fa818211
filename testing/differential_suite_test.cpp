// Tests of the differential suites' runner: the slices of a suite, with or
// without a stride, share out the cases it takes, each to one slice.
#include "testing/differential_suite.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace quorlith::testing {
namespace {

TEST(SliceTakes, TheSlicesShareOutEveryTakenCaseOnceAndEvenly) {
  struct Case {
    std::size_t slices;
    std::size_t stride;
  };
  const Case cases[] = {{1, 1}, {16, 1}, {6, 1}, {1, 4}, {6, 4}, {3, 5}};
  constexpr std::size_t kCases = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.slices << " slices, stride " << c.stride);
    std::vector<std::size_t> taken(c.slices);
    for (std::size_t index = 0; index < kCases; ++index) {
      std::size_t takers = 0;
      for (std::size_t slice = 0; slice < c.slices; ++slice) {
        if (sliceTakes({slice, c.slices}, c.stride, index)) {
          ++takers;
          ++taken[slice];
        }
      }
      ASSERT_EQ(takers, index % c.stride == 0 ? 1u : 0u) << "case " << index;
    }
    const std::size_t share = (kCases + c.stride - 1) / c.stride / c.slices;
    for (std::size_t slice = 0; slice < c.slices; ++slice) {
      EXPECT_GE(taken[slice], share) << "slice " << slice;
      EXPECT_LE(taken[slice], share + 1) << "slice " << slice;
    }
  }
}

}  // namespace
}  // namespace quorlith::testing
