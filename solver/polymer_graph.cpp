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
// whose leaves are bytes and whose inner nodes concatenate two nodes. A step
// maps every part to the node it turns into, given the action of its first
// byte; the mapping of (node, action) is memoised for the whole run, so what is
// shared, within a step and across steps, is transformed once and the text is
// never expanded. Each step thus adds only the nodes for the new level of
// expansion. Element counts are the leaves' multiplicities in the parts'
// expansions. Every walk uses an explicit stack: the DAG is as deep as the
// steps and the chains of rules cascading into one another.
#include "solver/polymer_graph.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "solver/flat_map.h"
#include "solver/insertion.h"
#include "solver/pair_table.h"
#include "solver/stop.h"
#include "utils/log/render.h"

namespace quorlith {
namespace {

using log::UInt128;

using NodeId = uint32_t;
// Ids below 256 are the leaves, one per byte value.
constexpr NodeId kLeafCount = 256;

// What the scan does on reading a byte: kNoRule, or 1 + the number of the value inserted.
using Action = uint32_t;
constexpr Action kNoRule = 0;

constexpr UInt128 kTooLong = UInt128{1} << 127;

// Keeps the graph to about 512 MiB: a node takes 32 bytes, its share of the
// memo a few more, and its multiplicity 16 at the end.
constexpr std::size_t kMaxNodes = std::size_t{10} << 20;

constexpr Action kNotTurned = UINT32_MAX;

// A node's length saturates here; the polymer's length is then counted exactly.
constexpr uint64_t kLongNode = UINT64_MAX;

// A node, with the first thing it was turned into: most nodes are only ever
// entered with one action, so that answer is kept in the node itself.
struct Node {
  uint64_t length;
  NodeId left;
  NodeId right;
  Action turnedWith;  // the action of the kept answer, or kNotTurned
  NodeId turnedInto;
  unsigned char first;
  unsigned char last;
  bool turnedAfresh;
};

// The nodes, in chunks that never move: growing costs no copy and no spare half.
class NodeArena {
 public:
  Node& operator[](NodeId id) { return chunks_[id >> kChunkBits][id & kChunkMask]; }
  const Node& operator[](NodeId id) const { return chunks_[id >> kChunkBits][id & kChunkMask]; }
  std::size_t size() const { return size_; }

  NodeId add(const Node& node) {
    // Left uninitialised, so that only the pages in use are ever touched.
    if ((size_ & kChunkMask) == 0) chunks_.emplace_back(new Node[kChunkMask + 1]);
    chunks_.back()[size_ & kChunkMask] = node;
    return static_cast<NodeId>(size_++);
  }

 private:
  static constexpr unsigned kChunkBits = 12;
  static constexpr std::size_t kChunkMask = (std::size_t{1} << kChunkBits) - 1;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  std::size_t size_ = 0;
};

// A node the scan emits, and whether the scan starts afresh after it.
struct Emitted {
  NodeId node;
  bool afresh;
};

// A placeholder in the piece table for a piece whose building is under way.
constexpr NodeId kPendingPiece = UINT32_MAX;

// What the scan emits for a multi-byte value v before its final byte:
// v0 v1 and the scan of v[2..] from "holding v1".
struct Prefix {
  enum class State : unsigned char { kNone, kPending, kDone } state = State::kNone;
  Emitted emitted{};
};

class PolymerGraph {
 public:
  PolymerGraph(std::string_view templ, const RuleTable& rules);

  // Applies one step (numbered `step` in messages) to the polymer.
  void applyStep(int64_t step);

  // Returns the polymer's length, saturated at kTooLong.
  UInt128 length() const;

  // Returns the polymer's text; only for polymers that fit in memory.
  std::string expand() const;

  ElementCounts countElements() const;

 private:
  // Returns how often each node occurs in the polymer's expansion, saturated at kTooLong.
  std::vector<UInt128> multiplicities() const;

  const std::string& valueOf(Action action) const { return values_[action - 1]; }
  Action actionOf(unsigned char left, unsigned char right) const {
    return actionOf_.get(left, right);
  }
  Action actionAfter(const Emitted& emitted, unsigned char held, unsigned char next) const {
    return emitted.afresh ? kNoRule : actionOf(held, next);
  }

