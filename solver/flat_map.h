// A small open-addressing hash map from 64-bit keys to trivially copyable
// values, for the memo tables of the polymer graph.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlith {

template <typename Value>
class FlatMap {
 public:
  // A key that no caller uses: it marks an empty slot.
  static constexpr uint64_t kEmpty = UINT64_MAX;

  // Returns the value stored under `key`, or nullptr.
  Value* find(uint64_t key) {
    if (keys_.empty()) return nullptr;
    for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
      if (keys_[i] == key) return &values_[i];
      if (keys_[i] == kEmpty) return nullptr;
    }
  }

  // Stores `value` under `key`, which must not be present yet; returns it in place.
  Value& insert(uint64_t key, const Value& value) {
    assert(key != kEmpty && find(key) == nullptr);
    if (2 * (size_ + 1) > keys_.size()) grow();
    std::size_t i = slotOf(key);
    while (keys_[i] != kEmpty) i = (i + 1) & mask();
    keys_[i] = key;
    values_[i] = value;
    ++size_;
    return values_[i];
  }

 private:
  std::size_t mask() const { return keys_.size() - 1; }

  std::size_t slotOf(uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    std::vector<uint64_t> oldKeys(keys_.empty() ? 16 : 2 * keys_.size(), kEmpty);
    std::vector<Value> oldValues(oldKeys.size());
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    shift_ = 64;
    for (std::size_t n = keys_.size(); n > 1; n >>= 1) --shift_;
    size_ = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] != kEmpty) insert(oldKeys[i], oldValues[i]);
    }
  }

  std::vector<uint64_t> keys_;
  std::vector<Value> values_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace quorlith
