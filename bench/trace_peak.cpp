// Runs one traced counting of ./input.txt, for whole-run timings and peak
// memory measured from outside (bench/measure.c, bench/trace.sh): as the
// program counts it ("chooser": insertPairs), by the compressed polymer alone
// from step 1 ("graph"), or not at all ("read", which only reads the input).
// Every step's line goes to /dev/null as bench/trace_sink.h writes it.
// Usage: trace_peak read|chooser|graph STEPS
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "bench/trace_sink.h"
#include "counting/insertion.h"
#include "counting/polymer_graph.h"
#include "solver/reader.h"

int main(int argc, char** argv) {
  using namespace quorlith;
  const std::string_view path = argc == 3 ? argv[1] : "";
  const std::string_view stepsWord = argc == 3 ? argv[2] : "";
  int64_t steps = 0;
  const auto [end, error] = std::from_chars(stepsWord.begin(), stepsWord.end(), steps);
  if ((path != "read" && path != "chooser" && path != "graph") || error != std::errc{} ||
      end != stepsWord.end() || steps < 0) {
    std::fputs("usage: trace_peak read|chooser|graph STEPS\n", stderr);
    return 2;
  }
  const Input input = readInput(OtherValues::kKept);
  if (path == "read") return 0;
  const bench::NullTrace sink;
  if (path == "chooser") {
    const auto result = insertPairs(input.templ, input.pairs, steps, sink.trace());
    (void)result;
  } else {
    const ElementCounts counts =
        countByGraph(input.templ, input.pairs, steps, GraphTrace{.tell = sink.trace()});
    (void)counts;
  }
  return 0;
}
