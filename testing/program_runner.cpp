// The end-to-end runner: fork and exec of the built program with its
// standard streams on pipes, in a fresh directory holding its input.
#include "testing/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "gtest/gtest.h"
#include "testing/fifo_feeder.h"
#include "testing/sanitized.h"

namespace quorlith::testing {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  // Any negative value means no descriptor, so an Fd can wrap -1 for a stream that a run does not
  // use.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Can be called early and again by the destructor: the -1 keeps a descriptor from being closed
  // twice.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads errno, so it has to come right after the call that failed, before another call can change
// it.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A fresh directory under the system's temporary directory, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorlith-e2e-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so afterwards the pattern itself
    // is the path.
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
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
      // The temporary stream is closed at the end of this statement, so the bytes are written
      // before the permissions go and before the program starts.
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
      // The link names itself, so following it never reaches a file.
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
  rlim_t fileSizeBytes;           // RLIM_INFINITY: no limit
  bool ignoreSigxfsz;             // with a file size limit
  const char* controlGroupProcs;  // nullptr: stay in the parent's groups
};

// Writes this process's id into the file `procs`, moving it into that
// control group; returns whether it could. Async-signal-safe.
bool joinControlGroup(const char* procs) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  for (auto id = static_cast<unsigned long>(::getpid()); at == end || id != 0; id /= 10) {
    *--at = static_cast<char>('0' + id % 10);
  }
  const int fd = ::open(procs, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto length = static_cast<std::size_t>(end - at);
  const bool written = ::write(fd, at, length) == static_cast<ssize_t>(length);
  return ::close(fd) == 0 && written;
}

[[noreturn]] void execChild(const ChildSetup& setup) {
  if (::chdir(setup.dir) != 0) ::_exit(127);
  if (setup.controlGroupProcs != nullptr && !joinControlGroup(setup.controlGroupProcs)) {
    ::_exit(126);
  }
  struct sigaction action {};
  action.sa_handler = setup.ignoreSigpipe ? SIG_IGN : SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  if (setup.fileSizeBytes != RLIM_INFINITY) {
    action.sa_handler = setup.ignoreSigxfsz ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &action, nullptr);
    const rlimit fileSize{setup.fileSizeBytes, setup.fileSizeBytes};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
  }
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

// Reads `outFd` (when open) and `errFd` to their ends, closing `outFd` early
// once `closeOutAfter` bytes have come; kills the program when `deadline`
// passes first.
void collect(Fd& outFd, int errFd, std::optional<std::size_t> closeOutAfter, pid_t pid,
             Clock::time_point deadline, Outcome& outcome) {
  // poll skips entries with a negative descriptor, so -1 marks a stream as finished. Standard
  // output starts that way when it is not a pipe the test reads.
  pollfd fds[2] = {{outFd.get(), POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  std::vector<char> buffer(1 << 16);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The wait is clamped at 0 because a negative timeout would mean waiting without end. That is
    // wanted only after the kill, when the loop just drains both pipes to their ends.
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
      // A hang-up without data also sets revents; the read below then returns 0 and ends the
      // stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
    // The limit is checked after whole reads, so more may be kept: with a limit of 1, a first read
    // of 500 bytes keeps all 500. Closing the only reading end makes the program's next write to
    // the pipe fail or raise SIGPIPE.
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

bool programIsSanitized() { return kAddressSanitized; }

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
  const fs::path sizedFile = dir.path() / "stdout";
  Fd sized(options.stdoutTo == Stdout::kSizedFile
               ? ::open(sizedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
               : -1);
  if (options.stdoutTo == Stdout::kSizedFile && sized.get() < 0) fail("open " + sizedFile.string());
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int stdoutFd = options.stdoutTo == Stdout::kDevFull     ? devFull.get()
                       : options.stdoutTo == Stdout::kSizedFile ? sized.get()
                                                                : outWrite.get();

  const std::string dirText = dir.path().string();
  const ChildSetup setup{
      dirText.c_str(),
      argv.data(),
      devNull.get(),
      stdoutFd,
      errWrite.get(),
      options.ignoreSigpipe,
      options.addressSpaceBytes,
      options.stdoutTo == Stdout::kSizedFile ? options.stdoutFileBytes : RLIM_INFINITY,
      options.ignoreSigxfsz,
      options.controlGroupProcs.empty() ? nullptr : options.controlGroupProcs.c_str()};
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) execChild(setup);
  errWrite.reset();
  outWrite.reset();

  const Clock::time_point deadline = Clock::now() + options.timeout;
  Outcome outcome;
  std::optional<FifoFeeder> feeder;
  if (input.kind == InputKind::kFifo) {
    std::vector<std::string> feeds = {input.bytes};
    feeds.insert(feeds.end(), input.fifoLaterFeeds.begin(), input.fifoLaterFeeds.end());
    feeder.emplace(dir.path() / "input.txt", std::move(feeds), input.fifoWriteBytes, deadline);
  }
  collect(outRead, errRead.get(), options.closeStdoutAfterBytes, pid, deadline, outcome);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  outcome.peakResidentKib = usage.ru_maxrss;
  feeder.reset();
  if (options.stdoutTo == Stdout::kSizedFile) {
    outcome.out.resize(fs::file_size(sizedFile));
    std::ifstream(sizedFile, std::ios::binary)
        .read(outcome.out.data(), static_cast<std::streamsize>(outcome.out.size()));
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// The fatal assertion in expectOutcome leaves only that function, so the cases after a timed-out
// one still run. An exception from run() does end the loop.
void expectRuns(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE("case: " + c.name);
    expectOutcome(run(c.input, c.words), c.out, c.errHead, c.status);
  }
}

}  // namespace quorlith::testing
