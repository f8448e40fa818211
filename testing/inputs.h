// Generated inputs for the benchmarks and the tests: the full text of each input
// file, drawn with fixed seeds so that every run sees the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorlith::testing {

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

// 161 rules whose values are 65,529 bytes of lower-case letters, which no
// rule reads, and a template made of their keys over 13 upper-case letters:
// the polymer stops changing after step 1, at about 10.5 MB.
std::string longValuesInput(uint64_t seed);

// A 65,535-byte template over the 254 byte values other than line feed and
// carriage return that holds every ordered pair of them, and a rule for every
// pair: `emptyPercent` of the values empty, `twoBytePercent` two bytes long
// (cut to one byte where their cascades would never end), the rest one byte.
std::string manyLettersInput(uint64_t seed, unsigned emptyPercent, unsigned twoBytePercent);

// `values` rules whose values are 65,000 bytes over "ab", a rule with an
// empty value for each of aa, ab, ba and bb, and a template of the values'
// keys over 60 other letters (at most 3,600 values). Each value's pairs are
// examined every other one and insert nothing, so after step 1 the polymer
// never changes. With `withChain`, the template ends in a pair that starts a
// chain of doubling cascades (see staticChainRules), some 2^72 bytes in step 1.
std::string staticInput(uint64_t seed, std::size_t values, bool withChain);

// The static family's chain: the rules P_i Q -> X P_(i+1) Q P_(i+1) for
// P_i = 0x80 + i, i below 70, Q = 0xF0 and X = 0xF1. Reading Q after P_0
// emits E_0, where E_i = X P_(i+1) E_(i+1) P_(i+1) E_(i+1) and E_70 = Q:
// 2^72 - 3 bytes, no pair of which has a rule.
inline constexpr int kChainLevels = 70;
inline constexpr unsigned char kChainFirst = 0x80;
inline constexpr unsigned char kChainQ = 0xF0;
inline constexpr unsigned char kChainX = 0xF1;

// The seeds of the inputs above that the benchmarks and tests use.
inline constexpr uint64_t kFamilySeeds[] = {11, 12, 13, 14, 15};

// The inputs of memory limits' runs, drawn with the first of those seeds.

// The table of many-letters (the first seed), its template cut to
// `templateBytes`, and `lines` more rules with distinct four-byte keys, which
// never apply, each with a value of `valueBytes` lower-case letters: values
// the rule table holds that no engine ever reads.
std::string unusedValuesInput(std::size_t templateBytes = 65535, std::size_t lines = 500,
                              std::size_t valueBytes = 60000);

// A template of `templateBytes` drawn over 120 letters, the bytes from
// kTooLongFirstLetter on, and a rule for every pair of them. A pair whose
// left byte is one of the first 100 letters, the growing ones, inserts 4 to 8
// bytes: a growing letter, then quiet ones (the last 20); a pair whose left
// byte is quiet inserts one growing letter. The scan goes on in a value at
// its second byte, a quiet one, so each pair of the value's tail and the last
// one, into the pair's right byte, insert one byte each and the scan comes
// back to that right byte: every cascade ends where it began, no pair is
// passed over, and one step turns every pair into the same text wherever it
// stands. The polymer grows about 7.7-fold a step, past 2^127 bytes within
// 40 steps from a template of a few thousand bytes.
inline constexpr int kTooLongFirstLetter = 0x21;
std::string tooLongInput(std::size_t templateBytes = 65535);

// A template of `templateBytes` over the first `letterCount` of the 253 bytes
// other than line feed, carriage return and kUnreachableByte, cut from a text
// that holds every ordered pair of them (or made longer with drawn ones), and
// a rule for every pair of them: 10 % of the values empty, 20 % two bytes
// (whose cascades end), the rest one byte. One more rule, kUnreachableByte
// followed by the first of those bytes, inserts `endlessValueBytes` (2 or
// more) bytes that end in kUnreachableByte: reached, its cascade would come
// back to the same pair for ever, since no pair ending in that byte has a
// rule that could pass over it. The byte occurs nowhere but at the end of
// that value, so the rule is never reached.
inline constexpr char kUnreachableByte = '\xFF';
std::string unreachableEndlessInput(std::size_t templateBytes = 65535,
                                    std::size_t endlessValueBytes = 2,
                                    std::size_t letterCount = 253);

struct NamedInput {
  std::string name;
  std::string text;
};

// Returns every input above with a short name (realistic, largest,
// million-lines, multi-byte, mixed).
std::vector<NamedInput> allInputs();

// Returns the inputs of memory limits' runs at their full size: unused-values,
// too-long, unreachable-endless, and unreachable-endless-256 with a value of
// 256 bytes for the unreachable rule.
std::vector<NamedInput> limitInputs();

// Returns the inputs of the families above, one per seed: long-values-S,
// many-letters-S (12 % empty, 20 % two-byte values) and empty-30-S (30 %
// empty, no two-byte values); and, with the first seed, static-N for 20,
// 400 and 2,000 values and static-chain-600.
std::vector<NamedInput> familyInputs();

}  // namespace quorlith::testing
