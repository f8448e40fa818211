// The input reader: a streaming line scanner over a byte source, the parse of
// the template, separator and rule lines, and readInput over "./input.txt".
//
// The scanner keeps one fixed buffer much larger than the longest line, so a
// line that is not yet complete can always be moved to the buffer's start and
// completed by further reads; nothing but the buffer and the rules is held.

#include "solver/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "solver/stop.h"
#include "utils/log/log.h"

namespace quorlith {
namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxLineContentBytes = kMaxLineBytes - 1;
constexpr std::string_view kRuleSeparator = " -> ";

static_assert(kReadChunkBytes > kMaxLineBytes, "an unfinished line must fit with room to read");

enum class LineStatus { kLine, kEnd, kTooLong, kReadError };

// Splits the bytes of a source into lines ending at "\n", each without its
// terminator and one carriage return before it.
class LineScanner {
 public:
  // The buffer is left uninitialised: zeroing it would touch every page for nothing.
  explicit LineScanner(const ByteSource& source)
      : source_(source), buffer_(new char[kReadChunkBytes]) {}

  // Returns kLine with `line` pointing into the buffer (valid until the next
  // call), kEnd when no bytes are left, kTooLong for a line over the limit, or
  // kReadError when the source failed before the line was complete.
  LineStatus next(std::string_view& line) {
    for (;;) {
      const char* start = buffer_.get() + begin_;
      const char* scanFrom = buffer_.get() + scanned_;
      const auto* newline = static_cast<const char*>(std::memchr(scanFrom, '\n', end_ - scanned_));
      if (newline != nullptr) {
        const auto length = static_cast<std::size_t>(newline - start);
        if (length > kMaxLineContentBytes) return LineStatus::kTooLong;
        begin_ = scanned_ = begin_ + length + 1;
        line = withoutFinalCarriageReturn({start, length});
        return LineStatus::kLine;
      }
      scanned_ = end_;
      const std::size_t pending = end_ - begin_;
      if (pending > kMaxLineContentBytes) return LineStatus::kTooLong;
      if (atEnd_) {
        if (pending == 0) return LineStatus::kEnd;
        begin_ = end_;
        line = withoutFinalCarriageReturn({start, pending});
        return LineStatus::kLine;
      }
      if (failed_) return LineStatus::kReadError;
      fill();
    }
  }

  // Returns the errno of the failed read behind kReadError.
  int error() const { return error_; }

 private:
  static std::string_view withoutFinalCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Moves the unfinished line to the buffer's start and reads once after it.
  void fill() {
    const std::size_t pending = end_ - begin_;
    if (begin_ != 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
      begin_ = 0;
      scanned_ = end_ = pending;
    }
    const ReadResult got = source_(std::span<char>(buffer_.get() + end_, kReadChunkBytes - end_));
    if (got.bytes < 0) {
      failed_ = true;
      error_ = got.error;
    } else if (got.bytes == 0) {
      atEnd_ = true;
    } else {
      assert(static_cast<std::size_t>(got.bytes) <= kReadChunkBytes - end_);
      end_ += static_cast<std::size_t>(got.bytes);
    }
  }

  const ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;    // start of the next line
  std::size_t scanned_ = 0;  // the next line has no line feed before this offset
  std::size_t end_ = 0;      // end of the bytes read
  bool atEnd_ = false;
  bool failed_ = false;
  int error_ = 0;  // the errno of the failed read
};

// Returns the position of the first separator in `line`, or npos. It is looked
// for first right after a two-byte key, where it normally stands; no earlier
// separator can overlap one there, as its blank would have to be "-" or ">".
std::size_t findSeparator(std::string_view line) {
  constexpr std::size_t kPairKeyBytes = 2;
  if (line.size() >= kPairKeyBytes + kRuleSeparator.size() &&
      line.substr(kPairKeyBytes, kRuleSeparator.size()) == kRuleSeparator) {
    return kPairKeyBytes;
  }
  return line.find(kRuleSeparator);
}

// Splits a rule line at its one separator into key and value; returns false
// when the line holds the separator not at all or more than once.
bool splitRule(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::size_t at = findSeparator(line);
  if (at == std::string_view::npos) return false;
  value = line.substr(at + kRuleSeparator.size());
  if (value.find(kRuleSeparator) != std::string_view::npos) return false;
  key = line.substr(0, at);
  return true;
}

// Closes a descriptor when it goes out of scope; a failure to close is ignored.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Returns a read-only descriptor of `path`, or -1 with errno set; retries when interrupted.
int openRetrying(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Returns one read of `fd` into `buffer` as a ReadResult; retries when interrupted.
ReadResult readRetrying(int fd, std::span<char> buffer) {
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {-1, errno};
  return {got, 0};
}

}  // namespace

Input parseInput(const ByteSource& source, const std::string& path) {
  LineScanner scanner(source);
  Input input;
  std::string_view line;
  if (scanner.next(line) != LineStatus::kLine) stop("Error parsing input template");
  input.templ.assign(line);
  if (scanner.next(line) != LineStatus::kLine) stop("Error parsing input newline");
  input.lines = 2;
  for (;;) {
    const LineStatus status = scanner.next(line);
    if (status == LineStatus::kEnd) return input;
    // check always stops, as it is given an error value.
    if (status == LineStatus::kReadError) {
      check("read " + path + ": " + describeErrno(scanner.error()));
    }
    // A line over the limit is as malformed as one that does not split.
    std::string_view key;
    std::string_view value;
    if (status == LineStatus::kTooLong || !splitRule(line, key, value)) {
      stop("Error parsing input pairs");
    }
    input.pairs.set(key, value);
    ++input.lines;
  }
}

Input readInput() {
  CallFrame frame("readInput");
  const std::string path = "./input.txt";
  const int fd = openRetrying(path.c_str());
  if (fd < 0) {
    const int openError = errno;
    check("open " + path + ": " + describeErrno(openError));
  }
  const FileCloser closer(fd);
  const ByteSource source = [fd](std::span<char> buffer) { return readRetrying(fd, buffer); };
  Input input = parseInput(source, path);
  log::Printf(log::NORMAL, "Read %d pairs from %d lines in input\n", input.pairs.size(),
              input.lines);
  return input;
}

}  // namespace quorlith
