// The pair-state engine's log of records: records read back last first,
// across chunks and at the most bytes a record holds, the bytes it says it
// holds, and the numbers written seven bits a byte.
#include "solver/record_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quorlith {
namespace {

struct Record {
  uint16_t tag;
  std::vector<uint8_t> bytes;
  bool operator==(const Record&) const = default;
};

// Returns the records of `log` as it reads them back.
std::vector<Record> readBack(const RecordLog& log) {
  std::vector<Record> records;
  EXPECT_TRUE(log.forEachBackward([&](uint16_t tag, std::span<const uint8_t> bytes) {
    records.push_back({tag, {bytes.begin(), bytes.end()}});
    return true;
  }));
  return records;
}

TEST(RecordLog, ReadsBackEveryRecordLastFirstAcrossChunks) {
  // Sizes from empty to the most a record holds, so that records fill
  // chunks unevenly and some take a chunk of their own.
  std::vector<Record> written;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t size = i % 7 == 0 ? 0 : i % 500 == 1 ? RecordLog::kMaxBytes : i % 300;
    Record record{static_cast<uint16_t>(i * 40503), {}};
    for (std::size_t b = 0; b < size; ++b) record.bytes.push_back(static_cast<uint8_t>(i + b));
    written.push_back(record);
  }
  RecordLog log;
  for (const Record& record : written) log.append(record.tag, record.bytes);
  EXPECT_EQ(log.records(), written.size());
  const std::vector<Record> expected(written.rbegin(), written.rend());
  EXPECT_EQ(readBack(log), expected);
}

TEST(RecordLog, StopsReadingWhereTheVisitSaysSo) {
  RecordLog log;
  for (uint16_t tag = 0; tag < 10; ++tag) log.append(tag, {});
  std::vector<uint16_t> read;
  EXPECT_FALSE(log.forEachBackward([&](uint16_t tag, std::span<const uint8_t>) {
    read.push_back(tag);
    return tag != 7;
  }));
  EXPECT_EQ(read, (std::vector<uint16_t>{9, 8, 7}));
}

// Each append holds the bytes bytesAfterAppend() said before it; clear
// hands them all back.
TEST(RecordLog, SaysTheBytesEachAppendLeavesItHolding) {
  RecordLog log;
  EXPECT_EQ(log.bytes(), 0u);
  std::size_t chunks = 0;
  const std::vector<uint8_t> bytes(1000, 1);
  for (std::size_t i = 0; i < 5000; ++i) {
    const std::span<const uint8_t> record(bytes.data(), i % 1000);
    const std::size_t before = log.bytes();
    const std::size_t predicted = log.bytesAfterAppend(record.size());
    log.append(0, record);
    ASSERT_EQ(log.bytes(), predicted) << "after " << i + 1 << " records";
    if (predicted != before) ++chunks;
  }
  EXPECT_GT(chunks, 3u);
  EXPECT_GE(log.bytes(), 5000 * 4 + 500 * 999 * 5) << "at least its records and their tags";
  log.clear();
  EXPECT_EQ(log.bytes(), 0u);
  EXPECT_EQ(log.records(), 0u);
  EXPECT_TRUE(readBack(log).empty());
}

TEST(Varint, ReadsBackWhatItWroteInAsFewBytesAsSevenBitsAByteTake) {
  struct Case {
    uint64_t value;
    std::size_t bytes;
  };
  const Case cases[] = {{0, 1},
                        {1, 1},
                        {127, 1},
                        {128, 2},
                        {16383, 2},
                        {16384, 3},
                        {0xffffffff, 5},
                        {uint64_t{1} << 63, 10},
                        {~uint64_t{0}, 10}};
  std::vector<uint8_t> bytes;
  for (const Case& c : cases) {
    const std::size_t before = bytes.size();
    appendVarint(bytes, c.value);
    EXPECT_EQ(bytes.size() - before, c.bytes) << c.value;
  }
  const uint8_t* at = bytes.data();
  for (const Case& c : cases) EXPECT_EQ(readVarint(at), c.value);
  EXPECT_EQ(at, bytes.data() + bytes.size());
}

}  // namespace
}  // namespace quorlith
