// Pair counting over the alphabet actually used: the bytes of the template and
// of the rules get dense numbers, and counts live in a letters x letters grid.
#include "solver/pair_counter.h"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "solver/stop.h"

namespace quorlith {
namespace {

using log::UInt128;

constexpr UInt128 kTooLong = UInt128{1} << 127;
constexpr int kNotUsed = -1;

// The bytes in use, numbered densely in the order they are first met.
struct Alphabet {
  std::array<int, 256> numberOf;
  std::vector<unsigned char> bytes;

  Alphabet() { numberOf.fill(kNotUsed); }

  void add(unsigned char byte) {
    if (numberOf[byte] != kNotUsed) return;
    numberOf[byte] = static_cast<int>(bytes.size());
    bytes.push_back(byte);
  }
};

// Counts with `Counter`: 64 bits when the polymer can't outgrow them, else 128
// bits with a check of the length after every step.
template <typename Counter>
ElementCounts countWith(std::string_view templ, const RuleTable& rules, int64_t totalSteps) {
  Alphabet alphabet;
  for (const char byte : templ) alphabet.add(static_cast<unsigned char>(byte));
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    alphabet.add(left);
    alphabet.add(right);
    alphabet.add(static_cast<unsigned char>(value[0]));
  });

  // Pair (a, b) lives at a * letters + b.
  const std::size_t letters = alphabet.bytes.size();
  const auto number = [&](unsigned char byte) {
    return static_cast<std::size_t>(alphabet.numberOf[byte]);
  };
  std::vector<int> insertedInto(letters * letters, kNotUsed);
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    insertedInto[number(left) * letters + number(right)] =
        alphabet.numberOf[static_cast<unsigned char>(value[0])];
  });
  std::vector<Counter> counts(letters * letters);
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    counts[number(static_cast<unsigned char>(templ[i])) * letters +
           number(static_cast<unsigned char>(templ[i + 1]))] += 1;
  }

  std::vector<Counter> next(counts.size());
  for (int64_t step = 1; step <= totalSteps; ++step) {
    std::fill(next.begin(), next.end(), 0);
    Counter length = 1;
    for (std::size_t left = 0; left < letters; ++left) {
      for (std::size_t right = 0; right < letters; ++right) {
        const std::size_t pair = left * letters + right;
        const Counter count = counts[pair];
        if (count == 0) continue;
        const int inserted = insertedInto[pair];
        if (inserted == kNotUsed) {
          next[pair] += count;
          length += count;
          continue;
        }
        const auto middle = static_cast<std::size_t>(inserted);
        next[left * letters + middle] += count;
        next[middle * letters + right] += count;
        length += 2 * count;  // no overflow: the length at most doubles, from under 2^127
      }
    }
    if constexpr (std::is_same_v<Counter, UInt128>) {
      if (length >= kTooLong) {
        stopTooLongToCount(step);
      }
    }
    counts.swap(next);
  }

  ElementCounts elements{};
  for (std::size_t pair = 0; pair < counts.size(); ++pair) {
    elements[alphabet.bytes[pair / letters]] += static_cast<Count>(counts[pair]);
  }
  elements[static_cast<unsigned char>(templ.back())] += 1;
  return elements;
}

// Returns the length of the polymer after `totalSteps` steps from `templ` when
// every pair has a rule (so an upper bound), saturated at kTooLong.
UInt128 longestAfter(std::string_view templ, int64_t totalSteps) {
  UInt128 pairs = templ.size() - 1;
  for (int64_t step = 0; step < totalSteps && pairs < kTooLong; ++step) pairs *= 2;
  return pairs < kTooLong ? pairs + 1 : kTooLong;
}

}  // namespace

bool pairCountingApplies(const RuleTable& rules) {
  bool applies = true;
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    applies = applies && value.size() == 1;
  });
  return applies;
}

ElementCounts countByPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps) {
  if (templ.empty()) return ElementCounts{};
  if (longestAfter(templ, totalSteps) <= UINT64_MAX) {
    return countWith<uint64_t>(templ, rules, totalSteps);
  }
  return countWith<UInt128>(templ, rules, totalSteps);
}

}  // namespace quorlith
