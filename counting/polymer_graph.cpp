// Pair insertion on a compressed polymer.
//
// One step is a left-to-right scan with one bit of state: before each byte the
// scan either holds the previous byte as the left half of a pair, or starts
// afresh (after a pair whose rule inserts nothing, the pair that starts at its
// right byte is not examined). Reading byte b while holding a, with the rule
// ab -> v, the scan emits
//   no rule: b, holding b;   |v| = 1: v b, holding b;   v empty: b, afresh;
//   |v| >= 2: v0 v1, then what the same scan emits from "holding v1" over
//   v[2..] followed by b, ending as that scan ends.
// So what a byte turns into depends only on the byte and its action (no rule,
// or the value of the rule that applies), and after it the scan holds it or
// starts afresh.
//
// The polymer is a row of parts, one per template byte, each a node of a DAG
// whose leaves are runs of bytes (a single byte, or a slice of a rule's value)
// and whose inner nodes concatenate two nodes. A step maps every part to the
// node it turns into, given the action of its first byte; the mapping of
// (node, action) is memoised, so what is shared is transformed once and the
// text is never expanded. What a step does to a node depends on its bytes and
// that action only, never on the step, so the answer serves every later step.
//
// A run the step leaves alone stays the same node: the scan of a run stops
// only at the pairs whose rule inserts something. Between them the pairs
// whose rule inserts nothing are examined every other one, so whether the
// scan holds a byte follows from the parity of the streak of such pairs that
// ends there, counted from where the scan last held one; the run's last
// pair, which straddles into the next node, is left to that node's action.
//
// After a step that grew the graph by half since the last compaction, to at
// least 2^18 nodes (or by an eighth, holding half its budget: a graph that
// does not grow has nothing to free), and that another step follows, the
// graph keeps only what the next step can reach: the parts, the pieces and
// prefixes of the values, the byte leaves and everything under them. The
// survivors keep their order (children stay older than parents) and are
// renumbered in place; memo entries whose node or result died go too.
// Everything the graph holds is charged to one MemoryBudget where it grows
// and released where a compaction or an emptied memo gives it back. A node's
// length is kept exactly, past 2^64 bytes too, so the polymer's length is the
// sum over its parts in every step.
//
// Every walk uses an explicit stack: the DAG is as deep as the steps and the
// chains of rules cascading into one another.
#include "counting/polymer_graph.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "counting/memory_budget.h"
#include "store/flat_map.h"
#include "store/mapped_memory.h"
#include "store/node_arena.h"
#include "store/pair_table.h"
#include "store/rank_bitmap.h"
#include "utils/int128/int128.h"
#include "utils/quote/quote.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

using NodeId = uint32_t;
// Ids below 256 are the leaves of one byte, one per byte value.
constexpr NodeId kLeafCount = 256;

// The bytes of the leaves, the first 256 of the pool.
constexpr std::array<char, kLeafCount> kEveryByte = [] {
  std::array<char, kLeafCount> bytes{};
  for (std::size_t byte = 0; byte < kLeafCount; ++byte) bytes[byte] = static_cast<char>(byte);
  return bytes;
}();

// What the scan does on reading a byte: kNoRule, or 1 + the number of the value inserted.
using Action = uint32_t;
constexpr Action kNoRule = 0;

// A node's length from 2^63 bytes on is kept exactly apart (PolymerGraph::
// longLengths_): its length slot holds this bit and the index there.
constexpr uint64_t kLongLength = uint64_t{1} << 63;

// Below this many nodes (2^18 times kBytesPerNode) compacting costs more
// time than it saves memory.
constexpr std::size_t kMinCompacted = std::size_t{1} << 18;

// Node::right of a run.
constexpr uint32_t kRun = UINT32_MAX;
// Node::turnedWith of a node not transformed yet; larger actions always use the memo.
constexpr uint16_t kNotTurned = UINT16_MAX;
// A packed result holds a node id in its low bits and, in the bit above
// them, whether the scan starts afresh after it.
constexpr unsigned kNodeIdBits = 31;
constexpr uint32_t kAfreshBit = uint32_t{1} << kNodeIdBits;
constexpr uint32_t kNodeIdMask = kAfreshBit - 1;
constexpr std::size_t kMaxNodes = std::size_t{1} << kNodeIdBits;
// Runs address the pool with 32 bits, its first kLeafCount bytes the leaves'.
constexpr uint64_t kMaxValueBytes = uint64_t{UINT32_MAX} - kLeafCount;

// A run of bytes of the pool, or the concatenation of two older nodes, with
// the first thing it was turned into: most nodes are only ever entered with
// one action, so that answer is kept in the node itself. Its length is kept
// apart (NodeArena::length): a step reads nodes but not lengths, and without
// them four nodes share a cache line.
struct Node {
  uint32_t left;        // a concatenation's left child; a run's offset in the pool
  uint32_t right;       // a concatenation's right child; kRun for a run
  uint32_t turnedInto;  // the kept answer, packed with kAfreshBit
  uint16_t turnedWith;  // the action of the kept answer, or kNotTurned
  unsigned char first;
  unsigned char last;

  bool isRun() const { return right == kRun; }
};
static_assert(sizeof(Node) == 16);

// What the budget charges per node: the node, its length and, rounded up, its
// bits in a compaction.
constexpr std::size_t kBytesPerNode = sizeof(Node) + sizeof(uint64_t) + 1;
// And beyond, once the polymer is 2^64 bytes long: its 128-bit multiplicity at the end.
constexpr std::size_t kBytesPerWideNode = kBytesPerNode + sizeof(UInt128);

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The bits of a word of PolymerGraph::emptyPairs_.
constexpr uint32_t kWordBits = 64;

// The nodes and their length slots (see kLongLength). A graph too small to
// compact lives on the heap.
using NodeStore = NodeArena<Node>;
static_assert(kMinCompacted <= NodeStore::kHeapNodes);

// A node the scan emits, and whether the scan starts afresh after it.
struct Emitted {
  NodeId node;
  bool afresh;
};

uint32_t pack(Emitted e) {
  assert(e.node < kAfreshBit);  // a pending piece is never kept
  return e.node | (e.afresh ? kAfreshBit : 0);
}
Emitted unpack(uint32_t packed) { return {packed & kNodeIdMask, (packed & kAfreshBit) != 0}; }

// A placeholder in the piece table for a piece whose building is under way.
constexpr NodeId kPendingPiece = UINT32_MAX;

// What the scan emits for a multi-byte value v before its final byte:
// v0 v1 and the scan of v[2..] from "holding v1".
struct Prefix {
  enum class State : unsigned char { kNone, kPending, kDone } state = State::kNone;
  Emitted emitted{};
};

// The scan of a run of `size` bytes at `begin` in the pool: bytes before
// `stretch` are emitted; the scan holds the byte at `lo` (a pair's position
// is that of its left byte), or is afresh at the last byte when lo is the size.
struct RunScan {
  NodeId run;  // the run itself, emitted whole when nothing in it changes
  uint32_t begin;
  uint32_t size;
  const char* bytes;  // the run's bytes
  uint32_t stretch = 0;
  uint32_t lo = 0;
  bool afreshAtEnd = false;
  std::size_t cursor = 0;  // into the inserting pairs, none before it at or past lo
};

// A node being transformed, in the explicit stack of PolymerGraph::transform.
struct TransformFrame {
  enum class Phase : unsigned char { kStart, kLeftDone, kRightDone };
  NodeId id;
  Action action;
  unsigned char held;  // names the rule of `action` in the message of an endless step
  Phase phase = Phase::kStart;
  Emitted left{};
};

