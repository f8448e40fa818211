// Stopping the program. Every failure becomes a Stop that unwinds to main
// (closing what is open on the way), where reportStop writes "panic: ", the
// message, an empty line, the lines that locate and explain the stop, and the
// chain of calls that led there to standard error; the process then exits
// with status 2.
#pragma once

#include <optional>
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
[[noreturn]] void stopOnError(std::string error, std::vector<std::string> located = {});

// An error value from the platform: its text, or nothing when all went well.
using Error = std::optional<std::string>;

// Does nothing for no error; otherwise stops as stopOnError does.
void check(const Error& e);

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

}  // namespace quorlith
