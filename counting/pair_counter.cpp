// Pair counting over the alphabet actually used: the bytes of the template and
// of the rules get dense numbers, and counts live in a letters x letters grid
// that each step walks once, row by row, sending both halves of every pair on.
#include "counting/pair_counter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/stop/stop.h"

namespace quorlith {
namespace {

constexpr int kNotUsed = -1;

// The bytes a polymer can hold, numbered densely in the order they are first met.
struct Alphabet {
  std::array<int, 256> numberOf;
  std::vector<unsigned char> bytes;

  Alphabet(std::string_view templ, const RuleTable& rules)
      : bytes(PolymerBytes(templ, rules).bytes) {
    numberOf.fill(kNotUsed);
    for (std::size_t i = 0; i < bytes.size(); ++i) numberOf[bytes[i]] = static_cast<int>(i);
  }
};

// Where each pair's count goes in a step, for a grid of `letters` rows of
// `letters` pairs and one sink row below them. The pair (a, b) with the rule
// v sends its count to (a, v) and (v, b); a pair without a rule keeps it, at
// (a, b), and sends its right half to the sink row, which is never read nor
// cleared. Both tables are indexed like the grid: (a, b) at a * letters + b.
struct Destinations {
  std::size_t letters;
  std::vector<uint8_t> leftColumn;    // the column, in row a, that takes the left half
  std::vector<uint32_t> rightHalfAt;  // the grid entry that takes the right half

  // Looks up every pair of `alphabet` in `rules`, in the grid's order, so
  // that both tables are written in sequence.
  Destinations(const Alphabet& alphabet, const RuleTable& rules)
      : letters(alphabet.bytes.size()),
        leftColumn(letters * letters),
        rightHalfAt(letters * letters) {
    for (std::size_t left = 0; left < letters; ++left) {
      for (std::size_t right = 0; right < letters; ++right) {
        const std::string* value = rules.find(alphabet.bytes[left], alphabet.bytes[right]);
        if (value == nullptr) {
          send(left, right, right, sinkRow());
        } else {
          const auto inserted =
              static_cast<std::size_t>(alphabet.numberOf[static_cast<unsigned char>((*value)[0])]);
          send(left, right, inserted, inserted);
        }
      }
    }
  }

  std::size_t sinkRow() const { return letters; }
  std::size_t gridSize() const { return (letters + 1) * letters; }

 private:
  void send(std::size_t left, std::size_t right, std::size_t leftHalfColumn,
            std::size_t rightHalfRow) {
    leftColumn[left * letters + right] = static_cast<uint8_t>(leftHalfColumn);
    rightHalfAt[left * letters + right] = static_cast<uint32_t>(rightHalfRow * letters + right);
  }
};

// Applies one step to `counts`, adding into `next`, which must be all zero
// outside the sink row; leaves `counts` so. Returns the number of bytes the
// step inserts when `kCountInserted`, else 0. Each row's left halves stay
// within its row of `next`; the right halves land anywhere, in a grid the
// cache holds.
template <bool kCountInserted, typename Counter>
Counter step(const Destinations& to, std::vector<Counter>& counts, std::vector<Counter>& next) {
  const std::size_t letters = to.letters;
  const std::size_t sinkStart = to.sinkRow() * letters;
  Counter inserted = 0;
  for (std::size_t left = 0; left < letters; ++left) {
    Counter* const row = counts.data() + left * letters;
    const uint8_t* const leftColumn = to.leftColumn.data() + left * letters;
    const uint32_t* const rightHalfAt = to.rightHalfAt.data() + left * letters;
    Counter* const nextRow = next.data() + left * letters;
    for (std::size_t right = 0; right < letters; ++right) {
      const Counter count = row[right];
      nextRow[leftColumn[right]] += count;
      next[rightHalfAt[right]] += count;
      if constexpr (kCountInserted) inserted += rightHalfAt[right] >= sinkStart ? 0 : count;
    }
    // Cleared while still in the cache, so that `counts` can be the next step's `next`.
    std::fill(row, row + letters, Counter{0});
  }
  return inserted;
}

// Returns the grid of `templ`'s pairs, with the sink row below it.
template <typename Counter>
std::vector<Counter> pairsOf(std::string_view templ, const Alphabet& alphabet,
                             const Destinations& to) {
  const auto number = [&](char byte) {
    return static_cast<std::size_t>(alphabet.numberOf[static_cast<unsigned char>(byte)]);
  };
  std::vector<Counter> counts(to.gridSize());
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    counts[number(templ[i]) * to.letters + number(templ[i + 1])] += 1;
  }
  return counts;
}

// Returns the element counts of the polymer whose pairs `counts` holds and
// whose last byte is `last`: each pair counts its left byte.
template <typename Counter>
ElementCounts elementsOf(const std::vector<Counter>& counts, const Alphabet& alphabet,
                         unsigned char last) {
  const std::size_t letters = alphabet.bytes.size();
  ElementCounts elements{};
  for (std::size_t left = 0; left < letters; ++left) {
    Counter sum = 0;
    for (std::size_t right = 0; right < letters; ++right) sum += counts[left * letters + right];
    elements[alphabet.bytes[left]] += static_cast<Count>(sum);
  }
  elements[last] += 1;
  return elements;
}

// Counts with `Counter`: 64 bits when the polymer can't outgrow them, else 128
// bits with a check of the length after every step.
template <typename Counter>
ElementCounts countWith(std::string_view templ, const RuleTable& rules, int64_t totalSteps) {
  const Alphabet alphabet(templ, rules);
  const Destinations to(alphabet, rules);
  std::vector<Counter> counts = pairsOf<Counter>(templ, alphabet, to);
  constexpr bool kChecksLength = std::is_same_v<Counter, UInt128>;
  std::vector<Counter> next(counts.size());
  Counter length = templ.size();
  for (int64_t done = 1; done <= totalSteps; ++done) {
    // No overflow: the length at most doubles, from under 2^127.
    length += step<kChecksLength>(to, counts, next);
    if constexpr (kChecksLength) {
      if (length >= kTooLongToCount) stopTooLongToCount(done);
    }
    counts.swap(next);
  }
  return elementsOf(counts, alphabet, static_cast<unsigned char>(templ.back()));
}

// Returns the length of the polymer after `totalSteps` steps from `templ` when
// every pair has a rule (so an upper bound), saturated at kTooLongToCount.
UInt128 longestAfter(std::string_view templ, int64_t totalSteps) {
  UInt128 pairs = templ.size() - 1;
  for (int64_t step = 0; step < totalSteps && pairs < kTooLongToCount; ++step) pairs *= 2;
  return pairs < kTooLongToCount ? pairs + 1 : kTooLongToCount;
}

}  // namespace

bool pairCountingApplies(const RuleTable& rules) { return rules.pairValueSizes().within(1, 1); }

ElementCounts countByPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps) {
  if (templ.empty()) return ElementCounts{};
  if (longestAfter(templ, totalSteps) <= UINT64_MAX) {
    return countWith<uint64_t>(templ, rules, totalSteps);
  }
  return countWith<UInt128>(templ, rules, totalSteps);
}

}  // namespace quorlith
