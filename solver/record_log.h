// An append-only log of records of bytes, read back from the last record to
// the first. The pair-state engine writes one for each memo entry it works
// out, its pair and the entries its pairs take over, and counts by reading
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

// Records go into chunks that never move, each twice as big as the one
// before up to 2 MiB: appending copies nothing, and each byte of a chunk is
// written once, in order. A record's tag and size follow its bytes, so that
// a reader from the end finds them first.
class RecordLog {
 public:
  // The most bytes a record holds beside its tag.
  static constexpr std::size_t kMaxBytes = 0xffff;

  // Appends a record of `bytes`, at most kMaxBytes of them, under `tag`.
  // Throws as mapMemory does when it can't.
  void append(uint16_t tag, std::span<const uint8_t> bytes) {
    if (roomLeft() < bytes.size() + kTrailerBytes) startChunk(bytes.size() + kTrailerBytes);
    Chunk& chunk = chunks_.back();
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    const std::size_t size = bytes.size();
    const uint8_t trailer[kTrailerBytes] = {
        static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(tag),
        static_cast<uint8_t>(tag >> 8)};
    chunk.insert(chunk.end(), std::begin(trailer), std::end(trailer));
    ++records_;
  }

  // Calls visit(tag, bytes) for each record, the last appended first, until
  // visit returns false; returns whether it went through them all.
  template <typename Visit>
  bool forEachBackward(Visit visit) const {
    for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
      for (const uint8_t* end = chunk->data() + chunk->size(); end != chunk->data();) {
        end -= kTrailerBytes;
        const std::size_t size = end[0] | std::size_t{end[1]} << 8;
        const auto tag = static_cast<uint16_t>(end[2] | unsigned{end[3]} << 8);
        end -= size;
        if (!visit(tag, std::span<const uint8_t>(end, size))) return false;
      }
    }
    return true;
  }

  [[nodiscard]] std::size_t records() const { return records_; }

  // Returns the bytes the log holds, and those it would hold after
  // appending a record of `size` bytes.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  [[nodiscard]] std::size_t bytesAfterAppend(std::size_t size) const {
    if (roomLeft() >= size + kTrailerBytes) return bytes_;
    return bytes_ + nextChunkBytes(size + kTrailerBytes);
  }

  // Empties the log and hands its memory back.
  void clear() { *this = RecordLog(); }

 private:
  using Chunk = std::vector<uint8_t, MappedAllocator<uint8_t>>;
  static constexpr std::size_t kTrailerBytes = 4;
  static constexpr std::size_t kFirstChunkBytes = 4096;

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

// Appends `value` to `bytes` seven bits a byte, the lowest first, each byte
// but the last with its top bit set: small numbers take few bytes.
inline void appendVarint(std::vector<uint8_t>& bytes, uint64_t value) {
  for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<uint8_t>(value | 0x80));
  bytes.push_back(static_cast<uint8_t>(value));
}

// Reads the number that appendVarint wrote at `at`, and moves `at` past it.
inline uint64_t readVarint(const uint8_t*& at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = *at++;
    value |= uint64_t{byte & 0x7fu} << shift;
    if (byte < 0x80) return value;
  }
}

}  // namespace quorlith
