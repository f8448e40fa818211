// The located line of a bad "log" option: which word it names, how it counts
// the words, and how it quotes the word.
#include "solver/log_option.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorlith {
namespace {

// The located line for the word at `where`, quoted as `quotedWord`.
std::string locatedAt(const std::string& where, const std::string& quotedWord) {
  return "command line, " + where +
         ": a log value must be a decimal integer within 64 bits (0 to 3 set the output level): " +
         quotedWord;
}

TEST(LocateLogWord, NamesTheLastWordThatSetsLog) {
  struct Case {
    const char* name;
    std::vector<std::string> words;  // the program's name first
    std::string located;
  };
  const std::string sixty = "log=" + std::string(56, '7');
  const Case cases[] = {
      // Which word: the last that splits into the key "log" and a value.
      {"the only word", {"quorlith", "log=abc"}, locatedAt("word 1", "\"log=abc\"")},
      {"the last of several, not one with two =",
       {"quorlith", "part=1", "log=2", "-v", "log=x", "log=x=y"},
       locatedAt("word 4", "\"log=x\"")},
      {"before words of other keys",
       {"quorlith", "log=", "--log=1", "logs=2", "log", "part=1"},
       locatedAt("word 1", "\"log=\"")},
      {"the program's name", {"log=bad"}, locatedAt("the program's name", "\"log=bad\"")},
      {"the program's name before other words",
       {"log=bad", "part=1", "-v"},
       locatedAt("the program's name", "\"log=bad\"")},
      {"a word after the program's name wins over it",
       {"log=bad", "log=worse"},
       locatedAt("word 1", "\"log=worse\"")},
      // How the word is quoted: escaped, and cut after 60 bytes.
      {"escapes", {"quorlith", "log=1\t\"2\""}, locatedAt("word 1", R"("log=1\t\"2\"")")},
      {"60 bytes whole", {"quorlith", sixty}, locatedAt("word 1", '"' + sixty + '"')},
      {"61 bytes cut to 60", {"quorlith", sixty + "x"}, locatedAt("word 1", '"' + sixty + "\"...")},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> words(c.words.begin(), c.words.end());
    EXPECT_EQ(locateLogWord(words), c.located) << c.name;
  }
}

}  // namespace
}  // namespace quorlith
