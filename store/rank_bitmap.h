// A bitmap that answers rank queries: how many bits are set before a given
// one, which numbers the positions set densely, in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/mapped_memory.h"

namespace quorlith {

// Returns the number of bits set in `bits`. The baseline x86-64 has no
// instruction for it, and std::popcount then calls a library routine that
// looks up a table byte by byte: this takes a handful of instructions inline.
constexpr unsigned countOnes(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<unsigned>((bits * 0x0101010101010101u) >> 56);
}

// A bit per position and, once finished, the count set before every word of
// 64: a bit and a half per position, where a table of ranks would cost 32.
class RankBitmap {
 public:
  explicit RankBitmap(std::size_t positions) : bits_((positions + 63) / 64) {}

  void set(uint32_t at) { bits_[at >> 6] |= uint64_t{1} << (at & 63); }
  bool test(uint32_t at) const { return ((bits_[at >> 6] >> (at & 63)) & 1) != 0; }

  // Ends the setting; returns the number of bits set.
  uint32_t finish() {
    setBefore_.resize(bits_.size());
    uint32_t total = 0;
    for (std::size_t word = 0; word < bits_.size(); ++word) {
      setBefore_[word] = total;
      total += countOnes(bits_[word]);
    }
    return total;
  }

  // Returns the number of bits set before `at`; only after finish().
  uint32_t rank(uint32_t at) const {
    const uint64_t below = bits_[at >> 6] & ((uint64_t{1} << (at & 63)) - 1);
    return setBefore_[at >> 6] + countOnes(below);
  }

 private:
  std::vector<uint64_t, MappedAllocator<uint64_t>> bits_;
  std::vector<uint32_t, MappedAllocator<uint32_t>> setBefore_;
};

}  // namespace quorlith
