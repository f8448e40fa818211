// Tests of the input reader: the parse of in-memory inputs read whole, in tiny
// chunks and up to a failed read, and readInput on real files.

#include "solver/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "solver/stop.h"

namespace quorlith {
namespace {

using namespace std::string_literals;
using Rules = std::map<std::string, std::string>;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// A source over `bytes` that hands out at most `chunk` bytes per read and,
// once they are used up, fails with `failErrno` (or reports the end if 0).
ByteSource sourceOf(std::string bytes, std::size_t chunk = kWhole, int failErrno = 0) {
  return [bytes = std::move(bytes), chunk, failErrno,
          offset = std::size_t{0}](std::span<char> buffer) mutable -> ReadResult {
    if (offset == bytes.size()) return failErrno != 0 ? ReadResult{-1, failErrno} : ReadResult{};
    const std::size_t n = std::min({chunk, buffer.size(), bytes.size() - offset});
    bytes.copy(buffer.data(), n, offset);
    offset += n;
    return {static_cast<std::ptrdiff_t>(n), 0};
  };
}

// Parses `source`, returning its Stop message, or "" when it parsed.
std::string parseOrStop(const ByteSource& source, Input& input) {
  try {
    input = parseInput(source, "./input.txt");
    return "";
  } catch (const Stop& s) {
    return s.message;
  }
}

const std::string kTemplateError = "Error parsing input template";
const std::string kNewlineError = "Error parsing input newline";
const std::string kPairsError = "Error parsing input pairs";
const std::string kEio = "read ./input.txt: input/output error";

struct Case {
  const char* name;
  std::string bytes;
  int failErrno = 0;             // the read after the last byte fails with this, if not 0
  std::string stopMessage = "";  // the expected stop, or "" when the input parses
  std::string templ = "";
  Rules rules = {};
  int64_t lines = 0;
};

std::string repeat(std::size_t n, char c) { return std::string(n, c); }

// A rule line "AB -> vvv..." of exactly `n` bytes before its line feed.
std::string ruleLineOf(std::size_t n) { return "AB -> " + repeat(n - 6, 'v'); }

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Missing lines.
      {"empty file", "", 0, kTemplateError},
      {"one line", "CAB\n", 0, kNewlineError},
      {"one line without line feed", "CAB", 0, kNewlineError},
      {"one empty line", "\n", 0, kNewlineError},
      {"template and separator only", "CAB\n\n", 0, "", "CAB", {}, 2},
      {"separator line unterminated", "CAB\nxyz", 0, "", "CAB", {}, 2},

      // Template and separator content.
      {"first line empty", "\n\nAB -> C\n", 0, "", "", {{"AB", "C"}}, 3},
      {"template keeps blanks", " C A B \n\n", 0, "", " C A B ", {}, 2},
      {"separator with content", "CAB\nxyz -> q\nAB -> C\n", 0, "", "CAB", {{"AB", "C"}}, 3},

      // Splitting rule lines.
      {"plain rule", "CAB\n\nAB -> C\n", 0, "", "CAB", {{"AB", "C"}}, 3},
      {"no blanks around arrow", "CAB\n\nAB->C\n", 0, kPairsError},
      {"two separators", "CAB\n\nAB -> C -> D\n", 0, kPairsError},
      {"empty value", "CAB\n\nAB -> \n", 0, "", "CAB", {{"AB", ""}}, 3},
      {"empty key", "CAB\n\n -> C\n", 0, "", "CAB", {{"", "C"}}, 3},
      {"separator alone", "CAB\n\n -> \n", 0, "", "CAB", {{"", ""}}, 3},
      {"overlapping separators", "CAB\n\nAB -> -> C\n", 0, "", "CAB", {{"AB", "-> C"}}, 3},
      {"separator split by blanks", "CAB\n\nAB ->  -> C\n", 0, kPairsError},
      {"long key and value", "CAB\n\nABC -> XYZ\n", 0, "", "CAB", {{"ABC", "XYZ"}}, 3},
      {"trailing empty line", "CAB\n\nAB -> C\n\n", 0, kPairsError},
      {"empty line between rules", "CAB\n\nAB -> C\n\nBA -> D\n", 0, kPairsError},
      {"bad line after good ones", "CAB\n\nAB -> C\nBA -> D\nnonsense\n", 0, kPairsError},
      {"no final line feed",
       "CAB\n\nAB -> C\nBA -> D",
       0,
       "",
       "CAB",
       {{"AB", "C"}, {"BA", "D"}},
       4},
      {"duplicate keys, last wins", "CAB\n\nAB -> C\nAB -> D\n", 0, "", "CAB", {{"AB", "D"}}, 4},

