// The input file: the polymer template on the first line, a separator line,
// then one rule "KEY -> VALUE" per line; read from "./input.txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "counting/rules.h"

namespace quorlith {

struct Input {
  std::string templ;  // the polymer template
  RuleTable pairs;
  int64_t lines = 0;  // lines taken in: template, separator and one per rule
};

// The longest line the reader takes, terminator included, and its text alone.
inline constexpr std::size_t kMaxLineBytes = 65536;
inline constexpr std::size_t kMaxLineContentBytes = kMaxLineBytes - 1;

// One read from a byte source: the number of bytes put into the buffer (0 at
// the end), or -1 with `error` holding the errno of a failed read.
struct ReadResult {
  std::ptrdiff_t bytes = 0;
  int error = 0;
};
using ByteSource = std::function<ReadResult(std::span<char> buffer)>;

// Parses the input from `source`, naming it `path` in the stops. Stops with
// "Error parsing input template" or "Error parsing input newline" when the
// first or second line is missing, too long or can't be read, "Error parsing
// input pairs" for a rule line that is malformed, empty or too long, and
// "read <path>: <reason>" for a failed read past the second line. Each stop
// carries one located line, "<path>:N: " and what is wrong on line N. The
// rules keep or drop the values of keys that are not two bytes as
// `otherValues` says; when what they hold outgrows the memory budget, the
// parse stops with "Error: out of memory", located on the line read last.
[[nodiscard]] Input parseInput(const ByteSource& source, const std::string& path,
                               OtherValues otherValues = OtherValues::kKept);

// Opens "./input.txt", parses it, prints the report "Read N pairs from M lines
// in input" at NORMAL and closes the file on every way out. An open failure
// stops through stopOnError as "open ./input.txt: <reason>".
[[nodiscard]] Input readInput(OtherValues otherValues);

}  // namespace quorlith
