// The pair-state engine's log of records: records of numbers of every size
// read back last first, across chunks, the bytes it says it holds, and the
// word each number takes.
#include "store/record_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quorlith {
namespace {

using Record = std::vector<uint32_t>;

// Returns the records of `log` as it reads them back, from each chunk's
// last word to its first.
std::vector<Record> readBack(const RecordLog& log) {
  std::vector<Record> records;
  log.forEachChunkBackward([&](std::span<const uint32_t> words) {
    Record record;
    for (std::size_t i = words.size(); i-- > 0;) {
      const uint32_t word = words[i];
      if (!RecordLog::isNone(word)) record.insert(record.begin(), RecordLog::numberIn(word));
      if (RecordLog::startsRecord(word)) records.push_back(std::exchange(record, {}));
    }
    EXPECT_TRUE(record.empty()) << "a record starts in one chunk and ends in another";
  });
  return records;
}

TEST(RecordLog, ReadsBackEveryRecordLastFirstAcrossChunks) {
  // Numbers small and wide, records of none to hundreds of them, so that
  // records fill chunks unevenly.
  const uint32_t widths[] = {0, 1, 63, 64, 0x3fff, 0x4000, 0x400000, RecordLog::kNumberEnd - 1};
  std::vector<Record> written;
  for (std::size_t i = 0; i < 3000; ++i) {
    Record record(i % 7 == 0 ? 0 : i % 300);
    for (std::size_t n = 0; n < record.size(); ++n) {
      record[n] = static_cast<uint32_t>((widths[(i + n) % 8] - n % 2) % RecordLog::kNumberEnd);
    }
    written.push_back(record);
  }
  RecordLog log;
  for (const Record& record : written) log.append(record);
  EXPECT_EQ(log.records(), written.size());
  const std::vector<Record> expected(written.rbegin(), written.rend());
  EXPECT_EQ(readBack(log), expected);
}

// Each record comes back with its numbers in the order they were written,
// the widest among them, whose word sits just below that of a record of none.
TEST(RecordLog, ReadsBackEachRecordsNumbersInTheOrderWritten) {
  const std::vector<Record> written = {
      {},
      {0},
      {63, 64},
      {64, 63, 0},
      {0x3fff, 0x4000, 0x4001},
      {0x3fffff, 0x400000, 0x3fff},
      {RecordLog::kNumberEnd - 1, 1, RecordLog::kNumberEnd - 0x4000},
      {5, 4, 3, 2, 1},
  };
  RecordLog log;
  for (const Record& record : written) log.append(record);
  EXPECT_EQ(readBack(log), std::vector<Record>(written.rbegin(), written.rend()));
}

// Each append holds the bytes bytesAfterAppend() said before it, numbers
// take a word each and a record of none one, the chunks double, and clear
// hands them all back.
TEST(RecordLog, SaysTheBytesEachAppendLeavesItHolding) {
  RecordLog log;
  EXPECT_EQ(log.bytes(), 0u);
  std::size_t chunks = 0;
  const std::vector<uint32_t> numbers(100, 63);
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::span<const uint32_t> record(numbers.data(), i % 100);
    const std::size_t before = log.bytes();
    const std::size_t predicted = log.bytesAfterAppend(record.size());
    log.append(record);
    ASSERT_EQ(log.bytes(), predicted) << "after " << i + 1 << " records";
    if (predicted != before) ++chunks;
  }
  // Chunks that double from 4 KiB: 11 of them for about four megabytes.
  EXPECT_GT(chunks, 3u);
  EXPECT_LT(chunks, 14u);
  const std::size_t written = 4 * (200 + 200 * (99 * 100 / 2));
  EXPECT_GE(log.bytes(), written) << "a word for each number and each record of none";
  EXPECT_LT(log.bytes(), written + 2 * kHugePage) << "and room for no more than a chunk";
  log.clear();
  EXPECT_EQ(log.bytes(), 0u);
  EXPECT_EQ(log.records(), 0u);
  EXPECT_TRUE(readBack(log).empty());
}

}  // namespace
}  // namespace quorlith