  NodeId makeNode(NodeId left, NodeId right);
  NodeId makeBalanced(std::vector<NodeId>& parts);

  [[noreturn]] void stopEndless() const;
  Emitted emit(Action action, unsigned char byte);
  Emitted* findPiece(Action action, unsigned char byte);
  void buildPieces(Action action, unsigned char byte);
  Emitted transform(NodeId root, Action action);

  PairTable<Action> actionOf_{kNoRule};
  std::vector<std::string> values_;

  NodeArena nodes_;
  std::vector<NodeId> parts_;  // the polymer: one node per template byte

  FlatMap<Emitted> pieces_;       // by (action, byte): what a rule with a value emits
  std::vector<Prefix> prefixes_;  // by action, for values of two or more bytes
  FlatMap<Emitted> memo_;         // by (node, action): what a node turns into, past its kept answer
  int64_t step_ = 0;
};

uint64_t pieceKey(Action action, unsigned char byte) { return (uint64_t{action} << 8) | byte; }
uint64_t memoKey(NodeId id, Action action) { return (uint64_t{id} << 32) | action; }

PolymerGraph::PolymerGraph(std::string_view templ, const RuleTable& rules) {
  std::unordered_map<std::string, Action> actionOfValue;
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    auto [it, added] = actionOfValue.try_emplace(value, static_cast<Action>(values_.size() + 1));
    if (added) values_.push_back(value);
    actionOf_.at(left, right) = it->second;
  });
  prefixes_.resize(values_.size() + 1);

  for (NodeId byte = 0; byte < kLeafCount; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    nodes_.add({1, byte, byte, kNotTurned, 0, b, b, false});
  }
  parts_.reserve(templ.size());
  for (const char byte : templ) parts_.push_back(static_cast<unsigned char>(byte));
}

UInt128 saturatingSum(UInt128 a, UInt128 b) {
  // Both are at most kTooLong, so only their sum can overflow.
  return a >= kTooLong - b ? kTooLong : a + b;
}

uint64_t saturatingSum(uint64_t a, uint64_t b) { return a > kLongNode - b ? kLongNode : a + b; }

NodeId PolymerGraph::makeNode(NodeId left, NodeId right) {
  if (nodes_.size() >= kMaxNodes) {
    stop("Error: counting the polymer needs more than 512 MiB in step " + std::to_string(step_));
  }
  const Node& l = nodes_[left];
  const Node& r = nodes_[right];
  return nodes_.add(
      {saturatingSum(l.length, r.length), left, right, kNotTurned, 0, l.first, r.last, false});
}

