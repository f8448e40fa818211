#include "solver/stop.h"

#include <unistd.h>

#include <cerrno>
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

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // Gives up silently on other errors; a result of 0 also ends the loop, which would otherwise
    // never finish.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

CallFrame::CallFrame(const char* name) noexcept {
  try {
    // Only the pointer is kept, so the name must outlive the frame, as a literal does.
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

void stopOnError(std::string error, std::vector<std::string> located) {
  log::Println(log::DEBUG, "Oh snap!");
  stop(std::move(error), std::move(located));
}

void check(const Error& e) {
  if (e) stopOnError(*e);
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
