// An append-only log of records of numbers, read back from the last record
// to the first: each record is met before every record appended before it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "store/mapped_memory.h"

namespace quorlith {

// Each number takes seven bits a byte, the lowest first, and every byte
// after its first has the top bit set: a reader from the end meets the
// highest seven bits first and reads on until the byte without that bit, so
// a number is read in one pass, and small numbers take a byte or two. A
// record's count of numbers follows them, where such a reader finds it
// first. The records go into chunks that never move, each twice as big as
// the one before up to 2 MiB: appending copies nothing, and each byte of a
// chunk is written once, in order.
class RecordLog {
 public:
  // The most bytes a record of `count` numbers takes.
  static constexpr std::size_t mostBytesOf(std::size_t count) {
    return count * kMostBytesPerNumber + kMostBytesPerNumber;
  }

  // Appends a record of `count` numbers, numberAt(0) to numberAt(count - 1).
  // Throws as mapMemory does when it can't.
  template <typename NumberAt>
  void append(std::size_t count, NumberAt numberAt) {
    if (roomLeft() < mostBytesOf(count)) startChunk(mostBytesOf(count));
    Chunk& chunk = chunks_.back();
    uint8_t* out = chunk.bytes.get() + chunk.used;
    for (std::size_t i = 0; i < count; ++i) out = writeNumber(out, numberAt(i));
    out = writeNumber(out, count);
    chunk.used = static_cast<std::size_t>(out - chunk.bytes.get());
    ++records_;
  }

  // Calls visit(numbers) for each record, the last appended first, until
  // visit returns false; returns whether it went through them all.
  template <typename Visit>
  bool forEachBackward(Visit visit) const {
    std::vector<uint64_t> numbers;
    for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
      const uint8_t* const begin = chunk->bytes.get();
      for (const uint8_t* end = begin + chunk->used; end != begin;) {
        numbers.resize(readNumberBefore(end));
        for (std::size_t i = numbers.size(); i-- > 0;) numbers[i] = readNumberBefore(end);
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
  static constexpr std::size_t kMostBytesPerNumber = 10;
  static constexpr std::size_t kFirstChunkBytes = 4096;

  static uint8_t* writeNumber(uint8_t* out, uint64_t number) {
    *out++ = static_cast<uint8_t>(number & 0x7f);
    for (number >>= 7; number != 0; number >>= 7) {
      *out++ = static_cast<uint8_t>(number | 0x80);
    }
    return out;
  }
  // Returns the number that ends just before `end`, and moves `end` to its start.
  static uint64_t readNumberBefore(const uint8_t*& end) {
    uint8_t byte = *--end;
    uint64_t number = byte & 0x7fu;
    while (byte >= 0x80) {
      byte = *--end;
      number = (number << 7) | (byte & 0x7fu);
    }
    return number;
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
};

}  // namespace quorlith
