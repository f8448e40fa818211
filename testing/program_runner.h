// Runs the built quorlith program for end-to-end tests: in a fresh temporary
// directory holding the case's input.txt, with its standard output a pipe, a
// full device, closed, broken or a file that can't grow past a size; collects what it wrote and how
// it ended. The comparison with the expected text and the texts themselves come with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/expected_output.h"
#include "testing/outcome_check.h"

namespace quorlith::testing {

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
  std::string bytes;  // the file's content, or what the FIFO's first open is fed
  // For a FIFO: what each further open is fed, in turn (each open is fed and
  // then closed; an open past them gets nothing), and the size of each write
  // (0: one write).
  std::vector<std::string> fifoLaterFeeds = {};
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
  kSizedFile,   // a file that takes RunOptions::stdoutFileBytes, then fails writes
};

struct RunOptions {
  Stdout stdoutTo = Stdout::kPipe;
  bool ignoreSigpipe = false;  // start the program with SIGPIPE ignored
  // With a sized file: the file size limit (RLIMIT_FSIZE), with SIGXFSZ
  // ignored, so that the write that would pass it fails as on a full disk.
  std::size_t stdoutFileBytes = 0;
  // With a pipe: close its reading end once this many bytes have come through.
  std::optional<std::size_t> closeStdoutAfterBytes = std::nullopt;
  // The program's address space limit, so that a runaway fails its case
  // instead of exhausting the machine; not applied to a sanitized program.
  std::size_t addressSpaceBytes = std::size_t{4} << 30;
  std::chrono::seconds timeout{120};
  // With a sized file: false leaves SIGXFSZ at its default, as a shell's
  // `ulimit -f` does, so that the write that would pass the limit kills the program.
  bool ignoreSigxfsz = true;
  // When set, the cgroup.procs file of the control group to run the program
  // in (see memory_group.h): the child writes its id there before exec, and
  // exits with status 126 when it can't.
  std::string controlGroupProcs = {};
};

// Returns whether the program under test was built with AddressSanitizer,
// which reserves far more address space and memory than the program uses.
bool programIsSanitized();

// One run of the program: its input and words, and what it must print.
struct RunCase {
  std::string name;
  Fixture input;
  std::vector<std::string> words;
  std::string out;      // expected stdout, each time line written as kTimeLine
  std::string errHead;  // expected first line of stderr; empty when stderr must stay empty
  int status = 0;
};

// Runs the program with `words` after its name in a fresh directory holding
// `input`, and returns its output (a sized file's content) and how it ended; throws when the test
// machinery itself fails.
Outcome run(const Fixture& input, const std::vector<std::string>& words, RunOptions options = {});

// Runs every case and expects its outcome (see expectOutcome), naming the case of each failure.
void expectRuns(const std::vector<RunCase>& cases);

}  // namespace quorlith::testing
