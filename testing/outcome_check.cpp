// The comparison of a run's outcome with the expected text: time lines
// masked by pattern, the first differing line shown escaped.
#include "testing/outcome_check.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "gtest/gtest.h"
#include "testing/escape.h"

namespace quorlith::testing {

bool isDurationText(const std::string& text) {
  // Whole units carry no leading zeros; fractions are cut, not padded, so they
  // never end in 0; minutes and seconds next to a larger unit run from 0 to 59.
  static const std::regex duration(
      "0s"
      "|[1-9][0-9]{0,2}ns"
      "|[1-9][0-9]{0,2}(\\.[0-9]{0,2}[1-9])?\xC2\xB5"
      "s"
      "|[1-9][0-9]{0,2}(\\.[0-9]{0,5}[1-9])?ms"
      "|([1-9][0-9]*h[1-5]?[0-9]m|([1-9]|[1-5][0-9])m)[1-5]?[0-9](\\.[0-9]{0,8}[1-9])?s"
      "|([1-9]|[1-5][0-9])(\\.[0-9]{0,8}[1-9])?s");
  return std::regex_match(text, duration);
}

std::string maskTimes(std::string_view out) {
  constexpr std::string_view head = "[Time taken: ";
  std::string masked;
  masked.reserve(out.size());
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    if (line.starts_with(head) && line.ends_with("]") &&
        isDurationText(std::string(line.substr(head.size(), line.size() - head.size() - 1)))) {
      masked += kTimeLine;
    } else {
      masked += line;
    }
    if (end == std::string_view::npos) break;
    masked += '\n';
    out.remove_prefix(end + 1);
  }
  return masked;
}

std::string visible(std::string_view text) {
  return '"' + escaped(text.substr(0, 200)) + (text.size() > 200 ? "..." : "") + '"';
}

namespace {

// Returns the line of `text` that holds byte `offset`.
std::string_view lineAt(std::string_view text, std::size_t offset) {
  const std::size_t start = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

std::string firstDifference(std::string_view expected, std::string_view actual) {
  if (expected == actual) return "";
  const auto e =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first;
  const auto offset = static_cast<std::size_t>(e - expected.begin());
  const auto line = std::count(expected.begin(), e, '\n') + 1;
  std::ostringstream report;
  report << "stdout differs in line " << line << " (byte " << offset << "; expected "
         << expected.size() << " bytes, got " << actual.size()
         << ")\n  expected: " << visible(lineAt(expected, offset))
         << "\n  actual:   " << visible(lineAt(actual, offset));
  return report.str();
}

void expectOutcome(const Outcome& got, std::string_view out, std::string_view errHead, int status) {
  ASSERT_FALSE(got.timedOut) << "the program did not end in time";
  EXPECT_EQ(got.signal, 0) << "the program was killed by signal " << got.signal;
  EXPECT_EQ(got.status, status) << "stderr: " << visible(got.err);
  const std::string difference = firstDifference(out, maskTimes(got.out));
  EXPECT_TRUE(difference.empty()) << difference;
  if (errHead.empty()) {
    EXPECT_EQ(got.err, "") << "stderr: " << visible(got.err);
  } else {
    EXPECT_TRUE(got.err.starts_with(std::string(errHead) + "\n\n"))
        << "stderr starts " << visible(got.err) << "\n  expected " << visible(errHead)
        << " and an empty line";
  }
}

}  // namespace quorlith::testing
