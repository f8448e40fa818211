// Tests of what a stop carries: the texts of platform errors, the stop on a
// failed write, which stop wins when its own notice can't be written, and
// where running out of memory is noted.
#include "utils/stop/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/stop_of.h"
#include "utils/log/capture_stdout.h"
#include "utils/log/log.h"

namespace quorlith {
namespace {

using Lines = std::vector<std::string>;
using testing::stopOf;

TEST(StopTest, DescribesErrorsInLowerCase) {
  EXPECT_EQ(describeErrno(ENOENT), "no such file or directory");
  EXPECT_EQ(describeErrno(ENOSPC), "no space left on device");
  EXPECT_EQ(describeErrno(EBADF), "bad file descriptor");
  EXPECT_EQ(describeErrno(99999), "errno 99999");
}

TEST(StopTest, AFailedWriteStopsWithTheWriteAndItsReason) {
  const CallFrame frame("writer");
  const Stop s = stopOf([] { stopOnFailedWrite(ENOSPC); });
  EXPECT_EQ(s.message, "write /dev/stdout: no space left on device");
  EXPECT_EQ(s.located, Lines{});
  EXPECT_EQ(s.calls, Lines{"writer"});
}

// With the notice "Oh snap!" shown but unwritable, the stop under way is the
// one reported, not the failed write of its notice.
TEST(StopTest, AStopOnAnErrorWinsOverItsUnwritableNotice) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << "cannot open /dev/full";
  const int64_t savedLevel = log::LOG_LEVEL;
  log::SetLogLevel(log::DEBUG);
  log::SetWriteFailureHandler(stopOnFailedWrite);
  Stop s;
  log::testing::RunWithStdout(
      full, [&] { s = stopOf([] { stopOnError("open ./input.txt: permission denied"); }); });
  EXPECT_EQ(s.message, "open ./input.txt: permission denied");
  EXPECT_EQ(log::SetWriteFailureHandler(nullptr), stopOnFailedWrite);
  log::SetLogLevel(savedLevel);
  ::close(full);
}

TEST(StopTest, RunningOutOfMemoryNotesTheStepAndTheCalls) {
  const CallFrame outer("outer");
  const StepInProgress step(7);
  {
    const StepInProgress inner(3);  // an engine handing over within the step
  }
  const CallFrame inner("inner");
  EXPECT_THROW(throwOutOfMemory(), std::bad_alloc);
  const Stop s = outOfMemoryStop();
  EXPECT_EQ(s.message, "Error: out of memory");
  EXPECT_EQ(s.located, Lines{"the system refused more memory in step 7"});
  EXPECT_EQ(s.calls, (Lines{"inner", "outer"}));
}

TEST(StopTest, RunningOutOfMemoryBetweenStepsNamesNoStep) {
  const CallFrame reading("readInput");
  EXPECT_THROW(throwOutOfMemory(), std::bad_alloc);
  const Stop s = outOfMemoryStop();
  EXPECT_EQ(s.located, Lines{});
  EXPECT_EQ(s.calls, Lines{"readInput"});
}

// Once a step has ended, running out of memory names no step: the step
// under way goes back to none.
TEST(StopTest, RunningOutOfMemoryAfterTheLastStepNamesNoStep) {
  const CallFrame counting("doTheThing");
  { const StepInProgress step(40); }
  EXPECT_THROW(throwOutOfMemory(), std::bad_alloc);
  const Stop s = outOfMemoryStop();
  EXPECT_EQ(s.located, Lines{});
  EXPECT_EQ(s.calls, Lines{"doTheThing"});
}

TEST(StopTest, AFailedOperatorNewIsNotedWhereItHappens) {
  const std::new_handler saved = std::get_new_handler();
  noteWhereMemoryRunsOut();
  EXPECT_EQ(std::get_new_handler(), &throwOutOfMemory);
  std::set_new_handler(saved);
}

}  // namespace
}  // namespace quorlith
