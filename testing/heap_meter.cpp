// The replaced global operator new and delete of testing/heap_meter.h. The
// forms not replaced here (nothrow, arrays) call these, and over-aligned
// blocks go uncounted: what is weighed allocates none.
#include "testing/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quorlith::testing {
namespace {

std::atomic<std::size_t> live{0};

}  // namespace

std::size_t heapBytes() { return live; }

}  // namespace quorlith::testing

void* operator new(std::size_t size) {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
      quorlith::testing::live += malloc_usable_size(block);
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  quorlith::testing::live -= malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
