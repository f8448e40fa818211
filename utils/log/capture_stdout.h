// Test support only: runs code with file descriptor 1 pointed elsewhere, so tests can see
// or break what the unbuffered writes to standard output do.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace quorlith::log::testing {

// Runs `body` with file descriptor 1 a copy of `target`, or closed when `target` is -1,
// then puts the original back. Fails the current test if descriptor 1 cannot be swapped.
inline void RunWithStdout(int target, const std::function<void()>& body) {
  std::fflush(stdout);  // nothing buffered earlier may land in `target`
  const int original = ::dup(STDOUT_FILENO);
  if (original < 0) {
    ADD_FAILURE() << "cannot duplicate descriptor 1";
    return;
  }
  const int swapped = target < 0 ? ::close(STDOUT_FILENO) : ::dup2(target, STDOUT_FILENO);
  if (swapped < 0) {
    ADD_FAILURE() << "cannot redirect descriptor 1";
  } else {
    body();
  }
  ::dup2(original, STDOUT_FILENO);
  ::close(original);
}

// Returns every byte that `body` wrote to file descriptor 1.
inline std::string CaptureStdout(const std::function<void()>& body) {
  const int sink = ::memfd_create("captured-stdout", MFD_CLOEXEC);
  if (sink < 0) {
    ADD_FAILURE() << "cannot create an in-memory file";
    return {};
  }
  RunWithStdout(sink, body);
  std::string captured;
  char buffer[4096];
  ssize_t n = 0;
  ::lseek(sink, 0, SEEK_SET);
  while ((n = ::read(sink, buffer, sizeof buffer)) > 0) {
    captured.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(sink);
  return captured;
}

}  // namespace quorlith::log::testing
