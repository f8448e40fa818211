// Fixed-size records numbered from 0, each with a 64-bit length beside it,
// in blocks that never move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/mapped_memory.h"

namespace quorlith {

// Growing costs no copy and no spare half, and a record's address stays put
// until it is dropped. The first kHeapNodes records live in blocks on the
// heap, so a small store takes no more memory or address space than it uses.
// Past them, blocks are carved out of chunks of kHeapNodes records mapped on
// huge-page boundaries: reads that land all over a big store would, on small
// pages, nearly all miss the TLB as well. The lengths are kept apart from the
// records, so that a walk that reads records only fits more in a cache line.
template <typename Record>
class NodeArena {
 public:
  // The records that live on the heap, and those of a chunk: the fewest
  // whose lengths fill whole huge pages.
  static constexpr std::size_t kHeapNodes = kHugePage / sizeof(uint64_t);

  Record& operator[](uint32_t id) { return recordBlocks_[id >> kBlockBits][id & kBlockMask]; }
  const Record& operator[](uint32_t id) const {
    return recordBlocks_[id >> kBlockBits][id & kBlockMask];
  }
  uint64_t& length(uint32_t id) { return lengthBlocks_[id >> kBlockBits][id & kBlockMask]; }
  uint64_t length(uint32_t id) const { return lengthBlocks_[id >> kBlockBits][id & kBlockMask]; }
  std::size_t size() const { return size_; }

  // Appends a record and its length; returns its number. Throws as
  // mapMemory does when a chunk can't be mapped.
  uint32_t add(const Record& record, uint64_t length) {
    if ((size_ & kBlockMask) == 0) addBlock();
    recordBlocks_.back()[size_ & kBlockMask] = record;
    lengthBlocks_.back()[size_ & kBlockMask] = length;
    return static_cast<uint32_t>(size_++);
  }

  // Drops every record from `size` on, freeing the blocks and chunks left empty.
  void truncate(std::size_t size) {
    size_ = size;
    while (recordBlocks_.size() > ((size + kBlockMask) >> kBlockBits)) {
      const std::size_t block = recordBlocks_.size() - 1;
      if (block < kHeapBlocks) {
        heapRecords_.pop_back();
        heapLengths_.pop_back();
      } else if ((block - kHeapBlocks) % kBlocksPerChunk == 0) {
        chunks_.pop_back();
      }
      recordBlocks_.pop_back();
      lengthBlocks_.pop_back();
    }
  }

 private:
  static constexpr unsigned kBlockBits = 12;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  static constexpr std::size_t kBlockMask = kBlockSize - 1;
  static constexpr std::size_t kHeapBlocks = kHeapNodes / kBlockSize;
  // A chunk holds kHeapNodes records, then their lengths, each whole huge pages.
  static constexpr std::size_t kBlocksPerChunk = kHeapBlocks;
  static constexpr std::size_t kChunkRecordBytes = kHeapNodes * sizeof(Record);
  static_assert(kChunkRecordBytes % kHugePage == 0 &&
                kHeapNodes * sizeof(uint64_t) % kHugePage == 0);

  // Left uninitialised, so that only the pages in use are ever touched.
  void addBlock() {
    const std::size_t block = recordBlocks_.size();
    if (block < kHeapBlocks) {
      heapRecords_.emplace_back(new Record[kBlockSize]);
      heapLengths_.emplace_back(new uint64_t[kBlockSize]);
      recordBlocks_.push_back(heapRecords_.back().get());
      lengthBlocks_.push_back(heapLengths_.back().get());
      return;
    }
    const std::size_t inChunk = (block - kHeapBlocks) % kBlocksPerChunk;
    if (inChunk == 0) {
      chunks_.emplace_back(kChunkRecordBytes + kHeapNodes * sizeof(uint64_t),
                           /*alignToHugePage=*/true);
    }
    char* const chunk = chunks_.back().data();
    recordBlocks_.push_back(reinterpret_cast<Record*>(chunk) + inChunk * kBlockSize);
    lengthBlocks_.push_back(reinterpret_cast<uint64_t*>(chunk + kChunkRecordBytes) +
                            inChunk * kBlockSize);
  }

  std::vector<Record*> recordBlocks_;
  std::vector<uint64_t*> lengthBlocks_;
  std::vector<std::unique_ptr<Record[]>> heapRecords_;
  std::vector<std::unique_ptr<uint64_t[]>> heapLengths_;
  std::vector<MappedBlock> chunks_;
  std::size_t size_ = 0;
};

}  // namespace quorlith
