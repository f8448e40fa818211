// Generated puzzle inputs for the benchmarks: the full text of each input file,
// drawn with fixed seeds so that every run measures the same bytes.
#pragma once

#include <string>
#include <vector>

namespace quorlith::bench {

// A template of 20 letters and a one-byte rule for every ordered pair of ten letters.
std::string realisticInput();

// A template of 65,535 bytes over every byte value but the line feed, and a
// one-byte rule for every ordered pair of those 255 values.
std::string largestInput();

// The realistic template and 1,000,000 rule lines: its 100 keys over and over,
// each time with a freshly drawn one-byte value.
std::string millionLinesInput();

// Ten letters, a rule for every pair with a value of 0 to 3 letters; values
// whose cascades would make a step endless are cut to one letter.
std::string multiByteInput();

// The realistic input with one value of two letters, so that not every rule
// inserts one byte.
std::string mixedInput();

struct NamedInput {
  std::string name;
  std::string text;
};

// Returns every input above with a short name (realistic, largest,
// million-lines, multi-byte, mixed).
std::vector<NamedInput> allInputs();

}  // namespace quorlith::bench
