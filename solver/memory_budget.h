// The memory the counting engine may hold: the lesser of 4 GiB and half of
// what this process may use (physical memory, RLIMIT_AS, RLIMIT_DATA).
#pragma once

#include <cstdint>

namespace quorlith {

// How the budget is chosen, for the message of a run that outgrows it.
inline constexpr const char* kBudgetRule =
    "the lesser of 4 GiB and half the memory this process may use";

// Returns the budget in bytes for the given limits, each 0 when unknown or unlimited.
uint64_t budgetFor(uint64_t physicalBytes, uint64_t addressSpaceLimit, uint64_t dataLimit);

// Returns the budget in bytes for this process, from the machine and its rlimits.
uint64_t engineMemoryBudget();

}  // namespace quorlith
