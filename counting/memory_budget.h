// The memory a run may still take: the lesser of 4 GiB, half the machine's
// memory, and what each limit on this process (RLIMIT_AS, RLIMIT_DATA, the
// memory limit of its control groups) leaves beyond what the process holds
// of it, less a margin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorlith {

// How the budget is chosen, for the message of a run that outgrows it.
inline constexpr const char* kBudgetRule =
    "the lesser of 4 GiB, half the machine's memory, and what this process's memory limits "
    "leave, less a margin of 1/32 of the limit and 4 MiB";

// A limit on this process's memory, 0 for none, and how much of what it caps
// the process holds.
struct MemoryLimit {
  uint64_t bytes = 0;
  uint64_t held = 0;
};

// The memory a process may use: the machine's, and the limits that cap it.
struct MemoryLimits {
  uint64_t physical = 0;      // 0 when unknown
  MemoryLimit addressSpace;   // RLIMIT_AS, against the size of its mappings
  MemoryLimit data;           // RLIMIT_DATA, against its data and stack
  MemoryLimit controlGroups;  // the groups' limit, against its resident memory
};

// Returns what a limit of `bytes` keeps back from the budget: what no engine
// charges (page tables, the stack, the heap's slack, the few small tables an
// engine sets up before it charges anything), which grows with what the
// process holds, and a fixed share for the program itself.
[[nodiscard]] constexpr uint64_t marginBelow(uint64_t bytes) {
  return bytes / 32 + (uint64_t{4} << 20);
}

// Returns the budget in bytes under `limits`.
[[nodiscard]] uint64_t budgetFor(const MemoryLimits& limits);

// What a process holds of what each limit caps, in the order of MemoryLimits.
struct ProcessHeld {
  uint64_t addressSpace = 0, data = 0, resident = 0;
};

// Returns what this process holds, from the content of /proc/self/statm, in
// pages of `pageSize` bytes, less `heapFree`, the bytes freed on the heap,
// which it takes again before it asks the system for more; all 0 when
// `statm` can't be read.
[[nodiscard]] ProcessHeld processHeldFrom(std::string_view statm, uint64_t pageSize,
                                          uint64_t heapFree);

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

// Returns the budget in bytes for this process now, from the machine, its
// rlimits and its control groups, whose limits are read on the first call,
// and what it holds, read from /proc/self/statm on every call.
[[nodiscard]] uint64_t engineMemoryBudget();

// Makes engineMemoryBudget() read the control groups' files and
// /proc/self/statm through `read` (readWholeFile when empty) from its next
// call on, forgetting the limit read before: tests give it the files of
// groups they make up.
void readControlGroupsThrough(FileReader read);

// Until an engine holds this much, it counts against budgetBeforeControlGroups():
// the control groups' limits take files to read, which costs more than
// counting a small table does, and a group that caps memory this low leaves
// no room to run at all.
inline constexpr std::size_t kControlGroupsReadFrom = std::size_t{1} << 20;

// Returns the budget from the machine and the rlimits alone, as if the
// process held nothing yet, which costs a few system calls where the control
// groups and what the process holds cost files to read; never below
// engineMemoryBudget().
[[nodiscard]] uint64_t budgetBeforeControlGroups();

// What one run of an engine may hold, and what it holds now. The engine
// charges every growth of what it holds before making it, and releases what
// it gives back; the budget says whether a growth fits. The limit starts as
// budgetBeforeControlGroups() and, once a growth would bring what is held to
// kControlGroupsReadFrom, becomes engineMemoryBudget(), which takes in the
// control groups' limits and what the process holds. From then on, at each
// further sixteenth of the limit that the run grows by, it reads again what
// the process holds: what exceeds the charges then is memory that no charge
// covers, and the limit shrinks by it. A limit given outright is taken as it is.
class MemoryBudget {
 public:
  // A budget of `givenLimit` bytes, or this process's when it is 0.
  explicit MemoryBudget(uint64_t givenLimit = 0);

  // Returns whether `growth` more bytes keep within the limit, charging
  // nothing; `made` of them, made before they are charged, are held by the
  // process already.
  [[nodiscard]] bool fits(std::size_t growth, std::size_t made = 0);
  // Charges `growth` bytes if they fit, `made` of them held already; returns
  // whether they did.
  [[nodiscard]] bool charge(std::size_t growth, std::size_t made = 0);
  // Gives back `bytes` of what is held.
  void release(std::size_t bytes);

  std::size_t held() const { return held_; }
  uint64_t limit() const { return limit_; }
  // Returns how many more bytes fit before fits() has to read what the
  // process holds or refuse: an engine that grows in small steps may charge
  // that much without asking.
  uint64_t room() const;

 private:
  // Takes in the limits and what the process holds, for a growth to `after`
  // bytes, `made` of which it holds already.
  void readTheProcess(uint64_t after, std::size_t made);

  uint64_t limit_;
  bool given_;                                    // whether limit_ was given outright
  bool readBefore_ = false;                       // whether it has read the process
  uint64_t nextReadAt_ = kControlGroupsReadFrom;  // the growth to which it reads it (again)
  std::size_t held_ = 0;
};

}  // namespace quorlith
