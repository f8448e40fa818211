// A hash table from nonzero 64-bit keys to 64-bit values, for look-ups that
// miss the cache: each can be fetched ahead of time, and one that finds
// nothing costs about what one that finds its key does.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "store/mapped_memory.h"
#include "utils/int128/int128.h"

namespace quorlith {

// Open addressing with linear probing from the slot the hash picks, the
// entries kept in the order of their hashes, which is that of their first
// slots. The hash stands for the key: it is a bijection that keeps 0 apart,
// so a slot holds the hash, negated, and the value, four to a cache line,
// and 0 marks it empty. Past the slots a hash can pick lie kTailSlots more
// that runs spill into, so no run wraps around, and the last slot stays
// empty: a look-up reads on while the negated hashes are higher than its
// own, one comparison a slot, and stops at the first that is not, an empty
// one among them. A key the table lacks costs
// about what one it holds does, mostly the line the look-up starts in, which
// can be fetched ahead of it together with the line after. The order also
// lets the table grow without sorting or hashing anything again. An
// insertion moves the rest of its run one slot on. The slots of a big table
// are mapped memory, on huge pages, since look-ups land all over the table.
// It grows by half once 4/5 of the slots a hash can pick are used, or a run
// nears the last slot: 20 to 30 bytes an entry, more where the table rounds
// up to whole huge pages, as it does from 256 KiB on.
class StateTable {
 public:
  using Slot = std::size_t;

  // Returns the hash of `key`, which every look-up of the key takes: nonzero
  // for a nonzero key, and a different one for each key. The high half is
  // folded into the low one and the sum multiplied by an odd factor, both
  // steps that can be undone: the slot a look-up begins at comes from the
  // product's top bits, which every bit of the key reaches through the
  // multiplication's carries. Two multiplications and three folds more took
  // 0.18 G instructions more on a run of many letters and probed as far.
  [[nodiscard]] static uint64_t hashOf(uint64_t key) {
    key ^= key >> 32;
    return key * kFirstFactor;
  }
  // Returns the key whose hash is `hash`.
  [[nodiscard]] static uint64_t keyOf(uint64_t hash) {
    hash *= inverseOf(kFirstFactor);
    return hash ^ (hash >> 32);
  }

  // Starts fetching where the look-up of `hash` begins into the cache.
  void prefetch(uint64_t hash) const {
    const Slot home = homeOf(hash);
    __builtin_prefetch(&slots_[home]);
    __builtin_prefetch(&slots_[home + kSlotsPerLine]);
  }

  // Where the key of a hash is, or where an insertion would put it.
  struct Place {
    Slot slot = 0;
    bool holds = false;
  };

  // Returns the place of the key whose hash is `hash`, a nonzero key's.
  [[nodiscard]] Place placeOf(uint64_t hash) const {
    const Entry* entry = firstAtOrBelow(hash);
    return {static_cast<Slot>(entry - slots_), entry->negatedHash == -hash};
  }

  // Returns the value held under the key whose hash is `hash`, a nonzero
  // key's, or nothing when the table lacks it.
  [[nodiscard]] const uint64_t* find(uint64_t hash) const {
    const Entry* entry = firstAtOrBelow(hash);
    return entry->negatedHash == -hash ? &entry->value : nullptr;
  }

  // Stores `value` under the key whose hash is `hash`, unless the table
  // holds the key already, and returns the value held under it; grows first
  // when it is full. Throws as mapMemory does when it can't grow.
  uint64_t insert(uint64_t hash, uint64_t value) {
    if (needsGrowth()) grow();
    const Place place = placeOf(hash);
    if (place.holds) return slots_[place.slot].value;
    // The run moves on by a slot from the place, most often a few entries.
    Entry carried = {-hash, value};
    Entry* slot = slots_ + place.slot;
    for (; carried.negatedHash != 0; ++slot) std::swap(carried, *slot);
    ++size_;
    return value;
  }

