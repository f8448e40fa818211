// The state table: its hash and the key back from it,
// look-ups across growths, runs of keys that share a first slot and spill
// past the slots a hash picks, inserted in any order, duplicate insertions,
// and the bytes it says it holds.
#include "store/state_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorlith {
namespace {

uint64_t hashOf(uint64_t key) { return StateTable::hashOf(key); }

void insert(StateTable& table, uint64_t key, uint64_t result) { table.insert(hashOf(key), result); }

StateTable::Place placeOf(const StateTable& table, uint64_t key) {
  return table.placeOf(hashOf(key));
}

bool holds(const StateTable& table, uint64_t key) { return placeOf(table, key).holds; }

// The result stored for each key in these tests.
uint64_t resultFor(uint64_t key) { return key * 3 + 1; }

// Returns the first `count` keys from 1 up whose hashes lie at or above
// `lowest`: keys that share the first bucket of every table of fewer than
// 2^64 / (2^64 - lowest) buckets, its last one when `lowest` is high.
std::vector<uint64_t> keysHashingFrom(uint64_t lowest, std::size_t count) {
  std::vector<uint64_t> keys;
  for (uint64_t key = 1; keys.size() < count; ++key) {
    if (hashOf(key) >= lowest) keys.push_back(key);
  }
  return keys;
}

// Returns the first `count` keys from 1 up whose hashes lie below `highest`.
std::vector<uint64_t> keysHashingBelow(uint64_t highest, std::size_t count) {
  std::vector<uint64_t> keys;
  for (uint64_t key = 1; keys.size() < count; ++key) {
    if (hashOf(key) < highest) keys.push_back(key);
  }
  return keys;
}

// Expects every key of `keys` found with its result, and the table to hold no more.
void expectHolds(const StateTable& table, const std::vector<uint64_t>& keys) {
  EXPECT_EQ(table.size(), keys.size());
  for (const uint64_t key : keys) {
    const StateTable::Place place = placeOf(table, key);
    ASSERT_TRUE(place.holds) << "key " << key;
    EXPECT_EQ(table.key(place.slot), key);
    EXPECT_EQ(table.value(place.slot), resultFor(key));
  }
}

constexpr uint64_t kTopSixteenth = ~uint64_t{0} - (~uint64_t{0} >> 4);

TEST(StateTable, TellsTheKeyOfEachHash) {
  for (uint64_t key = 1; key < 100000; key = key * 3 + 1) {
    EXPECT_NE(hashOf(key), 0u) << "key " << key;
    EXPECT_EQ(StateTable::keyOf(hashOf(key)), key);
    EXPECT_EQ(StateTable::keyOf(hashOf(~key)), ~key);
  }
  EXPECT_EQ(hashOf(0), 0u);
}

// Returns `keys` in the order of their hashes, highest first, so that each
// insertion goes before every key of its run.
std::vector<uint64_t> highestHashFirst(std::vector<uint64_t> keys) {
  std::sort(keys.begin(), keys.end(), [](uint64_t a, uint64_t b) { return hashOf(a) > hashOf(b); });
  return keys;
}

TEST(StateTable, FindsWhatItHoldsAcrossGrowths) {
  struct Case {
    const char* name;
    std::vector<uint64_t> keys;
  };
  const Case cases[] = {
      {"keys in order", keysHashingFrom(0, 5000)},
      {"keys by their hashes, highest first", highestHashFirst(keysHashingFrom(0, 5000))},
      // Up to 16 buckets they all start in the last one, and spill past it.
      {"keys of one run from the last bucket", keysHashingFrom(kTopSixteenth, 60)},
      // More than the slots past the last bucket: growths make the room.
      {"keys of a run from the last bucket longer than the tail",
       keysHashingFrom(kTopSixteenth, 300)},
      {"keys of one run from the last bucket, highest hash first",
       highestHashFirst(keysHashingFrom(kTopSixteenth, 60))},
      {"keys of one run from the first bucket", keysHashingBelow(~uint64_t{0} >> 4, 60)},
      {"keys of one run from the first bucket, highest hash first",
       highestHashFirst(keysHashingBelow(~uint64_t{0} >> 4, 60))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateTable table;
    std::vector<uint64_t> held;
    std::size_t growths = 0;
    for (const uint64_t key : c.keys) {
      EXPECT_FALSE(holds(table, key)) << "key " << key << " before its insertion";
      const std::size_t slots = table.slotCount();
      insert(table, key, resultFor(key));
      if (table.slotCount() != slots) ++growths;
      held.push_back(key);
      if (held.size() % 97 == 0 || held.size() < 100) expectHolds(table, held);
    }
    expectHolds(table, held);
    EXPECT_GT(growths, 2u);
    EXPECT_FALSE(holds(table, ~uint64_t{0}));
  }
}

// From 2 MiB on a table grows in place, its slots moved to the top of the
// grown one as whole huge pages and spread from there; below, they are
// copied to the top of the new slots.
TEST(StateTable, FindsWhatItHoldsAfterEachGrowthInPlace) {
  StateTable table;
  std::vector<uint64_t> held;
  std::size_t growths = 0;
  for (const uint64_t key : keysHashingFrom(0, 400000)) {
    const std::size_t bytes = table.bytes();
    insert(table, key, resultFor(key));
    held.push_back(key);
    if (table.bytes() != bytes) {
      ++growths;
      expectHolds(table, held);
    }
  }
  expectHolds(table, held);
  EXPECT_GE(table.bytes(), 3 * kHugePage) << "the premise: growths past whole huge pages";
  EXPECT_GT(growths, 20u);
}

// Small tables grow often, and a run there may spill past the last bucket
// and reach far into what follows: every key of many sets, each through a few growths.
TEST(StateTable, FindsEveryKeyOfManySmallTablesAfterTheirGrowths) {
  for (uint64_t first = 1; first < 400000; first += 20) {
    std::vector<uint64_t> keys;
    for (uint64_t key = first; key < first + 20; ++key) keys.push_back(key);
    StateTable table;
    for (const uint64_t key : keys) insert(table, key, resultFor(key));
    ASSERT_NO_FATAL_FAILURE(expectHolds(table, keys)) << "keys from " << first;
    if (::testing::Test::HasFailure()) return;
  }
}

// Walking the slots meets every key once, with its result.
TEST(StateTable, ItsSlotsHoldEachKeyOnce) {
  StateTable table;
  const std::vector<uint64_t> keys = keysHashingFrom(0, 300);
  for (const uint64_t key : keys) insert(table, key, resultFor(key));
  std::vector<uint64_t> met;
  for (StateTable::Slot slot = 0; slot < table.slotCount(); ++slot) {
    if (table.key(slot) == 0) continue;
    met.push_back(table.key(slot));
    EXPECT_EQ(table.value(slot), resultFor(table.key(slot)));
  }
  std::sort(met.begin(), met.end());
  EXPECT_EQ(met, keys);
}

// An insertion returns the value the key holds after it: its own, or the
// first one stored under the key, which a duplicate leaves in place.
TEST(StateTable, ADuplicateInsertionKeepsAndReturnsTheFirstResult) {
  StateTable table;
  const std::vector<uint64_t> keys = keysHashingFrom(kTopSixteenth, 20);
  for (const uint64_t key : keys)
    EXPECT_EQ(table.insert(hashOf(key), resultFor(key)), resultFor(key));
  for (const uint64_t key : keys) EXPECT_EQ(table.insert(hashOf(key), 0), resultFor(key));
  expectHolds(table, keys);
}

// Each insertion holds the bytes bytesAfterInsert() said before it, and
// they change exactly where the table grows: by its load, or by a run that
// nears the last slot, as one from the last bucket does.
TEST(StateTable, SaysTheBytesEachInsertionLeavesItHolding) {
  for (const std::vector<uint64_t>& keys :
       {keysHashingFrom(0, 3000), keysHashingFrom(kTopSixteenth, 300)}) {
    StateTable table;
    EXPECT_EQ(table.bytes(), 0u);
    std::size_t growths = 0;
    for (const uint64_t key : keys) {
      const std::size_t before = table.bytes();
      const std::size_t predicted = table.bytesAfterInsert();
      const std::size_t slotsBefore = table.slotCount();
      insert(table, key, resultFor(key));
      ASSERT_EQ(table.bytes(), predicted) << "after " << table.size() << " keys";
      if (table.slotCount() != slotsBefore) {
        ++growths;
        EXPECT_GT(predicted, before);
      } else {
        EXPECT_EQ(predicted, before);
      }
    }
    EXPECT_GT(growths, 5u);
  }
}

// Returns the key of each slot of `table`, 0 for an empty one.
std::vector<uint64_t> layoutOf(const StateTable& table) {
  std::vector<uint64_t> keys;
  for (StateTable::Slot slot = 0; slot < table.slotCount(); ++slot) keys.push_back(table.key(slot));
  return keys;
}

// Returns a table holding `keys`, inserted in their order.
StateTable tableOf(const std::vector<uint64_t>& keys) {
  StateTable table;
  for (const uint64_t key : keys) insert(table, key, resultFor(key));
  return table;
}

// A run keeps its entries in the order of their first slots, and of their
// hashes for the same first slot, wherever the run lies: so a table of the
// same keys lies the same whatever order they came in, and a look-up may
// stop at the first hash above its own. Keys that all begin at the last
// bucket spill past it, where their order must hold too.
// A mapped table grows to whole pages, and from 256 KiB on to whole huge
// pages, the first of them a huge page whole: none of its huge pages is
// partly used, which small pages would back.
TEST(StateTable, GrowsToWholePagesAndPastAQuarterOfAHugePageToWholeHugePages) {
  constexpr std::size_t kMappedFrom = std::size_t{64} << 10;
  constexpr std::size_t kHugeFrom = std::size_t{256} << 10;
  StateTable table;
  std::vector<std::size_t> sizes;  // in bytes, each growth's
  for (uint64_t key = 1; table.bytes() < 3 * kHugePage; ++key) {
    const std::size_t before = table.bytes();
    insert(table, key, resultFor(key));
    if (table.bytes() != before) sizes.push_back(table.bytes());
  }
  const auto firstHuge = std::find_if(sizes.begin(), sizes.end(),
                                      [&](std::size_t bytes) { return bytes >= kHugeFrom; });
  ASSERT_NE(firstHuge, sizes.end());
  EXPECT_EQ(*firstHuge, kHugePage) << "a table past 256 KiB takes a huge page whole";
  std::size_t onSmallPages = 0;
  for (const std::size_t bytes : sizes) {
    if (bytes >= kHugeFrom) {
      EXPECT_EQ(bytes % kHugePage, 0u) << bytes;
    } else if (bytes >= kMappedFrom) {
      EXPECT_EQ(bytes % 4096, 0u) << bytes;
      ++onSmallPages;
    }
  }
  EXPECT_GT(onSmallPages, 1u) << "the premise: mapped growths below 256 KiB";
}

TEST(StateTable, LiesTheSameWhateverOrderItsKeysCameIn) {
  struct Case {
    const char* name;
    std::vector<uint64_t> keys;
  };
  std::vector<uint64_t> interleaved = keysHashingFrom(kTopSixteenth, 9);
  std::swap(interleaved[1], interleaved[7]);
  std::swap(interleaved[2], interleaved[5]);
  const Case cases[] = {
      // 9 keys of 12 buckets, a run from the last bucket over eight slots past it.
      {"one run past the last bucket", keysHashingFrom(kTopSixteenth, 9)},
      {"one run past the last bucket, in another order", interleaved},
      {"a run past the last bucket before a growth", keysHashingFrom(kTopSixteenth, 6)},
      {"a run past the last bucket through growths", keysHashingFrom(kTopSixteenth, 40)},
      {"a run from the first slot", keysHashingBelow(~uint64_t{0} >> 4, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> byHash = c.keys;
    std::sort(byHash.begin(), byHash.end(),
              [](uint64_t a, uint64_t b) { return hashOf(a) < hashOf(b); });
    const std::vector<uint64_t> expected = layoutOf(tableOf(byHash));
    EXPECT_EQ(layoutOf(tableOf(c.keys)), expected);
    EXPECT_EQ(layoutOf(tableOf(highestHashFirst(c.keys))), expected);
  }
}

// The same over many small tables of keys from all over, where runs meet
// and spill past the last bucket as they fall.
TEST(StateTable, ManySmallTablesLieTheSameWhateverOrderTheirKeysCameIn) {
  for (uint64_t first = 1; first < 200000; first += 25) {
    std::vector<uint64_t> keys;
    for (uint64_t key = first; key < first + 25; ++key) keys.push_back(key);
    const std::vector<uint64_t> inOrder = layoutOf(tableOf(keys));
    ASSERT_EQ(layoutOf(tableOf(highestHashFirst(keys))), inOrder) << "keys from " << first;
    std::reverse(keys.begin(), keys.end());
    ASSERT_EQ(layoutOf(tableOf(keys)), inOrder) << "keys from " << first << ", last first";
  }
}

TEST(StateTable, ClearEmptiesItAndItFillsAgain) {
  StateTable table;
  const std::vector<uint64_t> keys = keysHashingFrom(0, 500);
  for (const uint64_t key : keys) insert(table, key, resultFor(key));
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.bytes(), 0u);
  EXPECT_EQ(table.slotCount(), 0u);
  for (const uint64_t key : keys) EXPECT_FALSE(holds(table, key));
  for (const uint64_t key : keys) insert(table, key, resultFor(key));
  expectHolds(table, keys);
}

}  // namespace
}  // namespace quorlith
