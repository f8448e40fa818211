// Fuzzes the input reader: parseInput over bytes handed out in chunks whose
// sizes the input chooses, optionally failing part-way with an errno, checked
// against a plain reading of the same bytes. A Stop is a fine outcome when it
// is the expected one, with the expected located line; anything else that
// escapes is a crash.
//
// The input's last bytes choose the chunk sizes, the failure and up to two
// runs of one repeated byte spliced into the content (so that small inputs
// can make lines at and past the length limit); the rest is the content.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_failure.h"
#include "fuzz/fuzz_target.h"
#include "solver/reader.h"
#include "utils/quote/quote.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

constexpr std::size_t kMaxInputBytes = std::size_t{1} << 16;
const std::string kPath = "fuzz-input";

struct Scenario {
  std::string content;
  std::vector<std::size_t> chunkSizes;  // cycled; 0 fills the buffer
  std::optional<std::size_t> failAt;    // reads fail once this many bytes are handed out
  int error = 0;
};

Scenario decode(FuzzedDataProvider& data) {
  Scenario s;
  const auto chunkCount = data.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < chunkCount; ++i) {
    s.chunkSizes.push_back(data.ConsumeIntegralInRange<std::size_t>(0, 70000));
  }
  const bool fails = data.ConsumeBool();
  const auto failAt = data.ConsumeIntegral<uint32_t>();
  s.error = data.ConsumeIntegralInRange<int>(1, 140);
  struct Stretch {
    uint32_t offset;
    std::size_t length;
    char byte;
  };
  std::vector<Stretch> stretches(data.ConsumeIntegralInRange<std::size_t>(0, 2));
  for (Stretch& stretch : stretches) {
    stretch.offset = data.ConsumeIntegral<uint32_t>();
    stretch.length = data.ConsumeBool() ? data.ConsumeIntegralInRange<std::size_t>(65500, 65600)
                                        : data.ConsumeIntegralInRange<std::size_t>(0, 300000);
    stretch.byte = data.ConsumeIntegral<char>();
  }
  s.content = data.ConsumeRemainingBytesAsString();
  for (const Stretch& stretch : stretches) {
    s.content.insert(stretch.offset % (s.content.size() + 1), stretch.length, stretch.byte);
  }
  if (fails) s.failAt = failAt % (s.content.size() + 1);
  return s;
}

// What parseInput should make of a scenario: the input, or the stop message
// with its located line.
struct Expected {
  std::optional<std::string> stopMessage;
  std::string located;
  std::string templ;
  std::map<std::string, std::string> pairs;
  int64_t lines = 0;
};

enum class LineStatus { kLine, kEnd, kTooLong, kReadError };

// Reads the lines of the bytes a reader gets before the end or the failure.
class PlainLines {
 public:
  PlainLines(std::string_view bytes, bool failsAfter) : bytes_(bytes), failsAfter_(failsAfter) {}

  // Returns the status of the next line; `line` is the line, or a line over
  // the limit as a whole.
  LineStatus next(std::string_view& line) {
    const std::size_t newline = bytes_.find('\n', pos_);
    const std::size_t length = (newline == std::string_view::npos ? bytes_.size() : newline) - pos_;
    line = bytes_.substr(pos_, length);
    if (length > kMaxLineContentBytes) return LineStatus::kTooLong;
    if (newline == std::string_view::npos) {
      if (failsAfter_) return LineStatus::kReadError;
      if (length == 0) return LineStatus::kEnd;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = newline == std::string_view::npos ? bytes_.size() : newline + 1;
    return LineStatus::kLine;
  }

 private:
  std::string_view bytes_;
  bool failsAfter_;
  std::size_t pos_ = 0;
};

// Splits at every non-overlapping " -> "; returns false unless there are two pieces.
bool splitPlainly(std::string_view line, std::string& key, std::string& value) {
  constexpr std::string_view kSeparator = " -> ";
  const std::size_t at = line.find(kSeparator);
  if (at == std::string_view::npos) return false;
  if (line.find(kSeparator, at + kSeparator.size()) != std::string_view::npos) return false;
  key = line.substr(0, at);
  value = line.substr(at + kSeparator.size());
  return true;
}

// Returns `expected` set to stop with `message`, located on line `number` by `what`.
Expected stopsWith(Expected expected, std::string message, int64_t number, std::string what) {
  expected.stopMessage = std::move(message);
  expected.located = kPath + ":" + std::to_string(number) + ": " + what;
  return expected;
}

// Returns what is wrong with a line that `status` says could not be read, or
// `ended` at the end of the bytes.
std::string failureOf(LineStatus status, std::string_view line, const Scenario& s,
                      std::string ended) {
  if (status == LineStatus::kTooLong) {
    return "the line is longer than 65,535 bytes: " + quoteShortened(line);
  }
  if (status == LineStatus::kReadError) return "the read failed: " + describeErrno(s.error);
  return ended;
}

Expected expectedOf(const Scenario& s) {
  std::string_view seen = s.content;
  if (s.failAt) seen = seen.substr(0, *s.failAt);
  PlainLines lines(seen, s.failAt.has_value());
  Expected expected;
  std::string_view line;
  LineStatus status = lines.next(line);
  if (status != LineStatus::kLine) {
    return stopsWith(
        expected, "Error parsing input template", 1,
        failureOf(status, line, s, "the file is empty; line 1 must hold the polymer template"));
  }
  expected.templ = line;
  status = lines.next(line);
  if (status != LineStatus::kLine) {
    return stopsWith(expected, "Error parsing input newline", 2,
                     failureOf(status, line, s,
                               "the file ends after line 1; line 2 must be a separator line, "
                               "normally empty"));
  }
  expected.lines = 2;
  for (;;) {
    const int64_t number = expected.lines + 1;
    status = lines.next(line);
    if (status == LineStatus::kEnd) return expected;
    if (status == LineStatus::kReadError) {
      return stopsWith(expected, "read " + kPath + ": " + describeErrno(s.error), number,
                       failureOf(status, line, s, ""));
    }
    if (status == LineStatus::kTooLong) {
      return stopsWith(expected, "Error parsing input pairs", number,
                       failureOf(status, line, s, ""));
    }
    std::string key, value;
    if (!splitPlainly(line, key, value)) {
      std::string what =
          line.empty()
              ? "an empty line among the rules; a rule line must hold \" -> \" exactly once"
              : "a rule line must hold \" -> \" exactly once: " + quoteShortened(line);
      // No separator, and the line ends as an empty value's would without its blank.
      if (line.ends_with(" ->") && line.find(" -> ") == std::string_view::npos) {
        what += "; an empty value is written with a blank after \"->\"";
      }
      return stopsWith(expected, "Error parsing input pairs", number, what);
    }
    expected.pairs[key] = value;
    ++expected.lines;
  }
}

// Hands out the scenario's content in its chunk sizes, then the end or the failure.
class ChunkedSource {
 public:
  explicit ChunkedSource(const Scenario& s) : s_(s) {}

