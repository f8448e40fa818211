// The rank bitmap: the count of bits set before each, across word boundaries.
#include "store/rank_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorlith {
namespace {

static_assert(countOnes(0) == 0 && countOnes(UINT64_MAX) == 64 &&
              countOnes(0x8000000000000101u) == 3);

std::vector<uint32_t> everyNth(uint32_t n, uint32_t below) {
  std::vector<uint32_t> positions;
  for (uint32_t at = 0; at < below; at += n) positions.push_back(at);
  return positions;
}

TEST(RankBitmap, CountsTheBitsSetBeforeEachAcrossWords) {
  struct Case {
    const char* name;
    uint32_t positions;         // the size of the bitmap
    std::vector<uint32_t> set;  // ascending
  };
  const Case cases[] = {
      {"none", 200, {}},
      {"the first", 200, {0}},
      {"the last of a word", 200, {63}},
      {"either side of word boundaries", 200, {0, 63, 64, 127, 128, 191}},
      {"the last of the bitmap", 130, {129}},
      {"every one", 200, everyNth(1, 200)},
      {"every third", 5000, everyNth(3, 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RankBitmap bitmap(c.positions);
    for (const uint32_t at : c.set) bitmap.set(at);
    if (!c.set.empty()) bitmap.set(c.set.front());  // setting again changes nothing
    EXPECT_EQ(bitmap.finish(), c.set.size());
    uint32_t before = 0;  // the positions of c.set passed
    for (uint32_t at = 0; at < c.positions; ++at) {
      const bool isSet = before < c.set.size() && c.set[before] == at;
      ASSERT_EQ(bitmap.test(at), isSet) << at;
      ASSERT_EQ(bitmap.rank(at), before) << at;
      if (isSet) ++before;
    }
  }
}

}  // namespace
}  // namespace quorlith
