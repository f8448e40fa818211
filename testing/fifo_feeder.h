// Feeds a FIFO named input.txt to the program under test from a thread of its
// own, one open at a time, waiting on the opens and closes themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace quorlith::testing {

class FifoFeeder {
 public:
  // Starts feeding the FIFO at `path`: each time the program opens it for
  // reading, up to `opens` times, writes `bytes` (in writes of `writeBytes`, 0
  // for one write) and closes it, then waits for the program to close its end
  // before the next open, so that no open gets the bytes meant for the next.
  // Gives up when a wait lasts past `deadline`; throws when the FIFO can't be watched.
  FifoFeeder(std::filesystem::path path, std::string bytes, int opens, std::size_t writeBytes,
             std::chrono::steady_clock::time_point deadline);
  // Releases a feeder still waiting for an open and waits for it to end.
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  void feed();
  // Waits until a reader of the FIFO closes it; returns false on the deadline or on release.
  bool awaitReaderClose();

  std::filesystem::path path_;
  std::string bytes_;
  int opens_;
  std::size_t writeBytes_;
  std::chrono::steady_clock::time_point deadline_;
  int watch_;  // an inotify descriptor watching the FIFO's closes by readers
  std::atomic<bool> released_ = false;
  bool done_ = false;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
};

}  // namespace quorlith::testing
