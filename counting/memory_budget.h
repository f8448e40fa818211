// The memory the counting engine may hold: the lesser of 4 GiB and half of
// what this process may use (physical memory, RLIMIT_AS, RLIMIT_DATA and the
// memory limit of its control groups).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorlith {

// How the budget is chosen, for the message of a run that outgrows it.
inline constexpr const char* kBudgetRule =
    "the lesser of 4 GiB and half the memory this process may use";

// Returns the budget in bytes for the given limits, each 0 when unknown or unlimited.
[[nodiscard]] uint64_t budgetFor(uint64_t physicalBytes, uint64_t addressSpaceLimit,
                                 uint64_t dataLimit, uint64_t cgroupLimit = 0);

// Returns the whole content of the file at an absolute path, or nothing when it can't be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Returns the whole content of the file at `path`, read to its end; nothing
// when it can't be opened or a read fails, as on a directory.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path);

// Returns the least memory limit, in bytes, that this process's control
// groups and their ancestors set (memory.max of v2, memory.limit_in_bytes of
// v1), found through /proc/self/cgroup and /proc/self/mountinfo as `read`
// gives them; 0 when none is set. A file that can't be read or holds no
// number sets no limit.
[[nodiscard]] uint64_t cgroupMemoryLimit(const FileReader& read);

// Returns the budget in bytes for this process, from the machine, its rlimits
// and its control groups, whose limits are read on the first call.
[[nodiscard]] uint64_t engineMemoryBudget();

// Makes engineMemoryBudget() read the control groups' files through `read`
// (readWholeFile when empty) on its next call, forgetting the limit read
// before: tests give it the files of groups they make up.
void readControlGroupsThrough(FileReader read);

// Until an engine holds this much, it counts against budgetBeforeControlGroups():
// the control groups' limits take files to read, which costs more than
// counting a small table does, and a group that caps memory this low leaves
// no room to run at all.
inline constexpr std::size_t kControlGroupsReadFrom = std::size_t{1} << 20;

// Returns the budget from the machine and the rlimits alone, which costs a
// few system calls where the control groups cost files to read; never below
// engineMemoryBudget().
[[nodiscard]] uint64_t budgetBeforeControlGroups();

// What one run of an engine may hold, and what it holds now. The engine
// charges every growth of what it holds before making it, and releases what
// it gives back; the budget says whether a growth fits. The limit starts as
// budgetBeforeControlGroups() and takes in the control groups' limits once a
// growth would bring what is held to kControlGroupsReadFrom; a limit given
// outright is taken as it is.
class MemoryBudget {
 public:
  // A budget of `givenLimit` bytes, or this process's when it is 0.
  explicit MemoryBudget(uint64_t givenLimit = 0);

  // Returns whether `growth` more bytes keep within the limit, charging nothing.
  [[nodiscard]] bool fits(std::size_t growth);
  // Charges `growth` bytes if they fit; returns whether they did.
  [[nodiscard]] bool charge(std::size_t growth);
  // Gives back `bytes` of what is held.
  void release(std::size_t bytes);

  std::size_t held() const { return held_; }
  uint64_t limit() const { return limit_; }
  // Returns how many more bytes fit before fits() has to read the control
  // groups or refuse: an engine that grows in small steps may charge that
  // much without asking.
  uint64_t room() const;

 private:
  uint64_t limit_;
  bool complete_;  // whether the control groups' limits are in limit_
  std::size_t held_ = 0;
};

}  // namespace quorlith
