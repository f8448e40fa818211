// The pair-state engine's log of records: records of numbers of every size
// read back last first, across chunks, the bytes it says it holds, and the
// few bytes small numbers take.
#include "store/record_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quorlith {
namespace {

using Record = std::vector<uint64_t>;

void append(RecordLog& log, std::span<const uint64_t> record) {
  log.append(record.size(), [&](std::size_t i) { return record[i]; });
}

// Returns the records of `log` as it reads them back.
std::vector<Record> readBack(const RecordLog& log) {
  std::vector<Record> records;
  EXPECT_TRUE(log.forEachBackward([&](std::span<const uint64_t> numbers) {
    records.emplace_back(numbers.begin(), numbers.end());
    return true;
  }));
  return records;
}

TEST(RecordLog, ReadsBackEveryRecordLastFirstAcrossChunks) {
  // Numbers of one byte to ten, records of none to hundreds of them, so that
  // records fill chunks unevenly, and their counts take two bytes.
  const uint64_t widths[] = {0, 1, 127, 128, 16383, 16384, uint64_t{1} << 35, ~uint64_t{0}};
  std::vector<Record> written;
  for (std::size_t i = 0; i < 3000; ++i) {
    Record record(i % 7 == 0 ? 0 : i % 300);
    for (std::size_t n = 0; n < record.size(); ++n) record[n] = widths[(i + n) % 8] - (n % 2);
    written.push_back(record);
  }
  RecordLog log;
  for (const Record& record : written) append(log, record);
  EXPECT_EQ(log.records(), written.size());
  const std::vector<Record> expected(written.rbegin(), written.rend());
  EXPECT_EQ(readBack(log), expected);
}

// Each record comes back with its numbers in the order they were written,
// at the widths where a number takes one byte more, and at the widest.
TEST(RecordLog, ReadsBackEachRecordsNumbersInTheOrderWritten) {
  const std::vector<Record> written = {
      {},
      {0},
      {127, 128},
      {128, 127, 0},
      {16383, 16384, 16385},
      {uint64_t{1} << 21, (uint64_t{1} << 21) - 1},
      {uint64_t{1} << 63, ~uint64_t{0}, 1},
      {5, 4, 3, 2, 1},
  };
  RecordLog log;
  for (const Record& record : written) append(log, record);
  EXPECT_EQ(readBack(log), std::vector<Record>(written.rbegin(), written.rend()));
}

TEST(RecordLog, StopsReadingWhereTheVisitSaysSo) {
  RecordLog log;
  for (uint64_t i = 0; i < 10; ++i) append(log, std::vector<uint64_t>{i});
  std::vector<uint64_t> read;
  EXPECT_FALSE(log.forEachBackward([&](std::span<const uint64_t> numbers) {
    read.push_back(numbers[0]);
    return numbers[0] != 7;
  }));
  EXPECT_EQ(read, (std::vector<uint64_t>{9, 8, 7}));
}

// Each append holds the bytes bytesAfterAppend() said before it, numbers
// below 128 take a byte each, the chunks double, and clear hands them all
// back.
TEST(RecordLog, SaysTheBytesEachAppendLeavesItHolding) {
  RecordLog log;
  EXPECT_EQ(log.bytes(), 0u);
  std::size_t chunks = 0;
  const std::vector<uint64_t> numbers(100, 127);
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::span<const uint64_t> record(numbers.data(), i % 100);
    const std::size_t before = log.bytes();
    const std::size_t predicted = log.bytesAfterAppend(record.size());
    append(log, record);
    ASSERT_EQ(log.bytes(), predicted) << "after " << i + 1 << " records";
    if (predicted != before) ++chunks;
  }
  // Chunks that double from 4 KiB: 9 of them for about a megabyte.
  EXPECT_GT(chunks, 3u);
  EXPECT_LT(chunks, 12u);
  const std::size_t written = 20000 + 200 * (99 * 100 / 2);
  EXPECT_GE(log.bytes(), written) << "at least a byte for each number and count";
  EXPECT_LT(log.bytes(), written + 2 * kHugePage) << "and room for no more than a chunk";
  log.clear();
  EXPECT_EQ(log.bytes(), 0u);
  EXPECT_EQ(log.records(), 0u);
  EXPECT_TRUE(readBack(log).empty());
}

}  // namespace
}  // namespace quorlith
