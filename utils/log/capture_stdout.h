// Test support only: runs code with file descriptor 1 pointed elsewhere, so tests can see
// or break what the unbuffered writes to standard output do.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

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

// What a body run by RunInterrupted wrote, and how many signals came in
// while it ran.
struct Interrupted {
  std::string written;
  int signals = 0;
};

namespace detail {
inline std::atomic<int> signalsCaught{0};
inline void countSignal(int) { signalsCaught.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

// Runs `body` with descriptor 1 a pipe already full, so that its first
// write blocks, while another thread sends this one SIGUSR1 every
// millisecond for 20 ms, through a handler installed without SA_RESTART:
// a write blocked then fails with EINTR, having written nothing. Then the
// other thread reads the pipe to its end. Returns what `body` wrote.
inline Interrupted RunInterrupted(const std::function<void()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return {};
  }
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t filled = 0;
  const std::string block(4096, '.');
  for (ssize_t n; (n = ::write(ends[1], block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  ::fcntl(ends[1], F_SETFL, 0);

  struct sigaction interrupt = {};
  interrupt.sa_handler = detail::countSignal;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: a blocked write ends with EINTR
  struct sigaction saved = {};
  ::sigaction(SIGUSR1, &interrupt, &saved);
  detail::signalsCaught = 0;

  const pthread_t writer = ::pthread_self();
  std::string read;
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      read.append(buffer, static_cast<std::size_t>(n));
    }
  });
  RunWithStdout(ends[1], body);
  ::close(ends[1]);  // descriptor 1 is back: the reader meets the end
  reader.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &saved, nullptr);
  Interrupted result;
  result.signals = detail::signalsCaught;
  if (read.size() < filled) {
    ADD_FAILURE() << "the pipe gave back less than it was filled with";
    return result;
  }
  result.written = read.substr(filled);
  return result;
}

}  // namespace quorlith::log::testing
