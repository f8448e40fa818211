// Test support: memory control groups that a test makes, cgroup v1 or v2,
// under this process's own group or under one made before, each with a limit
// or none, removed when it goes out of scope. A program runs in one through
// RunOptions::controlGroupProcs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace quorlith::testing {

class MemoryGroup {
 public:
  // Returns a new group under `parent`, or under this process's own memory
  // group when it is null, that limits the memory of what runs in it to
  // `limitBytes` (with swap, where the kernel counts it), or not at all when
  // 0; or null, with why not in `whyNot`: no memory controller, not
  // allowed to make groups (not root, a read-only hierarchy), or a hierarchy
  // in which a parent's limit would not bind its groups.
  static std::unique_ptr<MemoryGroup> make(uint64_t limitBytes, std::string& whyNot,
                                           const MemoryGroup* parent = nullptr);

  // Removes the group, waiting a little while the kernel still counts a
  // process that has left it.
  ~MemoryGroup();
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  // The file that a process writes its id into to move into the group.
  std::string procsFile() const { return path_ + "/cgroup.procs"; }

  // Returns the most memory the group has held at once, in bytes; 0 where
  // the kernel doesn't say (cgroup v2 before memory.peak).
  uint64_t peakBytes() const;

 private:
  MemoryGroup(std::string path, bool v2) : path_(std::move(path)), v2_(v2) {}

  std::string path_;
  bool v2_;
};

}  // namespace quorlith::testing
