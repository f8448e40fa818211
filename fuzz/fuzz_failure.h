// How a fuzz target reports a broken expectation: it prints what went wrong
// and aborts, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorlith::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz expectation failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace quorlith::fuzz