// The explicit stack of PolymerGraph::transform. Frames are written in place:
// a frame built aside and copied in makes the copy wait for its parts to be
// stored, on every push.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  TransformFrame& top() { return frames_[size_ - 1]; }
  std::size_t bytes() const { return frames_.capacity() * sizeof(TransformFrame); }
  void pop() { --size_; }

  // Pushes a frame that starts `id`; references to frames may be invalidated.
  void push(NodeId id, Action action, unsigned char held) {
    if (size_ == frames_.size()) frames_.resize(2 * size_ + 16);
    TransformFrame& frame = frames_[size_++];
    frame.id = id;
    frame.action = action;
    frame.held = held;
    frame.phase = TransformFrame::Phase::kStart;
  }

 private:
  std::vector<TransformFrame> frames_;
  std::size_t size_ = 0;
};

class PolymerGraph {
 public:
  PolymerGraph(std::string_view templ, const RuleTable& rules, const GraphLimits& limits);

  // Applies one step (numbered `step` in messages) to the polymer, then drops
  // what the next step can't reach if the graph has grown enough to pay.
  // Nothing is dropped after the last step: no step follows to pay for it.
  void applyStep(int64_t step, bool lastStep);

  // Returns the polymer's length, saturated at kTooLongToCount.
  UInt128 length() const;

  // Returns the polymer's text; only for polymers that fit in memory.
  std::string expand() const;

  // Returns the element counts; the graph is spent: no step may follow.
  ElementCounts takeElementCounts();

  // Returns what the steps so far did.
  const GraphWork& work() const { return work_; }

 private:
  // Returns how often each node occurs in the polymer's expansion, saturated at kTooLongToCount.
  std::vector<UInt128> multiplicities() const;
  template <typename CountOf>
  void handDownMultiplicities(CountOf countOf) const;
  template <typename CountOf, typename SizeOf>
  ElementCounts elementsOf(CountOf countOf, SizeOf runSize) const;

  std::string_view valueOf(Action action) const {
    assert(action != kNoRule && action <= valueSize_.size());
    return {valueData_[action - 1], valueSize_[action - 1]};
  }
  const char* bytesAt(uint32_t offset) const;
  static unsigned char byteOf(const char* at) { return static_cast<unsigned char>(*at); }
  Action actionOf(unsigned char left, unsigned char right) const {
    return actionOf_.get(left, right);
  }
  Action actionAfter(const Emitted& emitted, unsigned char held, unsigned char next) const {
    return emitted.afresh ? kNoRule : actionOf(held, next);
  }
  bool isMultiByte(Action action) const { return action != kNoRule && valueSize_[action - 1] >= 2; }
  bool insertsNothing(Action action) const {
    return action == kNoRule || valueSize_[action - 1] == 0;
  }
  std::size_t numberValues(const RuleTable& rules);
  void findPairsOfValues();
  void growInsertingPairs();
  uint32_t emptyPairsBefore(uint32_t offset, uint32_t from) const;
  bool afreshAt(const RunScan& scan, uint32_t at) const;
  uint32_t nextInsertion(RunScan& scan) const;

  std::size_t bytesPerNode() const { return wideCounts_ ? kBytesPerWideNode : kBytesPerNode; }
  std::size_t unchargedNodeBytes() const {
    return nodes_.size() * bytesPerNode() - nodeBytesCharged_;
  }
  uint64_t memoShare() const {
    return memoShareGiven_ != 0 ? memoShareGiven_ : budget_.limit() / 8;
  }
  [[noreturn]] void stopOverBudget(std::size_t held) const;
  [[noreturn]] void stopOutOfNodeIds() const;
  [[noreturn]] void stopOutOfPoolOffsets(uint64_t valueBytes) const;
  void charge(std::size_t growth);
  void chargeTo(std::size_t& charged, std::size_t bytes);
  void chargeNodes();
  void chargeWideCounts();
  void chargeFixedArrays(std::size_t pairTableRows);
  void notePeak();
  NodeId addNode(const Node& node, uint64_t length);
  NodeId makeNode(NodeId left, NodeId right, unsigned char first, unsigned char last);
  NodeId makeNode(NodeId left, NodeId right);
  void measureNodesFrom(std::size_t first);
  UInt128 exactLength(uint64_t slot) const;
  [[gnu::noinline, gnu::cold]] uint64_t keepLong(uint64_t left, uint64_t right);
  unsigned char firstTurned(Action action, unsigned char byte) const;
  NodeId makeRun(uint32_t offset, uint32_t size, const char* bytes);
  NodeId makeBalanced(std::vector<NodeId>& parts);

  RunScan startScan(NodeId run) const;
  uint32_t advance(RunScan& scan, std::vector<NodeId>& parts);
  void consume(RunScan& scan, uint32_t at, const Emitted& emitted, std::vector<NodeId>& parts);
  Emitted transformRun(NodeId run, Action action, unsigned char held);

  struct Task;
  [[noreturn]] void stopEndless(const std::vector<Task>& tasks, std::size_t first,
                                PairKey againKey) const;
  Emitted emit(Action action, unsigned char byte);
  Emitted emitBuilding(Action action, unsigned char held, unsigned char byte);
  Emitted buildPieces(Action action, unsigned char held, unsigned char byte);
  bool startPiece(std::vector<Task>& tasks, Action a, unsigned char h, unsigned char b);
  [[noreturn]] void stopPieceNeedsItself(const std::vector<Task>& tasks, Action a,
                                         PairKey againKey) const;
  void buildPiece(std::vector<Task>& tasks);
  void startPrefix(std::vector<Task>& tasks, Action action);
  void scanPrefix(std::vector<Task>& tasks);
  Emitted transform(NodeId root, Action action, unsigned char held);
  void startTurning(TransformFrame& frame, Emitted& result);
  void turnRightHalf(TransformFrame& frame, const Emitted& left);
  Emitted joinTurnedHalves(const TransformFrame& frame, const Emitted& right);
  void rememberTurn(NodeId id, Action action, Emitted result);
  void growMemo();
  Emitted& insertPiece(uint64_t key, const Emitted& piece);
  std::optional<Emitted> turned(NodeId id, Action action);
  bool compactionPays() const;
  void compact();
  RankBitmap markSurvivors() const;
  void renumberNodes(const RankBitmap& survivors);
  uint64_t moveLongLength(uint64_t slot, std::size_t to);
  void renumberRoots(const RankBitmap& survivors);
  void renumberMemo(const RankBitmap& survivors);
  void releaseDroppedNodes();

  PairTable<Action> actionOf_{kNoRule};
  // The pool numbers bytes 0 to 255, then every distinct value's bytes, which
  // stay in the rule table; runs are slices of it.
  uint32_t poolSize_ = kLeafCount;
  std::vector<uint32_t> valueAt_;       // by action - 1: the value's offset in the pool, ascending
  std::vector<uint32_t> valueSize_;     // by action - 1
  std::vector<const char*> valueData_;  // by action - 1: the value's bytes
  // Ascending pool offsets of the pairs within values whose rule inserts
  // something: only those change a run.
  std::vector<uint32_t> insertingPairs_;
  // A bit per pool offset: whether the pair there has a rule that inserts
  // nothing. The scan is afresh after reading its right byte exactly when the
  // streak of such pairs ending there, from where the scan is known to hold
  // a byte, is odd.
  std::vector<uint64_t> emptyPairs_;

  NodeStore nodes_;
  std::vector<NodeId> parts_;  // the polymer: one node per template byte

