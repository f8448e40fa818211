// The located line of a bad "log" option.
#include "solver/log_option.h"

#include <cstddef>

#include "utils/args/args.h"
#include "utils/quote/quote.h"

namespace quorlith {

std::string locateLogWord(std::span<const std::string_view> words) {
  // An empty span would wrap this around. Each word is parsed alone from the end; word 0 is never
  // tested, only left over when no later one sets the option.
  std::size_t index = words.size() - 1;
  while (index > 0 && !args::Parse(words.subspan(index, 1)).contains("log")) --index;
  // With the program's name at 0, the index already counts from 1: "quorlith log=abc" gives "word
  // 1".
  const std::string where = index == 0 ? "the program's name" : "word " + std::to_string(index);
  return "command line, " + where +
         ": a log value must be a decimal integer within 64 bits (0 to 3 set the output level): " +
         quoteShortened(words[index]);
}

}  // namespace quorlith
