// The expected texts of a run, built as the program builds them.
#include "testing/expected_output.h"

#include <map>
#include <optional>

#include "gtest/gtest.h"
#include "solver/answer.h"
#include "utils/int128/int128.h"

namespace quorlith::testing {

using namespace std::string_literals;

// Any part other than 1 gets the texts of part 2. The text ends with a line feed, so a body can
// follow it directly.
std::string heading(int part) {
  const char* steps = part == 1 ? "10" : "40";
  return "* Part "s + (part == 1 ? "1" : "2") + " *\n Goal: Apply " + steps +
         " steps of pair insertion to the polymer template and find the most and least common "
         "elements in the result.\n Answer: What do you get if you take the quantity of the most "
         "common element and subtract the quantity of the least common element?\n";
}

// `body` must end its own last line. kTime already holds a line feed, so the one added here makes
// the empty line.
std::string partRun(int part, const std::string& body) {
  return heading(part) + body + kTime + "\n";
}

std::string report(int64_t pairs, int64_t lines) {
  return "Read " + std::to_string(pairs) + " pairs from " + std::to_string(lines) +
         " lines in input\n";
}

// The caller decides which element is which; the difference is taken in int64_t, so 11 and 1 end
// the line in "is 10".
std::string answer(int steps, const std::string& most, int64_t mostCount, const std::string& least,
                   int64_t leastCount) {
  return "After " + std::to_string(steps) + " steps, the most common (" + most + "=" +
         std::to_string(mostCount) + ") minus the least common (" + least + "=" +
         std::to_string(leastCount) + ") is " + std::to_string(mostCount - leastCount) + "\n";
}

std::string stepLine(int step, const std::string& polymer) {
  return "After step #" + std::to_string(step) + ": " + polymer + "\n";
}

std::string panicOf(const std::string& message) { return "panic: " + message; }

// `quoted` goes in as it is, so a caller escapes odd bytes first, as with \xff for the byte 0xFF.
std::string badLog(const std::string& quoted, const char* reason) {
  return "panic: parseInt: parsing \"" + quoted + "\": " + reason;
}

// Keeps the order and duplicates of `rules`; n rules make n + 2 lines, the line count that
// report() is given.
std::string inputOf(const std::string& templ, const std::vector<Rule>& rules) {
  std::string text = templ + "\n\n";
  for (const Rule& rule : rules) text += rule.key + " -> " + rule.value + "\n";
  return text;
}

std::string ruleMapText(const std::vector<Rule>& rules) {
  std::map<std::string, std::string> sorted;
  // A later rule for the same key replaces the earlier one, and the map compares bytes as
  // unsigned, so 0x80 sorts after 'z'.
  for (const Rule& rule : rules) sorted[rule.key] = rule.value;
  std::string text = "map[";
  const char* separator = "";
  for (const auto& [key, value] : sorted) {
    text += separator + key + ":" + value;
    separator = " ";
  }
  return text + "]";
}

std::string answerFor(int steps, const ElementCounts& counts) {
  std::optional<std::size_t> most, least;
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] == 0) continue;
    if (!most || counts[byte] > counts[*most]) most = byte;
    if (!least || counts[byte] < counts[*least]) least = byte;
  }
  if (!most || !least) {
    ADD_FAILURE() << "no elements";
    return "";
  }
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    EXPECT_TRUE(byte == *most || counts[byte] != counts[*most]) << "tie for the most common";
    EXPECT_TRUE(byte == *least || counts[byte] != counts[*least]) << "tie for the least common";
  }
  return answer(steps, letterOf(static_cast<unsigned char>(*most)),
                static_cast<int64_t>(counts[*most]), letterOf(static_cast<unsigned char>(*least)),
                static_cast<int64_t>(counts[*least]));
}

std::string countMapLine(const ElementCounts& counts) {
  std::string line = "CountMap: map[";
  const char* separator = "";
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] == 0) continue;
    line += separator + std::to_string(byte) + ":";
    AppendDecimal(line, counts[byte]);
    separator = " ";
  }
  return line + "]\n";
}

}  // namespace quorlith::testing
