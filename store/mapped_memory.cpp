#include "store/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "utils/stop/stop.h"

namespace quorlith {
namespace {

std::atomic<std::size_t> bytesMapped{0};

}  // namespace

void* mapMemory(std::size_t bytes, bool alignToHugePage) {
  // An aligned block is cut out of a mapping a huge page larger, and what
  // lies outside it handed back.
  const std::size_t mappedBytes = alignToHugePage ? bytes + kHugePage : bytes;
  void* mapped =
      ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throwOutOfMemory();
  auto* memory = static_cast<char*>(mapped);
  if (alignToHugePage) {
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const std::size_t head = ((start + kHugePage - 1) & ~(kHugePage - 1)) - start;
    if (head != 0) ::munmap(mapped, head);
    // The block ends at a page boundary, where the tail can be handed back.
    const std::size_t page = systemPageBytes();
    const std::size_t blockBytes = (bytes + page - 1) / page * page;
    ::munmap(memory + head + blockBytes, kHugePage - head);
    memory += head;
  }
  ::madvise(memory, bytes, MADV_HUGEPAGE);  // only a hint
  bytesMapped += bytes;
  return memory;
}

void unmapMemory(void* memory, std::size_t bytes) {
  ::munmap(memory, bytes);
  bytesMapped -= bytes;
}

void populateMemory(void* memory, std::size_t bytes) {
  ::madvise(memory, bytes, MADV_POPULATE_WRITE);  // only a hint
}

std::size_t mappedBytes() { return bytesMapped; }

std::size_t systemPageBytes() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

MappedBlock::MappedBlock(std::size_t bytes, MappedBlock&& top)
    : data_(static_cast<char*>(mapMemory(bytes, true))), bytes_(bytes) {
  // Moving the pages replaces the mapping where they land.
  void* moved = ::mremap(top.data_, top.bytes_, top.bytes_, MREMAP_MAYMOVE | MREMAP_FIXED,
                         data_ + bytes_ - top.bytes_);
  if (moved == MAP_FAILED) {
    unmapMemory(data_, bytes_);
    throwOutOfMemory();
  }
  bytesMapped -= top.bytes_;  // its pages now lie within this block
  top.data_ = nullptr;
}

}  // namespace quorlith
