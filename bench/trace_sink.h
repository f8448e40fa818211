// A step trace that does with each step what the program's trace does: it
// makes the line "After step #N: POLYMER" and writes it in one writev, the
// polymer's text not copied; here the line goes to /dev/null.
#pragma once

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "counting/counting.h"

namespace quorlith::bench {

class NullTrace {
 public:
  NullTrace() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open /dev/null");
  }
  NullTrace(const NullTrace&) = delete;
  NullTrace& operator=(const NullTrace&) = delete;
  ~NullTrace() { ::close(fd_); }

  // The trace to hand to the counting; it writes while this object lives.
  StepTrace trace() const {
    return [fd = fd_](int64_t step, std::string_view polymer) { writeLine(fd, step, polymer); };
  }

 private:
  static void writeLine(int fd, int64_t step, std::string_view polymer) {
    static constexpr std::string_view kHead = "After step #";
    static constexpr std::string_view kColon = ": ";
    char number[24];
    const auto [end, error] = std::to_chars(number, number + sizeof number, step);
    (void)error;
    iovec pieces[] = {
        {const_cast<char*>(kHead.data()), kHead.size()},
        {number, static_cast<std::size_t>(end - number)},
        {const_cast<char*>(kColon.data()), kColon.size()},
        {const_cast<char*>(polymer.data()), polymer.size()},
        {const_cast<char*>("\n"), 1},
    };
    if (::writev(fd, pieces, 5) < 0) throw std::runtime_error("cannot write to /dev/null");
  }

  int fd_;
};

}  // namespace quorlith::bench
