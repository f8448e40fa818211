// Pair counting over the alphabet actually used: the bytes of the template and
// of the rules get dense numbers, and counts live in a letters x letters grid.
#include "solver/pair_counter.h"

#include <array>
#include <cstddef>
#include <string>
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

  int add(unsigned char byte) {
    if (numberOf[byte] == kNotUsed) {
      numberOf[byte] = static_cast<int>(bytes.size());
      bytes.push_back(byte);
    }
    return numberOf[byte];
  }
};

}  // namespace

bool pairCountingApplies(const RuleTable& rules) {
  bool applies = true;
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    applies = applies && value.size() == 1;
  });
  return applies;
}

ElementCounts countByPairs(std::string_view templ, const RuleTable& rules, int64_t totalSteps) {
  ElementCounts elements{};
  if (templ.empty()) return elements;

  Alphabet alphabet;
  for (const char byte : templ) alphabet.add(static_cast<unsigned char>(byte));
  struct Rule {
    int left, right, inserted;
  };
  std::vector<Rule> ruleList;
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    ruleList.push_back({alphabet.add(left), alphabet.add(right),
                        alphabet.add(static_cast<unsigned char>(value[0]))});
  });

  // Pair (a, b) lives at a * letters + b.
  const auto letters = alphabet.bytes.size();
  std::vector<int> insertedInto(letters * letters, kNotUsed);
  for (const Rule& rule : ruleList) {
    insertedInto[static_cast<std::size_t>(rule.left) * letters + static_cast<std::size_t>(rule.right)] =
        rule.inserted;
  }
  std::vector<UInt128> counts(letters * letters);
  const auto number = [&](char byte) {
    return static_cast<std::size_t>(alphabet.numberOf[static_cast<unsigned char>(byte)]);
  };
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    counts[number(templ[i]) * letters + number(templ[i + 1])] += 1;
  }

  std::vector<UInt128> next(counts.size());
  for (int64_t step = 1; step <= totalSteps; ++step) {
    std::fill(next.begin(), next.end(), 0);
    UInt128 length = 1;
    for (std::size_t pair = 0; pair < counts.size(); ++pair) {
      const UInt128 count = counts[pair];
      if (count == 0) continue;
      const int inserted = insertedInto[pair];
      if (inserted == kNotUsed) {
        next[pair] += count;
        length += count;
        continue;
      }
      const std::size_t left = pair / letters;
      const std::size_t right = pair % letters;
      next[left * letters + static_cast<std::size_t>(inserted)] += count;
      next[static_cast<std::size_t>(inserted) * letters + right] += count;
      length += 2 * count;  // below 2^128: the length at most doubles, from under 2^127
    }
    if (length >= kTooLong) {
      stop("Error: the polymer grows too long to count in step " + std::to_string(step));
    }
    counts.swap(next);
  }

  for (std::size_t pair = 0; pair < counts.size(); ++pair) {
    elements[alphabet.bytes[pair / letters]] += static_cast<Count>(counts[pair]);
  }
  elements[static_cast<unsigned char>(templ.back())] += 1;
  return elements;
}

}  // namespace quorlith