  FlatMap<Emitted> pieces_;           // by (action, byte): what a rule with a value emits
  std::vector<Prefix> prefixes_;      // by action, for values of two or more bytes
  FlatMap<uint32_t> memo_;            // by (node, action): packed results past the kept answer
  std::vector<UInt128> longLengths_;  // the lengths from 2^63 on, saturated at kTooLongToCount
  std::vector<NodeId> scratch_;       // the emitted parts of a run being transformed
  FrameStack frames_;
  int64_t step_ = 0;
  bool wideCounts_ = false;  // whether the polymer has reached 2^64 bytes

  // What the graph holds is charged to budget_ as it grows, each container
  // at its own place; the nodes are charged in batches (nodeBytesCharged_
  // says how far), which room() bounds, so a node is added with one compare.
  MemoryBudget budget_;
  uint64_t memoShareGiven_;  // 0 for an eighth of the budget's limit
  std::size_t maxNodes_;
  uint64_t maxValueBytes_;
  GraphLimits::Compaction compaction_;
  std::size_t nodeBytesCharged_ = 0;
  std::size_t memoCharged_ = 0;
  std::size_t piecesCharged_ = 0;
  std::size_t longLengthsCharged_ = 0;
  std::size_t scratchCharged_ = 0;
  std::size_t framesCharged_ = 0;
  std::size_t nodeLimit_ = 0;              // the node count at which the nodes are charged again
  std::size_t compactAt_ = kMinCompacted;  // the node count from which a step compacts
  // The node count from which a step compacts a graph that holds half its budget.
  std::size_t crowdedCompactAt_ = 0;
  GraphWork work_;
};

// A piece's key holds its action above the byte the value is inserted before.
constexpr unsigned kByteBits = 8;
uint64_t pieceKey(Action action, unsigned char byte) {
  return (uint64_t{action} << kByteBits) | byte;
}
// A memo key holds the node above the action.
constexpr unsigned kActionBits = 32;
static_assert(sizeof(Action) * 8 == kActionBits);
uint64_t memoKey(NodeId id, Action action) { return (uint64_t{id} << kActionBits) | action; }
NodeId nodeOfMemoKey(uint64_t key) { return static_cast<NodeId>(key >> kActionBits); }
Action actionOfMemoKey(uint64_t key) { return static_cast<Action>(key); }

PolymerGraph::PolymerGraph(std::string_view templ, const RuleTable& rules,
                           const GraphLimits& limits)
    : budget_(limits.budgetBytes),
      memoShareGiven_(limits.memoBytes),
      maxNodes_(limits.nodeIds != 0 ? limits.nodeIds : kMaxNodes),
      maxValueBytes_(limits.valueBytes != 0 ? limits.valueBytes : kMaxValueBytes),
      compaction_(limits.compaction) {
  const std::size_t pairTableRows = numberValues(rules);
  findPairsOfValues();
  prefixes_.resize(valueAt_.size() + 1);
  for (NodeId byte = 0; byte < kLeafCount; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    nodes_.add({byte, kRun, 0, kNotTurned, b, b}, 1);
  }
  parts_.reserve(templ.size());
  for (const char byte : templ) parts_.push_back(static_cast<unsigned char>(byte));
  chargeFixedArrays(pairTableRows);
}

// Numbers the distinct values in the pool and gives each pair its action;
// returns how many rows of the pair table that takes, one per left byte.
// The values stay in `rules`, which outlives the graph: they are not copied.
std::size_t PolymerGraph::numberValues(const RuleTable& rules) {
  std::unordered_map<std::string_view, Action> actionOfValue;
  std::array<bool, kLeafCount> hasRow{};
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    auto [it, added] = actionOfValue.try_emplace(value, static_cast<Action>(valueAt_.size() + 1));
    if (added) {
      const uint64_t valueBytes = uint64_t{poolSize_} - kLeafCount + value.size();
      if (valueBytes > maxValueBytes_) stopOutOfPoolOffsets(valueBytes);
      valueAt_.push_back(poolSize_);
      valueSize_.push_back(static_cast<uint32_t>(value.size()));
      valueData_.push_back(value.data());
      poolSize_ += static_cast<uint32_t>(value.size());
    }
    actionOf_.at(left, right) = it->second;
    hasRow[left] = true;
  });
  valueAt_.shrink_to_fit();
  valueSize_.shrink_to_fit();
  valueData_.shrink_to_fit();
  return static_cast<std::size_t>(std::count(hasRow.begin(), hasRow.end(), true));
}

// Sorts the pairs within the values into those that insert something and
// those that insert nothing.
void PolymerGraph::findPairsOfValues() {
  // These two arrays grow with the values, which may be all that fits: each
  // is charged before it is made.
  const std::size_t words = (poolSize_ + kWordBits - 1) / kWordBits;
  charge(words * sizeof(uint64_t));
  emptyPairs_.assign(words, 0);
  for (std::size_t value = 0; value < valueAt_.size(); ++value) {
    const char* const bytes = valueData_[value];
    for (uint32_t i = 0; i + 1 < valueSize_[value]; ++i) {
      const Action action = actionOf(byteOf(bytes + i), byteOf(bytes + i + 1));
      if (action == kNoRule) continue;
      const uint32_t at = valueAt_[value] + i;
      if (valueSize_[action - 1] == 0) {
        emptyPairs_[at / kWordBits] |= uint64_t{1} << (at % kWordBits);
      } else {
        if (insertingPairs_.size() == insertingPairs_.capacity()) growInsertingPairs();
        insertingPairs_.push_back(at);
      }
    }
  }
}

// Doubles the room of insertingPairs_: the new array is charged before it is
// made, and the old one given back once it is gone.
void PolymerGraph::growInsertingPairs() {
  const std::size_t old = insertingPairs_.capacity();
  const std::size_t grown = std::max<std::size_t>(2 * old, 16);
  charge(grown * sizeof(uint32_t));
  insertingPairs_.reserve(grown);
  budget_.release(old * sizeof(uint32_t));
}

// Returns the address of the pool's byte at `offset`.
const char* PolymerGraph::bytesAt(uint32_t offset) const {
  if (offset < kLeafCount) return kEveryByte.data() + offset;
  // The last value that starts at or before `offset` holds it: one that
  // starts there as well is empty, and comes before it.
  const auto value = static_cast<std::size_t>(
      std::upper_bound(valueAt_.begin(), valueAt_.end(), offset) - valueAt_.begin() - 1);
  return valueData_[value] + (offset - valueAt_[value]);
}

// Returns how many pairs that insert nothing end at `offset` in a row,
// counting only those that start at `from` or later.
uint32_t PolymerGraph::emptyPairsBefore(uint32_t offset, uint32_t from) const {
  uint32_t count = 0;
  for (uint32_t at = offset; at > from;) {
    const uint32_t bit = (at - 1) % kWordBits;
    // The word's bits up to `bit`, that one at the top.
    const auto ones = static_cast<uint32_t>(
        std::countl_one(emptyPairs_[(at - 1) / kWordBits] << (kWordBits - 1 - bit)));
    const uint32_t inWord = std::min(ones, bit + 1);
    count += inWord;
    at -= inWord;
    if (inWord <= bit) break;
  }
  return std::min(count, offset - from);
}

// Returns whether the scan is afresh at the run's byte `at`: it holds the
// byte at scan.lo, no pair in between that inserts something is examined, and
// the pairs that insert nothing are examined every other one from there.
bool PolymerGraph::afreshAt(const RunScan& scan, uint32_t at) const {
  if (at < scan.lo) return true;  // the byte before lo, after which the scan starts afresh
  return emptyPairsBefore(scan.begin + at, scan.begin + scan.lo) % 2 == 1;
}