  ReadResult operator()(std::span<char> buffer) {
    if (buffer.empty()) fuzz::fail("the reader asked for no bytes, which reads as the end");
    const std::size_t limit = s_.failAt.value_or(s_.content.size());
    if (s_.failAt && handedOut_ == limit) return {-1, s_.error};
    std::size_t size = buffer.size();
    if (!s_.chunkSizes.empty()) {
      const std::size_t chunk = s_.chunkSizes[calls_++ % s_.chunkSizes.size()];
      if (chunk != 0 && chunk < size) size = chunk;
    }
    size = std::min(size, limit - handedOut_);
    s_.content.copy(buffer.data(), size, handedOut_);
    handedOut_ += size;
    return {static_cast<std::ptrdiff_t>(size), 0};
  }

 private:
  const Scenario& s_;
  std::size_t handedOut_ = 0;
  std::size_t calls_ = 0;
};

void checkInput(const Input& input, const Expected& expected) {
  if (expected.stopMessage) fuzz::fail("parseInput should have stopped: " + *expected.stopMessage);
  if (input.templ != expected.templ) fuzz::fail("the template differs");
  if (input.lines != expected.lines) {
    fuzz::fail("lines: expected " + std::to_string(expected.lines) + ", got " +
               std::to_string(input.lines));
  }
  if (input.pairs.size() > input.lines - 2) fuzz::fail("more keys than rule lines");
  if (input.pairs.size() != static_cast<int64_t>(expected.pairs.size())) {
    fuzz::fail("the number of distinct keys differs");
  }
  if (input.pairs.sorted() != expected.pairs) fuzz::fail("the rules differ");
  std::size_t pairKeys = 0;
  for (const auto& [key, value] : expected.pairs) {
    if (key.size() != 2) continue;
    ++pairKeys;
    const std::string* found =
        input.pairs.find(static_cast<unsigned char>(key[0]), static_cast<unsigned char>(key[1]));
    if (found == nullptr || *found != value) fuzz::fail("a two-byte key does not find its value");
  }
  std::size_t visited = 0;
  input.pairs.forEachPair([&](unsigned char, unsigned char, const std::string&) { ++visited; });
  if (visited != pairKeys) fuzz::fail("forEachPair visits another number of keys");
}

}  // namespace
}  // namespace quorlith

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  using namespace quorlith;
  if (size > kMaxInputBytes) return -1;
  FuzzedDataProvider data(bytes, size);
  const Scenario scenario = decode(data);
  const Expected expected = expectedOf(scenario);
  ChunkedSource chunks(scenario);
  const ByteSource source = [&chunks](std::span<char> buffer) { return chunks(buffer); };
  try {
    checkInput(parseInput(source, kPath), expected);
  } catch (const Stop& s) {
    if (!expected.stopMessage) fuzz::fail("parseInput stopped: " + s.message);
    if (s.message != *expected.stopMessage) {
      fuzz::fail("parseInput stopped with \"" + s.message + "\", expected \"" +
                 *expected.stopMessage + "\"");
    }
    if (s.located != std::vector<std::string>{expected.located}) {
      fuzz::fail("the stop is located otherwise; expected \"" + expected.located + "\"");
    }
  }
  return 0;
}
