// Test support: the bytes a test binary holds on the heap. A binary linked
// with the library quorlith_heap_meter (testing/heap_meter.cpp) has its
// global operator new and delete replaced by ones that count every block
// they hand out and take back, at the size the allocator really gave it.
// With store/mapped_memory's mappedBytes(), a test weighs what a container
// really holds against what it charged.
#pragma once

#include <cstddef>

namespace quorlith::testing {

// Returns the bytes handed out by operator new and not deleted yet.
std::size_t heapBytes();

}  // namespace quorlith::testing