// Returns the run's byte that the next pair examined that inserts something
// applies to, or the run's size when there is none; moves scan.lo past the
// pairs that are not examined.
uint32_t PolymerGraph::nextInsertion(RunScan& scan) const {
  const uint32_t last = scan.begin + scan.size - 1;  // the pair there straddles into the next node
  for (;;) {
    while (scan.cursor < insertingPairs_.size() &&
           insertingPairs_[scan.cursor] < scan.begin + scan.lo) {
      ++scan.cursor;
    }
    if (scan.cursor == insertingPairs_.size() || insertingPairs_[scan.cursor] >= last) {
      return scan.size;
    }
    const uint32_t at = insertingPairs_[scan.cursor] - scan.begin;
    if (!afreshAt(scan, at)) return at + 1;
    scan.lo = at + 1;
  }
}

UInt128 saturatingSum(UInt128 a, UInt128 b) {
  // Both are at most kTooLongToCount, so only their sum can overflow.
  assert(a <= kTooLongToCount && b <= kTooLongToCount);
  return a >= kTooLongToCount - b ? kTooLongToCount : a + b;
}

uint64_t saturatingSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB); }

// Stops for holding `held` bytes, past the budget, in the current step.
void PolymerGraph::stopOverBudget(std::size_t held) const {
  const std::string step = std::to_string(std::max<int64_t>(step_, 1));
  const std::string budget = std::to_string(budget_.limit() / kMiB);
  stop("Error: counting the polymer needs more than " + budget + " MiB in step " + step,
       {"the compressed polymer reached " + mebibytes(held) + " MiB in step " + step +
        "; the budget is " + budget + " MiB (" + kBudgetRule + ")"});
}

// Returns `count` as a power of two where it is one, else in decimal.
std::string powerOrDecimal(uint64_t count) {
  if (!std::has_single_bit(count)) return std::to_string(count);
  return "2^" + std::to_string(std::countr_zero(count));
}

// Stops for needing a node past what the ids number, in the current step.
void PolymerGraph::stopOutOfNodeIds() const {
  const std::string step = std::to_string(std::max<int64_t>(step_, 1));
  const std::string most = powerOrDecimal(maxNodes_);
  stop("Error: counting the polymer needs more than " + most + " nodes in step " + step,
       {"the compressed polymer numbers at most " + most + " nodes, and step " + step +
        " makes more; it holds " + mebibytes(budget_.held() + unchargedNodeBytes()) +
        " MiB of its budget of " + std::to_string(budget_.limit() / kMiB) + " MiB"});
}

// Stops for distinct values of `valueBytes` bytes in all, past what the pool's offsets number.
void PolymerGraph::stopOutOfPoolOffsets(uint64_t valueBytes) const {
  stop("Error: counting the polymer needs more than " + std::to_string(maxValueBytes_) +
           " bytes of distinct rule values",
       {"the distinct values of the rules reach " + std::to_string(valueBytes) +
        " bytes; the compressed polymer addresses at most " + std::to_string(maxValueBytes_) +
        " of them"});
}

// Charges `growth` bytes and the nodes made since they were last charged,
// and sets when to charge the nodes again: once they would take the room
// the budget has left. Stops when they don't fit.
void PolymerGraph::charge(std::size_t growth) {
  const std::size_t nodeBytes = unchargedNodeBytes();
  if (!budget_.charge(nodeBytes + growth, nodeBytes)) {
    stopOverBudget(budget_.held() + nodeBytes + growth);
  }
  nodeBytesCharged_ += nodeBytes;
  nodeLimit_ =
      std::min<std::size_t>(nodes_.size() + budget_.room() / bytesPerNode() + 1, maxNodes_);
  notePeak();
}

// Charges or releases what a container holds beyond or short of `charged`,
// the bytes charged for it, which become `bytes`.
void PolymerGraph::chargeTo(std::size_t& charged, std::size_t bytes) {
  if (bytes > charged) {
    charge(bytes - charged);
  } else {
    budget_.release(charged - bytes);
  }
  charged = bytes;
}

void PolymerGraph::notePeak() {
  work_.peakBytes = std::max<uint64_t>(work_.peakBytes, budget_.held() + unchargedNodeBytes());
}

// Charges the nodes made since they were last charged, once they may reach
// the budget's room or the ids' end; ids leave the afresh bit free.
void PolymerGraph::chargeNodes() {
  if (nodes_.size() >= maxNodes_) stopOutOfNodeIds();
  charge(0);
}

// Charges every node its 128-bit count at the end, from the first polymer
// of 2^64 bytes on, and every node made later as well.
void PolymerGraph::chargeWideCounts() {
  charge(nodes_.size() * sizeof(UInt128));
  wideCounts_ = true;
  nodeBytesCharged_ = nodes_.size() * bytesPerNode();
}

// Charges what the graph holds whatever its steps: the values' tables, the
// rows of the pair table (`pairTableRows` of them, each an action per right
// byte), the prefixes, the parts and, with the nodes, the leaves.
void PolymerGraph::chargeFixedArrays(std::size_t pairTableRows) {
  const std::size_t values = valueAt_.capacity() * sizeof(uint32_t) +
                             valueSize_.capacity() * sizeof(uint32_t) +
                             valueData_.capacity() * sizeof(const char*);
  // The pairs of the values were charged as they were found.
  charge(values + pairTableRows * kLeafCount * sizeof(Action) +
         prefixes_.capacity() * sizeof(Prefix) + parts_.capacity() * sizeof(NodeId));
}

NodeId PolymerGraph::addNode(const Node& node, uint64_t length) {
  if (nodes_.size() + 1 >= nodeLimit_) [[unlikely]]
    chargeNodes();
  return nodes_.add(node, length);
}

// Joins two nodes whose first and last bytes the caller knows. The length is
// left for measureNodesFrom, after the step: reading both halves here would
// wait on two nodes that are rarely in the cache, one after the other, while
// the pass after the step reads them in an order that lets the reads overlap.
NodeId PolymerGraph::makeNode(NodeId left, NodeId right, unsigned char first, unsigned char last) {
  // Children are older than their parent: one pass from the newest node down
  // reaches every parent before its children.
  assert(left < nodes_.size() && right < nodes_.size());
  return addNode({left, right, 0, kNotTurned, first, last}, 0);
}

NodeId PolymerGraph::makeNode(NodeId left, NodeId right) {
  return makeNode(left, right, nodes_[left].first, nodes_[right].last);
}

// Sets the length of every join made from `first` on; their halves are older.
// The halves of a join a few places on are fetched ahead, so that the reads
// of many of them, each a likely miss, overlap.
void PolymerGraph::measureNodesFrom(std::size_t first) {
  constexpr std::size_t kAhead = 16;
  for (std::size_t id = first; id < nodes_.size(); ++id) {
    if (id + kAhead < nodes_.size()) {
      const Node& ahead = nodes_[static_cast<NodeId>(id + kAhead)];
      if (!ahead.isRun()) {
        __builtin_prefetch(&nodes_.length(ahead.left));
        __builtin_prefetch(&nodes_.length(ahead.right));
      }
    }
    const Node& n = nodes_[static_cast<NodeId>(id)];
    if (n.isRun()) continue;
    const uint64_t left = nodes_.length(n.left);
    const uint64_t right = nodes_.length(n.right);
    const uint64_t sum = left + right;  // below 2^63 each, their sum fits
    if (((left | right | sum) & kLongLength) == 0) [[likely]] {
      nodes_.length(static_cast<NodeId>(id)) = sum;
    } else {
      nodes_.length(static_cast<NodeId>(id)) = keepLong(left, right);
    }
  }
}

