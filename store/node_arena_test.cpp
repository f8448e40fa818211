// The node store across its boundaries: between blocks, between the heap
// blocks and the first chunk, between chunks, and truncated across each.
#include "store/node_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace quorlith {
namespace {

struct Record {
  uint32_t id;
  uint32_t check;
};

using Arena = NodeArena<Record>;
constexpr std::size_t kChunk = Arena::kHeapNodes;  // a chunk holds as many as the heap blocks
constexpr std::size_t kBlock = 4096;
// Past the heap blocks, a whole chunk and into the second block of the next.
constexpr std::size_t kFilled = 3 * kChunk + kBlock + 5;

Record recordOf(std::size_t id) {
  return {static_cast<uint32_t>(id), static_cast<uint32_t>(id * 2654435761u)};
}

void fillTo(Arena& arena, std::size_t size) {
  while (arena.size() < size) {
    const std::size_t id = arena.size();
    ASSERT_EQ(arena.add(recordOf(id), id * 7 + 1), id);
  }
}

// Returns the first id below `size` whose record or length is not what was stored, or `size`.
std::size_t firstWrong(const Arena& arena, std::size_t size) {
  for (std::size_t id = 0; id < size; ++id) {
    const Record& r = arena[static_cast<uint32_t>(id)];
    const Record expected = recordOf(id);
    if (r.id != expected.id || r.check != expected.check ||
        arena.length(static_cast<uint32_t>(id)) != id * 7 + 1) {
      return id;
    }
  }
  return size;
}

TEST(NodeArena, KeepsEveryRecordAndLengthAcrossBlocksAndChunks) {
  Arena arena;
  fillTo(arena, kFilled);
  EXPECT_EQ(arena.size(), kFilled);
  EXPECT_EQ(firstWrong(arena, kFilled), kFilled);
}

// Returns whether the memory at `at` is mapped: reading it then can't fault.
bool isMapped(const void* at) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  return ::mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~(page - 1)), page,
                   &resident) == 0;
}

// Returns the first id below `size` whose record or length lies in memory
// handed back to the system, or `size`.
std::size_t firstUnmapped(Arena& arena, std::size_t size) {
  for (std::size_t id = 0; id < size; id += 256) {
    const auto at = static_cast<uint32_t>(id);
    if (!isMapped(&arena[at]) || !isMapped(&arena.length(at))) return id;
  }
  if (size != 0 && (!isMapped(&arena[static_cast<uint32_t>(size - 1)]) ||
                    !isMapped(&arena.length(static_cast<uint32_t>(size - 1))))) {
    return size - 1;
  }
  return size;
}

// A chunk goes back to the system with its last record, not before: a cut
// just past a chunk's start keeps it, records and lengths.
TEST(NodeArena, KeepsTheChunkOfEveryRecordLeft) {
  const std::size_t sizes[] = {kChunk + 1, kChunk + kBlock, 2 * kChunk + 1, 3 * kChunk + 1,
                               3 * kChunk + kBlock};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    Arena arena;
    fillTo(arena, kFilled);
    arena.truncate(size);
    ASSERT_EQ(firstUnmapped(arena, size), size);
    EXPECT_EQ(firstWrong(arena, size), size);
  }
}

// Growing again after such a cut fills the chunk kept, from where it was cut.
TEST(NodeArena, GrowsAgainIntoTheChunkACutLeft) {
  for (const std::size_t size : {2 * kChunk + 1, 3 * kChunk + 1}) {
    SCOPED_TRACE(size);
    Arena arena;
    fillTo(arena, kFilled);
    arena.truncate(size);
    ASSERT_EQ(firstUnmapped(arena, size), size);
    fillTo(arena, kFilled + kChunk);
    ASSERT_EQ(firstUnmapped(arena, kFilled + kChunk), kFilled + kChunk);
    EXPECT_EQ(firstWrong(arena, kFilled + kChunk), kFilled + kChunk);
  }
}

// Truncating frees the blocks and chunks past the new size and keeps the
// rest, however near the cut lies to a boundary; the store then grows again.
TEST(NodeArena, TruncatesAcrossEachBoundaryAndGrowsAgain) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {
      {"into the second chunk's first block", 2 * kChunk + 1},
      {"to the second chunk's start", 2 * kChunk},
      {"into the first chunk's second block", kChunk + kBlock + 1},
      {"into the first chunk's first block", kChunk + 1},
      {"to the end of the heap blocks", kChunk},
      {"into the heap's second block", kBlock + 1},
      {"to nothing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    fillTo(arena, kFilled);
    arena.truncate(c.size);
    EXPECT_EQ(arena.size(), c.size);
    EXPECT_EQ(firstWrong(arena, c.size), c.size);
    fillTo(arena, kFilled);
    EXPECT_EQ(firstWrong(arena, kFilled), kFilled);
  }
}

// A compaction moves records down in place, reading above where it writes,
// across the boundaries, then truncates.
TEST(NodeArena, MovesRecordsDownAcrossTheBoundariesInPlace) {
  Arena arena;
  fillTo(arena, kFilled);
  constexpr std::size_t kDropped = kChunk / 2 + 3;  // the records below it stay where they are
  constexpr std::size_t kGap = kBlock + 7;
  for (std::size_t id = kDropped; id + kGap < kFilled; ++id) {
    arena[static_cast<uint32_t>(id)] = arena[static_cast<uint32_t>(id + kGap)];
    arena.length(static_cast<uint32_t>(id)) = arena.length(static_cast<uint32_t>(id + kGap));
  }
  arena.truncate(kFilled - kGap);
  EXPECT_EQ(firstWrong(arena, kDropped), kDropped);
  for (std::size_t id = kDropped; id < kFilled - kGap; ++id) {
    ASSERT_EQ(arena[static_cast<uint32_t>(id)].id, id + kGap) << id;
    ASSERT_EQ(arena.length(static_cast<uint32_t>(id)), (id + kGap) * 7 + 1) << id;
  }
}

}  // namespace
}  // namespace quorlith
