// A hash table from nonzero 64-bit keys to 64-bit values, for the
// pair-state engine's memo: a table for every four numbers of steps left,
// whose values hold an entry's result and its number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "solver/mapped_memory.h"
#include "utils/int128/int128.h"

namespace quorlith {

// Open addressing with linear probing from the slot the hash picks: a key
// and its value side by side, four to a cache line, so that a look-up
// mostly ends in the line it starts in, which can be fetched ahead of it
// together with the line after. The slots of a big table are mapped memory,
// on huge pages, since look-ups land all over the table. It grows by
// half once it is 4/5 full: 20 to 30 bytes an entry, a little more where
// the table rounds up to whole huge pages.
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

  // Starts fetching where the look-up of `hash` begins into the cache.
  void prefetch(uint64_t hash) const {
    if (slotCount_ == 0) return;
    const Slot home = homeOf(hash);
    __builtin_prefetch(&slots_[home]);
    __builtin_prefetch(&slots_[home + kSlotsPerLine < slotCount_ ? home + kSlotsPerLine : 0]);
  }

  // Where a key is, or where it would go.
  struct Place {
    Slot slot = 0;
    uint32_t growths = 0;  // the table's growths when it was found
    bool holds = false;    // the slot holds the key; else an insertion would put it there
  };

  // Returns the place of `key`: its slot, or the free slot an insertion
  // would take while nothing else is inserted.
  [[nodiscard]] Place placeOf(uint64_t key, uint64_t hash) const {
    if (slotCount_ == 0) return {};
    for (Slot slot = homeOf(hash);; slot = slot + 1 == slotCount_ ? 0 : slot + 1) {
      const uint64_t held = slots_[slot].key;
      if (held == key || held == 0) return {slot, growths_, held == key};
    }
  }

  // Returns the slot of `key`, or nothing when the table does not hold it.
  [[nodiscard]] std::optional<Slot> find(uint64_t key, uint64_t hash) const {
    const Place place = placeOf(key, hash);
    if (!place.holds) return std::nullopt;
    return place.slot;
  }

  // Stores `value` under `key`, which must be nonzero, unless the table
  // holds the key already, and returns the value held under it; grows first
  // when it is full. `hint`, what placeOf said of the key, spares the search
  // when the slot it names is still free: slots only ever fill, so it is
  // still the first free one. Throws as mapMemory does when it can't grow.
  uint64_t insert(uint64_t key, uint64_t hash, uint64_t value, const Place* hint = nullptr) {
    if (needsGrowth()) {
      grow();
    } else if (hint != nullptr && hint->growths == growths_ && !hint->holds &&
               slots_[hint->slot].key == 0) {
      fill(hint->slot, key, value);
      return value;
    }
    const Place place = placeOf(key, hash);
    if (place.holds) return slots_[place.slot].value;
    fill(place.slot, key, value);
    return value;
  }

  // The key of `slot`, 0 when the slot is empty, and its value.
  [[nodiscard]] uint64_t key(Slot slot) const { return slots_[slot].key; }
  [[nodiscard]] uint64_t value(Slot slot) const { return slots_[slot].value; }