// Returns the length that the length slot `slot` stands for.
UInt128 PolymerGraph::exactLength(uint64_t slot) const {
  return (slot & kLongLength) == 0 ? slot : longLengths_[slot & ~kLongLength];
}

// Keeps the sum of the lengths that the slots `left` and `right` stand for
// apart, saturated at kTooLongToCount; returns the slot that stands for it.
uint64_t PolymerGraph::keepLong(uint64_t left, uint64_t right) {
  if (longLengths_.size() == longLengths_.capacity()) {
    const std::size_t more = std::max<std::size_t>(longLengths_.capacity(), 4);
    chargeTo(longLengthsCharged_, (longLengths_.capacity() + more) * sizeof(UInt128));
    longLengths_.reserve(longLengths_.capacity() + more);
  }
  longLengths_.push_back(saturatingSum(exactLength(left), exactLength(right)));
  return kLongLength | (longLengths_.size() - 1);
}

// Returns the first byte of what `byte` turns into when read with `action`:
// the value's first byte before it, if any.
unsigned char PolymerGraph::firstTurned(Action action, unsigned char byte) const {
  return insertsNothing(action) ? byte : byteOf(valueData_[action - 1]);
}

// Returns the run of `size` bytes at `offset` in the pool, whose bytes are at `bytes`.
NodeId PolymerGraph::makeRun(uint32_t offset, uint32_t size, const char* bytes) {
  assert(size != 0 && uint64_t{offset} + size <= poolSize_);
  if (size == 1) return byteOf(bytes);
  return addNode({offset, kRun, 0, kNotTurned, byteOf(bytes), byteOf(bytes + size - 1)}, size);
}

// Joins `parts` (at least one) into a balanced tree; consumes them.
NodeId PolymerGraph::makeBalanced(std::vector<NodeId>& parts) {
  assert(!parts.empty());
  while (parts.size() > 1) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
      parts[kept++] = makeNode(parts[i], parts[i + 1]);
    }
    if (parts.size() % 2 == 1) parts[kept++] = parts.back();
    parts.resize(kept);
  }
  return parts.front();
}

// Returns a scan of `run` that examines every pair in it, from its first byte on.
RunScan PolymerGraph::startScan(NodeId run) const {
  const Node& n = nodes_[run];
  RunScan scan{run, n.left, static_cast<uint32_t>(nodes_.length(run)), bytesAt(n.left)};
  scan.cursor = static_cast<std::size_t>(
      std::lower_bound(insertingPairs_.begin(), insertingPairs_.end(), scan.begin) -
      insertingPairs_.begin());
  return scan;
}

// Emits the bytes that stay as they are up to the next byte read with a rule
// that inserts something, and returns that byte's position in the run;
// returns the run's size once it has emitted the rest of it.
uint32_t PolymerGraph::advance(RunScan& scan, std::vector<NodeId>& parts) {
  const uint32_t end = nextInsertion(scan);  // one past the last byte that stays
  if (scan.stretch < end) {
    parts.push_back(
        scan.stretch == 0 && end == scan.size
            ? scan.run
            : makeRun(scan.begin + scan.stretch, end - scan.stretch, scan.bytes + scan.stretch));
    scan.stretch = end;
  }
  if (end == scan.size) scan.afreshAtEnd = afreshAt(scan, scan.size - 1);
  return end;
}

// Records that the byte at `at` emitted `emitted`.
void PolymerGraph::consume(RunScan& scan, uint32_t at, const Emitted& emitted,
                           std::vector<NodeId>& parts) {
  parts.push_back(emitted.node);
  scan.stretch = at + 1;
  scan.lo = emitted.afresh ? at + 1 : at;
}

// Returns what the run `run` turns into when its first byte is read with
// `action`, holding `held`.
Emitted PolymerGraph::transformRun(NodeId run, Action action, unsigned char held) {
  RunScan scan = startScan(run);
  scratch_.clear();
  if (!insertsNothing(action)) {
    consume(scan, 0, emitBuilding(action, held, nodes_[run].first), scratch_);
  } else if (action != kNoRule) {
    scan.lo = 1;  // the first byte stays, and the scan starts afresh after it
  }
  for (uint32_t at; (at = advance(scan, scratch_)) < scan.size;) {
    const unsigned char h = byteOf(scan.bytes + at - 1);
    const unsigned char b = byteOf(scan.bytes + at);
    consume(scan, at, emitBuilding(actionOf(h, b), h, b), scratch_);
  }
  if (scratch_.capacity() * sizeof(NodeId) != scratchCharged_) [[unlikely]] {
    chargeTo(scratchCharged_, scratch_.capacity() * sizeof(NodeId));
  }
  return {makeBalanced(scratch_), scan.afreshAtEnd};
}

std::string quotedKey(PairKey key) {
  return quoteShortened(
      std::string{static_cast<char>(leftByteOf(key)), static_cast<char>(rightByteOf(key))});
}

// A piece being built, or the prefix of a value being built for it.
struct PolymerGraph::Task {
  Action action;
  PairKey key;  // a piece's rule: the pair read when the value is inserted
  bool isPrefix;
  RunScan scan{};  // a prefix's scan over its value
  std::vector<NodeId> parts{};
  uint32_t waitingAt = 0;  // a prefix's byte whose piece is being built, or 0
};

// Stops with the rules of tasks[first..], each of which inserts the pair of
// the next, the last inserting `againKey` once more.
void PolymerGraph::stopEndless(const std::vector<Task>& tasks, std::size_t first,
                               PairKey againKey) const {
  std::vector<const Task*> chain;
  for (std::size_t i = first; i < tasks.size(); ++i) {
    if (!tasks[i].isPrefix) chain.push_back(&tasks[i]);
  }
  std::vector<std::string> located;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const bool last = i + 1 == chain.size();
    located.push_back(quotedKey(chain[i]->key) + " -> " +
                      quoteShortened(valueOf(chain[i]->action)) + " inserts " +
                      quotedKey(last ? againKey : chain[i + 1]->key) + (last ? " again" : ""));
  }
  stop("Error: pair insertion never ends in step " + std::to_string(step_), std::move(located));
}

// Returns what the scan emits on reading `byte` with `action`, or
// kPendingPiece for the piece of a multi-byte value not built yet.
Emitted PolymerGraph::emit(Action action, unsigned char byte) {
  if (action == kNoRule) return {byte, false};
  const uint32_t size = valueSize_[action - 1];
  if (size == 0) return {byte, true};
  if (const Emitted* piece = pieces_.find(pieceKey(action, byte))) return *piece;
  if (size == 1) {
    const Emitted piece{makeNode(byteOf(valueData_[action - 1]), byte), false};
    return insertPiece(pieceKey(action, byte), piece);
  }
  return {kPendingPiece, false};
}

// Stores `piece` under `key`, charging the table's growth first.
Emitted& PolymerGraph::insertPiece(uint64_t key, const Emitted& piece) {
  if (pieces_.bytesAfterInsert() > pieces_.bytes()) {
    chargeTo(piecesCharged_, pieces_.bytesAfterInsert());
  }
  return pieces_.insert(key, piece);
}

// Returns what the scan emits on reading `byte` with `action` while holding
// `held`, building the piece first if need be; stops as buildPieces does.
Emitted PolymerGraph::emitBuilding(Action action, unsigned char held, unsigned char byte) {
  const Emitted emitted = emit(action, byte);
  return emitted.node != kPendingPiece ? emitted : buildPieces(action, held, byte);
}