// Joins `parts` (at least one) into a balanced tree; consumes them.
NodeId PolymerGraph::makeBalanced(std::vector<NodeId>& parts) {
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

void PolymerGraph::stopEndless() const {
  stop("Error: pair insertion never ends in step " + std::to_string(step_));
}

Emitted* PolymerGraph::findPiece(Action action, unsigned char byte) {
  Emitted* piece = pieces_.find(pieceKey(action, byte));
  if (piece != nullptr && piece->node == kPendingPiece) stopEndless();
  return piece;
}

// Returns what the scan emits on reading `byte` with `action`.
Emitted PolymerGraph::emit(Action action, unsigned char byte) {
  if (action == kNoRule) return {byte, false};
  const std::string& value = valueOf(action);
  if (value.empty()) return {byte, true};
  if (Emitted* piece = findPiece(action, byte)) return *piece;
  if (value.size() == 1) {
    const Emitted piece{makeNode(static_cast<unsigned char>(value[0]), byte), false};
    return pieces_.insert(pieceKey(action, byte), piece);
  }
  buildPieces(action, byte);
  return *pieces_.find(pieceKey(action, byte));
}

// Builds the piece of a multi-byte value `action` before `byte`, and every
// piece and prefix it needs, without recursion. A piece or prefix that turns
// out to need itself means the scan of this step never ends.
void PolymerGraph::buildPieces(Action action, unsigned char byte) {
  struct Task {
    Action action;
    unsigned char byte;  // the byte after the value, for a piece
    bool isPrefix;
    std::size_t position = 2;  // next byte of the value, for a prefix
    unsigned char held = 0;
    Emitted lastEmitted{};
    std::vector<NodeId> parts{};
  };
  std::vector<Task> tasks;
  const auto startPiece = [&](Action a, unsigned char b) {
    pieces_.insert(pieceKey(a, b), {kPendingPiece, false});
    tasks.push_back({a, b, false});
  };
  startPiece(action, byte);

  while (!tasks.empty()) {
    Task& task = tasks.back();
    const std::string& value = valueOf(task.action);
    Prefix& prefix = prefixes_[task.action];

    if (!task.isPrefix) {
      if (prefix.state == Prefix::State::kPending) stopEndless();
      if (prefix.state == Prefix::State::kNone) {
        prefix.state = Prefix::State::kPending;
        Task prefixTask{task.action, 0, true};
        prefixTask.held = static_cast<unsigned char>(value[1]);
        prefixTask.parts = {static_cast<unsigned char>(value[0]),
                            static_cast<unsigned char>(value[1])};
        tasks.push_back(std::move(prefixTask));
        continue;
      }
      const Action tailAction =
          actionAfter(prefix.emitted, static_cast<unsigned char>(value.back()), task.byte);
      if (tailAction != kNoRule && valueOf(tailAction).size() >= 2 &&
          findPiece(tailAction, task.byte) == nullptr) {
        const unsigned char b = task.byte;
        startPiece(tailAction, b);
        continue;
      }
      const Emitted tail = emit(tailAction, task.byte);
      const Emitted piece{makeNode(prefix.emitted.node, tail.node), tail.afresh};
      *pieces_.find(pieceKey(task.action, task.byte)) = piece;
      tasks.pop_back();
      continue;
    }

    bool waiting = false;
    while (task.position < value.size()) {
      const auto b = static_cast<unsigned char>(value[task.position]);
      const Action a = actionAfter(task.lastEmitted, task.held, b);
      if (a != kNoRule && valueOf(a).size() >= 2 && findPiece(a, b) == nullptr) {
        waiting = true;
        startPiece(a, b);  // invalidates `task`
        break;
      }
      task.lastEmitted = emit(a, b);
      task.parts.push_back(task.lastEmitted.node);
      task.held = b;
      ++task.position;
    }
    if (waiting) continue;
    prefix.emitted = {makeBalanced(task.parts), task.lastEmitted.afresh};
    prefix.state = Prefix::State::kDone;
    tasks.pop_back();
  }
}

// Returns the node that `root` turns into in this step when its first byte is
// read with `action`, and whether the scan starts afresh after it.
Emitted PolymerGraph::transform(NodeId root, Action action) {
  enum class Phase : unsigned char { kStart, kLeftDone, kRightDone };
  struct Frame {
    NodeId id;
    Action action;
    Phase phase = Phase::kStart;
    Emitted left{};
  };
  std::vector<Frame> frames{{root, action}};
  Emitted result{};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.id < kLeafCount) {
      result = emit(frame.action, static_cast<unsigned char>(frame.id));
      frames.pop_back();
      continue;
    }
    const Node& n = nodes_[frame.id];
    switch (frame.phase) {
      case Phase::kStart:
        if (n.turnedWith == frame.action) {
          result = {n.turnedInto, n.turnedAfresh};
          frames.pop_back();
          break;
        }
        if (const Emitted* known = memo_.find(memoKey(frame.id, frame.action))) {
          result = *known;
          frames.pop_back();
          break;
        }
        frame.phase = Phase::kLeftDone;
        frames.push_back({n.left, frame.action});
        break;
      case Phase::kLeftDone: {
        frame.left = result;
        frame.phase = Phase::kRightDone;
        const Action rightAction = actionAfter(result, nodes_[n.left].last, nodes_[n.right].first);
        frames.push_back({n.right, rightAction});
        break;
      }
      case Phase::kRightDone: {
        // A node whose halves both stay as they are stays itself: a polymer
        // that stops changing then costs no new nodes.
        const bool unchanged = frame.left.node == n.left && result.node == n.right;
        const Emitted whole{unchanged ? frame.id : makeNode(frame.left.node, result.node),
                            result.afresh};
        Node& turned = nodes_[frame.id];
        if (turned.turnedWith == kNotTurned) {
          turned.turnedWith = frame.action;
          turned.turnedInto = whole.node;
          turned.turnedAfresh = whole.afresh;
        } else {
          memo_.insert(memoKey(frame.id, frame.action), whole);
        }
        result = whole;
        frames.pop_back();
        break;
      }
    }
  }
  return result;
}

