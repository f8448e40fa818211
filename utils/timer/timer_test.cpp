// Tests of the time lines that Tick writes to standard output.
#include "utils/timer/timer.h"

#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "utils/log/capture_stdout.h"
#include "utils/log/log.h"

namespace quorlith::timer {
namespace {

// One time line; the duration's own digits are checked by the duration tests.
const std::string kTimeLine = R"(\[Time taken: (0s|([0-9]+h)?([0-9]+m)?[0-9]+(\.[0-9]+)?(ns|)"
                              "\xC2\xB5"
                              R"(s|ms|s))\]\n)";

TEST(TickTest, WritesOneTimeLinePerTick) {
  const std::string out = log::testing::CaptureStdout([] {
    Start();
    Tick();
  });
  EXPECT_TRUE(std::regex_match(out, std::regex(kTimeLine))) << out;
}

TEST(TickTest, WritesEvenWhenOrdinaryOutputIsOff) {
  const int64_t savedLevel = log::LOG_LEVEL;
  log::SetLogLevel(log::NONE);
  const std::string out = log::testing::CaptureStdout([] {
    Start();
    Tick();
    Tick();
  });
  log::SetLogLevel(savedLevel);
  EXPECT_TRUE(std::regex_match(out, std::regex("(" + kTimeLine + "){2}"))) << out;
}

}  // namespace
}  // namespace quorlith::timer
