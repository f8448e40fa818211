// Test support: control groups made up in memory, as /proc and /sys would
// show them, for the code that reads their memory limits.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "counting/memory_budget.h"

namespace quorlith::testing {

// File contents by absolute path.
using Files = std::map<std::string, std::string>;

// Returns a reader of `files`, which it keeps: a path missing from them can't be read.
inline FileReader readerOf(Files files) {
  return [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// The files of a process in a container with its own group namespace: it
// sees its group as the root of a cgroup2 mount at the usual place, whose
// memory.max holds `limit`, as the kernel writes it.
inline Files containerGroup(const std::string& limit) {
  return {{"/proc/self/cgroup", "0::/\n"},
          {"/proc/self/mountinfo",
           "612 611 0:31 / /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 cgroup "
           "rw,nsdelegate,memory_recursiveprot\n"},
          {"/sys/fs/cgroup/memory.max", limit}};
}

// The same with a limit of `bytes`.
inline Files containerGroup(uint64_t bytes) { return containerGroup(std::to_string(bytes) + "\n"); }

// Returns the least group limit that leaves a budget of `budget` bytes to a
// process whose files show it holding nothing, as containerGroup's do.
inline uint64_t groupLimitLeaving(uint64_t budget) {
  uint64_t limit = budget + marginBelow(budget);
  while (limit - marginBelow(limit) < budget) ++limit;
  return limit;
}

// While it lives, engineMemoryBudget() reads `files` as the control groups'
// files and /proc/self/statm; afterwards the real ones again.
class FakeControlGroups {
 public:
  explicit FakeControlGroups(Files files) : FakeControlGroups(readerOf(std::move(files))) {}
  // The same with the files that `read` gives, which may change while it lives.
  explicit FakeControlGroups(FileReader read) { readControlGroupsThrough(std::move(read)); }
  FakeControlGroups(const FakeControlGroups&) = delete;
  FakeControlGroups& operator=(const FakeControlGroups&) = delete;
  ~FakeControlGroups() { readControlGroupsThrough({}); }
};

}  // namespace quorlith::testing
