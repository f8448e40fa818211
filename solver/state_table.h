// A hash table from nonzero 64-bit keys to 64-bit results, with a 64-bit
// count beside each entry once counts are wanted: one table of the memo of
// the pair-state engine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "solver/mapped_memory.h"
#include "utils/int128/int128.h"

namespace quorlith {

// Entries sit in buckets of four keys and their results, one cache line, so
// a look-up costs one line that can be fetched ahead of it; a full bucket
// hands on to the next. The counts lie apart, four to a bucket as well: a
// walk that only looks up results never touches them. The buckets are
// mapped memory, on huge pages once they are big, since look-ups land all
// over the table. It grows by half once it is 7/8 full: 18 to 28 bytes an
// entry, and 9 to 14 more with counts.
class StateTable {
 public:
  using Slot = std::size_t;

  // Returns the hash of `key`, which every look-up of the key takes.
  [[nodiscard]] static uint64_t hashOf(uint64_t key) {
    key ^= key >> 31;
    key *= 0x7fb5d329728ea185;
    key ^= key >> 27;
    key *= 0x81dadef4bc2dd44d;
    return key ^ (key >> 33);
  }

  // Starts fetching the bucket of `hash` into the cache, and its counts with `counts`.
  void prefetch(uint64_t hash, bool counts = false) const {
    if (bucketCount_ == 0) return;
    const std::size_t bucket = firstBucketOf(hash);
    __builtin_prefetch(buckets_[bucket].keys);
    __builtin_prefetch(buckets_[bucket].results);
    if (counts) __builtin_prefetch(&counts_[bucket * kBucketSlots]);
  }

  // Where a key is, or where it would go.
  struct Place {
    Slot slot = 0;
    bool holds = false;       // the slot holds the key; else an insertion would put it there
    std::size_t growths = 0;  // the table's growths when it was found
  };

  // Returns the place of `key`: its slot, or the free slot an insertion
  // would take while nothing else is inserted.
  [[nodiscard]] Place placeOf(uint64_t key, uint64_t hash) const {
    if (bucketCount_ == 0) return {};
    for (Slot slot = firstBucketOf(hash) * kBucketSlots;;
         slot = slot + 1 == slotCount() ? 0 : slot + 1) {
      const uint64_t held = keyAt(slot);
      if (held == key || held == 0) return {slot, held == key, growths_};
    }
  }

  // Returns the slot of `key`, or nothing when the table does not hold it.
  [[nodiscard]] std::optional<Slot> find(uint64_t key, uint64_t hash) const {
    const Place place = placeOf(key, hash);
    if (!place.holds) return std::nullopt;
    return place.slot;
  }

  // Stores `result` under `key`, which must be nonzero, unless the table
  // holds the key already; grows first when it is full. `hint`, what
  // placeOf said of the key, spares the search when the slot it names is
  // still free: slots only ever fill, so it is still the first free one.
  // Throws as mapMemory does when it can't grow.
  void insert(uint64_t key, uint64_t hash, uint64_t result, const Place* hint = nullptr) {
    if (needsGrowth()) {
      grow();
    } else if (hint != nullptr && hint->growths == growths_ && !hint->holds &&
               keyAt(hint->slot) == 0) {
      fill(hint->slot, key, result, 0);
      return;
    }
    const Place place = placeOf(key, hash);
    if (!place.holds) fill(place.slot, key, result, 0);
  }

  [[nodiscard]] uint64_t key(Slot slot) const { return keyAt(slot); }
  [[nodiscard]] uint64_t result(Slot slot) const {
    return buckets_[slot / kBucketSlots].results[slot % kBucketSlots];
  }

  // Gives every entry a count, 0 at first; throws as mapMemory does.
  void addCounts() {
    if (counts_ == nullptr && bucketCount_ != 0)
      counts_ = mapped<uint64_t>(countBlock_, slotCount());
  }
  // The count of the entry in `slot`; addCounts must have been called.
  [[nodiscard]] uint64_t& count(Slot slot) { return counts_[slot]; }

  // The slots run from 0 to slotCount() - 1; an empty one has the key 0.
  [[nodiscard]] std::size_t slotCount() const { return bucketCount_ * kBucketSlots; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // Returns the bytes the table holds, those it would hold after one more
  // insertion, and those addCounts adds.
  [[nodiscard]] std::size_t bytes() const {
    return bytesFor(bucketCount_) + (counts_ != nullptr ? countBytes() : 0);
  }
  [[nodiscard]] std::size_t bytesAfterInsert() const {
    return needsGrowth() ? bytesFor(grownBucketCount()) + (counts_ != nullptr ? countBytes() : 0)
                         : bytes();
  }
  [[nodiscard]] std::size_t countBytes() const { return slotCount() * sizeof(uint64_t); }

  // Empties the table and hands its memory back.
  void clear() { *this = StateTable(); }

 private:
  static constexpr std::size_t kBucketSlots = 8;
  struct alignas(64) Bucket {
    uint64_t keys[kBucketSlots];
    uint64_t results[kBucketSlots];
  };

  // Maps `count` zeroed objects of T into `block`.
  template <typename T>
  static T* mapped(std::unique_ptr<MappedBlock>& block, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    block = std::make_unique<MappedBlock>(bytes, bytes >= kHugePage);
    return reinterpret_cast<T*>(block->data());
  }

  std::size_t firstBucketOf(uint64_t hash) const {
    return static_cast<std::size_t>((static_cast<UInt128>(hash) * bucketCount_) >> 64);
  }
  static std::size_t bytesFor(std::size_t buckets) { return buckets * sizeof(Bucket); }
  bool needsGrowth() const { return 5 * (size_ + 1) > 4 * slotCount(); }
  std::size_t grownBucketCount() const {
    return bucketCount_ < 2 ? 2 : bucketCount_ + bucketCount_ / 2;
  }

  uint64_t keyAt(Slot slot) const {
    return buckets_[slot / kBucketSlots].keys[slot % kBucketSlots];
  }

  void fill(Slot slot, uint64_t key, uint64_t result, uint64_t count) {
    Bucket& bucket = buckets_[slot / kBucketSlots];
    bucket.keys[slot % kBucketSlots] = key;
    bucket.results[slot % kBucketSlots] = result;
    if (count != 0) counts_[slot] = count;
    ++size_;
  }

  void grow() {
    StateTable grown;
    grown.bucketCount_ = grownBucketCount();
    grown.buckets_ = mapped<Bucket>(grown.bucketBlock_, grown.bucketCount_);
    if (counts_ != nullptr) grown.addCounts();
    for (Slot slot = 0; slot < slotCount(); ++slot) {
      const uint64_t k = key(slot);
      if (k != 0) {
        grown.fill(grown.placeOf(k, hashOf(k)).slot, k, result(slot),
                   counts_ != nullptr ? counts_[slot] : 0);
      }
    }
    grown.growths_ = growths_ + 1;
    *this = std::move(grown);
  }

  std::unique_ptr<MappedBlock> bucketBlock_;
  std::unique_ptr<MappedBlock> countBlock_;
  Bucket* buckets_ = nullptr;
  uint64_t* counts_ = nullptr;
  std::size_t bucketCount_ = 0;
  std::size_t size_ = 0;
  std::size_t growths_ = 0;
};

}  // namespace quorlith
