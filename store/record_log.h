// An append-only log of records of 31-bit numbers, read back from the last
// word to the first: each record is met before every record appended
// before it.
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

// Each number takes a 32-bit word, and the first of each record has its top
// bit set; a record of no numbers is one word of its own, all bits set. A
// reader from the end meets a record's numbers last first, and knows it
// has read them all at the word with that bit, without a count or decoding. The
// records go into chunks that never move, each twice as big as the one
// before up to 2 MiB: appending copies nothing, and each word of a chunk is
// written once, in order. A mapped chunk's pages are taken up a stretch at
// a time, each in one call to the system.
class RecordLog {
 public:
  // Numbers are below this.
  static constexpr uint32_t kNumberEnd = (uint32_t{1} << 31) - 1;

  // The most bytes a record of `count` numbers takes.
  static constexpr std::size_t mostBytesOf(std::size_t count) {
    return std::max<std::size_t>(count, 1) * sizeof(uint32_t);
  }

  // Appends a record of `numbers`. Throws as mapMemory does when it can't.
  [[gnu::always_inline]] void append(std::span<const uint32_t> numbers) {
    if (!holdsInChunk(numbers.size())) makeRoom(numbers.size());
    uint32_t* const out = out_;
    if (numbers.empty()) {
      *out = kNoNumbers;
      ++out_;
    } else {
      *out = numberOf(numbers[0]) | kFirst;
      for (std::size_t i = 1; i < numbers.size(); ++i) out[i] = numberOf(numbers[i]);
      out_ += numbers.size();
    }
    ++records_;
  }

  // Calls visit(words) with the words of each chunk, the last chunk first.
  // A record lies whole within a chunk, its numbers' words in the order
  // appended: the first startsRecord(), each holds numberIn() it, and a
  // record of none is one word that isNone(), which startsRecord() too.
  template <typename Visit>
  void forEachChunkBackward(Visit visit) const {
    for (std::size_t c = chunks_.size(); c-- > 0;) {
      const uint32_t* const begin = chunks_[c].words.get();
      const uint32_t* const end = c + 1 == chunks_.size() ? out_ : begin + chunks_[c].used;
      visit(std::span<const uint32_t>(begin, end));
    }
  }
  static bool startsRecord(uint32_t word) { return (word & kFirst) != 0; }
  static bool isNone(uint32_t word) { return word == kNoNumbers; }
  static uint32_t numberIn(uint32_t word) { return word & ~kFirst; }

  [[nodiscard]] std::size_t records() const { return records_; }

  // Returns the bytes the log holds, and those it would hold after
  // appending a record of `count` numbers.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  // Whether a record of `count` numbers goes where the last went, into
  // the part of its chunk made ready. It takes a word more than the record
  // may: one compare for a record of any size, none included.
  [[nodiscard]] bool holdsInChunk(std::size_t count) const {
    return static_cast<std::size_t>(ready_ - out_) > count;
  }
  [[nodiscard]] std::size_t bytesAfterAppend(std::size_t count) const {
    if (static_cast<std::size_t>(end_ - out_) > count) return bytes_;
    return bytes_ + nextChunkBytes(mostBytesOf(count));
  }

  // Empties the log and hands its memory back.
  void clear() { *this = RecordLog(); }

 private:
  // A chunk's words, left as the system gives them, so that its pages are
  // taken up only as the records reach them: a small chunk's on the heap, a
  // bigger one's mapped, and made ready a stretch at a time as the records
  // reach it.
  struct Chunk {
    static bool isMapped(std::size_t bytes) { return bytes >= kMappedChunkBytes; }
    struct Free {
      std::size_t bytes;
      void operator()(uint32_t* data) const {
        if (isMapped(bytes)) {
          unmapMemory(data, bytes);
        } else {
          ::operator delete(data);
        }
      }
    };
    static uint32_t* wordsOf(std::size_t bytes) {
      return static_cast<uint32_t*>(isMapped(bytes) ? mapMemory(bytes) : ::operator new(bytes));
    }
    explicit Chunk(std::size_t bytes)
        : words(wordsOf(bytes), Free{bytes}), capacity(bytes / sizeof(uint32_t)) {}
    std::unique_ptr<uint32_t[], Free> words;
    std::size_t capacity;  // in words
    std::size_t used = 0;  // in words; the last chunk's end is out_
  };
  static constexpr uint32_t kFirst = uint32_t{1} << 31;  // marks a record's first number
  static constexpr uint32_t kNoNumbers = ~uint32_t{0};   // a record of none
  static constexpr std::size_t kFirstChunkBytes = 4096;
  // Chunks of this size or more are mapped; smaller ones lie on the heap.
  static constexpr std::size_t kMappedChunkBytes = std::size_t{64} << 10;
  // A mapped chunk's pages are made ready this many bytes at a time: one
  // call to the system for each, in place of a fault for each page, and a
  // log holds at most this much more than its records reach.
  static constexpr std::size_t kReadyStretchBytes = std::size_t{64} << 10;

  template <typename Number>
  static uint32_t numberOf(Number number) {
    assert(number < kNumberEnd);
    return static_cast<uint32_t>(number);
  }

  std::size_t nextChunkBytes(std::size_t atLeast) const {
    const std::size_t grown =
        chunks_.empty() ? kFirstChunkBytes : 2 * chunks_.back().capacity * sizeof(uint32_t);
    return std::max(atLeast, std::min(grown, kHugePage));
  }
  // Makes room for a record of `count` numbers where the last went, or
  // in a new chunk, and makes the pages it lands on ready.
  void makeRoom(std::size_t count) {
    if (static_cast<std::size_t>(end_ - out_) <= count) startChunk(mostBytesOf(count));
    if (holdsInChunk(count)) return;
    // A mapped chunk's pages, from where the ready part ends to a stretch
    // past it, or further on where the record reaches past that.
    constexpr std::size_t kStretchWords = kReadyStretchBytes / sizeof(uint32_t);
    uint32_t* const begin = chunks_.back().words.get();
    const auto wordsFrom = [&](const uint32_t* at) { return static_cast<std::size_t>(at - begin); };
    const std::size_t upTo =
        std::max(wordsFrom(ready_) + kStretchWords, wordsFrom(out_) + count + 1);
    const std::size_t ready =
        std::min((upTo + kStretchWords - 1) / kStretchWords * kStretchWords, wordsFrom(end_));
    populateMemory(ready_, (ready - wordsFrom(ready_)) * sizeof(uint32_t));
    ready_ = begin + ready;
    assert(ready_ <= end_ && holdsInChunk(count));
  }
  void startChunk(std::size_t atLeast) {
    const std::size_t bytes = nextChunkBytes(atLeast);
    if (!chunks_.empty())
      chunks_.back().used = static_cast<std::size_t>(out_ - chunks_.back().words.get());
    chunks_.emplace_back(bytes);
    out_ = chunks_.back().words.get();
    end_ = out_ + bytes / sizeof(uint32_t);
    ready_ = Chunk::isMapped(bytes) ? out_ : end_;
    bytes_ += bytes;
  }

  std::vector<Chunk> chunks_;
  std::size_t records_ = 0;
  std::size_t bytes_ = 0;
  uint32_t* out_ = nullptr;    // where the next record goes, in the last chunk
  uint32_t* ready_ = nullptr;  // the end of the part of that chunk made ready
  uint32_t* end_ = nullptr;    // and that chunk's end
};

}  // namespace quorlith
