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
#include <vector>

namespace quorlith::testing {

class FifoFeeder {
 public:
  // Starts feeding the FIFO at `path`: each time the program opens it for
  // reading, writes the next of `feeds` (in writes of `writeBytes`, 0 for one
  // write each) and closes it, then waits for the program to close its end
  // before the next open, so that no open gets the bytes meant for the next.
  // Gives up when a wait lasts past `deadline`; throws when the FIFO can't be watched.
  FifoFeeder(std::filesystem::path path, std::vector<std::string> feeds, std::size_t writeBytes,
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
  std::vector<std::string> feeds_;
  std::size_t writeBytes_;  // 0: each feed in one write
  std::chrono::steady_clock::time_point deadline_;
  int watch_;  // an inotify descriptor watching the FIFO's closes by readers
  std::atomic<bool> released_ = false;
  bool done_ = false;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
};

}  // namespace quorlith::testing
