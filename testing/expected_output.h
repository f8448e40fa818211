// What the program prints, for the end-to-end tests: the banner, part
// headings, input report, answer and trace lines, the error texts, the worked
// example's run, and the answer and trace lines worked out from element counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "counting/counting.h"
#include "testing/rule_list.h"

namespace quorlith::testing {

// The form of every time line in an expected output.
inline constexpr std::string_view kTimeLine = "[Time taken: *]";

inline const std::string kBanner = "--- Quorlith ---\n";
inline const std::string kTime = std::string(kTimeLine) + "\n";

// Returns the heading, goal and question lines of part 1 or 2.
std::string heading(int part);

// Returns what a part that runs to its end prints: heading, `body`, time line, empty line.
std::string partRun(int part, const std::string& body);

// Returns the input report line.
std::string report(int64_t pairs, int64_t lines);

// Returns the answer line.
std::string answer(int steps, const std::string& most, int64_t mostCount, const std::string& least,
                   int64_t leastCount);

// Returns the trace line of a step.
std::string stepLine(int step, const std::string& polymer);

// What standard output holds when part 1 stops before its input report.
inline const std::string kPart1Stopped = kBanner + heading(1);

// The first lines of standard error after a stop.
inline const std::string kNoFile = "panic: open ./input.txt: no such file or directory";
inline const std::string kBadTemplate = "panic: Error parsing input template";
inline const std::string kBadNewline = "panic: Error parsing input newline";
inline const std::string kBadPairs = "panic: Error parsing input pairs";

// Returns the first line of standard error for a stop with `message`, such
// as endlessIn(step) of testing/stop_texts.h.
std::string panicOf(const std::string& message);

// Returns the first line of standard error for a "log" value that is no
// integer: `quoted` is the value as the message quotes it.
std::string badLog(const std::string& quoted, const char* reason);

// The worked example, and what its parts and a whole run print.
inline const std::string kWorked = "CAB\n\nCA -> C\nBA -> B\nAC -> C\nCC -> B\n";
inline const std::string kWorkedPart1 = partRun(1, report(4, 6) + answer(10, "C", 11, "A", 1));
inline const std::string kWorkedPart2 = partRun(2, report(4, 6) + answer(40, "C", 41, "A", 1));
inline const std::string kWorkedRun = kBanner + kWorkedPart1 + kWorkedPart2;

// Returns the file of a template, an empty separator line and `rules`, one per line.
std::string inputOf(const std::string& templ, const std::vector<Rule>& rules);

// Returns the DIAGNOSTIC rendering of the rule map, in byte order of the keys.
std::string ruleMapText(const std::vector<Rule>& rules);

// Returns the answer line for `counts`, of a polymer (countsOf of
// counting/counting.h); fails the test when the most or the least common
// element is not unique, or there are no elements.
std::string answerFor(int steps, const ElementCounts& counts);

// Returns the DIAGNOSTIC line of the element counts.
std::string countMapLine(const ElementCounts& counts);

}  // namespace quorlith::testing
