// Tests of building the argument map from command-line words.
#include "utils/args/args.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorlith::args {
namespace {

TEST(ParseTest, KeepsWordsWithExactlyOneEqualsSign) {
  struct Case {
    const char* name;
    std::vector<std::string_view> words;
    ArgMap expected;
  };
  const Case cases[] = {
      // The program's own name is a word like the others.
      {"no words at all", {}, {}},
      {"program name only", {"./quorlith"}, {}},
      {"program name with one =", {"./a=b"}, {{"./a", "b"}}},
      {"program name with two =", {"./a=b=c"}, {}},
      // Keys and values may be empty.
      {"key and value", {"prog", "part=2"}, {{"part", "2"}}},
      {"empty value", {"prog", "part="}, {{"part", ""}}},
      {"empty key", {"prog", "=2"}, {{"", "2"}}},
      {"lone =", {"prog", "="}, {{"", ""}}},
      // Words that do not split in two are skipped, the others still kept.
      {"two =", {"prog", "log=1=2", "part=1"}, {{"part", "1"}}},
      {"two options in one word", {"prog", "part=1 log=0"}, {}},
      {"no =", {"prog", "verbose"}, {}},
      {"empty word", {"prog", ""}, {}},
      // No prefix syntax: dashes belong to the key.
      {"dashes", {"prog", "--part=1"}, {{"--part", "1"}}},
      // The later word with the same key wins.
      {"later wins", {"prog", "log=3", "log=0"}, {{"log", "0"}}},
      {"skipped word does not undo", {"prog", "log=3", "log=1=2"}, {{"log", "3"}}},
      {"several keys", {"prog", "part=1", "log=2"}, {{"part", "1"}, {"log", "2"}}},
      {"bytes as they are",
       {"prog", std::string_view("k\0\xff=v\0", 6)},
       {{std::string("k\0\xff", 3), std::string("v\0", 2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.words), c.expected);
  }
}

}  // namespace
}  // namespace quorlith::args