      // Carriage returns.
      {"CRLF lines",
       "CAB\r\n\r\nAB -> C\r\nBA -> D\r\n",
       0,
       "",
       "CAB",
       {{"AB", "C"}, {"BA", "D"}},
       4},
      {"CR before last line's end", "CAB\r\n\r\nAB -> C\r", 0, "", "CAB", {{"AB", "C"}}, 3},
      {"CR CR LF keeps one CR", "CAB\r\r\n\nAB -> C\r\r\n", 0, "", "CAB\r", {{"AB", "C\r"}}, 3},
      {"CR inside a line stays", "C\rAB\n\nA\rB -> C\n", 0, "", "C\rAB", {{"A\rB", "C"}}, 3},
      {"lone CR rule line is empty", "CAB\n\n\r\n", 0, kPairsError},

      // Bytes are taken as they are.
      {"NUL and high bytes",
       "C\0\xe9\n\n\0\xff -> \x80\0\n"s,
       0,
       "",
       "C\0\xe9"s,
       {{"\0\xff"s, "\x80\0"s}},
       3},

      // The line length limit: 65,535 bytes before the line feed, CR included.
      {"template at the limit", repeat(65535, 'T') + "\n\n", 0, "", repeat(65535, 'T'), {}, 2},
      {"template over the limit", repeat(65536, 'T') + "\n\n", 0, kTemplateError},
      {"template with CR at the limit",
       repeat(65534, 'T') + "\r\n\n",
       0,
       "",
       repeat(65534, 'T'),
       {},
       2},
      {"template with CR over the limit", repeat(65535, 'T') + "\r\n\n", 0, kTemplateError},
      {"unterminated line at the limit", "CAB\n" + repeat(65535, 'x'), 0, "", "CAB", {}, 2},
      {"unterminated line over the limit", "CAB\n" + repeat(65536, 'x'), 0, kNewlineError},
      {"separator at the limit", "CAB\n" + repeat(65535, 'x') + "\n", 0, "", "CAB", {}, 2},
      {"separator over the limit", "CAB\n" + repeat(65536, 'x') + "\n", 0, kNewlineError},
      {"rule at the limit",
       "CAB\n\n" + ruleLineOf(65535) + "\nBA -> D\n",
       0,
       "",
       "CAB",
       {{"AB", repeat(65529, 'v')}, {"BA", "D"}},
       4},
      {"rule over the limit", "CAB\n\nBA -> D\n" + ruleLineOf(65536) + "\nCC -> E\n", 0,
       kPairsError},
      {"last rule over the limit", "CAB\n\n" + ruleLineOf(65536), 0, kPairsError},

      // Failed reads, on each line.
      {"read fails at once", "", EIO, kTemplateError},
      {"read fails in template", "CA", EIO, kTemplateError},
      {"read fails before separator", "CAB\n", EIO, kNewlineError},
      {"read fails in separator", "CAB\nxy", EIO, kNewlineError},
      {"read fails before first rule", "CAB\n\n", EIO, kEio},
      {"read fails in a rule", "CAB\n\nAB -> C\nBA -", EIO, kEio},
      {"read fails after a rule", "CAB\n\nAB -> C\n", EIO, kEio},
  };
  return all;
}

