// The rule table: every rule read from the input, as text key to text value,
// with constant-time lookup of the two-byte keys that pair insertion uses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/pair_table.h"

namespace quorlith {

class RuleTable {
 public:
  // Stores `value` under `key`, replacing an earlier value of the same key.
  void set(std::string_view key, std::string_view value);

  // Stores the one-byte `value` under the key (left, right): set's common case,
  // without a string operation, as the values of one byte are shared by all tables.
  void setPair(unsigned char left, unsigned char right, unsigned char value) {
    slotFor(left, right) = &kOneByteValues[value];
  }

  // Returns the number of distinct keys.
  [[nodiscard]] int64_t size() const;

  // Returns the value of the two-byte key (left, right), or nullptr when there is none.
  [[nodiscard]] const std::string* find(unsigned char left, unsigned char right) const {
    return pairValues_.get(left, right);
  }

  // Returns every rule, in ascending key order.
  [[nodiscard]] std::map<std::string, std::string> sorted() const;

  // Calls visit(left, right, value) for every two-byte key, in no fixed order.
  template <typename Visit>
  void forEachPair(Visit&& visit) const {
    for (const uint16_t key : pairKeys_) {
      const auto left = static_cast<unsigned char>(key >> 8);
      const auto right = static_cast<unsigned char>(key & 0xff);
      visit(left, right, *pairValues_.get(left, right));
    }
  }

 private:
  // The text of each one-byte value, shared by every table; made before main,
  // so no table may be filled while static objects are being made.
  static const std::array<std::string, 256> kOneByteValues;

  // Returns the value slot of (left, right), first recording the key if it is new.
  const std::string*& slotFor(unsigned char left, unsigned char right) {
    const std::string*& slot = pairValues_.at(left, right);
    if (slot == nullptr) pairKeys_.push_back(keyOf(left, right));
    return slot;
  }

  static uint16_t keyOf(unsigned char left, unsigned char right) {
    return static_cast<uint16_t>((left << 8) | right);
  }

  // Each two-byte key's value: a shared one-byte text, or its entry in ownValues_.
  PairTable<const std::string*> pairValues_{nullptr};
  std::vector<uint16_t> pairKeys_;  // every two-byte key, in the order first set
  // The values of other lengths under two-byte keys, one per key; its nodes never move.
  std::unordered_map<uint16_t, std::string> ownValues_;
  std::unordered_map<std::string, std::string> otherRules_;  // keys of any other length
};

}  // namespace quorlith
