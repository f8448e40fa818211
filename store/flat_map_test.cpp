// Tests of FlatMap: finding and visiting what was inserted and nothing else,
// through every growth and across the end of the table, the size it reports
// and the bytes it holds, reserve and clear.
#include "store/flat_map.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace quorlith {
namespace {

// Bytes per slot of a FlatMap<uint32_t>: a 64-bit key and the value.
constexpr std::size_t kSlotBytes = sizeof(uint64_t) + sizeof(uint32_t);

// Returns the entries of `map` as forEach visits them, sorted by key.
std::map<uint64_t, uint32_t> entriesOf(const FlatMap<uint32_t>& map) {
  std::map<uint64_t, uint32_t> entries;
  map.forEach([&](uint64_t key, uint32_t value) {
    EXPECT_TRUE(entries.emplace(key, value).second) << "key " << key << " visited twice";
  });
  return entries;
}

// Expects `map` to hold exactly `model`, found one by one and visited in all.
void expectHolds(FlatMap<uint32_t>& map, const std::map<uint64_t, uint32_t>& model) {
  EXPECT_EQ(map.size(), model.size());
  for (const auto& [key, value] : model) {
    const uint32_t* found = map.find(key);
    ASSERT_NE(found, nullptr) << "key " << key;
    EXPECT_EQ(*found, value) << "key " << key;
  }
  EXPECT_EQ(entriesOf(map), model);
}

TEST(FlatMap, AnEmptyMapFindsNothingAndHoldsNoBytes) {
  FlatMap<uint32_t> map;
  EXPECT_EQ(map.find(0), nullptr);
  EXPECT_EQ(map.find(FlatMap<uint32_t>::kEmpty - 1), nullptr);
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.bytes(), 0u);
  EXPECT_TRUE(entriesOf(map).empty());
}

TEST(FlatMap, FindsEveryKeyInsertedAndNoOther) {
  // Tables filled to just below and just past each growth, from keys at the
  // edges of the range and from random ones; at three slots in four taken,
  // some probes run off the end of the table and go on from its start.
  std::mt19937_64 random(11);
  constexpr std::size_t kCounts[] = {1, 2, 12, 13, 24, 25, 96, 97, 1000};
  for (const std::size_t count : kCounts) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(testing::Message() << count << " keys, round " << round);
      FlatMap<uint32_t> map;
      std::map<uint64_t, uint32_t> model;
      if (round == 0) {
        for (uint64_t key = 0; model.size() < count; ++key) model[key] = 0;
      } else if (round == 1) {
        for (uint64_t key = FlatMap<uint32_t>::kEmpty - 1; model.size() < count; --key) {
          model[key] = 0;
        }
      } else {
        while (model.size() < count) model[random() % (FlatMap<uint32_t>::kEmpty - 1)] = 0;
      }
      uint32_t value = 1;
      for (auto& [key, stored] : model) {
        stored = value++;
        EXPECT_EQ(map.insert(key, stored), stored);
      }
      expectHolds(map, model);
      map.forEachValue([](uint32_t& stored) { stored += 1000; });
      for (auto& entry : model) entry.second += 1000;
      expectHolds(map, model);
      for (int miss = 0; miss < 100; ++miss) {
        const uint64_t key = random() % (FlatMap<uint32_t>::kEmpty - 1);
        if (model.count(key) == 0) {
          EXPECT_EQ(map.find(key), nullptr) << "key " << key;
        }
      }
    }
  }
}

TEST(FlatMap, InsertAndAtReturnTheStoredValueForWritingInPlace) {
  FlatMap<uint32_t> map;
  map.insert(5, 1) = 2;
  map.insert(6, 3);
  map.at(6) = 4;
  EXPECT_EQ(map.at(5), 2u);
  expectHolds(map, {{5, 2}, {6, 4}});
}

TEST(FlatMap, KeepsAtMostThreeSlotsInFourTaken) {
  // Sixteen slots at first, doubled whenever one more entry would take more
  // than three in four; bytesAfterInsert tells each growth in advance.
  FlatMap<uint32_t> map;
  std::size_t slots = 0;
  for (uint64_t key = 0; key < 3000; ++key) {
    const std::size_t announced = map.bytesAfterInsert();
    map.insert(key * 7919, 0);
    if (4 * map.size() > 3 * slots) slots = slots == 0 ? 16 : 2 * slots;
    ASSERT_EQ(map.bytes(), slots * kSlotBytes) << map.size() << " entries";
    ASSERT_EQ(announced, map.bytes()) << map.size() << " entries";
  }
}

TEST(FlatMap, ReserveMakesRoomForThatManyEntries) {
  constexpr std::size_t kCounts[] = {1, 12, 13, 100, std::size_t{1} << 17};
  for (const std::size_t count : kCounts) {
    SCOPED_TRACE(count);
    FlatMap<uint32_t> map;
    map.reserve(count);
    const std::size_t reserved = map.bytes();
    EXPECT_GE(reserved, count * kSlotBytes);
    std::map<uint64_t, uint32_t> model;
    for (uint64_t key = 0; key < count; ++key) {
      model[key * 31] = static_cast<uint32_t>(key);
      map.insert(key * 31, static_cast<uint32_t>(key));
    }
    EXPECT_EQ(map.bytes(), reserved);
    expectHolds(map, model);
  }
}

TEST(FlatMap, ClearEmptiesAndFreesTheTableForANewStart) {
  // Past 1 MiB the table's arrays are mapped from the system.
  for (const uint64_t count : {uint64_t{10}, uint64_t{100000}}) {
    SCOPED_TRACE(count);
    FlatMap<uint32_t> map;
    for (uint64_t key = 0; key < count; ++key) map.insert(key, 1);
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.bytes(), 0u);
    EXPECT_EQ(map.find(0), nullptr);
    EXPECT_TRUE(entriesOf(map).empty());
    std::map<uint64_t, uint32_t> model;
    for (uint64_t key = count; key < 2 * count; ++key) {
      map.insert(key, 2);
      model[key] = 2;
    }
    expectHolds(map, model);
  }
}

TEST(FlatMap, HoldsValuesOfAnyTriviallyCopyableType) {
  struct Pair {
    uint64_t first;
    uint8_t second;
    bool operator==(const Pair&) const = default;
  };
  FlatMap<Pair> map;
  for (uint64_t key = 0; key < 100; ++key) map.insert(key, {key * key, static_cast<uint8_t>(key)});
  for (uint64_t key = 0; key < 100; ++key) {
    const Pair* const found = map.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, (Pair{key * key, static_cast<uint8_t>(key)}));
  }
  // 100 entries take more than three slots in four of 128.
  EXPECT_EQ(map.bytes(), 256 * (sizeof(uint64_t) + sizeof(Pair)));
}

}  // namespace
}  // namespace quorlith
