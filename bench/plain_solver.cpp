// The benchmarks' straightforward solver, the yardstick a plain implementation
// sets: it reads ./input.txt with std::getline, splits each rule line with
// find and substr, counts pairs in a 256 x 256 grid and prints the answers.
// Usage: plain_solver [part=1|part=2]; it assumes well-formed input.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Grid = std::vector<uint64_t>;  // pair (a, b) at a * 256 + b

std::size_t pairOf(char left, char right) {
  return std::size_t{static_cast<unsigned char>(left)} * 256 + static_cast<unsigned char>(right);
}

struct Puzzle {
  std::string templ;
  std::array<int, 256 * 256> inserts;  // the byte a pair's rule inserts, or -1
  int64_t lines = 0;
};

Puzzle readPuzzle() {
  Puzzle puzzle;
  puzzle.inserts.fill(-1);
  std::ifstream in("input.txt", std::ios::binary);
  std::string line;
  std::getline(in, puzzle.templ);
  std::getline(in, line);
  puzzle.lines = 2;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(" -> ");
    const std::string key = line.substr(0, at);
    const std::string value = line.substr(at + 4);
    puzzle.inserts[pairOf(key[0], key[1])] = static_cast<unsigned char>(value[0]);
    ++puzzle.lines;
  }
  return puzzle;
}

// Returns the most common element's count minus the least common one's after `steps` steps.
uint64_t solve(int steps) {
  const Puzzle puzzle = readPuzzle();
  std::printf("Read %lld lines in input\n", static_cast<long long>(puzzle.lines));
  Grid counts(256 * 256);
  for (std::size_t i = 0; i + 1 < puzzle.templ.size(); ++i) {
    counts[pairOf(puzzle.templ[i], puzzle.templ[i + 1])] += 1;
  }
  for (int step = 0; step < steps; ++step) {
    Grid next(256 * 256);
    for (std::size_t pair = 0; pair < counts.size(); ++pair) {
      if (counts[pair] == 0) continue;
      const int inserted = puzzle.inserts[pair];
      if (inserted < 0) {
        next[pair] += counts[pair];
        continue;
      }
      next[(pair / 256) * 256 + static_cast<std::size_t>(inserted)] += counts[pair];
      next[static_cast<std::size_t>(inserted) * 256 + pair % 256] += counts[pair];
    }
    counts.swap(next);
  }
  std::array<uint64_t, 256> elements{};
  for (std::size_t pair = 0; pair < counts.size(); ++pair) elements[pair / 256] += counts[pair];
  if (!puzzle.templ.empty()) elements[static_cast<unsigned char>(puzzle.templ.back())] += 1;
  uint64_t most = 0;
  uint64_t least = UINT64_MAX;
  for (const uint64_t count : elements) {
    if (count == 0) continue;
    if (count > most) most = count;
    if (count < least) least = count;
  }
  return most - least;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  std::puts("--- plain solver ---");
  if (part != "part=2")
    std::printf("After 10 steps: %llu\n", static_cast<unsigned long long>(solve(10)));
  if (part != "part=1")
    std::printf("After 40 steps: %llu\n", static_cast<unsigned long long>(solve(40)));
  return 0;
}
