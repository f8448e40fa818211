// Where a bad "log" option stands on the command line, for the line that
// locates its stop.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorlith {

// Returns the line that locates a bad "log" value in `words`, the whole
// command line with the program's name first, which must set "log": the
// position of the last word that does (the one that wins), counting the words
// after the program's name from 1, what a value must be, and the word quoted.
std::string locateLogWord(std::span<const std::string_view> words);

}  // namespace quorlith
