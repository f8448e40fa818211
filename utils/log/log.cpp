// The output level and the unbuffered writes to standard output behind Println and Printf.
#include "utils/log/log.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace quorlith::log {

int64_t LOG_LEVEL = NORMAL;

void SetLogLevel(int64_t level) {
  if (level >= NONE && level <= DIAGNOSTIC) LOG_LEVEL = level;
}

WriteResult WriteStdout(std::string_view text) {
  WriteResult result;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  result.bytes = static_cast<int64_t>(written);
  return result;
}

std::string FormatDirectives(std::string_view format, const std::vector<std::string>& operands) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    const char verb = i + 1 < format.size() ? format[i + 1] : '\0';
    if (c != '%' || (verb != '%' && verb != 'd' && verb != 's')) {
      out.push_back(c);  // a lone "%" or an unknown directive stays as it is
      continue;
    }
    ++i;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    assert(next < operands.size() && "more directives than operands");
    if (next < operands.size()) out.append(operands[next++]);
  }
  assert(next == operands.size() && "more operands than directives");
  return out;
}

}  // namespace quorlith::log
