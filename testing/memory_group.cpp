// Memory control groups for tests: found through /proc/self/mountinfo and
// /proc/self/cgroup, made with mkdir and removed with rmdir.
#include "testing/memory_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace quorlith::testing {
namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` to the control file at `path` in one write; returns why it
// failed, or nothing.
std::optional<std::string> writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return "can't open " + path + ": " + std::strerror(errno);
  out << text << std::flush;
  if (!out) return "can't write \"" + text + "\" to " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Returns whether the comma-separated `list` holds `word`.
bool listHolds(const std::string& list, const std::string& word) {
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == word) return true;
  }
  return false;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

struct OwnGroup {
  std::string dir;
  bool v2 = false;
};

// Returns the directory of this process's group in the cgroup v1 memory
// hierarchy, or else in the cgroup v2 one; sets `whyNot` when neither is mounted.
std::optional<OwnGroup> ownGroup(std::string& whyNot) {
  const auto mountinfo = readFile("/proc/self/mountinfo");
  const auto cgroup = readFile("/proc/self/cgroup");
  if (!mountinfo || !cgroup) {
    whyNot = "/proc/self/mountinfo or /proc/self/cgroup can't be read";
    return std::nullopt;
  }
  // The mount of each version: its root within the hierarchy and its mount point.
  std::optional<std::pair<std::string, std::string>> v1Mount, v2Mount;
  std::istringstream mounts(*mountinfo);
  for (std::string line; std::getline(mounts, line);) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> left = wordsOf(line.substr(0, dash));
    const std::vector<std::string> right = wordsOf(line.substr(dash + 3));
    if (left.size() < 5 || right.size() < 3) continue;
    if (right[0] == "cgroup" && listHolds(right[2], "memory") && !v1Mount) {
      v1Mount.emplace(left[3], left[4]);
    }
    if (right[0] == "cgroup2" && !v2Mount) v2Mount.emplace(left[3], left[4]);
  }
  // The process's path in each hierarchy, from lines "ID:CONTROLLERS:PATH".
  std::optional<std::string> v1Path, v2Path;
  std::istringstream groups(*cgroup);
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (listHolds(controllers, "memory")) v1Path = path;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) v2Path = path;
  }
  const auto dirOf = [](const std::pair<std::string, std::string>& mount, std::string path) {
    const auto& [root, point] = mount;
    if (root != "/" && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
    return path == "/" ? point : point + path;
  };
  if (v1Mount && v1Path) return OwnGroup{dirOf(*v1Mount, *v1Path), false};
  if (v2Mount && v2Path) return OwnGroup{dirOf(*v2Mount, *v2Path), true};
  whyNot = "no cgroup v1 memory hierarchy and no cgroup v2 hierarchy is mounted";
  return std::nullopt;
}

// Returns whether the blank-separated `list` names the memory controller.
bool namesMemory(const std::optional<std::string>& list) {
  for (const std::string& word : wordsOf(list.value_or(""))) {
    if (word == "memory") return true;
  }
  return false;
}

// Makes the v2 memory controller available to the groups under `dir`; returns why it can't.
std::optional<std::string> enableV2Memory(const std::string& dir) {
  if (!namesMemory(readFile(dir + "/cgroup.controllers"))) {
    return "the cgroup v2 group " + dir + " has no memory controller";
  }
  if (namesMemory(readFile(dir + "/cgroup.subtree_control"))) return std::nullopt;
  return writeFile(dir + "/cgroup.subtree_control", "+memory");
}

std::atomic<int> groupsMade{0};

}  // namespace

std::unique_ptr<MemoryGroup> MemoryGroup::make(uint64_t limitBytes, std::string& whyNot,
                                               const MemoryGroup* parent) {
  std::string base;
  bool v2 = false;
  if (parent != nullptr) {
    base = parent->path_;
    v2 = parent->v2_;
    if (!v2 && readFile(base + "/memory.use_hierarchy").value_or("1").substr(0, 1) != "1") {
      whyNot = base + "/memory.use_hierarchy is 0: a parent's limit would not bind its groups";
      return nullptr;
    }
  } else {
    const auto own = ownGroup(whyNot);
    if (!own) return nullptr;
    base = own->dir;
    v2 = own->v2;
  }
  if (v2) {
    if (auto problem = enableV2Memory(base)) {
      whyNot = *problem;
      return nullptr;
    }
  }
  std::string path =
      base + "/quorlith-test-" + std::to_string(::getpid()) + "-" + std::to_string(groupsMade++);
  if (::mkdir(path.c_str(), 0755) != 0) {
    whyNot = "can't make a memory group under " + base + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<MemoryGroup> group(new MemoryGroup(std::move(path), v2));
  if (limitBytes == 0) return group;
  const std::string limit = std::to_string(limitBytes);
  const std::string& dir = group->path_;
  if (auto problem = writeFile(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit)) {
    whyNot = *problem;
    return nullptr;
  }
  // Where swap is counted, the group may not swap its way past the limit.
  if (!v2 && exists(dir + "/memory.memsw.limit_in_bytes")) {
    (void)writeFile(dir + "/memory.memsw.limit_in_bytes", limit);
  }
  if (v2 && exists(dir + "/memory.swap.max")) (void)writeFile(dir + "/memory.swap.max", "0");
  return group;
}

MemoryGroup::~MemoryGroup() {
  for (int tries = 0; tries < 200 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint64_t MemoryGroup::peakBytes() const {
  const auto text = readFile(path_ + (v2_ ? "/memory.peak" : "/memory.max_usage_in_bytes"));
  return text ? std::strtoull(text->c_str(), nullptr, 10) : 0;
}

}  // namespace quorlith::testing
