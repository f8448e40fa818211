// The rule table: every rule read from the input, as text key to text value,
// with constant-time lookup of the two-byte keys that pair insertion uses.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/pair_table.h"

namespace quorlith {

// A two-byte key as one number: the left byte in the low eight bits, the
// right one above it. That is how the two bytes of a text read as one
// 16-bit word on a little-endian machine, so pairKeyAt takes a pair of a
// text with a single load.
using PairKey = uint16_t;

constexpr PairKey pairKeyOf(unsigned char left, unsigned char right) {
  return static_cast<PairKey>(left | (right << 8));
}
constexpr unsigned char leftByteOf(PairKey key) { return static_cast<unsigned char>(key); }
constexpr unsigned char rightByteOf(PairKey key) { return static_cast<unsigned char>(key >> 8); }

// Returns the key of the pair pair[0], pair[1].
inline PairKey pairKeyAt(const unsigned char* pair) {
  if constexpr (std::endian::native == std::endian::little) {
    PairKey key;
    std::memcpy(&key, pair, sizeof key);
    return key;
  } else {
    return pairKeyOf(pair[0], pair[1]);
  }
}

// The fewest and the most bytes of the values under two-byte keys. A table
// without such keys has none shorter than any length, and none longer than 0.
struct ValueSizes {
  std::size_t shortest = SIZE_MAX;
  std::size_t longest = 0;

  // Returns whether every value has from `fewest` to `most` bytes.
  [[nodiscard]] bool within(std::size_t fewest, std::size_t most) const {
    return fewest <= shortest && longest <= most;
  }
};

// Whether a rule table keeps the values of keys that are not two bytes: no
// step uses them, and only the trace of the rule map shows them.
enum class OtherValues : bool { kKept, kDropped };

class RuleTable {
 public:
  RuleTable() = default;
  explicit RuleTable(OtherValues otherValues) : otherValues_(otherValues) {}

  // Stores `value` under `key`, replacing an earlier value of the same key;
  // under a key that is not two bytes, an empty value when they are dropped.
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

  // Returns about how many bytes the table holds beyond its fixed pair
  // table: the keys and values it keeps, each with its entry's overhead.
  [[nodiscard]] std::size_t ownedBytes() const { return ownedBytes_; }

  // Calls visit(left, right, value) for every two-byte key, in no fixed order.
  template <typename Visit>
  void forEachPair(Visit&& visit) const {
    for (const PairKey key : pairKeys_) {
      const unsigned char left = leftByteOf(key);
      const unsigned char right = rightByteOf(key);
      visit(left, right, *pairValues_.get(left, right));
    }
  }

  // Returns the fewest and the most bytes of the values under two-byte keys.
  [[nodiscard]] ValueSizes pairValueSizes() const;

 private:
  // The empty value and the text of each one-byte value, shared by every
  // table; made before main, so no table may be filled while static objects
  // are being made.
  static const std::string kNoBytes;
  static const std::array<std::string, 256> kOneByteValues;

  // Stores `value` as the text of `kept`, one of the table's own, counting the change.
  void keep(std::string& kept, std::string_view value);

  // Returns the value slot of (left, right), first recording the key if it is new.
  const std::string*& slotFor(unsigned char left, unsigned char right) {
    const std::string*& slot = pairValues_.at(left, right);
    if (slot == nullptr) pairKeys_.push_back(pairKeyOf(left, right));
    return slot;
  }

  // Each two-byte key's value: a shared empty or one-byte text, or its entry in ownValues_.
  PairTable<const std::string*> pairValues_{nullptr};
  std::vector<PairKey> pairKeys_;  // every two-byte key, in the order first set
  // The values of two bytes or more under two-byte keys, one per key; its nodes never move.
  std::unordered_map<PairKey, std::string> ownValues_;
  std::unordered_map<std::string, std::string> otherRules_;  // keys of any other length
  OtherValues otherValues_ = OtherValues::kKept;
  std::size_t ownedBytes_ = 0;
};

// The bytes that can occur in the polymers grown from a template under a
// rule table, in the order first met: those of the template and of the values
// under two-byte keys. A step keeps every byte of the polymer it scans and
// inserts only value bytes, so no polymer holds any other byte.
struct PolymerBytes {
  std::bitset<256> holds;
  std::vector<unsigned char> bytes;

  PolymerBytes(std::string_view templ, const RuleTable& rules);
};

}  // namespace quorlith
