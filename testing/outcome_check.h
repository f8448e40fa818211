// How a run of the program ended, and its comparison with the expected text:
// standard output byte for byte with time lines matched by pattern, the head
// of standard error, and the exit status.
#pragma once

#include <string>
#include <string_view>

#include "testing/expected_output.h"

namespace quorlith::testing {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;   // the signal that ended the program, or 0
  bool timedOut = false;
  long peakResidentKib = 0;  // the program's peak resident set, from its rusage
};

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

}  // namespace quorlith::testing
