// The step timer: the monotonic moment of the last report, and the time line of each report.
#include "utils/timer/timer.h"

#include <time.h>

#include <cstdint>

#include "utils/log/log.h"
#include "utils/timer/duration.h"

namespace quorlith::timer {
namespace {

// Monotonic nanoseconds of the last Start or Tick; 0 until Start runs.
int64_t lastTime = 0;

// Returns the monotonic clock in nanoseconds; unaffected by changes of the wall clock.
int64_t MonotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + static_cast<int64_t>(now.tv_nsec);
}

}  // namespace

void Start() { lastTime = MonotonicNow(); }

void Tick() {
  const int64_t now = MonotonicNow();
  const std::string elapsed = FormatDuration(SaturatingDifference(now, lastTime));
  // Written at every output level.
  log::WriteStdout(log::FormatDirectives("[Time taken: %s]\n", {elapsed}));
  lastTime = now;
}

}  // namespace quorlith::timer
