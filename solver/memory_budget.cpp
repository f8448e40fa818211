// The engine's memory budget, from the machine's memory and the rlimits.
#include "solver/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace quorlith {
namespace {

constexpr uint64_t kMaxBudget = uint64_t{4} << 30;

// Returns the soft limit of `resource`, or 0 when there is none.
uint64_t softLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

uint64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace

uint64_t budgetFor(uint64_t physicalBytes, uint64_t addressSpaceLimit, uint64_t dataLimit) {
  uint64_t mayUse = UINT64_MAX;
  for (const uint64_t limit : {physicalBytes, addressSpaceLimit, dataLimit}) {
    if (limit != 0) mayUse = std::min(mayUse, limit);
  }
  return std::min(kMaxBudget, mayUse / 2);
}

uint64_t engineMemoryBudget() {
  return budgetFor(physicalMemory(), softLimit(RLIMIT_AS), softLimit(RLIMIT_DATA));
}

}  // namespace quorlith
