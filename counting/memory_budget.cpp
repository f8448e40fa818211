// The engine's memory budget, from the machine's memory, the rlimits and the
// memory limits of the control groups the process belongs to, less what the
// process holds already of what each of them caps.
//
// A group's limit binds every process below it, so the limit of a group is
// the least of its own and its ancestors' up to the root of the mounted
// hierarchy. Only the limit past which the kernel kills is read. memory.high
// of v2 is not: going past it makes the kernel reclaim from the group and
// slow it down, never kill it, so a run under it still answers, and a budget
// cut to it would refuse inputs the machine can count.
#include "counting/memory_budget.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlith {
namespace {

constexpr uint64_t kMaxBudget = uint64_t{4} << 30;

// v1 shows "no limit" as the largest page-aligned 63-bit count
// (9223372036854771712 with 4 KiB pages); no real limit comes near 2^62.
constexpr uint64_t kNoRealLimit = uint64_t{1} << 62;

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

// Returns the lesser of two limits, where 0 is none.
uint64_t lesserLimit(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// Returns the parts of `text` between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

bool listHas(std::string_view commaList, std::string_view word) {
  const std::vector<std::string_view> words = split(commaList, ',');
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Returns the limit a group's limit file holds, or 0 when it holds none or can't be read.
uint64_t limitIn(const FileReader& read, const std::string& path) {
  const std::optional<std::string> content = read(path);
  if (!content) return 0;
  std::string_view text = *content;
  if (text.ends_with('\n')) text.remove_suffix(1);
  uint64_t limit = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, limit);
  if (error != std::errc{} || stop != end || limit >= kNoRealLimit) return 0;
  return limit;
}

// A kind of control-group hierarchy: how mountinfo names it and the file of
// a group's memory limit.
struct Hierarchy {
  std::string_view fileSystem;
  std::string_view controller;  // a super option its mount must have; empty for none
  std::string_view limitFile;
  std::string_view usualMountPoint;  // where to look when mountinfo lists none
};
constexpr Hierarchy kUnified{"cgroup2", "", "memory.max", "/sys/fs/cgroup"};
constexpr Hierarchy kMemoryV1{"cgroup", "memory", "memory.limit_in_bytes", "/sys/fs/cgroup/memory"};

// Where this process belongs: its group in each hierarchy that limits memory.
struct Membership {
  std::optional<std::string> unified, memoryV1;
};

// Reads lines "hierarchy-id:controllers:group"; v2 has id 0 and no controllers.
Membership membershipIn(const std::string& cgroupFile) {
  Membership membership;
  for (const std::string_view line : split(cgroupFile, '\n')) {
    const std::size_t first = line.find(':');
    if (first == line.npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == line.npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string group(line.substr(second + 1));
    if (id == "0" && controllers.empty()) {
      membership.unified = group;
    } else if (listHas(controllers, "memory")) {
      membership.memoryV1 = group;
    }
  }
  return membership;
}

// A mounted hierarchy: the group at the root of the mount and where it is mounted.
struct Mount {
  std::string root, mountPoint;
};

// Returns a mountinfo field with its octal escapes (\040 for a space) undone.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto isOctal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) &&
        isOctal(i + 3)) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Returns the mounts of `kind` that mountinfo lists, from lines "id parent
// major:minor root mount-point options [optional fields] - type source super-options".
std::vector<Mount> mountsOf(const Hierarchy& kind, const std::string& mountInfo) {
  std::vector<Mount> mounts;
  for (const std::string_view line : split(mountInfo, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    if (fields.size() < 10) continue;
    const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (fields.end() - dash < 4 || dash[1] != kind.fileSystem) continue;
    if (!kind.controller.empty() && !listHas(dash[3], kind.controller)) continue;
    mounts.push_back({unescaped(fields[3]), unescaped(fields[4])});
  }
  return mounts;
}

// Returns the path of `group` below the group at a mount's root, or nothing
// when it lies outside it.
std::optional<std::string_view> pathBelow(std::string_view group, std::string_view root) {
  if (root == "/") root = "";
  if (!group.starts_with(root)) return std::nullopt;
  const std::string_view below = group.substr(root.size());
  if (!below.empty() && below.front() != '/') return std::nullopt;
  return below;
}

// Returns the least limit in the groups from `mountPoint` down along
// `below`, the path of a group under the group mounted there.
uint64_t leastLimitAlong(const FileReader& read, const Hierarchy& kind,
                         const std::string& mountPoint, std::string_view below) {
  const std::vector<std::string_view> steps = split(below, '/');
  // A group above the mounted one (seen from outside a namespace) has no files here.
  if (std::ranges::any_of(steps, [](std::string_view s) { return s == "." || s == ".."; })) {
    return 0;
  }
  const std::string limitFile = '/' + std::string(kind.limitFile);
  std::string dir = mountPoint;
  uint64_t least = limitIn(read, dir + limitFile);
  for (const std::string_view step : steps) {
    if (step.empty()) continue;
    dir += '/';
    dir += step;
    least = lesserLimit(least, limitIn(read, dir + limitFile));
  }
  return least;
}

// Returns the least limit of `group` and its ancestors in the first mount of
// `kind` that holds it, or under the usual mount point when mountinfo lists
// none of that kind; 0 when none sets one or no mount holds the group.
uint64_t limitInHierarchy(const FileReader& read, const Hierarchy& kind,
                          const std::string& mountInfo, std::string_view group) {
  std::vector<Mount> mounts = mountsOf(kind, mountInfo);
  if (mounts.empty()) mounts.push_back({"/", std::string(kind.usualMountPoint)});
  for (const Mount& mount : mounts) {
    if (const auto below = pathBelow(group, mount.root)) {
      return leastLimitAlong(read, kind, mount.mountPoint, *below);
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  return content;
}

uint64_t budgetFor(const MemoryLimits& limits) {
  uint64_t budget = limits.physical == 0 ? kMaxBudget : std::min(kMaxBudget, limits.physical / 2);
  for (const MemoryLimit& limit : {limits.addressSpace, limits.data, limits.controlGroups}) {
    if (limit.bytes == 0) continue;
    const uint64_t kept = limit.held + marginBelow(limit.bytes);
    budget = std::min(budget, limit.bytes > kept ? limit.bytes - kept : 0);
  }
  return budget;
}

ProcessHeld processHeldFrom(std::string_view statm, uint64_t pageSize, uint64_t heapFree) {
  // "size resident shared text lib data dt", in pages; data counts the stack too.
  const std::vector<std::string_view> fields = split(statm, ' ');
  const auto bytesAt = [&](std::size_t field) -> uint64_t {
    uint64_t pages = 0;
    if (field >= fields.size()) return 0;
    const std::string_view text = fields[field];
    std::from_chars(text.data(), text.data() + text.size(), pages);
    const uint64_t bytes = pages * pageSize;
    return bytes > heapFree ? bytes - heapFree : 0;
  };
  return {bytesAt(0), bytesAt(5), bytesAt(1)};
}

uint64_t cgroupMemoryLimit(const FileReader& read) {
  const Membership membership = membershipIn(read("/proc/self/cgroup").value_or(""));
  const std::string mountInfo = read("/proc/self/mountinfo").value_or("");
  uint64_t least = 0;
  if (membership.unified) {
    least = lesserLimit(least, limitInHierarchy(read, kUnified, mountInfo, *membership.unified));
  }
  if (membership.memoryV1) {
    least = lesserLimit(least, limitInHierarchy(read, kMemoryV1, mountInfo, *membership.memoryV1));
  }
  return least;
}

namespace {

// Where the control groups' files are read from, and the limit they set once read.
struct ControlGroupFiles {
  FileReader read = readWholeFile;
  std::optional<uint64_t> limit;
};

ControlGroupFiles& controlGroupFiles() {
  static ControlGroupFiles files;
  return files;
}

}  // namespace

void readControlGroupsThrough(FileReader read) {
  controlGroupFiles() = {read ? std::move(read) : FileReader(readWholeFile), std::nullopt};
}

namespace {

// Returns the limits of the machine and the rlimits, as if the process held nothing.
MemoryLimits limitsBeforeControlGroups() {
  return {.physical = physicalMemory(),
          .addressSpace = {softLimit(RLIMIT_AS)},
          .data = {softLimit(RLIMIT_DATA)},
          .controlGroups = {}};
}

uint64_t pageSize() {
  const long bytes = ::sysconf(_SC_PAGESIZE);
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 4096;
}

}  // namespace

uint64_t engineMemoryBudget() {
  // The groups are read once: their files take longer to read than a small
  // input takes to count, and a run stays in its group. What the process
  // holds changes, and is read every time.
  ControlGroupFiles& groups = controlGroupFiles();
  if (!groups.limit) groups.limit = cgroupMemoryLimit(groups.read);
  const ProcessHeld held = processHeldFrom(groups.read("/proc/self/statm").value_or(""), pageSize(),
                                           ::mallinfo2().fordblks);
  MemoryLimits limits = limitsBeforeControlGroups();
  limits.addressSpace.held = held.addressSpace;
  limits.data.held = held.data;
  limits.controlGroups = {*groups.limit, held.resident};
  return budgetFor(limits);
}

uint64_t budgetBeforeControlGroups() { return budgetFor(limitsBeforeControlGroups()); }

MemoryBudget::MemoryBudget(uint64_t givenLimit)
    : limit_(givenLimit != 0 ? givenLimit : budgetBeforeControlGroups()), given_(givenLimit != 0) {}

bool MemoryBudget::fits(std::size_t growth, std::size_t made) {
  const uint64_t after = uint64_t{held_} + growth;
  if (!given_ && after >= nextReadAt_) readTheProcess(after, made);
  return after <= limit_;
}

void MemoryBudget::readTheProcess(uint64_t after, std::size_t made) {
  const uint64_t left = engineMemoryBudget();
  // The first time, what the run holds so far, at most a mebibyte, is held
  // by the process too, and counts twice: a small price for not reading
  // files sooner. Later, what the process holds past the charges, those
  // made already included, is what they miss.
  limit_ = std::min(limit_, readBefore_ ? held_ + made + left : left);
  readBefore_ = true;
  nextReadAt_ = after + std::max<uint64_t>(kControlGroupsReadFrom, limit_ / 16);
}

bool MemoryBudget::charge(std::size_t growth, std::size_t made) {
  if (!fits(growth, made)) return false;
  held_ += growth;
  return true;
}

void MemoryBudget::release(std::size_t bytes) {
  assert(bytes <= held_);
  held_ -= bytes;
}

uint64_t MemoryBudget::room() const {
  const uint64_t asked = given_ ? limit_ : std::min(limit_, nextReadAt_ - 1);
  return asked > held_ ? asked - held_ : 0;
}

}  // namespace quorlith
