// Timings, in memory, of the input reader and of the counting engines on
// generated inputs and the bundled example; each input is made and parsed
// once, outside the loops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/trace_sink.h"
#include "counting/insertion.h"
#include "counting/pair_counter.h"
#include "counting/polymer_graph.h"
#include "counting/rules.h"
#include "solver/reader.h"
#include "testing/inputs.h"

namespace quorlith::bench {
namespace {

using InputMaker = std::string (*)();
using Engine = ElementCounts (*)(std::string_view templ, const RuleTable& rules, int64_t steps);

// Parses `text` as the reader parses input.txt, in reads as large as its buffer.
Input parse(const std::string& text) {
  std::size_t offset = 0;
  const ByteSource source = [&](std::span<char> buffer) {
    const std::size_t bytes = std::min(buffer.size(), text.size() - offset);
    std::memcpy(buffer.data(), text.data() + offset, bytes);
    offset += bytes;
    return ReadResult{static_cast<std::ptrdiff_t>(bytes), 0};
  };
  return parseInput(source, "input.txt");
}

// Returns the input that `make` generates, parsed once for all benchmarks.
const Input& parsedInput(InputMaker make) {
  static std::map<InputMaker, Input> parsed;
  auto found = parsed.find(make);
  if (found == parsed.end()) found = parsed.emplace(make, parse(make())).first;
  return found->second;
}

// Returns the text of the bundled example, examples/input.txt.
std::string exampleInput() {
  std::ifstream in(QUORLITH_EXAMPLE_INPUT, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " QUORLITH_EXAMPLE_INPUT);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ElementCounts countByGraphUntraced(std::string_view templ, const RuleTable& rules, int64_t steps) {
  return countByGraph(templ, rules, steps, nullptr);
}

void BM_Read(benchmark::State& state, InputMaker make) {
  const std::string text = make();
  for (auto _ : state) {
    Input input = parse(text);
    benchmark::DoNotOptimize(input);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Count(benchmark::State& state, Engine engine, InputMaker make, int64_t steps) {
  const Input& input = parsedInput(make);
  for (auto _ : state) {
    ElementCounts counts = engine(input.templ, input.pairs, steps);
    benchmark::DoNotOptimize(counts);
  }
}

// How a traced run counts: as the program does (insertPairs, which steps the
// text while the trace shows it and hands the rest to the graph), or by the
// compressed polymer alone from step 1.
enum class TracedPath { kChooser, kGraphAlone };

// The counting of a `log=3` run: every step's polymer formatted into the
// trace's line and written to /dev/null.
void BM_Traced(benchmark::State& state, TracedPath path, InputMaker make, int64_t steps) {
  const Input& input = parsedInput(make);
  const NullTrace sink;
  const StepTrace trace = sink.trace();
  for (auto _ : state) {
    if (path == TracedPath::kChooser) {
      auto result = insertPairs(input.templ, input.pairs, steps, trace);
      benchmark::DoNotOptimize(result);
    } else {
      ElementCounts counts =
          countByGraph(input.templ, input.pairs, steps, GraphTrace{.tell = trace});
      benchmark::DoNotOptimize(counts);
    }
  }
}

BENCHMARK_CAPTURE(BM_Read, million_lines, &testing::millionLinesInput)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, largest, &testing::largestInput)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Count, pairs_realistic_40, &countByPairs, &testing::realisticInput, 40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Count, graph_realistic_40, &countByGraphUntraced, &testing::realisticInput, 40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Count, graph_mixed_40, &countByGraphUntraced, &testing::mixedInput, 40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Count, pairs_largest_40, &countByPairs, &testing::largestInput, 40)
    ->Unit(benchmark::kMillisecond);
// No steps: what pair counting costs before its first step (the letters, the
// destinations of every pair, the grids).
BENCHMARK_CAPTURE(BM_Count, pairs_largest_0, &countByPairs, &testing::largestInput, 0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Count, graph_largest_10, &countByGraphUntraced, &testing::largestInput, 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Count, graph_multi_byte_40, &countByGraphUntraced, &testing::multiByteInput,
                  40)
    ->Unit(benchmark::kMicrosecond);

// The traces the text stepper serves: the largest input at log=3 part=1 (ten
// steps, every polymer shown), the example at log=3 part=2 (forty steps, the
// first 21 shown in full).
BENCHMARK_CAPTURE(BM_Traced, chooser_largest_10, TracedPath::kChooser, &testing::largestInput, 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Traced, graph_largest_10, TracedPath::kGraphAlone, &testing::largestInput, 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Traced, chooser_example_40, TracedPath::kChooser, &exampleInput, 40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Traced, graph_example_40, TracedPath::kGraphAlone, &exampleInput, 40)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlith::bench
