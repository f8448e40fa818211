// The end-to-end runner: fork and exec of the built program with its
// standard streams on pipes, a thread that feeds a FIFO input, and the
// comparison of what came out with the expected text.
#include "testing/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "gtest/gtest.h"

namespace quorlith::testing {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A fresh directory under the system's temporary directory, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorlith-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates what `input` describes as input.txt in `dir` (a FIFO stays empty until the run).
void placeInput(const Fixture& input, const fs::path& dir) {
  const fs::path path = dir / "input.txt";
  switch (input.kind) {
    case InputKind::kFile:
    case InputKind::kUnreadableFile: {
      std::ofstream(path, std::ios::binary) << input.bytes;
      if (input.kind == InputKind::kUnreadableFile) fs::permissions(path, fs::perms::none);
      break;
    }
    case InputKind::kMissing:
      break;
    case InputKind::kDirectory:
      fs::create_directory(path);
      break;
    case InputKind::kSymlinkLoop:
      fs::create_symlink("input.txt", path);
      break;
    case InputKind::kDanglingSymlink:
      fs::create_symlink("nowhere.txt", path);
      break;
    case InputKind::kFifo:
      if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo");
      break;
  }
}

// Everything the child needs, prepared before fork so that the child only
// makes async-signal-safe calls.
struct ChildSetup {
  const char* dir;
  char* const* argv;
  int stdinFd;
  int stdoutFd;  // -1 leaves file descriptor 1 closed
  int stderrFd;
  bool ignoreSigpipe;
  rlim_t addressSpaceBytes;
};

[[noreturn]] void execChild(const ChildSetup& setup) {
  if (::chdir(setup.dir) != 0) ::_exit(127);
  struct sigaction action {};
  action.sa_handler = setup.ignoreSigpipe ? SIG_IGN : SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  if (!programIsSanitized()) {
    const rlimit memory{setup.addressSpaceBytes, setup.addressSpaceBytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  ::dup2(setup.stdinFd, STDIN_FILENO);
  if (setup.stdoutFd < 0) {
    ::close(STDOUT_FILENO);
  } else {
    ::dup2(setup.stdoutFd, STDOUT_FILENO);
  }
  ::dup2(setup.stderrFd, STDERR_FILENO);
  ::execv(QUORLITH_BINARY, setup.argv);
  ::_exit(127);
}

bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Returns whether the program has `path` open, from its descriptors in /proc.
bool holdsOpen(pid_t pid, const fs::path& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == path) return true;
  }
  return false;
}

// Feeds the FIFO at `path`: each time the program opens it for reading, up to
// `input.fifoOpens` times, writes `input.bytes` and closes it, and then waits
// for the program to close its end before watching for the next open, so that
// no open gets the bytes meant for the next. Gives up when the program ends,
// at `deadline`, or when `stop` is set.
void feedFifo(const fs::path& path, const Fixture& input, pid_t pid, Clock::time_point deadline,
              const std::atomic<bool>& stop) {
  const auto waiting = [&] {
    if (hasEnded(pid) || Clock::now() > deadline || stop) return false;
    ::usleep(1000);
    return true;
  };
  const std::size_t writeBytes =
      input.fifoWriteBytes == 0 ? input.bytes.size() : input.fifoWriteBytes;
  for (int opens = 0; opens < input.fifoOpens; ++opens) {
    int opened;
    while ((opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (errno != ENXIO || !waiting()) return;
    }
    Fd writer(opened);
    // The program's open returns once a writer is there: only then can its
    // end be seen, and later seen to close.
    const fs::path target = fs::weakly_canonical(path);
    while (!holdsOpen(pid, target)) {
      if (!waiting()) return;
    }
    ::fcntl(writer.get(), F_SETFL, 0);
    std::string_view rest = input.bytes;
    while (!rest.empty()) {
      const ssize_t written = ::write(writer.get(), rest.data(), std::min(rest.size(), writeBytes));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    writer.reset();
    while (holdsOpen(pid, target)) {
      if (!waiting()) return;
    }
  }
}

// Reads `outFd` (when open) and `errFd` to their ends, closing `outFd` early
// once `closeOutAfter` bytes have come; kills the program when `deadline`
// passes first.
void collect(Fd& outFd, int errFd, std::optional<std::size_t> closeOutAfter, pid_t pid,
             Clock::time_point deadline, Outcome& outcome) {
  pollfd fds[2] = {{outFd.get(), POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  std::vector<char> buffer(1 << 16);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = ::poll(
        fds, 2, outcome.timedOut ? -1 : static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail("poll");
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      outcome.timedOut = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
    if (fds[0].fd >= 0 && closeOutAfter && outcome.out.size() >= *closeOutAfter) {
      outFd.reset();
      fds[0].fd = -1;
    }
  }
}

}  // namespace

Fixture file(std::string bytes) { return {InputKind::kFile, std::move(bytes)}; }
Fixture fifo(std::string bytes) { return {InputKind::kFifo, std::move(bytes)}; }
Fixture missingFile() { return {InputKind::kMissing, ""}; }
Fixture directory() { return {InputKind::kDirectory, ""}; }
Fixture symlinkLoop() { return {InputKind::kSymlinkLoop, ""}; }
Fixture danglingSymlink() { return {InputKind::kDanglingSymlink, ""}; }

bool programIsSanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

Outcome run(const Fixture& input, const std::vector<std::string>& words, RunOptions options) {
  // The test writes into FIFOs and pipes the program may leave unread.
  std::signal(SIGPIPE, SIG_IGN);
  const TempDir dir;
  placeInput(input, dir.path());

  std::vector<std::string> argvText = {"quorlith"};
  argvText.insert(argvText.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : argvText) argv.push_back(word.data());
  argv.push_back(nullptr);

  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe2");
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);
  int outPipe[2] = {-1, -1};
  if ((options.stdoutTo == Stdout::kPipe || options.stdoutTo == Stdout::kBrokenPipe) &&
      ::pipe2(outPipe, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (options.stdoutTo == Stdout::kBrokenPipe) outRead.reset();
  Fd devFull(options.stdoutTo == Stdout::kDevFull ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1);
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  const std::string dirText = dir.path().string();
  const ChildSetup setup{dirText.c_str(),
                         argv.data(),
                         devNull.get(),
                         options.stdoutTo == Stdout::kDevFull ? devFull.get() : outWrite.get(),
                         errWrite.get(),
                         options.ignoreSigpipe,
                         options.addressSpaceBytes};
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) execChild(setup);
  errWrite.reset();
  outWrite.reset();

  const Clock::time_point deadline = Clock::now() + options.timeout;
  Outcome outcome;
  std::atomic<bool> stopFeeding = false;
  std::thread feeder;
  if (input.kind == InputKind::kFifo) {
    feeder = std::thread(feedFifo, dir.path() / "input.txt", std::cref(input), pid, deadline,
                         std::cref(stopFeeding));
  }
  collect(outRead, errRead.get(), options.closeStdoutAfterBytes, pid, deadline, outcome);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  stopFeeding = true;
  if (feeder.joinable()) feeder.join();
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

bool isDurationText(const std::string& text) {
  // Whole units carry no leading zeros; fractions are cut, not padded, so they
  // never end in 0; minutes and seconds next to a larger unit run from 0 to 59.
  static const std::regex duration(
      "0s"
      "|[1-9][0-9]{0,2}ns"
      "|[1-9][0-9]{0,2}(\\.[0-9]{0,2}[1-9])?\xC2\xB5"
      "s"
      "|[1-9][0-9]{0,2}(\\.[0-9]{0,5}[1-9])?ms"
      "|([1-9][0-9]*h[1-5]?[0-9]m|([1-9]|[1-5][0-9])m)[1-5]?[0-9](\\.[0-9]{0,8}[1-9])?s"
      "|([1-9]|[1-5][0-9])(\\.[0-9]{0,8}[1-9])?s");
  return std::regex_match(text, duration);
}

std::string maskTimes(std::string_view out) {
  constexpr std::string_view head = "[Time taken: ";
  std::string masked;
  masked.reserve(out.size());
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    if (line.starts_with(head) && line.ends_with("]") &&
        isDurationText(std::string(line.substr(head.size(), line.size() - head.size() - 1)))) {
      masked += kTimeLine;
    } else {
      masked += line;
    }
    if (end == std::string_view::npos) break;
    masked += '\n';
    out.remove_prefix(end + 1);
  }
  return masked;
}

std::string visible(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 200)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      constexpr char digits[] = "0123456789abcdef";
      shown += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
    }
  }
  if (text.size() > 200) shown += "...";
  return '"' + shown + '"';
}

namespace {

// Returns the line of `text` that holds byte `offset`.
std::string_view lineAt(std::string_view text, std::size_t offset) {
  const std::size_t start = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

std::string firstDifference(std::string_view expected, std::string_view actual) {
  if (expected == actual) return "";
  const auto e =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first;
  const auto offset = static_cast<std::size_t>(e - expected.begin());
  const auto line = std::count(expected.begin(), e, '\n') + 1;
  std::ostringstream report;
  report << "stdout differs in line " << line << " (byte " << offset << "; expected "
         << expected.size() << " bytes, got " << actual.size()
         << ")\n  expected: " << visible(lineAt(expected, offset))
         << "\n  actual:   " << visible(lineAt(actual, offset));
  return report.str();
}

void expectOutcome(const Outcome& got, std::string_view out, std::string_view errHead, int status) {
  ASSERT_FALSE(got.timedOut) << "the program did not end in time";
  EXPECT_EQ(got.signal, 0) << "the program was killed by signal " << got.signal;
  EXPECT_EQ(got.status, status) << "stderr: " << visible(got.err);
  const std::string difference = firstDifference(out, maskTimes(got.out));
  EXPECT_TRUE(difference.empty()) << difference;
  if (errHead.empty()) {
    EXPECT_EQ(got.err, "") << "stderr: " << visible(got.err);
  } else {
    EXPECT_TRUE(got.err.starts_with(std::string(errHead) + "\n\n"))
        << "stderr starts " << visible(got.err) << "\n  expected " << visible(errHead)
        << " and an empty line";
  }
}

std::string heading(int part) {
  const char* steps = part == 1 ? "10" : "40";
  return "* Part "s + (part == 1 ? "1" : "2") + " *\n Goal: Apply " + steps +
         " steps of pair insertion to the polymer template and find the most and least common "
         "elements in the result.\n Answer: What do you get if you take the quantity of the most "
         "common element and subtract the quantity of the least common element?\n";
}

std::string partRun(int part, const std::string& body) {
  return heading(part) + body + kTime + "\n";
}

std::string report(int64_t pairs, int64_t lines) {
  return "Read " + std::to_string(pairs) + " pairs from " + std::to_string(lines) +
         " lines in input\n";
}

std::string answer(int steps, const std::string& most, int64_t mostCount, const std::string& least,
                   int64_t leastCount) {
  return "After " + std::to_string(steps) + " steps, the most common (" + most + "=" +
         std::to_string(mostCount) + ") minus the least common (" + least + "=" +
         std::to_string(leastCount) + ") is " + std::to_string(mostCount - leastCount) + "\n";
}

std::string stepLine(int step, const std::string& polymer) {
  return "After step #" + std::to_string(step) + ": " + polymer + "\n";
}

}  // namespace quorlith::testing
