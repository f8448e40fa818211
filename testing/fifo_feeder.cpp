// The FIFO feeder: a blocking open for writing waits for the program's open,
// and an inotify watch reports when the program closes its end. Releasing the
// feeder opens and closes the FIFO for reading, which ends either wait.
#include "testing/fifo_feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorlith::testing {

using Clock = std::chrono::steady_clock;

FifoFeeder::FifoFeeder(std::filesystem::path path, std::vector<std::string> feeds,
                       std::size_t writeBytes, Clock::time_point deadline)
    : path_(std::move(path)),
      feeds_(std::move(feeds)),
      writeBytes_(writeBytes),
      deadline_(deadline),
      watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (watch_ < 0 || ::inotify_add_watch(watch_, path_.c_str(), IN_CLOSE_NOWRITE) < 0) {
    const int error = errno;
    if (watch_ >= 0) ::close(watch_);
    throw std::system_error(error, std::generic_category(), "inotify " + path_.string());
  }
  thread_ = std::thread(&FifoFeeder::feed, this);
}

FifoFeeder::~FifoFeeder() {
  released_ = true;
  // A feeder about to block in its open may miss one release: release again
  // until it has ended.
  std::unique_lock lock(mutex_);
  while (!done_) {
    lock.unlock();
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) ::close(reader);
    lock.lock();
    ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; });
  }
  lock.unlock();
  thread_.join();
  ::close(watch_);
}

void FifoFeeder::feed() {
  for (std::size_t opens = 0; opens < feeds_.size() && !released_; ++opens) {
    // Returns once the program (or a release) opens the FIFO for reading.
    const int writer = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer < 0) break;
    std::string_view rest = feeds_[opens];
    const std::size_t writeBytes = writeBytes_ == 0 ? rest.size() : writeBytes_;
    while (!rest.empty() && !released_) {
      const ssize_t written = ::write(writer, rest.data(), std::min(rest.size(), writeBytes));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(writer);
    if (released_ || !awaitReaderClose()) break;
  }
  const std::lock_guard lock(mutex_);
  done_ = true;
  ended_.notify_all();
}

bool FifoFeeder::awaitReaderClose() {
  alignas(inotify_event) char buffer[4096];
  while (!released_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watch{watch_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // The watch reports nothing but closes by readers.
    if (::read(watch_, buffer, sizeof buffer) > 0) return !released_;
  }
  return false;
}

}  // namespace quorlith::testing
