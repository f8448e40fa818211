// The memory limit of the control groups, read from fake /proc and /sys files
// kept in memory, and the budget it sets with the other limits.
#include "counting/memory_budget.h"

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_control_groups.h"
#include "testing/sanitized.h"

namespace quorlith {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

using testing::Files;
using testing::readerOf;

const std::string kCgroup = "/proc/self/cgroup";
const std::string kMountInfo = "/proc/self/mountinfo";

// A host with cgroup v2 alone, at the usual place.
const std::string kUnifiedMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";

// A host with v1 hierarchies, the memory controller's after another
// controller's, and the unified hierarchy (without memory) beside them.
const std::string kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:7 - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const std::string kV1Groups = "4:memory:/jobs/job7\n1:cpu:/\n0::/\n";
const std::string kV1Job = "/sys/fs/cgroup/memory/jobs/job7/memory.limit_in_bytes";
const std::string kV1Jobs = "/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes";
const std::string kV1Root = "/sys/fs/cgroup/memory/memory.limit_in_bytes";
// What v1 shows for "no limit" with 4 KiB and with 64 KiB pages.
const std::string kV1None = "9223372036854771712\n";
const std::string kV1NoneOn64KiBPages = "9223372036854710272\n";

// The files of a process in the v2 group /job under the usual mount, whose memory.max holds `text`.
Files unifiedJobLimit(const std::string& text) {
  return {{kCgroup, "0::/job\n"},
          {kMountInfo, kUnifiedMounts},
          {"/sys/fs/cgroup/job/memory.max", text}};
}

struct Case {
  const char* name;
  Files files;
  uint64_t limit;
};

void expectLimits(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(cgroupMemoryLimit(readerOf(c->files)), c->limit) << c->name;
  }
}

