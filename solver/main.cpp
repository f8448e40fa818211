// Quorlith: applies steps of pair insertion to a polymer template and reports
// the most common element's count minus the least common one's. The run:
// options, banner, then part 1 (10 steps) and part 2 (40 steps), each timed.
#include <malloc.h>

#include <csignal>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "counting/insertion.h"
#include "solver/answer.h"
#include "solver/log_option.h"
#include "solver/parse_int.h"
#include "solver/reader.h"
#include "utils/args/args.h"
#include "utils/log/log.h"
#include "utils/stop/stop.h"
#include "utils/timer/timer.h"

namespace quorlith {
namespace {

using log::DIAGNOSTIC;
using log::NORMAL;

constexpr std::string_view kQuestion =
    " Answer: What do you get if you take the quantity of the most common element and subtract "
    "the quantity of the least common element?";

void printStep(int64_t step, std::string_view polymer) {
  log::Printf(DIAGNOSTIC, "After step #%d: %s\n", step, polymer);
}

void doTheThing(int64_t totalSteps) {
  CallFrame frame("doTheThing");
  // Only the trace shows the values of keys that are not two bytes.
  const bool tracing = log::Shown(DIAGNOSTIC);
  const Input input = readInput(tracing ? OtherValues::kKept : OtherValues::kDropped);
  if (tracing) log::Println(DIAGNOSTIC, input.templ, input.pairs.sorted());

  const ElementCounts counts =
      insertPairs(input.templ, input.pairs, totalSteps, tracing ? StepTrace(printStep) : nullptr)
          .counts;

  CountMap countMap;
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] != 0) countMap.emplace(static_cast<unsigned char>(byte), counts[byte]);
  }
  log::Println(DIAGNOSTIC, "CountMap:", countMap);

  const Extreme most = getMostCommon(countMap);
  const Extreme least = getLeastCommon(countMap);
  log::Printf(NORMAL,
              "After %d steps, the most common (%s=%d) minus the least common (%s=%d) is %d\n",
              totalSteps, most.letter, most.count, least.letter, least.count,
              difference(most.count, least.count));
}

// Prints the heading, goal and question of part `number`, which applies `steps` steps.
void announcePart(int64_t number, int64_t steps) {
  log::Printf(NORMAL, "* Part %d *\n", number);
  log::Printf(NORMAL,
              " Goal: Apply %d steps of pair insertion to the polymer template and find the most "
              "and least common elements in the result.\n",
              steps);
  log::Println(NORMAL, kQuestion);
}

void part1() {
  CallFrame frame("part1");
  announcePart(1, 10);
  doTheThing(10);
}

void part2() {
  CallFrame frame("part2");
  announcePart(2, 40);
  doTheThing(40);
}

// Applies the "log" option of `argMap`, built from `words`: an integer sets
// the level (0 to 3, others are ignored); anything else stops the program
// with a line that names the word.
void setLogLevel(const args::ArgMap& argMap, std::span<const std::string_view> words) {
  CallFrame frame("setLogLevel");
  const auto found = argMap.find("log");
  if (found == argMap.end()) return;
  auto logLevel = parseInt(found->second);
  if (auto* error = std::get_if<std::string>(&logLevel)) {
    stopOnError(std::move(*error), {locateLogWord(words)});
  }
  log::SetLogLevel(std::get<int64_t>(logLevel));
}

void run(std::span<const std::string_view> words) {
  CallFrame frame("main");
  const args::ArgMap argMap = args::Parse(words);
  setLogLevel(argMap, words);
  const auto part = argMap.find("part");
  const bool partSpecified = part != argMap.end();

  log::Println(NORMAL, "--- Quorlith ---");
  timer::Start();
  if (!partSpecified || part->second == "1") {
    part1();
    timer::Tick();
    log::Println(NORMAL);
  }
  if (!partSpecified || part->second == "2") {
    part2();
    timer::Tick();
    log::Println(NORMAL);
  }
}

}  // namespace
}  // namespace quorlith

int main(int argc, char** argv) {
  // A broken pipe must end the process, even when the signal came in ignored.
  std::signal(SIGPIPE, SIG_DFL);
  // Keep freed memory for reuse: both parts allocate much the same, and memory
  // handed back after part 1 would only be faulted in again by part 2.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  quorlith::noteWhereMemoryRunsOut();
  quorlith::log::SetWriteFailureHandler(quorlith::stopOnFailedWrite);
  try {
    const std::vector<std::string_view> words(argv, argv + argc);
    quorlith::run(words);
  } catch (const quorlith::Stop& s) {
    return quorlith::reportStop(s);
  } catch (const std::bad_alloc&) {
    return quorlith::reportStop(quorlith::outOfMemoryStop());
  } catch (const std::exception& e) {
    return quorlith::reportStop({std::string("Error: ") + e.what(), {}, {}});
  } catch (...) {
    return quorlith::reportStop({"Error: an unknown failure", {}, {}});
  }
  return 0;
}
