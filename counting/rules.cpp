// The rule table: two-byte keys in a pair table, every other key in a hash map.
#include "counting/rules.h"

#include <algorithm>

namespace quorlith {

const std::string RuleTable::kNoBytes;
const std::array<std::string, 256> RuleTable::kOneByteValues = [] {
  std::array<std::string, 256> all;
  for (std::size_t byte = 0; byte < all.size(); ++byte)
    all[byte].assign(1, static_cast<char>(byte));
  return all;
}();

namespace {

// What a kept key or value costs beside its bytes: a hash map's node and a string's header.
constexpr std::size_t kEntryOverheadBytes = 64;

}  // namespace

void RuleTable::set(std::string_view key, std::string_view value) {
  if (key.size() != 2) {
    const auto [rule, added] = otherRules_.try_emplace(std::string(key));
    if (added) ownedBytes_ += key.size() + kEntryOverheadBytes;
    keep(rule->second, otherValues_ == OtherValues::kKept ? value : std::string_view());
    return;
  }
  const auto left = static_cast<unsigned char>(key[0]);
  const auto right = static_cast<unsigned char>(key[1]);
  if (value.size() <= 1) {
    slotFor(left, right) =
        value.empty() ? &kNoBytes : &kOneByteValues[static_cast<unsigned char>(value[0])];
    return;
  }
  const auto [own, added] = ownValues_.try_emplace(pairKeyOf(left, right));
  if (added) ownedBytes_ += kEntryOverheadBytes;
  keep(own->second, value);
  slotFor(left, right) = &own->second;
}

void RuleTable::keep(std::string& kept, std::string_view value) {
  ownedBytes_ -= kept.size();
  kept.assign(value);
  ownedBytes_ += kept.size();
}

ValueSizes RuleTable::pairValueSizes() const {
  ValueSizes sizes;
  forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    sizes.shortest = std::min(sizes.shortest, value.size());
    sizes.longest = std::max(sizes.longest, value.size());
  });
  return sizes;
}

int64_t RuleTable::size() const {
  return static_cast<int64_t>(pairKeys_.size() + otherRules_.size());
}

// The two-byte keys are walked in ascending order, so each goes in just before
// the first longer or shorter key above it, with no search: a table of all
// 65,536 pairs costs no comparisons of keys.
std::map<std::string, std::string> RuleTable::sorted() const {
  std::map<std::string, std::string> all(otherRules_.begin(), otherRules_.end());
  auto above = all.begin();
  for (unsigned left = 0; left < 256; ++left) {
    for (unsigned right = 0; right < 256; ++right) {
      const std::string* value =
          find(static_cast<unsigned char>(left), static_cast<unsigned char>(right));
      if (value == nullptr) continue;
      std::string key{static_cast<char>(left), static_cast<char>(right)};
      while (above != all.end() && above->first < key) ++above;
      all.emplace_hint(above, std::move(key), *value);
    }
  }
  return all;
}

PolymerBytes::PolymerBytes(std::string_view templ, const RuleTable& rules) {
  const auto add = [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (holds[byte]) return;
    holds[byte] = true;
    bytes.push_back(byte);
  };
  for (const char byte : templ) add(byte);
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    for (const char byte : value) add(byte);
  });
}

}  // namespace quorlith
