// Memory mapped straight from the system, for big arrays. It goes
// back to the system when freed, where a block freed on the heap would stay
// resident until something else reused it, and the system is asked to back
// it with huge pages, as these arrays are read all over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace quorlith {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Maps `bytes` of memory, zeroed and taken up only once touched, starting on
// a huge-page boundary when `alignToHugePage`; throws std::bad_alloc when the
// system has no memory for them.
void* mapMemory(std::size_t bytes, bool alignToHugePage = false);

// Hands back `bytes` mapped at `memory` by mapMemory.
void unmapMemory(void* memory, std::size_t bytes);

// Asks the system to back the `bytes` at `memory`, both whole pages of a
// mapping, with memory now, in one call: on small pages that costs about
// half of what a fault on the first touch of each page costs. Only a hint.
void populateMemory(void* memory, std::size_t bytes);

// Returns the bytes of the system's pages.
std::size_t systemPageBytes();

// Returns the bytes mapped by mapMemory and not handed back yet, for tests
// that weigh what a container really holds.
std::size_t mappedBytes();

// A block mapped by mapMemory, handed back when it goes.
class MappedBlock {
 public:
  MappedBlock(std::size_t bytes, bool alignToHugePage)
      : data_(static_cast<char*>(mapMemory(bytes, alignToHugePage))), bytes_(bytes) {}
  // Maps `bytes`, a whole number of pages, on a huge-page boundary, with
  // the pages of `top`, also whole pages, moved to its end without
  // copying, and the rest zeroed; `top` is left empty.
  MappedBlock(std::size_t bytes, MappedBlock&& top);
  MappedBlock(MappedBlock&& other) noexcept : data_(other.data_), bytes_(other.bytes_) {
    other.data_ = nullptr;
  }
  MappedBlock& operator=(MappedBlock&&) = delete;
  ~MappedBlock() {
    if (data_ != nullptr) unmapMemory(data_, bytes_);
  }

  char* data() const { return data_; }

 private:
  char* data_;
  std::size_t bytes_;
};

// An allocator that maps blocks of 1 MiB or more, and takes smaller ones,
// which the heap serves well, from operator new.
template <typename T>
class MappedAllocator {
 public:
  using value_type = T;

  MappedAllocator() = default;
  template <typename U>
  explicit MappedAllocator(const MappedAllocator<U>&) {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    return static_cast<T*>(bytes < kMappedBytes ? ::operator new(bytes) : mapMemory(bytes));
  }

  void deallocate(T* block, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMappedBytes) {
      ::operator delete(block);
    } else {
      unmapMemory(block, bytes);
    }
  }

  friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }

 private:
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
};

}  // namespace quorlith