  // The key of `slot`, 0 when the slot is empty, and its value.
  [[nodiscard]] uint64_t key(Slot slot) const {
    return slots_[slot].negatedHash == 0 ? 0 : keyOf(-slots_[slot].negatedHash);
  }
  [[nodiscard]] uint64_t value(Slot slot) const { return slots_[slot].value; }

  // The slots run from 0 to slotCount() - 1.
  [[nodiscard]] std::size_t slotCount() const { return slotCount_; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // Whether one more insertion grows the table first.
  [[nodiscard]] bool growsOnInsert() const { return needsGrowth(); }
  // Returns the bytes the table holds, and those it would hold after one more insertion.
  [[nodiscard]] std::size_t bytes() const { return slotCount_ * sizeof(Entry); }
  [[nodiscard]] std::size_t bytesAfterInsert() const {
    return needsGrowth() ? grownSlotCount() * sizeof(Entry) : bytes();
  }

  // Empties the table and hands its memory back.
  void clear() { *this = StateTable(); }

  StateTable() = default;
  StateTable(StateTable&& other) noexcept { *this = std::move(other); }
  StateTable& operator=(StateTable&& other) noexcept {
    heapSlots_ = std::move(other.heapSlots_);
    block_ = std::move(other.block_);
    slots_ = std::exchange(other.slots_, kNoSlots);
    slotCount_ = std::exchange(other.slotCount_, 0);
    homes_ = std::exchange(other.homes_, 0);
    fullAt_ = std::exchange(other.fullAt_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  StateTable(const StateTable&) = delete;
  StateTable& operator=(const StateTable&) = delete;

 private:
  struct Entry {
    uint64_t negatedHash;  // of the key, lower for a higher hash; 0 where empty
    uint64_t value;
  };
  static constexpr std::size_t kSlotsPerLine = 64 / sizeof(Entry);
  // The slots past those a hash can pick: a look-up reads two lines from its
  // first slot, and a run seldom spills further.
  static constexpr std::size_t kTailSlots = 64;
  static constexpr std::size_t kMappedFrom = std::size_t{64} << 10;
  static constexpr std::size_t kPageBytes = 4096;  // the pages a mapped table's size rounds to
  // From this size on, a table's rounds up to whole huge pages.
  static constexpr std::size_t kHugeFrom = std::size_t{256} << 10;
  static constexpr uint64_t kFirstFactor = 0x7fb5d329728ea185;
  // The slots of a table that holds none: a look-up finds slot 0 empty, and
  // a prefetch stays within them.
  static inline Entry kNoSlots[kSlotsPerLine + 1] = {};

  // Returns the inverse of the odd `factor` modulo 2^64: each round of
  // Newton's doubles the low bits that are right, from the three of `factor`.
  static constexpr uint64_t inverseOf(uint64_t factor) {
    uint64_t inverse = factor;
    for (int round = 0; round < 5; ++round) inverse *= 2 - factor * inverse;
    return inverse;
  }

  // Returns the first slot from where the look-up of `hash` begins that
  // holds it, a higher one or none.
  const Entry* firstAtOrBelow(uint64_t hash) const {
    assert(hash != 0);  // 0 marks an empty slot
    const uint64_t negated = -hash;
    const Entry* entry = slots_ + homeOf(hash);
    while (entry->negatedHash > negated) ++entry;
    return entry;
  }

  // Returns the slot where the look-up of `hash` begins: one of the first
  // homes_, in the order of the hashes.
  Slot homeOf(uint64_t hash) const {
    return static_cast<Slot>((static_cast<UInt128>(hash) * homes_) >> 64);
  }

  // Full: 4/5 of the homes used, or a run that one more insertion may push
  // onto the last slot, as it reaches the slot before. An insertion fills
  // the first empty slot from its place, the last slot only where the one
  // before is used, and a growth moves no entry nearer the last slot, so
  // one growth makes room. An empty table has no homes, so it is full.
  bool needsGrowth() const { return size_ >= fullAt_ || slots_[slotCount_ - 2].negatedHash != 0; }
  // Grows by half. Mapped, to whole pages, which the next growth moves
  // rather than copies; from a quarter of a huge page on, to whole huge
  // pages, as a huge page partly used would be backed by small pages, which
  // cost the look-ups that land there a walk of the page tables each, and
  // whose first touch costs the system many times what the same bytes cost
  // in a huge page.
  std::size_t grownSlotCount() const {
    const std::size_t homes = homes_ < 8 ? 8 : homes_ + homes_ / 2;
    const std::size_t bytes = (homes + kTailSlots) * sizeof(Entry);
    if (bytes < kMappedFrom) return bytes / sizeof(Entry);
    const std::size_t unit = bytes < kHugeFrom ? kPageBytes : kHugePage;
    return (bytes + unit - 1) / unit * (unit / sizeof(Entry));
  }

  // Gives the table `slots` slots, the ones it has at the top and empty
  // ones below them: on the heap while they are few, where a mapping would
  // cost a system call or two for each growth; mapped, and moved to the top
  // of the new mapping, which copies and touches nothing, so only the slots
  // below them are fresh memory, taken up in one call. Small pages are
  // copied onto the first huge pages rather than moved there, where they
  // would keep those from being backed by one.
  void extendBelow(std::size_t slots) {
    const std::size_t bytes = slots * sizeof(Entry);
    const std::size_t oldBytes = slotCount_ * sizeof(Entry);
    const bool movesPages = oldBytes % kHugePage == 0 ||
                            (bytes < kHugePage && bytes % kPageBytes == 0 &&
                             oldBytes % kPageBytes == 0 && kPageBytes % systemPageBytes() == 0);
    if (block_ != nullptr && movesPages) {
      block_ = std::make_unique<MappedBlock>(bytes, std::move(*block_));
      slots_ = reinterpret_cast<Entry*>(block_->data());
      // The spread that follows touches every fresh page.
      populateMemory(block_->data(), bytes - oldBytes);
      return;
    }
    std::unique_ptr<Entry[]> heapSlots;
    std::unique_ptr<MappedBlock> block;
    Entry* grown = nullptr;
    if (bytes < kMappedFrom) {
      heapSlots = std::make_unique<Entry[]>(slots);
      grown = heapSlots.get();
    } else {
      block = std::make_unique<MappedBlock>(bytes, bytes >= kHugePage);
      populateMemory(block->data(), bytes);
      grown = reinterpret_cast<Entry*>(block->data());
    }
    if (slotCount_ != 0) std::memcpy(grown + (slots - slotCount_), slots_, oldBytes);
    heapSlots_ = std::move(heapSlots);
    block_ = std::move(block);
    slots_ = grown;
  }

  // Grows in place, out of line as insertions seldom do: the slots go to
  // the top of the grown table, and their entries are spread down from
  // there, in order, each to the first free slot from where its look-up now
  // begins. The grown table begins it no further up than the entry lies, so
  // none is put on a slot not yet read, and the last slot, empty before,
  // stays so.
  [[gnu::noinline]] void grow() {
    const std::size_t slots = grownSlotCount();
    extendBelow(slots);
    const Slot from = slots - slotCount_;
    slotCount_ = slots;
    homes_ = slots - kTailSlots;
    fullAt_ = 4 * homes_ / 5;
    Slot firstFree = 0;  // the first slot above those the spread entries took
    for (Slot slot = from; slot < slotCount_; ++slot) {
      if (slots_[slot].negatedHash == 0) continue;
      const Entry entry = std::exchange(slots_[slot], {});
      const Slot place = std::max(homeOf(-entry.negatedHash), firstFree);
      slots_[place] = entry;
      firstFree = place + 1;
    }
  }

  std::unique_ptr<Entry[]> heapSlots_;  // a small table's slots
  std::unique_ptr<MappedBlock> block_;  // a big one's
  Entry* slots_ = kNoSlots;
  std::size_t slotCount_ = 0;
  std::size_t homes_ = 0;   // the slots a hash can pick, the first ones
  std::size_t fullAt_ = 0;  // the entries that fill 4/5 of the homes
  std::size_t size_ = 0;
};

}  // namespace quorlith