// Builds the piece of the multi-byte value `action` before `byte`, read
// while holding `held`, and every piece and prefix it needs, without
// recursion, and returns it. The task on top of the stack is the one under
// way; a piece or prefix that turns out to need itself means the scan of
// this step never ends.
Emitted PolymerGraph::buildPieces(Action action, unsigned char held, unsigned char byte) {
  std::vector<Task> tasks;
  startPiece(tasks, action, held, byte);
  while (!tasks.empty()) {
    if (tasks.back().isPrefix) {
      scanPrefix(tasks);
    } else {
      buildPiece(tasks);
    }
  }
  return pieces_.at(pieceKey(action, byte));
}

// Returns whether the piece of `a` before `b`, read holding `h`, must still
// be built, and then pushes its task; stops when it is under way already.
bool PolymerGraph::startPiece(std::vector<Task>& tasks, Action a, unsigned char h,
                              unsigned char b) {
  if (!isMultiByte(a)) return false;
  const Emitted* piece = pieces_.find(pieceKey(a, b));
  if (piece != nullptr && piece->node != kPendingPiece) return false;
  if (piece != nullptr) stopPieceNeedsItself(tasks, a, pairKeyOf(h, b));
  insertPiece(pieceKey(a, b), {kPendingPiece, false});
  tasks.push_back({a, pairKeyOf(h, b), false});
  return true;
}

// Stops with the cycle from the task of the piece of `a` before the right
// byte of `againKey`, which is under way, to the pair `againKey` read again.
void PolymerGraph::stopPieceNeedsItself(const std::vector<Task>& tasks, Action a,
                                        PairKey againKey) const {
  for (std::size_t i = 0;; ++i) {
    if (!tasks[i].isPrefix && tasks[i].action == a &&
        rightByteOf(tasks[i].key) == rightByteOf(againKey)) {
      stopEndless(tasks, i, againKey);
    }
  }
}

// Takes the piece on top one step on: starts its value's prefix, or builds
// the tail that follows the prefix, or joins the two, which finishes it.
void PolymerGraph::buildPiece(std::vector<Task>& tasks) {
  const Action action = tasks.back().action;
  const unsigned char b = rightByteOf(tasks.back().key);
  const Prefix& prefix = prefixes_[action];
  if (prefix.state == Prefix::State::kPending) {
    // The prefix's scan, under way below, reads a pair that inserts this value again.
    std::size_t owner = tasks.size() - 1;
    while (!(tasks[owner].isPrefix && tasks[owner].action == action)) --owner;
    stopEndless(tasks, owner - 1, tasks[owner + 1].key);
  }
  if (prefix.state == Prefix::State::kNone) {
    startPrefix(tasks, action);
    return;
  }
  const auto last = static_cast<unsigned char>(valueOf(action).back());
  const Action tailAction = actionAfter(prefix.emitted, last, b);
  if (startPiece(tasks, tailAction, last, b)) return;
  const Emitted tail = emit(tailAction, b);
  pieces_.at(pieceKey(action, b)) = {makeNode(prefix.emitted.node, tail.node), tail.afresh};
  tasks.pop_back();
}

// Pushes the task of the prefix of the value of `action`: a scan over the
// value from its second byte, which follows the inserted first unexamined.
void PolymerGraph::startPrefix(std::vector<Task>& tasks, Action action) {
  prefixes_[action].state = Prefix::State::kPending;
  const NodeId value =
      makeRun(valueAt_[action - 1], valueSize_[action - 1], valueData_[action - 1]);
  Task prefixTask{action, 0, true, startScan(value)};
  prefixTask.scan.lo = 1;
  tasks.push_back(std::move(prefixTask));
}

// Scans the prefix on top on to the next byte whose piece must be built
// first, where the scan takes up again once it is, or to its end, which
// finishes the prefix.
void PolymerGraph::scanPrefix(std::vector<Task>& tasks) {
  const std::size_t top = tasks.size() - 1;
  for (;;) {
    Task& task = tasks[top];
    const uint32_t at = task.waitingAt != 0 ? task.waitingAt : advance(task.scan, task.parts);
    if (at == task.scan.size) break;
    const unsigned char h = byteOf(task.scan.bytes + at - 1);
    const unsigned char next = byteOf(task.scan.bytes + at);
    const Action a = actionOf(h, next);
    task.waitingAt = at;
    if (startPiece(tasks, a, h, next)) return;  // pushed a task: `task` is invalid
    task.waitingAt = 0;
    consume(task.scan, at, emit(a, next), task.parts);
  }
  Task& task = tasks[top];
  Prefix& prefix = prefixes_[task.action];
  prefix.emitted = {makeBalanced(task.parts), task.scan.afreshAtEnd};
  prefix.state = Prefix::State::kDone;
  tasks.pop_back();
}

std::optional<Emitted> PolymerGraph::turned(NodeId id, Action action) {
  const Node& n = nodes_[id];
  // Actions from kNotTurned on are never kept in the node, and would match its mark.
  if (action < kNotTurned) {
    if (n.turnedWith == action) return unpack(n.turnedInto);
    // A node's first answer goes into the node, so one without it has none in the memo.
    if (n.turnedWith == kNotTurned) return std::nullopt;
  }
  if (const uint32_t* known = memo_.find(memoKey(id, action))) return unpack(*known);
  return std::nullopt;
}

// Keeps the result of turning `id` with `action`: in the node when it has
// room, else in the memo, which is emptied rather than grown past its share
// of the budget (it only saves work).
void PolymerGraph::rememberTurn(NodeId id, Action action, Emitted result) {
  Node& n = nodes_[id];
  if (n.turnedWith == kNotTurned && action < kNotTurned) {
    n.turnedWith = static_cast<uint16_t>(action);
    n.turnedInto = pack(result);
    return;
  }
  if (memo_.bytesAfterInsert() > memo_.bytes()) growMemo();
  memo_.insert(memoKey(id, action), pack(result));
}

// Charges the memo's growth by the next insertion, emptying it first when
// it would outgrow its share.
void PolymerGraph::growMemo() {
  if (memo_.bytesAfterInsert() > memoShare()) {
    memo_.clear();
    chargeTo(memoCharged_, memo_.bytes());
  }
  chargeTo(memoCharged_, memo_.bytesAfterInsert());
  work_.peakMemoBytes = std::max<uint64_t>(work_.peakMemoBytes, memoCharged_);
}

// Returns the node that `root` turns into in this step when its first byte is
// read with `action` while holding `held`, and whether the scan starts afresh
// after it. Each frame on the stack is a node under way: started, then with
// its left half turned, then with both; `result` is what the frame last
// popped turned into.
Emitted PolymerGraph::transform(NodeId root, Action action, unsigned char held) {
  using Phase = TransformFrame::Phase;
  frames_.push(root, action, held);
  Emitted result{};
  while (!frames_.empty()) {
    TransformFrame& frame = frames_.top();
    if (frame.id < kLeafCount) {
      result = emitBuilding(frame.action, frame.held, static_cast<unsigned char>(frame.id));
      frames_.pop();
    } else if (frame.phase == Phase::kStart) {
      startTurning(frame, result);
    } else if (frame.phase == Phase::kLeftDone) {
      turnRightHalf(frame, result);
    } else {
      result = joinTurnedHalves(frame, result);
      frames_.pop();
    }
  }
  if (frames_.bytes() != framesCharged_) [[unlikely]]
    chargeTo(framesCharged_, frames_.bytes());
  return result;
}