TEST(CgroupMemoryLimit, IsTheLeastOfTheGroupAndItsAncestors) {
  const Case cases[] = {
      // v2: memory.max of the group and of every group above it.
      {"v2, the group's own",
       {{kCgroup, "0::/work.slice/job.scope\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/work.slice/job.scope/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/work.slice/memory.max", "max\n"}},
       256 * kMiB},
      {"v2, a grandparent's under a parent's max",
       {{kCgroup, "0::/a/b/c\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/a/b/c/memory.max", "536870912\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"/sys/fs/cgroup/a/memory.max", "134217728\n"}},
       128 * kMiB},
      {"v2, a child's under its parent's",
       {{kCgroup, "0::/a/b\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/a/b/memory.max", "67108864\n"},
        {"/sys/fs/cgroup/a/memory.max", "134217728\n"}},
       64 * kMiB},
      // Where the hierarchy is mounted comes from mountinfo.
      {"v2 mounted elsewhere, not at the usual place",
       {{kCgroup, "0::/job\n"},
        {kMountInfo, "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/unified/job/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/job/memory.max", "1048576\n"}},
       256 * kMiB},
      {"v2 mounted from a group, as a container without a namespace sees it",
       {{kCgroup, "0::/pods/pod1/box\n"},
        {kMountInfo, "50 40 0:26 /pods/pod1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/box/memory.max", "max\n"},
        {"/sys/fs/cgroup/memory.max", "209715200\n"},
        {"/sys/fs/cgroup/pods/pod1/box/memory.max", "1048576\n"}},
       200 * kMiB},
      {"v2 mounted where the path has an escaped space",
       {{kCgroup, "0::/job\n"},
        {kMountInfo, "30 22 0:26 / /cg\\040two rw - cgroup2 none rw\n"},
        {"/cg two/job/memory.max", "268435456\n"}},
       256 * kMiB},
      {"v2 at the usual place when mountinfo can't be read",
       {{kCgroup, "0::/job\n"}, {"/sys/fs/cgroup/job/memory.max", "268435456\n"}},
       256 * kMiB},
      // v1: memory.limit_in_bytes in the memory controller's hierarchy.
      {"v1, the group's own",
       {{kCgroup, kV1Groups},
        {kMountInfo, kV1Mounts},
        {kV1Job, "314572800\n"},
        {kV1Jobs, kV1None},
        {kV1Root, kV1None}},
       300 * kMiB},
      {"v1, a parent's under the group's none",
       {{kCgroup, kV1Groups},
        {kMountInfo, kV1Mounts},
        {kV1Job, kV1None},
        {kV1Jobs, "1073741824\n"},
        {kV1Root, kV1None}},
       1 * kGiB},
      {"v1, the memory controller mounted with another",
       {{kCgroup, "3:cpuacct,memory:/job\n"},
        {kMountInfo, "40 36 0:36 / /cg/mem rw - cgroup cgroup rw,cpuacct,memory\n"},
        {"/cg/mem/job/memory.limit_in_bytes", "314572800\n"}},
       300 * kMiB},
      {"v1 and v2 both limiting",
       {{kCgroup, "4:memory:/jobs/job7\n0::/job\n"},
        {kMountInfo, kV1Mounts},
        {kV1Job, "314572800\n"},
        {"/sys/fs/cgroup/unified/job/memory.max", "209715200\n"}},
       200 * kMiB},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

TEST(CgroupMemoryLimit, IsNoneWhereNoFileSetsOne) {
  const Case cases[] = {
      {"v2, max all the way up",
       {{kCgroup, "0::/a/b\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"/sys/fs/cgroup/a/memory.max", "max\n"}},
       0},
      {"v1, no limit", {{kCgroup, kV1Groups}, {kMountInfo, kV1Mounts}, {kV1Job, kV1None}}, 0},
      {"v1, no limit on 64 KiB pages",
       {{kCgroup, kV1Groups}, {kMountInfo, kV1Mounts}, {kV1Job, kV1NoneOn64KiBPages}},
       0},
      // What can't be read or located sets nothing, whatever the files around hold.
      {"no /proc/self/cgroup",
       {{kMountInfo, kUnifiedMounts}, {"/sys/fs/cgroup/memory.max", "268435456\n"}},
       0},
      {"no line of /proc/self/cgroup makes sense",
       {{kCgroup, "garbage\n0:\n:memory\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/memory.max", "268435456\n"}},
       0},
      {"no limit file", {{kCgroup, "0::/job\n"}, {kMountInfo, kUnifiedMounts}}, 0},
      {"the group outside the mounted part of the hierarchy",
       {{kCgroup, "0::/system.slice/other\n"},
        {kMountInfo, "50 40 0:26 /pods/pod1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/memory.max", "268435456\n"}},
       0},
      {"a sibling of the mounted group whose name extends it",
       {{kCgroup, "0::/pods/pod10/box\n"},
        {kMountInfo, "50 40 0:26 /pods/pod1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/memory.max", "268435456\n"}},
       0},
      {"the group above the root of its namespace",
       {{kCgroup, "0::/../other\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/memory.max", "268435456\n"}},
       0},
      {"a limit of letters after digits", unifiedJobLimit("12abc\n"), 0},
      {"an empty limit", unifiedJobLimit(""), 0},
      {"a limit past 64 bits", unifiedJobLimit("18446744073709551616\n"), 0},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// The kernel ends a limit with a line feed; a file written by hand may not.
TEST(CgroupMemoryLimit, ReadsALimitWithOrWithoutItsLineFeed) {
  const Case cases[] = {
      {"with a line feed", unifiedJobLimit("268435456\n"), 256 * kMiB},
      {"without one", unifiedJobLimit("268435456"), 256 * kMiB},
      {"max with a line feed", unifiedJobLimit("max\n"), 0},
      {"two line feeds", unifiedJobLimit("268435456\n\n"), 0},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// In a container with its own group namespace the process's group is the
// root of the mount, and the limit is in the mount point's own file.
TEST(CgroupMemoryLimit, IsReadAtTheMountPointForTheRootOfANamespace) {
  const Case cases[] = {
      {"v2", testing::containerGroup(256 * kMiB), 256 * kMiB},
      {"v2 with a limit below as well",
       [] {
         Files files = testing::containerGroup(256 * kMiB);
         files["/proc/self/cgroup"] = "0::/init.scope\n";
         files["/sys/fs/cgroup/init.scope/memory.max"] = "max\n";
         return files;
       }(),
       256 * kMiB},
      {"v1",
       {{kCgroup, "4:memory:/\n"}, {kMountInfo, kV1Mounts}, {kV1Root, "104857600\n"}},
       100 * kMiB},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// A limit binds every group below it, whatever they set themselves.
TEST(CgroupMemoryLimit, IsAnAncestorsWhereThatIsBelowTheGroupsOwn) {
  const Case cases[] = {
      {"v2, a grandparent's under its descendants' own",
       {{kCgroup, "0::/a/b/c\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/a/memory.max", "67108864\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "134217728\n"},
        {"/sys/fs/cgroup/a/b/c/memory.max", "268435456\n"}},
       64 * kMiB},
      {"v1, a parent's under the group's own",
       {{kCgroup, kV1Groups},
        {kMountInfo, kV1Mounts},
        {kV1Job, "314572800\n"},
        {kV1Jobs, "104857600\n"},
        {kV1Root, kV1None}},
       100 * kMiB},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// A process may sit in both hierarchies; the lesser limit binds, whichever sets it.
TEST(CgroupMemoryLimit, IsTheLesserOfTheTwoHierarchies) {
  const auto both = [](const std::string& v1, const std::string& v2) {
    return Files{{kCgroup, "4:memory:/jobs/job7\n0::/job\n"},
                 {kMountInfo, kV1Mounts},
                 {kV1Job, v1},
                 {"/sys/fs/cgroup/unified/job/memory.max", v2}};
  };
  const Case cases[] = {
      {"v2's the lesser", both("314572800\n", "209715200\n"), 200 * kMiB},
      {"v1's the lesser", both("104857600\n", "209715200\n"), 100 * kMiB},
      {"v2's alone", both(kV1None, "209715200\n"), 200 * kMiB},
      {"v1's alone", both("104857600\n", "max\n"), 100 * kMiB},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// /proc/self/cgroup names v2's group on the line of hierarchy 0 without
// controllers; no other line does.
TEST(CgroupMemoryLimit, TakesV2sGroupFromTheLineOfHierarchyZeroWithoutControllers) {
  const auto groups = [](const std::string& lines) {
    return Files{{kCgroup, lines},
                 {kMountInfo, kUnifiedMounts},
                 {"/sys/fs/cgroup/job/memory.max", "268435456\n"}};
  };
  const Case cases[] = {
      {"the v2 line alone", groups("0::/job\n"), 256 * kMiB},
      {"a line of hierarchy 0 with controllers after it", groups("0::/job\n0:cpu:/elsewhere\n"),
       256 * kMiB},
      {"a line of hierarchy 0 with controllers alone", groups("0:cpu:/job\n"), 0},
      {"a v1 line alone", groups("2:pids:/job\n"), 0},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// And v1's memory group on the line that lists memory among its
// controllers, whatever the hierarchy's number.
TEST(CgroupMemoryLimit, TakesV1sMemoryGroupFromTheLineThatListsMemory) {
  const auto groups = [](const std::string& lines) {
    return Files{{kCgroup, lines}, {kMountInfo, kV1Mounts}, {kV1Job, "314572800\n"}};
  };
  const Case cases[] = {
      {"memory alone", groups("4:memory:/jobs/job7\n"), 300 * kMiB},
      {"memory among other controllers", groups("7:cpu,memory,pids:/jobs/job7\n0::/\n"),
       300 * kMiB},
      {"memory on a line of hierarchy 0", groups("0:memory:/jobs/job7\n"), 300 * kMiB},
      {"a line without memory", groups("3:cpu,memoryless:/jobs/job7\n"), 0},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// mountinfo may list several mounts of a hierarchy: the first that holds the
// group is read, and where it lists none the hierarchy is at its usual place.
TEST(CgroupMemoryLimit, IsReadInTheMountThatHoldsTheGroup) {
  // A mount of the group /pods/pod1 at /pod, then the whole hierarchy at the usual place.
  const std::string twoMounts =
      "50 40 0:26 /pods/pod1 /pod rw,relatime - cgroup2 cgroup2 rw\n"
      "30 22 0:26 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
  const auto in = [&](const std::string& group) {
    return Files{{kCgroup, "0::" + group + "\n"},
                 {kMountInfo, twoMounts},
                 {"/pod/memory.max", "1048576\n"},
                 {"/pod/0/box/memory.max", "1048576\n"},
                 {"/pod/x/memory.max", "1048576\n"},
                 {"/sys/fs/cgroup" + group + "/memory.max", "268435456\n"}};
  };
  const Case cases[] = {
      {"a group below the first mount's root", in("/pods/pod1/x"), 1 * kMiB},
      {"a group as long as the first mount's root up to a slash", in("/elsewhere/x"), 256 * kMiB},
      {"a sibling of the first mount's root whose name extends it", in("/pods/pod10/box"),
       256 * kMiB},
      {"v2 at the usual place when mountinfo lists only other kinds",
       {{kCgroup, "0::/job\n"},
        {kMountInfo, "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"},
        {"/sys/fs/cgroup/job/memory.max", "268435456\n"}},
       256 * kMiB},
      {"v1 at the usual place when mountinfo lists no memory controller",
       {{kCgroup, kV1Groups},
        {kMountInfo, "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"},
        {kV1Job, "314572800\n"}},
       300 * kMiB},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// A group that no mount holds has no files to read, whatever lies around.
TEST(CgroupMemoryLimit, IsNoneForAGroupOutsideEveryMount) {
  const auto under = [](const std::string& group) {
    return Files{
        {kCgroup, "0::" + group + "\n"},
        {kMountInfo, "50 40 0:26 /pods/pod1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/x/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/a/memory.max", "268435456\n"}};
  };
  const Case cases[] = {
      {"the root of the hierarchy, above the mounted group", under("/"), 0},
      {"a group as long as the mounted one up to a slash", under("/elsewhere/x"), 0},
      {"a path up and out of the mounted group", under("/pods/pod1/a/../../x"), 0},
      {"a path up past the root of a namespace",
       {{kCgroup, "0::/a/../../b\n"},
        {kMountInfo, kUnifiedMounts},
        {"/sys/fs/cgroup/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/a/memory.max", "268435456\n"}},
       0},
  };
  expectLimits(std::begin(cases), std::end(cases));
}

// The engine's budget follows the groups' limit, read once through the
// files it is given, less what the process holds, read on every call.
TEST(EngineMemoryBudget, IsWhatTheTightestControlGroupLeavesTheProcess) {
  const uint64_t machine = budgetBeforeControlGroups();
  ASSERT_GT(machine, 64 * kMiB) << "the premise: the machine leaves more than the group";
  {
    const testing::FakeControlGroups groups(testing::containerGroup(64 * kMiB));
    EXPECT_EQ(engineMemoryBudget(), 64 * kMiB - marginBelow(64 * kMiB));
    EXPECT_EQ(budgetBeforeControlGroups(), machine);
  }
  {
    // 10 MiB resident in 4 KiB pages, of which the heap's free bytes, a
    // few KiB of this test program's, come back.
    Files files = testing::containerGroup(64 * kMiB);
    files["/proc/self/statm"] = "5120 2560 100 50 0 3000 0\n";
    const testing::FakeControlGroups groups(files);
    const uint64_t leftBeyondTenMiB = 54 * kMiB - marginBelow(64 * kMiB);
    EXPECT_GE(engineMemoryBudget(), leftBeyondTenMiB);
    EXPECT_LT(engineMemoryBudget(), leftBeyondTenMiB + kMiB);
  }
  {
    const testing::FakeControlGroups groups(testing::containerGroup("max\n"));
    EXPECT_EQ(engineMemoryBudget(), machine);
  }
  {
    const testing::FakeControlGroups groups(testing::containerGroup(64 * kGiB));
    EXPECT_EQ(engineMemoryBudget(), machine);
  }
}

// A run's budget charges what fits, refuses what does not without charging
// it, and takes back what is released.
TEST(MemoryBudgetOfARun, ChargesWhatFitsAndTakesBackWhatIsReleased) {
  MemoryBudget budget(1000);
  EXPECT_EQ(budget.limit(), 1000u);
  EXPECT_TRUE(budget.charge(600));
  EXPECT_TRUE(budget.fits(400));
  EXPECT_FALSE(budget.fits(401));
  EXPECT_FALSE(budget.charge(401));
  EXPECT_EQ(budget.held(), 600u);
  EXPECT_EQ(budget.room(), 400u);
  EXPECT_TRUE(budget.charge(400));
  EXPECT_EQ(budget.room(), 0u);
  budget.release(700);
  EXPECT_EQ(budget.held(), 300u);
  EXPECT_TRUE(budget.charge(700));
}

// The control groups' limit comes in only once a run would hold 1 MiB: a
// small run never reads their files, and a limit given outright stays.
TEST(MemoryBudgetOfARun, TakesInTheControlGroupsOnceItWouldHoldAMebibyte) {
  const testing::FakeControlGroups groups(testing::containerGroup(64 * kMiB));
  const uint64_t groupBudget = 64 * kMiB - marginBelow(64 * kMiB);
  MemoryBudget budget;
  ASSERT_GT(budget.limit(), groupBudget) << "the premise: the machine leaves more than the group";
  EXPECT_EQ(budget.room(), kControlGroupsReadFrom - 1);
  EXPECT_TRUE(budget.charge(kControlGroupsReadFrom - 1));
  EXPECT_GT(budget.limit(), groupBudget);
  EXPECT_TRUE(budget.fits(1));
  EXPECT_EQ(budget.limit(), groupBudget);
  // Up to the next reading, a sixteenth of the limit on.
  EXPECT_EQ(budget.room(), groupBudget / 16);
  EXPECT_FALSE(budget.charge(groupBudget));

  MemoryBudget given(kGiB);
  EXPECT_TRUE(given.charge(2 * kControlGroupsReadFrom));
  EXPECT_EQ(given.limit(), kGiB);
  EXPECT_EQ(given.room(), kGiB - 2 * kControlGroupsReadFrom);
}

// Each sixteenth of the limit on, the budget reads what the process holds
// again, before the growth that reaches the reading is made: what it holds
// past what is charged comes off the limit, and the limit never grows back.
// The heap's free bytes, a few KiB of this test program's, come back.
TEST(MemoryBudgetOfARun, TakesOffWhatTheProcessHoldsPastTheCharges) {
  constexpr uint64_t kLimit = 160 * kMiB;
  const uint64_t groupBudget = kLimit - marginBelow(kLimit);  // 151 MiB
  const Files files = testing::containerGroup(kLimit);
  std::string statm;
  const testing::FakeControlGroups groups(
      [&](const std::string& path) -> std::optional<std::string> {
        if (path == "/proc/self/statm") return statm;
        return testing::readerOf(files)(path);
      });
  const auto resident = [&](uint64_t bytes) {
    statm = "0 " + std::to_string(bytes / 4096) + " 0 0 0 0 0\n";
  };
  MemoryBudget budget;
  const auto expectLimit = [&](uint64_t limit) {
    EXPECT_GE(budget.limit(), limit);
    EXPECT_LT(budget.limit(), limit + kMiB);
  };
  resident(kMiB);
  ASSERT_TRUE(budget.charge(kControlGroupsReadFrom));
  expectLimit(groupBudget - kMiB);
  // 19 MiB more, read as they are charged: the process holds what it did.
  ASSERT_TRUE(budget.charge(19 * kMiB));
  expectLimit(groupBudget - kMiB);
  // The 20 MiB charged, and 10 that no charge covers.
  resident(31 * kMiB);
  ASSERT_TRUE(budget.charge(10 * kMiB));
  expectLimit(groupBudget - 11 * kMiB);
  // Given back, they stay off.
  resident(kMiB);
  budget.release(30 * kMiB);
  ASSERT_TRUE(budget.charge(budget.room()));
  expectLimit(groupBudget - 11 * kMiB);

  // A growth made before it is charged is held by the process already, and
  // is no memory that the charges miss.
  MemoryBudget afterTheFact;
  ASSERT_TRUE(afterTheFact.charge(kControlGroupsReadFrom));
  resident(21 * kMiB);
  ASSERT_TRUE(afterTheFact.charge(19 * kMiB, 19 * kMiB));
  EXPECT_GE(afterTheFact.limit(), groupBudget - kMiB);
}

TEST(ReadWholeFile, ReadsPastTheFirstBlockAndFailsOnWhatIsNoFile) {
  // The test program itself: a file of many blocks.
  const std::optional<std::string> program = readWholeFile("/proc/self/exe");
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->size(), std::filesystem::file_size("/proc/self/exe"));
  EXPECT_EQ(readWholeFile("/"), std::nullopt);
  EXPECT_EQ(readWholeFile("/proc/self/no such file"), std::nullopt);
}

// The budget is the lesser of 4 GiB, half the machine, and the room each
// limit leaves beyond what the process holds of it, less the limit's margin.
TEST(MemoryBudget, IsTheLeastRoomTheLimitsLeave) {
  struct BudgetCase {
    const char* name;
    MemoryLimits limits;
    uint64_t budget;
  };
  const uint64_t margin1G = marginBelow(kGiB);
  // Each case: the machine, then the address space, data and group limits
  // with what the process holds of each.
  const BudgetCase cases[] = {
      {"a big machine", {16 * kGiB, {}, {}, {}}, 4 * kGiB},
      // The margin, in figures: a 32nd of the limit and 4 MiB.
      {"a group of 64 MiB", {0, {}, {}, {64 * kMiB, 0}}, 58 * kMiB},
      {"an address space of 1 GiB", {0, {kGiB, 0}, {}, {}}, 988 * kMiB},
      {"a small machine", {6 * kGiB, {}, {}, {}}, 3 * kGiB},
      {"an unknown machine", {0, {}, {}, {}}, 4 * kGiB},
      {"an address space", {16 * kGiB, {kGiB, 0}, {}, {}}, kGiB - margin1G},
      {"an address space partly held",
       {16 * kGiB, {kGiB, 100 * kMiB}, {}, {}},
       kGiB - 100 * kMiB - margin1G},
      {"a data limit", {0, {}, {kGiB, 300 * kMiB}, {}}, kGiB - 300 * kMiB - margin1G},
      {"a group", {16 * kGiB, {}, {}, {kGiB, 10 * kMiB}}, kGiB - 10 * kMiB - margin1G},
      {"the tightest room, not the tightest limit",
       {16 * kGiB, {2 * kGiB, 1800 * kMiB}, {}, {kGiB, 10 * kMiB}},
       2 * kGiB - 1800 * kMiB - marginBelow(2 * kGiB)},
      {"a limit held past its margin", {0, {}, {}, {64 * kMiB, 60 * kMiB}}, 0},
      {"a limit held past itself", {0, {64 * kMiB, 80 * kMiB}, {}, {}}, 0},
      {"a group above the cap", {16 * kGiB, {}, {}, {12 * kGiB, 0}}, 4 * kGiB},
  };
  for (const BudgetCase& c : cases) EXPECT_EQ(budgetFor(c.limits), c.budget) << c.name;
}

// What the process holds comes from statm's fields in pages, less the heap's
// free bytes, and is nothing where statm can't be read.
TEST(ProcessHeld, ReadsStatmsSizeDataAndResidentPages) {
  const ProcessHeld held = processHeldFrom("300 100 20 5 0 200 0\n", 4096, 4096);
  EXPECT_EQ(held.addressSpace, 299u * 4096);
  EXPECT_EQ(held.data, 199u * 4096);
  EXPECT_EQ(held.resident, 99u * 4096);
  const ProcessHeld none = processHeldFrom("", 4096, 0);
  EXPECT_EQ(none.addressSpace + none.data + none.resident, 0u);
  EXPECT_EQ(processHeldFrom("1 1 0 0 0 1 0", 4096, 8192).resident, 0u);
}

// The process's own data limit is one of the limits, with the control
// groups' or without.
TEST(MemoryBudget, FollowsTheDataLimitOfThisProcess) {
  if (testing::kAddressSanitized) {
    GTEST_SKIP() << "AddressSanitizer's mappings count against the data limit";
  }
  constexpr rlim_t kLimit = rlim_t{600} << 20;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &saved), 0);
  if (saved.rlim_max < kLimit) GTEST_SKIP() << "the hard data limit is below 600 MiB";
  rlimit limit = saved;
  limit.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_DATA, &limit), 0);
  const uint64_t budget = engineMemoryBudget();
  const uint64_t before = budgetBeforeControlGroups();
  ASSERT_EQ(::setrlimit(RLIMIT_DATA, &saved), 0);
  // The process's own data comes off the room the limit leaves.
  EXPECT_GT(budget, 0u);
  EXPECT_LT(budget, before);
  EXPECT_LE(before, kLimit - marginBelow(kLimit));
}

}  // namespace
}  // namespace quorlith
