// Pair counting over the alphabet actually used: the bytes of the template and
// of the rules get dense numbers, and counts live in a letters x letters grid
// laid out and walked so that each step's passes stay within the cache.
#include "solver/pair_counter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "solver/stop.h"

namespace quorlith {
namespace {

using log::UInt128;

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

constexpr std::size_t kCacheLineBytes = 64;

// Returns the entries of `Counter` per row of a letters x letters grid: the
// row rounded up to whole cache lines, and to an odd number of them, so that
// walking down a column spreads over every cache set instead of a few (a row
// of 255 eight-byte counts is nearly 2 KiB, which would map a column to a
// handful of sets).
template <typename Counter>
std::size_t rowStrideOf(std::size_t letters) {
  constexpr std::size_t kPerLine = kCacheLineBytes / sizeof(Counter);
  const std::size_t lines = (letters + kPerLine - 1) / kPerLine;
  return (lines | 1) * kPerLine;
}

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

  // Pair (a, b) lives at a * stride + b; its rule inserts the letter
  // insertedInto[pair], or kNotUsed when it has none.
  const std::size_t letters = alphabet.bytes.size();
  const std::size_t stride = rowStrideOf<Counter>(letters);
  const auto number = [&](unsigned char byte) {
    return static_cast<std::size_t>(alphabet.numberOf[byte]);
  };
  std::vector<int16_t> insertedInto(letters * stride, kNotUsed);
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    insertedInto[number(left) * stride + number(right)] =
        static_cast<int16_t>(alphabet.numberOf[static_cast<unsigned char>(value[0])]);
  });
  // One entry past the grid takes the right halves of pairs without a rule,
  // so that the second pass needs no branch; it is never read.
  const std::size_t sink = letters * stride;
  std::vector<Counter> counts(sink + 1);
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    counts[number(static_cast<unsigned char>(templ[i])) * stride +
           number(static_cast<unsigned char>(templ[i + 1]))] += 1;
  }

  // Each step makes of (a, b) with the rule v the pairs (a, v) and (v, b), in
  // two passes that each write near what they read: the left halves row by
  // row, all into row a; the right halves a band of columns at a time, all
  // into the band's columns, whose cache lines stay in use for the whole band.
  // The second pass clears each entry of `counts` as it reads it, cheaper
  // than a separate pass, so that it can serve as the next step's `next`.
  constexpr std::size_t kBandColumns = kCacheLineBytes / sizeof(Counter);
  std::vector<Counter> next(counts.size());
  for (int64_t step = 1; step <= totalSteps; ++step) {
    Counter length = 1;
    for (std::size_t left = 0; left < letters; ++left) {
      const std::size_t row = left * stride;
      for (std::size_t right = 0; right < letters; ++right) {
        const int inserted = insertedInto[row + right];
        const Counter count = counts[row + right];
        next[row + (inserted == kNotUsed ? right : static_cast<std::size_t>(inserted))] += count;
        length += count;
      }
    }
    for (std::size_t band = 0; band < letters; band += kBandColumns) {
      const std::size_t bandEnd = std::min(band + kBandColumns, letters);
      for (std::size_t left = 0; left < letters; ++left) {
        for (std::size_t right = band; right < bandEnd; ++right) {
          const std::size_t pair = left * stride + right;
          const int inserted = insertedInto[pair];
          const Counter count = counts[pair];
          counts[pair] = 0;
          const bool hasRule = inserted != kNotUsed;
          next[hasRule ? static_cast<std::size_t>(inserted) * stride + right : sink] += count;
          if (hasRule)
            length += count;  // no overflow: the length at most doubles, from under 2^127
        }
      }
    }
    if constexpr (std::is_same_v<Counter, UInt128>) {
      if (length >= kTooLongToCount) {
        stopTooLongToCount(step);
      }
    }
    counts.swap(next);
  }

  ElementCounts elements{};
  for (std::size_t left = 0; left < letters; ++left) {
    Counter sum = 0;
    for (std::size_t right = 0; right < letters; ++right) sum += counts[left * stride + right];
    elements[alphabet.bytes[left]] += static_cast<Count>(sum);
  }
  elements[static_cast<unsigned char>(templ.back())] += 1;
  return elements;
}

// Returns the length of the polymer after `totalSteps` steps from `templ` when
// every pair has a rule (so an upper bound), saturated at kTooLongToCount.
UInt128 longestAfter(std::string_view templ, int64_t totalSteps) {
  UInt128 pairs = templ.size() - 1;
  for (int64_t step = 0; step < totalSteps && pairs < kTooLongToCount; ++step) pairs *= 2;
  return pairs < kTooLongToCount ? pairs + 1 : kTooLongToCount;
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
