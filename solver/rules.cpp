// The rule table: two-byte keys in a pair table, every other key in a hash map.
#include "solver/rules.h"

namespace quorlith {

void RuleTable::set(std::string_view key, std::string_view value) {
  if (key.size() != 2) {
    otherRules_.insert_or_assign(std::string(key), std::string(value));
    return;
  }
  const auto left = static_cast<unsigned char>(key[0]);
  const auto right = static_cast<unsigned char>(key[1]);
  int32_t& slot = pairSlots_.at(left, right);
  if (slot >= 0) {
    pairValues_[static_cast<std::size_t>(slot)].assign(value);
    return;
  }
  slot = static_cast<int32_t>(pairValues_.size());
  pairKeys_.push_back(static_cast<uint16_t>((left << 8) | right));
  pairValues_.emplace_back(value);
}

int64_t RuleTable::size() const {
  return static_cast<int64_t>(pairValues_.size() + otherRules_.size());
}

std::map<std::string, std::string> RuleTable::sorted() const {
  std::map<std::string, std::string> all(otherRules_.begin(), otherRules_.end());
  forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    all.emplace(std::string{static_cast<char>(left), static_cast<char>(right)}, value);
  });
  return all;
}

}  // namespace quorlith
