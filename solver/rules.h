// The rule table: every rule read from the input, as text key to text value,
// with constant-time lookup of the two-byte keys that pair insertion uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "solver/pair_table.h"

namespace quorlith {

class RuleTable {
 public:
  // Stores `value` under `key`, replacing an earlier value of the same key.
  void set(std::string_view key, std::string_view value);

  // Returns the number of distinct keys.
  int64_t size() const;

  // Returns the value of the two-byte key (left, right), or nullptr when there is none.
  const std::string* find(unsigned char left, unsigned char right) const {
    const int32_t slot = pairSlots_.get(left, right);
    return slot < 0 ? nullptr : &pairValues_[static_cast<std::size_t>(slot)];
  }

  // Returns every rule, in ascending key order.
  std::map<std::string, std::string> sorted() const;

  // Calls visit(left, right, value) for every two-byte key, in no fixed order.
  template <typename Visit>
  void forEachPair(Visit&& visit) const {
    for (std::size_t i = 0; i < pairKeys_.size(); ++i) {
      visit(static_cast<unsigned char>(pairKeys_[i] >> 8),
            static_cast<unsigned char>(pairKeys_[i] & 0xff), pairValues_[i]);
    }
  }

 private:
  PairTable<int32_t> pairSlots_{-1};  // index into pairValues_, or -1
  std::vector<uint16_t> pairKeys_;    // the key of each stored two-byte rule
  std::vector<std::string> pairValues_;
  std::unordered_map<std::string, std::string> otherRules_;  // keys of any other length
};

}  // namespace quorlith