// Sets `result` to what the frame's node turns into and pops the frame when
// that is known or the node is a run; else pushes its left half.
[[gnu::always_inline]] inline void PolymerGraph::startTurning(TransformFrame& frame,
                                                              Emitted& result) {
  if (const std::optional<Emitted> known = turned(frame.id, frame.action)) {
    result = *known;
    frames_.pop();
    return;
  }
  const Node& n = nodes_[frame.id];
  if (n.isRun()) {
    result = transformRun(frame.id, frame.action, frame.held);
    rememberTurn(frame.id, frame.action, result);
    frames_.pop();
    return;
  }
  // The right half is read once the left is done: fetched now, the two reads overlap.
  __builtin_prefetch(&nodes_[n.right]);
  frame.phase = TransformFrame::Phase::kLeftDone;
  frames_.push(n.left, frame.action, frame.held);  // invalidates `frame`
}

// Keeps `left`, what the frame's left half turned into, and pushes its right
// half, read with the action that follows it.
[[gnu::always_inline]] inline void PolymerGraph::turnRightHalf(TransformFrame& frame,
                                                               const Emitted& left) {
  const Node& n = nodes_[frame.id];
  frame.left = left;
  frame.phase = TransformFrame::Phase::kRightDone;
  const unsigned char leftLast = nodes_[n.left].last;
  frames_.push(n.right, actionAfter(left, leftLast, nodes_[n.right].first), leftLast);
}

// Returns, and remembers, what the frame's node turns into, its right half
// having turned into `right`. A node whose halves both stay as they are
// stays itself: a polymer that stops changing then costs no new nodes.
[[gnu::always_inline]] inline Emitted PolymerGraph::joinTurnedHalves(const TransformFrame& frame,
                                                                     const Emitted& right) {
  const Node& n = nodes_[frame.id];
  const bool unchanged = frame.left.node == n.left && right.node == n.right;
  const Emitted whole{
      unchanged ? frame.id
                : makeNode(frame.left.node, right.node, firstTurned(frame.action, n.first), n.last),
      right.afresh};
  rememberTurn(frame.id, frame.action, whole);
  return whole;
}

// Drops every node that no part, piece or prefix reaches, renumbering the rest
// in their order, and the memo entries of dropped nodes or results; gives
// back what they took.
void PolymerGraph::compact() {
  RankBitmap survivors = markSurvivors();
  const NodeId kept = survivors.finish();
  renumberNodes(survivors);
  nodes_.truncate(kept);
  renumberRoots(survivors);
  renumberMemo(survivors);
  ++work_.compactions;
  compactAt_ = std::max<std::size_t>(kept + kept / 2, kMinCompacted);
  crowdedCompactAt_ = kept + kept / 8;
  releaseDroppedNodes();
}

// Returns the nodes that the leaves, the parts, the pieces and the prefixes
// reach, marked: a node is marked before its children, which are older.
RankBitmap PolymerGraph::markSurvivors() const {
  RankBitmap survivors(nodes_.size());
  const auto keep = [&](NodeId id) {
    if (id != kPendingPiece) survivors.set(id);
  };
  for (NodeId byte = 0; byte < kLeafCount; ++byte) keep(byte);
  for (const NodeId part : parts_) keep(part);
  pieces_.forEach([&](uint64_t, const Emitted& piece) { keep(piece.node); });
  for (const Prefix& prefix : prefixes_) {
    if (prefix.state == Prefix::State::kDone) keep(prefix.emitted.node);
  }
  for (std::size_t id = nodes_.size(); id-- > kLeafCount;) {
    const Node& n = nodes_[static_cast<NodeId>(id)];
    if (!survivors.test(static_cast<NodeId>(id)) || n.isRun()) continue;
    survivors.set(n.left);
    survivors.set(n.right);
  }
  return survivors;
}

// A packed result whose node a compaction dropped: no id reaches its low bits.
constexpr uint32_t kDropped = UINT32_MAX;
static_assert((kDropped & kNodeIdMask) >= kMaxNodes - 1);

// Returns the packed result `packed` with its node renumbered, or kDropped.
uint32_t renumbered(const RankBitmap& survivors, uint32_t packed) {
  const NodeId id = packed & kNodeIdMask;
  return survivors.test(id) ? survivors.rank(id) | (packed & kAfreshBit) : kDropped;
}

// Moves every survivor down to its new id, with its children and its kept
// answer renumbered (forgotten when its result died) and its long length
// moved along. Never above its old id, so nothing unread is overwritten.
void PolymerGraph::renumberNodes(const RankBitmap& survivors) {
  NodeId next = 0;
  std::size_t nextLong = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto id = static_cast<NodeId>(i);
    if (!survivors.test(id)) continue;
    Node n = nodes_[id];
    uint64_t length = nodes_.length(id);
    if ((length & kLongLength) != 0) [[unlikely]]
      length = moveLongLength(length, nextLong++);
    if (!n.isRun()) {
      n.left = survivors.rank(n.left);
      n.right = survivors.rank(n.right);
    }
    if (n.turnedWith != kNotTurned) {
      n.turnedInto = renumbered(survivors, n.turnedInto);
      if (n.turnedInto == kDropped) n.turnedWith = kNotTurned;
    }
    assert(next <= id);
    nodes_.length(next) = length;
    nodes_[next++] = n;
  }
  longLengths_.resize(nextLong);
}

// Moves the long length of the slot `slot` to index `to`, returning the
// slot that stands for it there. The long lengths are in their nodes'
// order, so `to` is never above where it comes from.
uint64_t PolymerGraph::moveLongLength(uint64_t slot, std::size_t to) {
  const auto from = static_cast<std::size_t>(slot & ~kLongLength);
  assert(to <= from);
  longLengths_[to] = longLengths_[from];
  return kLongLength | to;
}

// Renumbers the nodes that the parts, the pieces and the prefixes hold.
void PolymerGraph::renumberRoots(const RankBitmap& survivors) {
  for (NodeId& part : parts_) part = survivors.rank(part);
  pieces_.forEachValue([&](Emitted& piece) { piece.node = survivors.rank(piece.node); });
  for (Prefix& prefix : prefixes_) {
    if (prefix.state == Prefix::State::kDone) {
      prefix.emitted.node = survivors.rank(prefix.emitted.node);
    }
  }
}

// Keeps the memo entries whose node and result survive, renumbered. They are
// set aside and the old table freed before the new one is made, so that the
// two never coexist; the new one is sized up front, as entries taken in the
// old one's order would cluster in a smaller one, and charged once made: it
// is no larger than the one just freed.
void PolymerGraph::renumberMemo(const RankBitmap& survivors) {
  struct Entry {
    uint64_t key;
    uint32_t packed;
  };
  std::size_t entriesCharged = 0;
  chargeTo(entriesCharged, memo_.size() * sizeof(Entry));
  std::vector<Entry, MappedAllocator<Entry>> entries;
  entries.reserve(memo_.size());
  memo_.forEach([&](uint64_t key, uint32_t packed) {
    const NodeId id = nodeOfMemoKey(key);
    const uint32_t result = renumbered(survivors, packed);
    if (survivors.test(id) && result != kDropped) {
      entries.push_back({memoKey(survivors.rank(id), actionOfMemoKey(key)), result});
    }
  });
  memo_.clear();
  chargeTo(memoCharged_, 0);
  memo_.reserve(entries.size());
  chargeTo(memoCharged_, memo_.bytes());
  for (const Entry& entry : entries) memo_.insert(entry.key, entry.packed);
  chargeTo(entriesCharged, 0);
  work_.peakMemoBytes = std::max<uint64_t>(work_.peakMemoBytes, memo_.bytes());
}