  // The slots run from 0 to slotCount() - 1.
  [[nodiscard]] std::size_t slotCount() const { return slotCount_; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // Returns the bytes the table holds, and those it would hold after one more insertion.
  [[nodiscard]] std::size_t bytes() const { return slotCount_ * sizeof(Entry); }
  [[nodiscard]] std::size_t bytesAfterInsert() const {
    return needsGrowth() ? grownSlotCount() * sizeof(Entry) : bytes();
  }

  // Empties the table and hands its memory back.
  void clear() { *this = StateTable(); }

 private:
  struct Entry {
    uint64_t key;
    uint64_t value;
  };
  static constexpr std::size_t kSlotsPerLine = 64 / sizeof(Entry);
  static constexpr std::size_t kMappedFrom = std::size_t{64} << 10;

  // Returns the slot where the look-up of `hash` begins.
  Slot homeOf(uint64_t hash) const {
    return static_cast<Slot>((static_cast<UInt128>(hash) * slotCount_) >> 64);
  }

  bool needsGrowth() const { return 5 * (size_ + 1) > 4 * slotCount_; }
  // Grows by half; from a huge page on, to whole huge pages, as a page
  // partly used would be backed by small pages, which cost the look-ups
  // that land there a walk of the page tables each.
  std::size_t grownSlotCount() const {
    const std::size_t slots = slotCount_ < 8 ? 8 : slotCount_ + slotCount_ / 2;
    if (slots * sizeof(Entry) < kHugePage) return slots;
    return (slots * sizeof(Entry) + kHugePage - 1) / kHugePage * (kHugePage / sizeof(Entry));
  }

  // Gives the table `slots` slots, the ones it has at the top and empty
  // ones below them: on the heap while they are few, where a mapping would
  // cost a system call or two for each growth; mapped, and from whole huge
  // pages on moved to the top of the new mapping, which copies and touches
  // nothing, so only the slots below them are fresh memory.
  void extendBelow(std::size_t slots) {
    const std::size_t bytes = slots * sizeof(Entry);
    const std::size_t oldBytes = slotCount_ * sizeof(Entry);
    if (block_ != nullptr && oldBytes % kHugePage == 0) {
      block_ = std::make_unique<MappedBlock>(bytes, std::move(*block_));
      slots_ = reinterpret_cast<Entry*>(block_->data());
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
      grown = reinterpret_cast<Entry*>(block->data());
    }
    if (slotCount_ != 0) std::memcpy(grown + (slots - slotCount_), slots_, oldBytes);
    heapSlots_ = std::move(heapSlots);
    block_ = std::move(block);
    slots_ = grown;
  }

  void fill(Slot slot, uint64_t key, uint64_t value) {
    slots_[slot] = {key, value};
    ++size_;
  }

  // Grows in place: the slots go to the top of the grown table, and their
  // entries are spread down from there to where the grown table puts them.
  void grow() {
    const std::size_t slots = grownSlotCount();
    extendBelow(slots);
    const Slot from = slots - slotCount_;
    slotCount_ = slots;
    ++growths_;
    spreadFrom(from);
  }

  // Spreads the entries of the slots from `from` up over the whole table.
  // Look-ups start at a slot that grows with the hash, so the runs of
  // entries there come in the order of their hashes, each run after the
  // one before it, but the run at `from`, which may have wrapped around.
  // Taken in that order, each entry goes to the first free slot from its
  // start on, which is below all but the top few runs still to be read;
  // an entry that would land on one of those, and that first run, are set
  // aside and inserted once the rest are in.
  void spreadFrom(Slot from) {
    std::vector<Entry> setAside;
    Slot slot = from;
    for (; slot < slotCount_ && slots_[slot].key != 0; ++slot) {
      setAside.push_back(std::exchange(slots_[slot], {}));
    }
    struct Hashed {
      uint64_t hash;
      Entry entry;
    };
    std::vector<Hashed> run;
    Slot firstFree = 0;  // the first slot above those the spread entries took
    while (slot < slotCount_) {
      if (slots_[slot].key == 0) {
        ++slot;
        continue;
      }
      run.clear();
      for (; slot < slotCount_ && slots_[slot].key != 0; ++slot) {
        run.push_back({hashOf(slots_[slot].key), std::exchange(slots_[slot], {})});
      }
      std::sort(run.begin(), run.end(),
                [](const Hashed& a, const Hashed& b) { return a.hash < b.hash; });
      // Every slot up to the free one that ends the run has been read.
      for (const Hashed& hashed : run) {
        const Slot place = std::max(homeOf(hashed.hash), firstFree);
        if (place <= slot && place < slotCount_) {
          slots_[place] = hashed.entry;
          firstFree = place + 1;
        } else {
          setAside.push_back(hashed.entry);
        }
      }
      ++slot;
    }
    for (const Entry& entry : setAside) slots_[placeOf(entry.key, hashOf(entry.key)).slot] = entry;
  }

  std::unique_ptr<Entry[]> heapSlots_;  // a small table's slots
  std::unique_ptr<MappedBlock> block_;  // a big one's
  Entry* slots_ = nullptr;
  std::size_t slotCount_ = 0;
  std::size_t size_ = 0;
  uint32_t growths_ = 0;  // a table of 2^64 bytes grows fewer than 100 times
};

}  // namespace quorlith
