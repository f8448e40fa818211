// Default rendering of print operands: texts as their bytes, integers in
// decimal, maps as "map[k:v ...]" with their entries in ascending key order.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/int128/int128.h"

namespace quorlith::log {

// Every integer kind, the 128-bit ones included; a byte renders as a number.
template <typename T>
concept Integer = (std::integral<T> && !std::same_as<T, bool>) || std::same_as<T, Int128> ||
                  std::same_as<T, UInt128>;

template <typename T>
concept Map = requires(const T& map) {
  typename T::key_type;
  typename T::mapped_type;
  map.begin();
  map.end();
};

inline void Render(std::string& out, std::string_view text) { out.append(text); }

template <Integer T>
void Render(std::string& out, T value) {
  if constexpr (std::is_same_v<T, UInt128> || (std::is_integral_v<T> && std::is_unsigned_v<T>)) {
    AppendDecimal(out, static_cast<UInt128>(value));
  } else {
    AppendDecimal(out, static_cast<Int128>(value));
  }
}

// A map that already walks its keys in ascending order, as std::map does.
template <typename M>
concept AscendingMap = std::same_as<typename M::key_compare, std::less<typename M::key_type>>;

// Text keys sort byte by byte as unsigned values (std::string's own order);
// integer keys sort numerically.
template <Map M>
void Render(std::string& out, const M& map) {
  std::vector<const typename M::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  if constexpr (!AscendingMap<M>) {
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
  }
  out.append("map[");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.push_back(' ');
    Render(out, entries[i]->first);
    out.push_back(':');
    Render(out, entries[i]->second);
  }
  out.push_back(']');
}

}  // namespace quorlith::log
