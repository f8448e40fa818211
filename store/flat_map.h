// A hash map from 64-bit keys, all but kEmpty, to trivially copyable values:
// open addressing with linear probing from a multiplicative hash, the keys
// and the values in two arrays, at most three slots in four taken, doubled
// when fuller.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/mapped_memory.h"

namespace quorlith {

template <typename Value>
class FlatMap {
 public:
  // The one key the map can't hold: it marks an empty slot. Look-ups and
  // insertions assert that they are not given it.
  static constexpr uint64_t kEmpty = UINT64_MAX;

  // Returns the value stored under `key`, or nullptr. The probe returns from
  // within rather than through slotFor, which takes more instructions
  // (docs/performance.md, "Tried and left out").
  Value* find(uint64_t key) {
    assert(key != kEmpty);
    if (keys_.empty()) return nullptr;
    for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
      if (keys_[i] == key) return &values_[i];
      if (keys_[i] == kEmpty) return nullptr;
    }
  }

  // Returns the value stored under `key`, which must be present.
  Value& at(uint64_t key) {
    assert(find(key) != nullptr);
    return values_[slotFor(key)];
  }

  std::size_t size() const { return size_; }

  // Returns the bytes the table holds, and those it would hold after one more insertion.
  std::size_t bytes() const { return keys_.size() * kSlotBytes; }
  std::size_t bytesAfterInsert() const {
    return needsGrowth() ? std::max<std::size_t>(16, 2 * keys_.size()) * kSlotBytes : bytes();
  }

  // Makes room for `count` entries in all, so that inserting them never grows the table.
  void reserve(std::size_t count) {
    while (4 * count > 3 * keys_.size()) grow();
  }

  // Removes every entry and frees the table.
  void clear() { *this = FlatMap(); }

  // Calls visit(key, value) for every entry, in no fixed order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != kEmpty) visit(keys_[i], values_[i]);
    }
  }

  // Calls visit(value) for every entry's value, for changing it in place.
  template <typename Visit>
  void forEachValue(Visit&& visit) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != kEmpty) visit(values_[i]);
    }
  }

  // Stores `value` under `key`, which must not be present yet; returns it in place.
  Value& insert(uint64_t key, const Value& value) {
    assert(key != kEmpty && find(key) == nullptr);
    if (needsGrowth()) grow();
    std::size_t i = slotOf(key);
    while (keys_[i] != kEmpty) i = (i + 1) & mask();
    keys_[i] = key;
    values_[i] = value;
    ++size_;
    return values_[i];
  }

 private:
  static constexpr std::size_t kSlotBytes = sizeof(uint64_t) + sizeof(Value);

  // At most three slots in four are taken: a linear probe stays short.
  bool needsGrowth() const { return 4 * (size_ + 1) > 3 * keys_.size(); }

  std::size_t mask() const { return keys_.size() - 1; }

  std::size_t slotOf(uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  // Returns the slot that holds `key`, or the empty one where it would go;
  // the table must have slots.
  std::size_t slotFor(uint64_t key) const {
    std::size_t i = slotOf(key);
    while (keys_[i] != key && keys_[i] != kEmpty) i = (i + 1) & mask();
    return i;
  }

  void grow() {
    Array<uint64_t> oldKeys(keys_.empty() ? 16 : 2 * keys_.size(), kEmpty);
    Array<Value> oldValues(oldKeys.size());
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    shift_ = 64;
    for (std::size_t n = keys_.size(); n > 1; n >>= 1) --shift_;
    size_ = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] != kEmpty) insert(oldKeys[i], oldValues[i]);
    }
  }

  // A table that grows gives its old arrays back to the system at once.
  template <typename T>
  using Array = std::vector<T, MappedAllocator<T>>;

  Array<uint64_t> keys_;
  Array<Value> values_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace quorlith
