// Levelled output: every ordinary line of the program goes through Println or
// Printf, which build the line whole and write it to standard output in one
// go when the current level LOG_LEVEL is at least the line's own level. A
// write that fails is handed to the handler the program installed, which may
// stop the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "utils/log/render.h"

namespace quorlith::log {

inline constexpr int64_t NONE = 0;
inline constexpr int64_t NORMAL = 1;
inline constexpr int64_t DEBUG = 2;
inline constexpr int64_t DIAGNOSTIC = 3;

// The current output level; starts at NORMAL and changes only by SetLogLevel.
extern int64_t LOG_LEVEL;

// Sets LOG_LEVEL to `level` when it lies in NONE..DIAGNOSTIC; ignores any other value.
void SetLogLevel(int64_t level);

// What a print wrote: the number of bytes, and the errno of a failed write (0 if none).
struct WriteResult {
  int64_t bytes = 0;
  int error = 0;
};

// Hears the errno of a write to standard output that failed; it may throw,
// and the write then throws it.
using WriteFailureHandler = void (*)(int error);

// Makes `handler` hear of every failed write from now on (nullptr: none does),
// and returns the handler it replaces.
WriteFailureHandler SetWriteFailureHandler(WriteFailureHandler handler);

// Writes `text` to standard output, continuing after partial and interrupted
// writes; stops at the first failure, tells the write failure handler and
// reports it. A broken pipe raises SIGPIPE as usual.
WriteResult WriteStdout(std::string_view text);

// Replaces each %d and %s of `format` with the next of `operands` and "%%" with "%".
std::string FormatDirectives(std::string_view format, const std::vector<std::string>& operands);

// How Printf writes its line without copying its text operands; not for callers.
namespace detail {

// Writes `pieces` one after another as WriteStdout writes a text, in one
// system call when they are fewer than IOV_MAX.
WriteResult WriteStdoutPieces(std::span<const std::string_view> pieces);

// Returns the text of `format` with each %d and %s replaced by the next of
// `operands` and "%%" by "%", as pieces that view `format` and `operands`.
std::vector<std::string_view> FormatPieces(std::string_view format,
                                           std::span<const std::string_view> operands);

// Returns `operand` itself when it is a text, else its rendering, kept in `storage`.
template <typename Operand>
std::string_view TextOf(std::string& storage, const Operand& operand) {
  if constexpr (std::is_convertible_v<const Operand&, std::string_view>) {
    return operand;
  } else {
    Render(storage, operand);
    return storage;
  }
}

}  // namespace detail

// Returns whether a print at `minLevel` is shown now: never at NONE, else from its level up.
inline bool Shown(int64_t minLevel) { return LOG_LEVEL > NONE && LOG_LEVEL >= minLevel; }

// Writes the operands' renderings separated by single blanks, then a line
// feed, when Shown(minLevel); otherwise writes nothing and returns {}.
template <typename... Operands>
WriteResult Println(int64_t minLevel, const Operands&... operands) {
  if (!Shown(minLevel)) return {};
  std::string line;
  bool first = true;
  ((first ? void(first = false) : line.push_back(' '), Render(line, operands)), ...);
  line.push_back('\n');
  return WriteStdout(line);
}

// Writes `format` with its directives replaced by the operands' renderings
// when Shown(minLevel); adds no line feed of its own. Text operands are
// written from where they are, not copied into the line.
template <typename... Operands>
WriteResult Printf(int64_t minLevel, std::string_view format, const Operands&... operands) {
  if (!Shown(minLevel)) return {};
  [[maybe_unused]] std::array<std::string, sizeof...(operands)> rendered;  // non-texts
  std::array<std::string_view, sizeof...(operands)> texts;
  [[maybe_unused]] std::size_t next = 0;
  ((texts[next] = detail::TextOf(rendered[next], operands), ++next), ...);
  return detail::WriteStdoutPieces(detail::FormatPieces(format, texts));
}

}  // namespace quorlith::log
