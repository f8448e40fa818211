// Test support: the call chain that ends the report of a stop on standard
// error, innermost call first.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorlith::testing {

// Returns "stopped in f()" for the first of `calls` and "called from g()" for
// each after it, each line with its line feed.
inline std::string callChain(std::initializer_list<std::string_view> calls) {
  std::string chain;
  for (const std::string_view call : calls) {
    chain += chain.empty() ? "stopped in " : "called from ";
    chain += call;
    chain += "()\n";
  }
  return chain;
}

// Returns the chain of a stop while part `part` reads its input.
inline std::string readingChain(int part) {
  return callChain({"readInput", "doTheThing", part == 1 ? "part1" : "part2", "main"});
}

// Returns the chain of a stop while part `part` counts.
inline std::string countingChain(int part) {
  return callChain({"doTheThing", part == 1 ? "part1" : "part2", "main"});
}

}  // namespace quorlith::testing
