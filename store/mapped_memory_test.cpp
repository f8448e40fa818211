// Tests of the mapped memory: blocks zeroed and writable, on a huge-page
// boundary when asked, every byte of the address space handed back when they
// go, and the allocator's line between heap blocks and mapped ones.
#include "store/mapped_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// The calls of the global operator new and delete in this program, which
// tell the blocks the allocator takes from the heap from those it maps.
std::size_t heapAllocations = 0;
std::size_t heapFrees = 0;

}  // namespace

void* operator new(std::size_t bytes) {
  ++heapAllocations;
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  if (block != nullptr) ++heapFrees;
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  if (block != nullptr) ++heapFrees;
  std::free(block);
}

namespace quorlith {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t inWholePages(std::size_t bytes) {
  return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

// Returns the bytes of the process's address space, read without allocating,
// so that reading it does not change it.
std::size_t addressSpaceBytes() {
  char status[16384] = {};
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t got = 0;
  for (ssize_t n = 1; n > 0 && got + 1 < sizeof status; got += static_cast<std::size_t>(n)) {
    n = ::read(fd, status + got, sizeof status - 1 - got);
    if (n < 0) break;
  }
  ::close(fd);
  const char* field = std::strstr(status, "\nVmSize:");
  return field == nullptr ? 0 : std::strtoull(field + 8, nullptr, 10) * 1024;
}

// Expects the `bytes` at `memory` to read zero and take writes at both ends.
void expectZeroedAndWritable(char* memory, std::size_t bytes) {
  EXPECT_TRUE(std::all_of(memory, memory + bytes, [](char c) { return c == 0; }));
  memory[0] = 1;
  EXPECT_EQ(memory[0], 1);
  memory[bytes - 1] = 2;
  EXPECT_EQ(memory[bytes - 1], 2);
}

struct Mapping {
  const char* name;
  std::size_t bytes;
  bool alignToHugePage;
};

// The aligned ones a whole number of pages, as every caller maps them.
const Mapping kMappings[] = {
    {"one byte", 1, false},
    {"three pages and a few bytes", 3 * 4096 + 5, false},
    {"one page on a huge-page boundary", 4096, true},
    {"one huge page on its boundary", 2 * kMiB, true},
    {"a huge page and a page on a boundary", 2 * kMiB + 4096, true},
    {"three pages and a few bytes on a boundary", 3 * 4096 + 5, true},
    {"five huge pages on a boundary", 10 * kMiB, true},
};

TEST(MapMemory, MapsZeroedBytesAndHandsBackTheWholeMapping) {
  ASSERT_NE(addressSpaceBytes(), 0u);
  for (const Mapping& m : kMappings) {
    SCOPED_TRACE(m.name);
    const std::size_t before = addressSpaceBytes();
    auto* memory = static_cast<char*>(mapMemory(m.bytes, m.alignToHugePage));
    EXPECT_EQ(addressSpaceBytes() - before, inWholePages(m.bytes)) << "nothing else stays mapped";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % (m.alignToHugePage ? kHugePage : pageSize()),
              0u);
    expectZeroedAndWritable(memory, m.bytes);
    unmapMemory(memory, m.bytes);
    EXPECT_EQ(addressSpaceBytes(), before);
  }
}

TEST(MapMemory, ThrowsBadAllocWhenTheSystemHasNoRoomForTheBytes) {
  for (const bool aligned : {false, true}) {
    EXPECT_THROW(mapMemory(SIZE_MAX / 2, aligned), std::bad_alloc);
  }
}

TEST(MappedBlock, IsHandedBackOnceWhenItGoesWhereverItWasMoved) {
  // A vector that grows moves its blocks and destroys what they were moved from.
  const std::size_t before = addressSpaceBytes();
  {
    // Blocks smaller than a huge page, which the system would not align itself.
    const std::size_t bytes = 3 * pageSize();
    std::vector<MappedBlock> blocks;
    for (int i = 0; i < 9; ++i) blocks.emplace_back(bytes, /*alignToHugePage=*/true);
    ASSERT_EQ(addressSpaceBytes() - before, 9 * bytes);
    for (const MappedBlock& block : blocks) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % kHugePage, 0u);
      expectZeroedAndWritable(block.data(), bytes);
    }
  }
  EXPECT_EQ(addressSpaceBytes(), before);
}

