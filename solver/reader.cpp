// The input reader: a streaming line scanner over a byte source, the parse of
// the template, separator and rule lines, and readInput over "./input.txt".
//
// The scanner keeps one fixed buffer much larger than the longest line, so a
// line that is not yet complete can always be moved to the buffer's start and
// completed by further reads; nothing but the buffer and the rules is held.
// Rule lines of the common shape "XY -> Z" are taken straight from the buffer
// in a tight loop; every other line goes through the general split.

#include "solver/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "counting/memory_budget.h"
#include "utils/log/log.h"
#include "utils/quote/quote.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{256} << 10;
constexpr std::string_view kRuleSeparator = " -> ";

static_assert(kReadChunkBytes > kMaxLineBytes, "an unfinished line must fit with room to read");
static_assert(kMaxLineContentBytes == 65535, "the stops name the limit as 65,535 bytes");

enum class LineStatus { kLine, kEnd, kTooLong, kReadError };

// Splits the bytes of a source into lines ending at "\n", each without its
// terminator and one carriage return before it.
class LineScanner {
 public:
  // The buffer is left uninitialised: zeroing it would touch every page for nothing.
  explicit LineScanner(const ByteSource& source)
      : source_(source), buffer_(new char[kReadChunkBytes]) {}

  // Returns kLine with `line` pointing into the buffer (valid until the next
  // call), kEnd when no bytes are left, kTooLong for a line over the limit
  // with `line` holding its first bytes (more than the limit), or kReadError
  // when the source failed before the line was complete.
  LineStatus next(std::string_view& line) {
    for (;;) {
      const char* start = buffer_.get() + begin_;
      const char* scanFrom = buffer_.get() + scanned_;
      const auto* newline = static_cast<const char*>(std::memchr(scanFrom, '\n', end_ - scanned_));
      if (newline != nullptr) {
        const auto length = static_cast<std::size_t>(newline - start);
        if (length > kMaxLineContentBytes) return tooLong(line);
        begin_ = scanned_ = begin_ + length + 1;
        line = withoutFinalCarriageReturn({start, length});
        return LineStatus::kLine;
      }
      scanned_ = end_;
      const std::size_t pending = end_ - begin_;
      if (pending > kMaxLineContentBytes) return tooLong(line);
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

  // Returns the bytes read but not yet taken as lines, valid until the next call of next().
  std::string_view unread() const { return {buffer_.get() + begin_, end_ - begin_}; }

  // Takes the first `bytes` unread bytes, which end in a line feed, as lines
  // the caller has split itself.
  void skip(std::size_t bytes) {
    assert(bytes <= end_ - begin_ && (bytes == 0 || buffer_[begin_ + bytes - 1] == '\n'));
    begin_ += bytes;
    if (scanned_ < begin_) scanned_ = begin_;
  }

  // Returns the errno of the failed read behind kReadError.
  int error() const { return error_; }

 private:
  static std::string_view withoutFinalCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  LineStatus tooLong(std::string_view& line) const {
    line = unread();
    return LineStatus::kTooLong;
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

// The bytes of a short rule line "XY -> Z" with its line feed.
constexpr std::size_t kShortRuleBytes = 8;

// Returns whether the bytes from `line` to `end` begin with a short rule
// line: a two-byte key, the separator, a one-byte value and a line feed, where
// neither key byte nor the value is a line feed and the value is no carriage
// return (which the line's end would drop). No separator can start earlier:
// its blank at offset 2 would have to be "-" or ">".
bool startsWithShortRule(const char* line, const char* end) {
  return end - line >= static_cast<std::ptrdiff_t>(kShortRuleBytes) && line[7] == '\n' &&
         std::memcmp(line + 2, kRuleSeparator.data(), kRuleSeparator.size()) == 0 &&
         line[0] != '\n' && line[1] != '\n' && line[6] != '\n' && line[6] != '\r';
}

// Stores every short rule line at the start of the scanner's unread bytes in
// `pairs`; returns how many it took. Kept out of line: inlined into
// parseInput, its loop spills registers (docs/performance.md, "The reader").
[[gnu::noinline]] int64_t takeShortRules(LineScanner& scanner, RuleTable& pairs) {
  const std::string_view unread = scanner.unread();
  const char* const first = unread.data();
  const char* const end = first + unread.size();
  const char* line = first;
  for (; startsWithShortRule(line, end); line += kShortRuleBytes) {
    pairs.setPair(static_cast<unsigned char>(line[0]), static_cast<unsigned char>(line[1]),
                  static_cast<unsigned char>(line[6]));
  }
  const auto taken = static_cast<std::size_t>(line - first);
  scanner.skip(taken);
  return static_cast<int64_t>(taken / kShortRuleBytes);
}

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

// Returns the located line of a stop: "<path>:<lineNumber>: <what>".
std::string located(const std::string& path, int64_t lineNumber, std::string_view what) {
  return path + ":" + std::to_string(lineNumber) + ": " + std::string(what);
}

// Returns what is wrong when reading a line gave `status` other than kLine:
// `whenEnded` for the end of the file, else the too-long `line` or the read error.
std::string lineFailure(LineStatus status, std::string_view line, const LineScanner& scanner,
                        std::string_view whenEnded) {
  switch (status) {
    case LineStatus::kTooLong:
      return "the line is longer than 65,535 bytes: " + quoteShortened(line);
    case LineStatus::kReadError:
      return "the read failed: " + describeErrno(scanner.error());
    case LineStatus::kEnd:
    case LineStatus::kLine:
      break;
  }
  return std::string(whenEnded);
}

// Returns the next line, or stops with `message` and the line's failure, located
// on `lineNumber`, when there is none.
std::string_view requireLine(LineScanner& scanner, const std::string& path, int64_t lineNumber,
                             const char* message, std::string_view whenEnded) {
  std::string_view line;
  const LineStatus status = scanner.next(line);
  if (status != LineStatus::kLine) {
    stop(message, {located(path, lineNumber, lineFailure(status, line, scanner, whenEnded))});
  }
  return line;
}

// Stores the rule of the line `line`, number `lineNumber`, in `pairs`; stops
// with "Error parsing input pairs" when it does not split at exactly one
// separator. A line without the separator that ends in " ->" most likely
// lost the blank of an empty value (editors strip it): the stop says so.
void takeRuleLine(std::string_view line, const std::string& path, int64_t lineNumber,
                  RuleTable& pairs) {
  std::string_view key;
  std::string_view value;
  if (splitRule(line, key, value)) {
    pairs.set(key, value);
    return;
  }
  std::string what =
      line.empty() ? "an empty line among the rules; a rule line must hold \" -> \" exactly once"
                   : "a rule line must hold \" -> \" exactly once: " + quoteShortened(line);
  if (line.ends_with(" ->") && line.find(kRuleSeparator) == std::string_view::npos) {
    what += "; an empty value is written with a blank after \"->\"";
  }
  stop("Error parsing input pairs", {located(path, lineNumber, what)});
}

// Charges the growth of what the rule table holds to `budget`, as `charged`
// has it so far; stops with "Error: out of memory", located on the line
// read last, when the growth does not fit. The table is built before any
// engine runs, and under a control group's limit a growth past it would not
// fail: the kernel would end the process.
void chargeRules(const RuleTable& pairs, MemoryBudget& budget, std::size_t& charged,
                 const std::string& path, int64_t lineNumber) {
  const std::size_t owned = pairs.ownedBytes();
  if (owned <= charged) {
    budget.release(charged - owned);
  } else if (!budget.charge(owned - charged, owned - charged)) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    stop("Error: out of memory",
         {located(path, lineNumber,
                  "the rules up to here hold " + std::to_string((owned + kMiB - 1) / kMiB) +
                      " MiB; the budget is " + std::to_string(budget.limit() / kMiB) + " MiB (" +
                      kBudgetRule + ")")});
  }
  charged = owned;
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

Input parseInput(const ByteSource& source, const std::string& path, OtherValues otherValues) {
  LineScanner scanner(source);
  Input input;
  input.pairs = RuleTable(otherValues);
  MemoryBudget budget;
  std::size_t charged = 0;
  input.templ.assign(requireLine(scanner, path, 1, "Error parsing input template",
                                 "the file is empty; line 1 must hold the polymer template"));
  requireLine(scanner, path, 2, "Error parsing input newline",
              "the file ends after line 1; line 2 must be a separator line, normally empty");
  input.lines = 2;
  for (;;) {
    input.lines += takeShortRules(scanner, input.pairs);
    const int64_t lineNumber = input.lines + 1;
    std::string_view line;
    const LineStatus status = scanner.next(line);
    switch (status) {
      case LineStatus::kEnd:
        return input;
      case LineStatus::kReadError:
        stopOnError("read " + path + ": " + describeErrno(scanner.error()),
                    {located(path, lineNumber, lineFailure(status, line, scanner, ""))});
      case LineStatus::kTooLong:
        // A line over the limit is as malformed as one that does not split.
        stop("Error parsing input pairs",
             {located(path, lineNumber, lineFailure(status, line, scanner, ""))});
      case LineStatus::kLine:
        takeRuleLine(line, path, lineNumber, input.pairs);
        chargeRules(input.pairs, budget, charged, path, lineNumber);
        input.lines = lineNumber;
        break;
    }
  }
}

Input readInput(OtherValues otherValues) {
  CallFrame frame("readInput");
  const std::string path = "./input.txt";
  const int fd = openRetrying(path.c_str());
  if (fd < 0) {
    const int openError = errno;
    stopOnError("open " + path + ": " + describeErrno(openError));
  }
  const FileCloser closer(fd);
  const ByteSource source = [fd](std::span<char> buffer) { return readRetrying(fd, buffer); };
  Input input = parseInput(source, path, otherValues);
  log::Printf(log::NORMAL, "Read %d pairs from %d lines in input\n", input.pairs.size(),
              input.lines);
  return input;
}

}  // namespace quorlith
