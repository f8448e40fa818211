// The argument map: the command-line words of the form key=value, by key.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorlith::args {

using ArgMap = std::unordered_map<std::string, std::string>;

// Returns the map of every word that splits at "=" into exactly two pieces
// (key and value, either may be empty); a later word replaces an earlier one
// with the same key. Other words are skipped; nothing is ever rejected.
[[nodiscard]] ArgMap Parse(std::span<const std::string_view> args);

}  // namespace quorlith::args
