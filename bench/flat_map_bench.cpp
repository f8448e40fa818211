// Timings of the graph engine's memo table, FlatMap, beside absl::flat_hash_map
// and, as a floor, std::unordered_map, on the memo's access pattern: keys that
// pack a node id above an action, finds that mostly miss and are followed by
// an insert, some that hit. Every case also reports the bytes per entry that
// the table holds at the end. Each table keeps its own hash.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/flat_map.h"
#include "store/mapped_memory.h"

namespace quorlith::bench {
namespace {

// The bytes that the tables under test hold from their allocators.
std::size_t heldBytes = 0;

// An allocator that takes its memory from Source<T> and keeps heldBytes.
template <typename T, template <typename> class Source>
class CountingAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = CountingAllocator<U, Source>;
  };

  CountingAllocator() = default;
  template <typename U>
  explicit CountingAllocator(const CountingAllocator<U, Source>&) {}

  T* allocate(std::size_t count) {
    heldBytes += count * sizeof(T);
    return Source<T>().allocate(count);
  }
  void deallocate(T* block, std::size_t count) {
    heldBytes -= count * sizeof(T);
    Source<T>().deallocate(block, count);
  }

  friend bool operator==(const CountingAllocator&, const CountingAllocator&) { return true; }
};

// The memo's own table.
class FlatMapTable {
 public:
  const uint32_t* find(uint64_t key) { return map_.find(key); }
  void insert(uint64_t key, uint32_t value) { map_.insert(key, value); }
  std::size_t size() const { return map_.size(); }
  std::size_t bytes() const { return map_.bytes(); }

 private:
  FlatMap<uint32_t> map_;
};

// A standard-shaped map under the same find-then-insert calls, counting its
// bytes through CountingAllocator.
template <typename Map>
class StdTable {
 public:
  const uint32_t* find(uint64_t key) {
    const auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  void insert(uint64_t key, uint32_t value) { map_.emplace(key, value); }
  std::size_t size() const { return map_.size(); }
  std::size_t bytes() const { return heldBytes - bytesBefore_; }

 private:
  std::size_t bytesBefore_ = heldBytes;
  Map map_;
};

using Entry = std::pair<const uint64_t, uint32_t>;
template <template <typename> class Source>
using AbslTable =
    StdTable<absl::flat_hash_map<uint64_t, uint32_t, absl::Hash<uint64_t>, std::equal_to<uint64_t>,
                                 CountingAllocator<Entry, Source>>>;
// absl as it comes, on the heap, and on the memory the engine's tables are
// mapped from, which sets page faults and huge pages apart from the probing.
using AbslHeapTable = AbslTable<std::allocator>;
using AbslMappedTable = AbslTable<MappedAllocator>;
using UnorderedTable =
    StdTable<std::unordered_map<uint64_t, uint32_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                CountingAllocator<Entry, std::allocator>>>;

// Actions as the memo sees them: a few hundred distinct values.
constexpr uint64_t kActions = 512;

// Returns `count` distinct keys as the memo makes them, (node id << 32) |
// action: ids climb by small gaps as the nodes of a step are made and turned,
// each with an action drawn at random.
std::vector<uint64_t> freshKeys(std::size_t count, std::mt19937_64& random) {
  std::uniform_int_distribution<uint64_t> gap(1, 4);
  std::uniform_int_distribution<uint64_t> action(1, kActions);
  std::vector<uint64_t> keys(count);
  uint64_t id = 0;
  for (uint64_t& key : keys) {
    id += gap(random);
    key = (id << 32) | action(random);
  }
  return keys;
}

// The keys of one case: `fresh` to insert; `stream`, the memo-like stream,
// where nine keys in ten are fresh and the rest repeat one seen before.
struct Keys {
  std::vector<uint64_t> fresh;
  std::vector<uint64_t> stream;
};

Keys makeKeys(std::size_t count) {
  std::mt19937_64 random(count);
  Keys keys{freshKeys(count, random), {}};
  keys.stream.reserve(count);
  std::uniform_int_distribution<unsigned> tenth(0, 9);
  std::size_t fresh = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (fresh > 0 && tenth(random) == 0) {
      keys.stream.push_back(
          keys.stream[std::uniform_int_distribution<std::size_t>(0, i - 1)(random)]);
    } else {
      keys.stream.push_back(keys.fresh[fresh++]);
    }
  }
  return keys;
}