// A block grown below another's pages holds them, as they were, at its end,
// zeroes below them, and the whole of it is the only address space left.
TEST(MappedBlock, TakesAnothersPagesAtItsEndWithoutCopyingThem) {
  const std::size_t before = addressSpaceBytes();
  {
    MappedBlock top(2 * kHugePage, /*alignToHugePage=*/true);
    for (std::size_t i = 0; i < 2 * kHugePage; i += 4096)
      top.data()[i] = static_cast<char>(i / 4096 + 1);
    const char* pages = top.data();
    const MappedBlock grown(5 * kHugePage, std::move(top));
    EXPECT_EQ(top.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown.data()) % kHugePage, 0u);
    EXPECT_NE(grown.data() + 3 * kHugePage, pages) << "the pages moved to the grown block's end";
    EXPECT_TRUE(
        std::all_of(grown.data(), grown.data() + 3 * kHugePage, [](char c) { return c == 0; }));
    for (std::size_t i = 0; i < 2 * kHugePage; ++i) {
      ASSERT_EQ(grown.data()[3 * kHugePage + i],
                i % 4096 == 0 ? static_cast<char>(i / 4096 + 1) : 0)
          << "byte " << i << " of the moved pages";
    }
    EXPECT_EQ(addressSpaceBytes() - before, 5 * kHugePage);
  }
  EXPECT_EQ(addressSpaceBytes(), before);
}

// What MappedAllocator<T>::allocate(count) did: whether operator new served
// it, and how much address space it mapped.
struct Allocated {
  bool fromTheHeap;
  std::size_t mappedBytes;
  bool onAPageBoundary;
};

template <typename T>
Allocated allocateAndFree(std::size_t count) {
  MappedAllocator<T> allocator;
  const std::size_t before = addressSpaceBytes();
  const std::size_t heapAllocationsBefore = heapAllocations;
  T* block = allocator.allocate(count);
  const Allocated allocated{heapAllocations != heapAllocationsBefore, addressSpaceBytes() - before,
                            reinterpret_cast<uintptr_t>(block) % pageSize() == 0};
  const std::size_t heapFreesBefore = heapFrees;
  allocator.deallocate(block, count);
  EXPECT_EQ(heapFrees - heapFreesBefore, allocated.fromTheHeap ? 1u : 0u)
      << "a block goes back where it came from";
  if (!allocated.fromTheHeap) {
    EXPECT_EQ(addressSpaceBytes(), before);
  }
  return allocated;
}

TEST(MappedAllocator, MapsBlocksOfOneMiBOrMoreAndTakesSmallerOnesFromTheHeap) {
  struct Case {
    const char* name;
    std::size_t elementBytes;  // 1 or 8
    std::size_t count;
    bool fromTheHeap;
  };
  const Case cases[] = {
      {"one byte", 1, 1, true},
      {"a byte short of 1 MiB", 1, kMiB - 1, true},
      {"1 MiB", 1, kMiB, false},
      {"a byte past 1 MiB", 1, kMiB + 1, false},
      {"an element short of 1 MiB", 8, kMiB / 8 - 1, true},
      {"1 MiB of elements", 8, kMiB / 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Allocated allocated =
        c.elementBytes == 1 ? allocateAndFree<char>(c.count) : allocateAndFree<uint64_t>(c.count);
    EXPECT_EQ(allocated.fromTheHeap, c.fromTheHeap);
    if (!c.fromTheHeap) {
      EXPECT_EQ(allocated.mappedBytes, inWholePages(c.count * c.elementBytes));
      EXPECT_TRUE(allocated.onAPageBoundary);
    }
  }
}

TEST(MappedAllocator, RefusesACountWhoseBytesDoNotFitASize) {
  MappedAllocator<uint64_t> allocator;
  EXPECT_THROW(allocator.allocate(SIZE_MAX / sizeof(uint64_t) + 1), std::bad_array_new_length);
  // The largest count that fits is tried, and the system refuses it.
  try {
    allocator.allocate(SIZE_MAX / sizeof(uint64_t));
    ADD_FAILURE() << "no throw";
  } catch (const std::bad_array_new_length&) {
    ADD_FAILURE() << "refused as too long";
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace
}  // namespace quorlith