// Gives back what the nodes a compaction dropped were charged, and charges
// the survivors not charged yet.
void PolymerGraph::releaseDroppedNodes() {
  const std::size_t nodeBytes = nodes_.size() * bytesPerNode();
  if (nodeBytesCharged_ > nodeBytes) {
    budget_.release(nodeBytesCharged_ - nodeBytes);
    nodeBytesCharged_ = nodeBytes;
  }
  charge(0);
}

void PolymerGraph::applyStep(int64_t step, bool lastStep) {
  step_ = step;
  const std::size_t firstNew = nodes_.size();
  Emitted previous{0, true};  // the scan starts afresh
  unsigned char held = 0;
  for (NodeId& part : parts_) {
    const Node& n = nodes_[part];
    const unsigned char last = n.last;
    previous = transform(part, actionAfter(previous, held, n.first), held);
    part = previous.node;
    held = last;
  }
  measureNodesFrom(firstNew);
  work_.nodesMade += nodes_.size() - firstNew;
  if (!lastStep && compactionPays()) compact();
  const UInt128 reached = length();
  if (reached >= kTooLongToCount) stopTooLongToCount(step);
  if (reached > UINT64_MAX && !wideCounts_) chargeWideCounts();
  notePeak();
}

// Returns whether dropping what the next step can't reach may free memory
// enough to pay for the pass: the graph has grown by half since the last
// time, or by an eighth while it holds half its budget. A graph that stops
// growing is thus never compacted again, whatever it holds.
bool PolymerGraph::compactionPays() const {
  switch (compaction_) {
    case GraphLimits::Compaction::kEveryStep:
      return true;
    case GraphLimits::Compaction::kNever:
      return false;
    case GraphLimits::Compaction::kWhenItPays:
      break;
  }
  return nodes_.size() >= compactAt_ ||
         (nodes_.size() >= crowdedCompactAt_ &&
          budget_.held() + unchargedNodeBytes() > budget_.limit() / 2);
}

UInt128 PolymerGraph::length() const {
  UInt128 total = 0;
  for (const NodeId part : parts_) {
    total = saturatingSum(total, exactLength(nodes_.length(part)));
  }
  return total;
}

// A node met again is copied from where its text was first written; only
// nodes long enough for the copy to pay are remembered. Runs are copied from
// the pool, and the text is written in place, sized up front.
std::string PolymerGraph::expand() const {
  constexpr uint64_t kRememberedLength = 64;
  std::string text(static_cast<std::size_t>(length()), '\0');
  char* const begin = text.data();
  char* out = begin;
  FlatMap<uint64_t> writtenAt;  // by node: the offset of its first text
  std::vector<NodeId> pending;
  for (const NodeId part : parts_) {
    pending.push_back(part);
    while (!pending.empty()) {
      const NodeId id = pending.back();
      pending.pop_back();
      if (id < kLeafCount) {
        *out++ = static_cast<char>(id);
        continue;
      }
      const Node& n = nodes_[id];
      const uint64_t length = nodes_.length(id);
      if (n.isRun()) {
        out = std::copy_n(bytesAt(n.left), length, out);
        continue;
      }
      if (length >= kRememberedLength) {
        if (const uint64_t* offset = writtenAt.find(id)) {
          out = std::copy_n(begin + *offset, length, out);
          continue;
        }
        writtenAt.insert(id, static_cast<uint64_t>(out - begin));
      }
      pending.push_back(n.right);
      pending.push_back(n.left);
    }
  }
  return text;
}

// Returns how often each node occurs in the polymer's expansion, saturated at kTooLongToCount.
std::vector<UInt128> PolymerGraph::multiplicities() const {
  std::vector<UInt128> counts(nodes_.size());
  for (const NodeId part : parts_) counts[part] += 1;
  handDownMultiplicities([&](NodeId id) -> UInt128& { return counts[id]; });
  return counts;
}

// Every node's children are older than it, so one pass from the newest node
// down hands each node's multiplicity, in countOf(id), to its children before
// they are visited. On entry only the parts count.
template <typename CountOf>
void PolymerGraph::handDownMultiplicities(CountOf countOf) const {
  for (std::size_t id = nodes_.size(); id-- > kLeafCount;) {
    const Node& n = nodes_[static_cast<NodeId>(id)];
    const auto count = countOf(static_cast<NodeId>(id));
    if (count == 0 || n.isRun()) continue;
    countOf(n.left) = saturatingSum(countOf(n.left), count);
    countOf(n.right) = saturatingSum(countOf(n.right), count);
  }
}

// Adds up the bytes of every run (the leaves of one byte among them: each is
// its own byte of the pool) times the run's multiplicity.
template <typename CountOf, typename SizeOf>
ElementCounts PolymerGraph::elementsOf(CountOf countOf, SizeOf runSize) const {
  std::array<UInt128, 256> elements{};
  for (std::size_t id = 0; id < nodes_.size(); ++id) {
    const Node& n = nodes_[static_cast<NodeId>(id)];
    const UInt128 count = countOf(static_cast<NodeId>(id));
    if (!n.isRun() || count == 0) continue;
    const char* const bytes = bytesAt(n.left);
    for (const char* at = bytes; at < bytes + runSize(static_cast<NodeId>(id)); ++at) {
      elements[byteOf(at)] = saturatingSum(elements[byteOf(at)], count);
    }
  }
  ElementCounts result{};
  for (std::size_t byte = 0; byte < 256; ++byte) result[byte] = static_cast<Count>(elements[byte]);
  return result;
}

// Below 2^64 bytes no node occurs 2^64 times, and the lengths are no longer
// needed: each node's 64-bit multiplicity takes the place of its length, and
// a run's size moves to the place of its kept answer. Beyond, a separate
// table of 128-bit multiplicities as large again as the graph is needed.
ElementCounts PolymerGraph::takeElementCounts() {
  if (wideCounts_) {
    const std::vector<UInt128> counts = multiplicities();
    return elementsOf([&](NodeId id) { return counts[id]; },
                      [&](NodeId id) { return nodes_.length(id); });
  }
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto id = static_cast<NodeId>(i);
    Node& n = nodes_[id];
    // Runs are slices of the pool: their sizes fit.
    assert(!n.isRun() || nodes_.length(id) <= poolSize_);
    if (n.isRun()) n.turnedInto = static_cast<uint32_t>(nodes_.length(id));
    nodes_.length(id) = 0;
  }
  for (const NodeId part : parts_) nodes_.length(part) += 1;
  const auto countOf = [&](NodeId id) -> uint64_t& { return nodes_.length(id); };
  handDownMultiplicities(countOf);
  return elementsOf(countOf, [&](NodeId id) { return nodes_[id].turnedInto; });
}

std::string tooLongToShow(UInt128 length) {
  std::string text = "(polymer of ";
  AppendDecimal(text, length);
  text += " bytes, too long to show)";
  return text;
}

}  // namespace

ElementCounts countByGraph(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                           const GraphTrace& trace, const GraphLimits& limits, GraphWork* work) {
  PolymerGraph polymer(templ, rules, limits);
  for (int64_t step = 1; step <= totalSteps; ++step) {
    const StepInProgress inStep(step);
    polymer.applyStep(step, step == totalSteps);
    if (work != nullptr) *work = polymer.work();
    if (!trace.tell || step < trace.firstStep) continue;
    const UInt128 length = polymer.length();
    if (length <= trace.shownBytes) {
      trace.tell(step, polymer.expand());
    } else {
      trace.tell(step, tooLongToShow(length));
    }
  }
  return polymer.takeElementCounts();
}

}  // namespace quorlith
