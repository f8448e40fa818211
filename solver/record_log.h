// An append-only log of records of numbers, read back from the last record
// to the first. The pair-state engine writes one for each memo entry it
// works out, naming the entries its pairs take over, and counts by reading
// them back, parents before the children they name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "solver/mapped_memory.h"

namespace quorlith {

// Each number takes seven bits a byte, the lowest first, every byte but
// its last with the top bit set, so that small numbers take a byte or two,
// and a reader from the end finds where each begins. A record's count of
// numbers follows them, where such a reader finds it first. The
// records go into chunks that never move, each twice as big as the one
// before up to 2 MiB: appending copies nothing, and each byte of a chunk
// is written once, in order.
class RecordLog {
 public:
  // The most bytes a record of `count` numbers takes.
  static constexpr std::size_t mostBytesOf(std::size_t count) {
    return count * kMostBytesPerNumber + kMostBytesPerNumber;
  }

  // Appends a record of `numbers`. Throws as mapMemory does when it can't.
  void append(std::span<const uint64_t> numbers) {
    if (roomLeft() < mostBytesOf(numbers.size())) startChunk(mostBytesOf(numbers.size()));
    Chunk& chunk = chunks_.back();
    for (const uint64_t number : numbers) appendNumber(chunk, number);
    appendNumber(chunk, numbers.size());
    ++records_;
  }

  // Calls visit(numbers) for each record, the last appended first, until
  // visit returns false; returns whether it went through them all.
  template <typename Visit>
  bool forEachBackward(Visit visit) const {
    std::vector<uint64_t> numbers;
    for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
      const uint8_t* const begin = chunk->data();
      for (const uint8_t* end = begin + chunk->size(); end != begin;) {
        numbers.resize(readNumberBefore(begin, end));
        for (std::size_t i = numbers.size(); i-- > 0;) numbers[i] = readNumberBefore(begin, end);
        if (!visit(std::span<const uint64_t>(numbers))) return false;
      }
    }
    return true;
  }

  [[nodiscard]] std::size_t records() const { return records_; }

  // Returns the bytes the log holds, and those it would hold after
  // appending a record of `count` numbers.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  [[nodiscard]] std::size_t bytesAfterAppend(std::size_t count) const {
    if (roomLeft() >= mostBytesOf(count)) return bytes_;
    return bytes_ + nextChunkBytes(mostBytesOf(count));
  }

  // Empties the log and hands its memory back.
  void clear() { *this = RecordLog(); }

 private:
  using Chunk = std::vector<uint8_t, MappedAllocator<uint8_t>>;
  static constexpr std::size_t kMostBytesPerNumber = 10;
  static constexpr std::size_t kFirstChunkBytes = 4096;

  static void appendNumber(Chunk& chunk, uint64_t number) {
    for (; number >= 0x80; number >>= 7) chunk.push_back(static_cast<uint8_t>(number | 0x80));
    chunk.push_back(static_cast<uint8_t>(number));
  }
  // Returns the number that ends just before `end`, and moves `end` to its
  // start: the byte after the one below 0x80 before it, or `begin`.
  static uint64_t readNumberBefore(const uint8_t* begin, const uint8_t*& end) {
    const uint8_t* at = end;
    while (end - 1 != begin && end[-2] >= 0x80) --end;
    --end;
    uint64_t number = 0;
    while (at != end) number = (number << 7) | (*--at & 0x7fu);
    return number;
  }

  std::size_t roomLeft() const {
    return chunks_.empty() ? 0 : chunks_.back().capacity() - chunks_.back().size();
  }
  std::size_t nextChunkBytes(std::size_t atLeast) const {
    const std::size_t grown = chunks_.empty() ? kFirstChunkBytes : 2 * chunks_.back().capacity();
    return std::max(atLeast, std::min(grown, kHugePage));
  }
  void startChunk(std::size_t atLeast) {
    Chunk chunk;
    chunk.reserve(nextChunkBytes(atLeast));
    bytes_ += chunk.capacity();
    chunks_.push_back(std::move(chunk));
  }

  std::vector<Chunk> chunks_;
  std::size_t records_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace quorlith
