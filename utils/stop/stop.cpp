#include "utils/stop/stop.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "utils/log/log.h"

namespace quorlith {
namespace {

// The functions that are running, outermost first, for the trace of a Stop.
std::vector<const char*>& activeCalls() {
  static std::vector<const char*> calls;
  return calls;
}

// The step under way, 0 between steps.
int64_t stepInProgress = 0;

// Where the process last ran out of memory, noted in place, as nothing may
// be allocated then: the step, and the innermost calls up to a limit.
struct OutOfMemoryNote {
  bool noted = false;
  int64_t step = 0;
  std::array<const char*, 32> calls{};  // innermost first
  std::size_t callCount = 0;
};
OutOfMemoryNote outOfMemoryNote;

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

CallFrame::CallFrame(const char* name) noexcept {
  try {
    activeCalls().push_back(name);
  } catch (...) {
    // Without memory for the trace, the frame simply goes unnamed.
  }
}

CallFrame::~CallFrame() {
  if (!activeCalls().empty()) activeCalls().pop_back();
}

void stop(std::string message, std::vector<std::string> located) {
  const auto& active = activeCalls();
  Stop s{std::move(message), std::move(located), {active.rbegin(), active.rend()}};
  throw s;
}

StepInProgress::StepInProgress(int64_t step) noexcept : outer_(stepInProgress) {
  stepInProgress = step;
}

StepInProgress::~StepInProgress() { stepInProgress = outer_; }

void stopOnError(std::string error, std::vector<std::string> located) {
  const log::WriteFailureHandler handler = log::SetWriteFailureHandler(nullptr);
  log::Println(log::DEBUG, "Oh snap!");
  log::SetWriteFailureHandler(handler);
  stop(std::move(error), std::move(located));
}

std::string describeErrno(int errorNumber) {
  const char* description = ::strerrordesc_np(errorNumber);
  if (description == nullptr) return "errno " + std::to_string(errorNumber);
  std::string text = description;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void stopOnFailedWrite(int error) { stopOnError("write /dev/stdout: " + describeErrno(error)); }

void throwOutOfMemory() {
  const auto& active = activeCalls();
  outOfMemoryNote.noted = true;
  outOfMemoryNote.step = stepInProgress;
  outOfMemoryNote.callCount = std::min(active.size(), outOfMemoryNote.calls.size());
  std::copy_n(active.rbegin(), outOfMemoryNote.callCount, outOfMemoryNote.calls.begin());
  throw std::bad_alloc();
}

void noteWhereMemoryRunsOut() { std::set_new_handler(throwOutOfMemory); }

Stop outOfMemoryStop() {
  Stop s{"Error: out of memory", {}, {}};
  if (!outOfMemoryNote.noted) return s;
  if (outOfMemoryNote.step != 0) {
    s.located.push_back("the system refused more memory in step " +
                        std::to_string(outOfMemoryNote.step));
  }
  s.calls.assign(
      outOfMemoryNote.calls.begin(),
      outOfMemoryNote.calls.begin() + static_cast<std::ptrdiff_t>(outOfMemoryNote.callCount));
  return s;
}

int reportStop(const Stop& s) {
  std::string report = "panic: " + s.message + "\n\n";
  for (const std::string& line : s.located) report += line + "\n";
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    report += i == 0 ? "stopped in " : "called from ";
    report += s.calls[i];
    report += "()\n";
  }
  writeStderr(report);
  return 2;
}

}  // namespace quorlith
