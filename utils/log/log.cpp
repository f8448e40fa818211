// The output level and the unbuffered writes to standard output behind Println and Printf.
#include "utils/log/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>

namespace quorlith::log {

int64_t LOG_LEVEL = NORMAL;

namespace {
WriteFailureHandler writeFailureHandler = nullptr;
}  // namespace

void SetLogLevel(int64_t level) {
  if (level >= NONE && level <= DIAGNOSTIC) LOG_LEVEL = level;
}

WriteFailureHandler SetWriteFailureHandler(WriteFailureHandler handler) {
  const WriteFailureHandler replaced = writeFailureHandler;
  writeFailureHandler = handler;
  return replaced;
}

WriteResult WriteStdout(std::string_view text) { return detail::WriteStdoutPieces({&text, 1}); }

std::string FormatDirectives(std::string_view format, const std::vector<std::string>& operands) {
  const std::vector<std::string_view> texts(operands.begin(), operands.end());
  std::string out;
  for (const std::string_view piece : detail::FormatPieces(format, texts)) out.append(piece);
  return out;
}

namespace detail {

WriteResult WriteStdoutPieces(std::span<const std::string_view> pieces) {
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) left.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  WriteResult result;
  std::size_t first = 0;  // the first piece not yet written whole
  while (first < left.size()) {
    const auto count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t n = ::writev(STDOUT_FILENO, left.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      if (writeFailureHandler != nullptr) writeFailureHandler(result.error);
      break;
    }
    result.bytes += n;
    auto written = static_cast<std::size_t>(n);
    while (first < left.size() && written >= left[first].iov_len) written -= left[first++].iov_len;
    if (written > 0) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + written;
      left[first].iov_len -= written;
    }
  }
  return result;
}

std::vector<std::string_view> FormatPieces(std::string_view format,
                                           std::span<const std::string_view> operands) {
  std::vector<std::string_view> pieces;
  std::size_t next = 0;
  std::size_t literal = 0;  // where the format's own text not yet in `pieces` begins
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char verb = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] != '%' || (verb != '%' && verb != 'd' && verb != 's')) {
      continue;  // a lone "%" or an unknown directive stays as it is
    }
    // "%%" keeps its first "%" in the format's text; a directive gives way to its operand.
    pieces.push_back(format.substr(literal, i - literal + (verb == '%' ? 1 : 0)));
    literal = i + 2;
    ++i;
    if (verb == '%') continue;
    assert(next < operands.size() && "more directives than operands");
    if (next < operands.size()) pieces.push_back(operands[next++]);
  }
  pieces.push_back(format.substr(std::min(literal, format.size())));
  assert(next == operands.size() && "more operands than directives");
  return pieces;
}

}  // namespace detail

}  // namespace quorlith::log