// Returns the keys of `count`, made once for every table.
const Keys& keysOf(std::size_t count) {
  static std::map<std::size_t, Keys> made;
  auto found = made.find(count);
  if (found == made.end()) found = made.emplace(count, makeKeys(count)).first;
  return found->second;
}

// Looks `key` up and inserts it when absent, as the engine does between
// finding no result and remembering the one it made; returns the value.
template <typename Table>
uint32_t findOrInsert(Table& table, uint64_t key, uint32_t value) {
  if (const uint32_t* known = table.find(key)) return *known;
  table.insert(key, value);
  return value;
}

template <typename Table>
double bytesPerEntry(const Table& table) {
  return static_cast<double>(table.bytes()) / static_cast<double>(table.size());
}

// A table's whole life on `keys`: built from empty by finding and inserting
// each key in turn, then dropped, as the memo is emptied.
template <typename Table>
void runStream(benchmark::State& state, const std::vector<uint64_t>& keys) {
  double bytes = 0;
  for (auto _ : state) {
    Table table;
    uint32_t sum = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sum += findOrInsert(table, keys[i], static_cast<uint32_t>(i));
    }
    benchmark::DoNotOptimize(sum);
    bytes = bytesPerEntry(table);
  }
  state.counters["bytes_per_entry"] = bytes;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// Every key fresh: each find misses, and an insert follows.
template <typename Table>
void BM_MissThenInsert(benchmark::State& state) {
  runStream<Table>(state, keysOf(static_cast<std::size_t>(state.range(0))).fresh);
}

// The memo-like stream: nine in ten keys miss and are inserted, one hits.
template <typename Table>
void BM_MemoStream(benchmark::State& state) {
  runStream<Table>(state, keysOf(static_cast<std::size_t>(state.range(0))).stream);
}

// Finds of every present key, in an order that follows no insertion.
template <typename Table>
void BM_FindHit(benchmark::State& state) {
  const std::vector<uint64_t>& keys = keysOf(static_cast<std::size_t>(state.range(0))).fresh;
  Table table;
  for (std::size_t i = 0; i < keys.size(); ++i) table.insert(keys[i], static_cast<uint32_t>(i));
  std::vector<uint64_t> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(order.size()));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const uint64_t key : order) sum += *table.find(key);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["bytes_per_entry"] = bytesPerEntry(table);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// The sizes the memo reaches, and one (1.5 M) where both open-addressing
// tables stand 72 % full rather than just past a doubling.
void sizes(benchmark::internal::Benchmark* b) {
  for (const int64_t count : {int64_t{1} << 12, int64_t{1} << 16, int64_t{1} << 20,
                              int64_t{1'500'000}, int64_t{1} << 22}) {
    b->Arg(count);
  }
  b->Unit(benchmark::kMicrosecond);
}

#define QUORLITH_TABLE_BENCHMARKS(Table)                      \
  BENCHMARK_TEMPLATE(BM_MissThenInsert, Table)->Apply(sizes); \
  BENCHMARK_TEMPLATE(BM_FindHit, Table)->Apply(sizes);        \
  BENCHMARK_TEMPLATE(BM_MemoStream, Table)->Apply(sizes)

QUORLITH_TABLE_BENCHMARKS(FlatMapTable);
QUORLITH_TABLE_BENCHMARKS(AbslHeapTable);
QUORLITH_TABLE_BENCHMARKS(AbslMappedTable);
QUORLITH_TABLE_BENCHMARKS(UnorderedTable);

}  // namespace
}  // namespace quorlith::bench