void PolymerGraph::applyStep(int64_t step) {
  step_ = step;
  Emitted previous{0, true};  // the scan starts afresh
  unsigned char held = 0;
  for (NodeId& part : parts_) {
    const Node& n = nodes_[part];
    const unsigned char last = n.last;
    previous = transform(part, actionAfter(previous, held, n.first));
    part = previous.node;
    held = last;
  }
  if (length() >= kTooLong) {
    stopTooLongToCount(step);
  }
}

UInt128 PolymerGraph::length() const {
  UInt128 total = 0;
  for (const NodeId part : parts_) {
    if (nodes_[part].length == kLongNode) {
      const std::vector<UInt128> counts = multiplicities();
      total = 0;
      for (NodeId byte = 0; byte < kLeafCount; ++byte) total = saturatingSum(total, counts[byte]);
      return total;
    }
    total += nodes_[part].length;  // below 2^80: at most 65,535 parts under 2^64
  }
  return total;
}

// A node met again is copied from where its text was first written; only
// nodes long enough for the copy to pay are remembered.
std::string PolymerGraph::expand() const {
  constexpr uint64_t kRememberedLength = 64;
  std::string text;
  text.reserve(static_cast<std::size_t>(length()));
  FlatMap<uint64_t> writtenAt;  // by node: the offset of its first text
  std::vector<NodeId> pending;
  for (const NodeId part : parts_) {
    pending.push_back(part);
    while (!pending.empty()) {
      const NodeId id = pending.back();
      pending.pop_back();
      if (id < kLeafCount) {
        text.push_back(static_cast<char>(id));
        continue;
      }
      const Node& n = nodes_[id];
      if (n.length >= kRememberedLength) {
        if (const uint64_t* offset = writtenAt.find(id)) {
          text.append(text, static_cast<std::size_t>(*offset), static_cast<std::size_t>(n.length));
          continue;
        }
        writtenAt.insert(id, text.size());
      }
      pending.push_back(n.right);
      pending.push_back(n.left);
    }
  }
  return text;
}

// Every node's children are older than it, so one pass from the newest node
// down hands each node's multiplicity to its children before they are visited.
std::vector<UInt128> PolymerGraph::multiplicities() const {
  std::vector<UInt128> counts(nodes_.size());
  for (const NodeId part : parts_) counts[part] += 1;
  for (std::size_t id = nodes_.size(); id-- > kLeafCount;) {
    const UInt128 count = counts[id];
    if (count == 0) continue;
    const Node& n = nodes_[static_cast<NodeId>(id)];
    counts[n.left] = saturatingSum(counts[n.left], count);
    counts[n.right] = saturatingSum(counts[n.right], count);
  }
  return counts;
}

ElementCounts PolymerGraph::countElements() const {
  const std::vector<UInt128> counts = multiplicities();
  ElementCounts elements{};
  for (std::size_t byte = 0; byte < kLeafCount; ++byte) {
    elements[byte] = static_cast<Count>(counts[byte]);
  }
  return elements;
}

std::string tooLongToShow(UInt128 length) {
  std::string text = "(polymer of ";
  log::AppendDecimal(text, length);
  text += " bytes, too long to show)";
  return text;
}

}  // namespace

ElementCounts countByGraph(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                           const StepTrace& trace) {
  PolymerGraph polymer(templ, rules);
  for (int64_t step = 1; step <= totalSteps; ++step) {
    polymer.applyStep(step);
    if (!trace) continue;
    const UInt128 length = polymer.length();
    if (length <= static_cast<UInt128>(kMaxShownPolymerBytes)) {
      trace(step, polymer.expand());
    } else {
      trace(step, tooLongToShow(length));
    }
  }
  return polymer.countElements();
}

}  // namespace quorlith
