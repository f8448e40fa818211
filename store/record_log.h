// An append-only log of records of numbers, read back from the last record
// to the first: each record is met before every record appended before it.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "store/mapped_memory.h"

namespace quorlith {

// Each number, below 2^31, takes two bytes when below 2^15 and four
// otherwise, little-endian, with the top bit of its last two bytes set for
// four: a reader from the end reads two bytes and knows from that bit
// whether two more come before them, without a loop. A record's count of
// numbers follows them, in two bytes, where such a reader finds it first.
// The records go into chunks that never move, each twice as big as the one
// before up to 2 MiB: appending copies nothing, and each byte of a chunk is
// written once, in order.
class RecordLog {
 public:
  // Numbers are below this, and a record holds fewer.
  static constexpr uint32_t kNumberEnd = uint32_t{1} << 31;
  static constexpr std::size_t kCountEnd = std::size_t{1} << 16;

  // The most bytes a record of `count` numbers takes.
  static constexpr std::size_t mostBytesOf(std::size_t count) {
    return count * kMostBytesPerNumber + kCountBytes;
  }

  // Appends a record of `count` numbers, numberAt(0) to numberAt(count - 1).
  // Throws as mapMemory does when it can't.
  template <typename NumberAt>
  void append(std::size_t count, NumberAt numberAt) {
    assert(count < kCountEnd);
    if (roomLeft() < mostBytesOf(count)) startChunk(mostBytesOf(count));
    Chunk& chunk = chunks_.back();
    uint8_t* out = chunk.bytes.get() + chunk.used;
    for (std::size_t i = 0; i < count; ++i) out = writeNumber(out, numberAt(i));
    out = writeTwo(out, static_cast<uint16_t>(count));
    chunk.used = static_cast<std::size_t>(out - chunk.bytes.get());
    mostCount_ = std::max(mostCount_, count);
    ++records_;
  }

  // Calls visit(numbers) for each record, the last appended first, until
  // visit returns false; returns whether it went through them all.
  template <typename Visit>
  bool forEachBackward(Visit visit) const {
    std::vector<uint32_t> numbers(mostCount_);
    for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
      const uint8_t* const begin = chunk->bytes.get();
      for (const uint8_t* end = begin + chunk->used; end != begin;) {
        end -= kCountBytes;
        const std::size_t count = readTwo(end);
        for (std::size_t i = count; i-- > 0;) numbers[i] = readNumberBefore(end);
        if (!visit(std::span<const uint32_t>(numbers.data(), count))) return false;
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
  // A chunk's bytes, left as the system gives them, so that its pages are
  // taken up only as the records reach them.
  struct Chunk {
    struct Free {
      std::size_t capacity;
      void operator()(uint8_t* data) const {
        MappedAllocator<uint8_t>().deallocate(data, capacity);
      }
    };
    explicit Chunk(std::size_t size)
        : bytes(MappedAllocator<uint8_t>().allocate(size), Free{size}), capacity(size) {}
    std::unique_ptr<uint8_t[], Free> bytes;
    std::size_t capacity;
    std::size_t used = 0;
  };
  static constexpr std::size_t kMostBytesPerNumber = 4;
  static constexpr std::size_t kCountBytes = 2;
  static constexpr std::size_t kFirstChunkBytes = 4096;
  static constexpr uint32_t kFourBytes = uint32_t{1} << 31;  // the mark of a four-byte number

  static uint8_t* writeTwo(uint8_t* out, uint16_t two) {
    std::memcpy(out, &two, sizeof two);
    return out + sizeof two;
  }
  static uint16_t readTwo(const uint8_t* at) {
    uint16_t two = 0;
    std::memcpy(&two, at, sizeof two);
    return two;
  }
  static uint8_t* writeNumber(uint8_t* out, uint32_t number) {
    assert(number < kNumberEnd);
    if (number < kFourBytes >> 16) return writeTwo(out, static_cast<uint16_t>(number));
    const uint32_t marked = number | kFourBytes;
    std::memcpy(out, &marked, sizeof marked);
    return out + sizeof marked;
  }
  // Returns the number that ends just before `end`, and moves `end` to its start.
  static uint32_t readNumberBefore(const uint8_t*& end) {
    end -= 2;
    const uint16_t last = readTwo(end);
    if (last < kFourBytes >> 16) return last;
    end -= 2;
    uint32_t marked = 0;
    std::memcpy(&marked, end, sizeof marked);
    return marked & ~kFourBytes;
  }

  std::size_t roomLeft() const {
    return chunks_.empty() ? 0 : chunks_.back().capacity - chunks_.back().used;
  }
  std::size_t nextChunkBytes(std::size_t atLeast) const {
    const std::size_t grown = chunks_.empty() ? kFirstChunkBytes : 2 * chunks_.back().capacity;
    return std::max(atLeast, std::min(grown, kHugePage));
  }
  void startChunk(std::size_t atLeast) {
    const std::size_t bytes = nextChunkBytes(atLeast);
    chunks_.emplace_back(bytes);
    bytes_ += bytes;
  }

  std::vector<Chunk> chunks_;
  std::size_t records_ = 0;
  std::size_t bytes_ = 0;
  std::size_t mostCount_ = 0;  // the most numbers of a record
};

}  // namespace quorlith
