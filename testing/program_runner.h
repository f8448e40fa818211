// Runs the built quorlith program for end-to-end tests: in a fresh temporary
// directory holding the case's input.txt, with its standard output a pipe, a
// full device, closed or broken; collects what it wrote and how it ended, and
// compares that with the expected text of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith::testing {

// ---------------------------------------------------------------------------
// Running the program

// What a run's directory holds under the name input.txt.
enum class InputKind {
  kFile,
  kMissing,
  kDirectory,
  kSymlinkLoop,
  kDanglingSymlink,
  kFifo,
  kUnreadableFile
};

struct Fixture {
  InputKind kind = InputKind::kFile;
  std::string bytes;  // the file's content, or what is written into the FIFO
  // For a FIFO: how many times the program may open it (each open is fed
  // `bytes` and then closed), and the size of each write (0: one write).
  int fifoOpens = 1;
  std::size_t fifoWriteBytes = 0;
};

Fixture file(std::string bytes);
Fixture fifo(std::string bytes);
Fixture missingFile();
Fixture directory();
Fixture symlinkLoop();
Fixture danglingSymlink();

// Where the program's standard output goes.
enum class Stdout {
  kPipe,        // a pipe the test reads to the end
  kDevFull,     // /dev/full: every write fails
  kClosed,      // file descriptor 1 closed
  kBrokenPipe,  // a pipe whose reading end is closed before the program starts
};

struct RunOptions {
  Stdout stdoutTo = Stdout::kPipe;
  bool ignoreSigpipe = false;  // start the program with SIGPIPE ignored
  // With a pipe: close its reading end once this many bytes have come through.
  std::optional<std::size_t> closeStdoutAfterBytes = std::nullopt;
  // The program's address space limit, so that a runaway fails its case
  // instead of exhausting the machine; not applied to a sanitized program.
  std::size_t addressSpaceBytes = std::size_t{4} << 30;
  std::chrono::seconds timeout{120};
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;   // the signal that ended the program, or 0
  bool timedOut = false;
};

// Returns whether the program under test was built with AddressSanitizer,
// which reserves far more address space and memory than the program uses.
bool programIsSanitized();

// Runs the program with `words` after its name in a fresh directory holding
// `input`, and returns its output and how it ended; throws when the test
// machinery itself fails.
Outcome run(const Fixture& input, const std::vector<std::string>& words, RunOptions options = {});

// ---------------------------------------------------------------------------
// Comparing the results

// The form of every time line in an expected output.
inline constexpr std::string_view kTimeLine = "[Time taken: *]";

// Returns whether `text` is the text of a non-negative elapsed time: "0s",
// "999ns", "1.5µs", "1.234567ms", "59.5s", "1m0s", "25h1m1.000000001s".
bool isDurationText(const std::string& text);

// Returns `out` with the elapsed time of every well-formed time line replaced by "*".
std::string maskTimes(std::string_view out);

// Returns `text` with line feeds, quotes and non-ASCII bytes escaped, cut at 200 bytes.
std::string visible(std::string_view text);

// Returns nothing when the texts are equal, else where and how they first differ.
std::string firstDifference(std::string_view expected, std::string_view actual);

// Expects the run to have printed `out` (time lines written as kTimeLine), to
// have written `errHead` as the first line of standard error followed by an
// empty line (or nothing at all to it when `errHead` is empty), and to have
// exited with `status`.
void expectOutcome(const Outcome& got, std::string_view out, std::string_view errHead, int status);

// ---------------------------------------------------------------------------
// The text of a run

inline const std::string kBanner = "--- Quorlith ---\n";
inline const std::string kTime = std::string(kTimeLine) + "\n";

// Returns the heading, goal and question lines of part 1 or 2.
std::string heading(int part);

// Returns what a part that runs to its end prints: heading, `body`, time line, empty line.
std::string partRun(int part, const std::string& body);

// Returns the input report line.
std::string report(int64_t pairs, int64_t lines);

// Returns the answer line.
std::string answer(int steps, const std::string& most, int64_t mostCount, const std::string& least,
                   int64_t leastCount);

// Returns the trace line of a step.
std::string stepLine(int step, const std::string& polymer);

}  // namespace quorlith::testing