// Every case gives the same result whether the source hands out all it has
// at once or only a byte or a few at a time.
TEST(ParseInput, Cases) {
  for (const Case& c : cases()) {
    for (const std::size_t chunk : {kWhole, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", chunk " << static_cast<int64_t>(chunk));
      Input input;
      ASSERT_EQ(parseOrStop(sourceOf(c.bytes, chunk, c.failErrno), input), c.stopMessage);
      if (!c.stopMessage.empty()) continue;
      EXPECT_EQ(input.templ, c.templ);
      EXPECT_EQ(input.pairs.sorted(), c.rules);
      EXPECT_EQ(input.pairs.size(), static_cast<int64_t>(c.rules.size()));
      EXPECT_EQ(input.lines, c.lines);
    }
  }
}

// Lines spread over many buffer fills, so that unfinished lines are carried
// from one fill into the next.
TEST(ParseInput, ManyLinesAcrossBufferFills) {
  std::string bytes = "CAB\n\n";
  Rules expected;
  for (int i = 0; i < 40000; ++i) {
    const std::string key{static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26 % 26)};
    const std::string value = std::to_string(i);
    bytes += key + " -> " + value + "\n";
    expected[key] = value;
  }
  Input input;
  ASSERT_EQ(parseOrStop(sourceOf(bytes, 100000), input), "");
  EXPECT_EQ(input.pairs.sorted(), expected);
  EXPECT_EQ(input.lines, 40002);
}

// Runs each test in a fresh empty directory and returns to the old one after.
class ReadInputTest : public testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "reader_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldDir_);
    std::filesystem::remove_all(dir_);
  }

  static void writeInput(const std::string& bytes) {
    std::ofstream("input.txt", std::ios::binary) << bytes;
  }

  // Returns the lowest free descriptor number, which a leaked descriptor would take.
  static int lowestFreeFd() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
  }

  // Runs readInput, returning its Stop message, or "" when it returned.
  static std::string readOrStop(Input& input, std::vector<std::string>* calls = nullptr) {
    try {
      input = readInput();
      return "";
    } catch (const Stop& s) {
      if (calls != nullptr) *calls = s.calls;
      return s.message;
    }
  }

 private:
  std::filesystem::path oldDir_;
  std::filesystem::path dir_;
};

TEST_F(ReadInputTest, ReadsTheFileAndReports) {
  writeInput("CAB\n\nAB -> C\nAB -> D\nBA -> E\n");
  const int freeFd = lowestFreeFd();
  Input input;
  testing::internal::CaptureStdout();
  const std::string stopped = readOrStop(input);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read 2 pairs from 5 lines in input\n");
  ASSERT_EQ(stopped, "");
  EXPECT_EQ(input.templ, "CAB");
  EXPECT_EQ(input.pairs.sorted(), (Rules{{"AB", "D"}, {"BA", "E"}}));
  EXPECT_EQ(lowestFreeFd(), freeFd);
}

TEST_F(ReadInputTest, MissingFileStopsWithTheOpenError) {
  Input input;
  std::vector<std::string> calls;
  EXPECT_EQ(readOrStop(input, &calls), "open ./input.txt: no such file or directory");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "readInput");
}

TEST_F(ReadInputTest, DirectoryCannotBeRead) {
  ASSERT_EQ(::mkdir("input.txt", 0700), 0);
  const int freeFd = lowestFreeFd();
  Input input;
  EXPECT_EQ(readOrStop(input), kTemplateError);
  EXPECT_EQ(lowestFreeFd(), freeFd);
}

TEST_F(ReadInputTest, MalformedFileStopsAndIsClosed) {
  writeInput("CAB\n\nAB->C\n");
  const int freeFd = lowestFreeFd();
  Input input;
  testing::internal::CaptureStdout();
  const std::string stopped = readOrStop(input);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(stopped, kPairsError);
  EXPECT_EQ(lowestFreeFd(), freeFd);
}

}  // namespace
}  // namespace quorlith
