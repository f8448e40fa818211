// Stopping the program. Every failure becomes a Stop that unwinds to main
// (closing what is open on the way), where reportStop writes "panic: ", the
// message, an empty line, the lines that locate and explain the stop, and the
// chain of calls that led there to standard error; the process then exits
// with status 2. Running out of memory unwinds as std::bad_alloc instead,
// having noted on the way, without allocating, where it happened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorlith {

struct Stop {
  std::string message;
  // Where the stop happened and why, for the user: "./input.txt:4: ...".
  std::vector<std::string> located;
  // Innermost call first: the function that stopped, then its callers.
  std::vector<std::string> calls;
};

// Throws a Stop with `message`, the lines `located` and the current call chain.
[[noreturn]] void stop(std::string message, std::vector<std::string> located = {});

// Prints "Oh snap!" at DEBUG, then stops with the text of a platform error.
// The stop is this one even when the notice itself can't be written.
[[noreturn]] void stopOnError(std::string error, std::vector<std::string> located = {});

// Returns the system's description of `errorNumber` in lower case, or "errno N" where it has none.
std::string describeErrno(int errorNumber);

// Stops as stopOnError does with "write /dev/stdout: <reason>": the handler of
// failed writes to standard output (log::SetWriteFailureHandler).
[[noreturn]] void stopOnFailedWrite(int error);

// Notes where the process ran out of memory (the call chain and the step
// under way) without allocating, then throws std::bad_alloc.
[[noreturn]] void throwOutOfMemory();

// Makes a failed operator new end as throwOutOfMemory does.
void noteWhereMemoryRunsOut();

// Returns the stop "Error: out of memory", located where throwOutOfMemory
// last noted it; without such a note it has no lines and no calls.
Stop outOfMemoryStop();

// Writes the report of `s` to standard error and returns the exit status, 2.
int reportStop(const Stop& s);

// Names a function in the call chain of a Stop for as long as it lives.
class CallFrame {
 public:
  explicit CallFrame(const char* name) noexcept;
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;
};

// Names the step of pair insertion under way for as long as it lives, for a
// stop that does not know it (running out of memory).
class StepInProgress {
 public:
  explicit StepInProgress(int64_t step) noexcept;
  ~StepInProgress();
  StepInProgress(const StepInProgress&) = delete;
  StepInProgress& operator=(const StepInProgress&) = delete;

 private:
  int64_t outer_;  // the step under way before this one began, 0 for none
};

}  // namespace quorlith
