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
// The polymer is a DAG: leaves are bytes, inner nodes concatenate two nodes. A
// step maps each (node, action of its first byte) to a new node, memoised, so
// shared structure is transformed once and the text is never expanded. Element
// counts are the leaves' multiplicities in the root's expansion. The nodes of a
// step refer only to nodes of the same step and to static nodes (the bytes,
// the template and the pieces rules emit), so a step's nodes are dropped once
// the next step is built. Every walk uses an explicit stack: the DAG is as deep
// as the longest chain of rules cascading into one another.
#include "solver/polymer_graph.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "solver/flat_map.h"
#include "solver/pair_table.h"
#include "solver/stop.h"

namespace quorlith {
namespace {

using log::UInt128;

using NodeId = uint32_t;
// Ids with this bit set are nodes of the current step; others are static.
constexpr NodeId kStepBit = NodeId{1} << 31;
// Static ids below 256 are the leaves, one per byte value.
constexpr NodeId kLeafCount = 256;

// What the scan does on reading a byte: kNoRule, or 1 + the number of the value inserted.
using Action = uint32_t;
constexpr Action kNoRule = 0;

constexpr UInt128 kTooLong = UInt128{1} << 127;

// Keeps the node budget to about 512 MiB: a node, its memo entry and their
// tables' slack take under 128 bytes.
constexpr std::size_t kMaxNodes = std::size_t{4} << 20;

struct Node {
  UInt128 length;  // saturates at kTooLong
  NodeId left;
  NodeId right;
  unsigned char first;
  unsigned char last;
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
  // Starts from `templ`, which must not be empty.
  PolymerGraph(std::string_view templ, const RuleTable& rules);

  // Applies one step (numbered `step` in messages) to the polymer.
  void applyStep(int64_t step);

  UInt128 length() const { return node(root_).length; }

  // Returns the polymer's text; only for polymers that fit in memory.
  std::string expand() const;

  ElementCounts countElements() const;

 private:
  const Node& node(NodeId id) const {
    return (id & kStepBit) ? current_[id ^ kStepBit] : static_[id];
  }
  const Node& nextNode(NodeId id) const {
    return (id & kStepBit) ? next_[id ^ kStepBit] : static_[id];
  }
  const std::string& valueOf(Action action) const { return values_[action - 1]; }
  Action actionOf(unsigned char left, unsigned char right) const {
    return actionOf_.get(left, right);
  }
  Action actionAfter(const Emitted& emitted, unsigned char held, unsigned char next) const {
    return emitted.afresh ? kNoRule : actionOf(held, next);
  }

  static Node joined(const Node& left, NodeId leftId, const Node& right, NodeId rightId);
  void checkBudget() const;
  NodeId makeStatic(NodeId left, NodeId right);
  NodeId makeNext(NodeId left, NodeId right);
  NodeId balancedStatic(std::vector<NodeId>& parts);

  [[noreturn]] void stopEndless() const;
  Emitted emit(Action action, unsigned char byte);
  Emitted* findPiece(Action action, unsigned char byte);
  void buildPieces(Action action, unsigned char byte);
  Emitted transform(NodeId root, Action action);

  PairTable<Action> actionOf_{kNoRule};
  std::vector<std::string> values_;

  std::vector<Node> static_;
  std::vector<Node> current_;
  std::vector<Node> next_;
  NodeId root_ = 0;

  FlatMap<Emitted> pieces_;  // by (action, byte): what a rule with a value emits
  std::vector<Prefix> prefixes_;  // by action, for values of two or more bytes
  FlatMap<Emitted> memo_;         // by (node, action), for the step under way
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

  static_.reserve(kLeafCount + 2 * templ.size());
  for (NodeId byte = 0; byte < kLeafCount; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    static_.push_back({1, byte, byte, b, b});
  }
  std::vector<NodeId> leaves;
  leaves.reserve(templ.size());
  for (const char byte : templ) leaves.push_back(static_cast<unsigned char>(byte));
  root_ = balancedStatic(leaves);
}

Node PolymerGraph::joined(const Node& left, NodeId leftId, const Node& right, NodeId rightId) {
  // Both lengths are at most kTooLong, so only their sum can overflow.
  const UInt128 length =
      left.length >= kTooLong - right.length ? kTooLong : left.length + right.length;
  return {length, leftId, rightId, left.first, right.last};
}

void PolymerGraph::checkBudget() const {
  if (static_.size() + current_.size() + next_.size() >= kMaxNodes) {
    stop("Error: counting the polymer needs more than 512 MiB in step " + std::to_string(step_));
  }
}

NodeId PolymerGraph::makeStatic(NodeId left, NodeId right) {
  checkBudget();
  static_.push_back(joined(static_[left], left, static_[right], right));
  return static_cast<NodeId>(static_.size() - 1);
}

NodeId PolymerGraph::makeNext(NodeId left, NodeId right) {
  checkBudget();
  next_.push_back(joined(nextNode(left), left, nextNode(right), right));
  return static_cast<NodeId>(next_.size() - 1) | kStepBit;
}

// Joins `parts` (static nodes, at least one) into a balanced tree; consumes them.
NodeId PolymerGraph::balancedStatic(std::vector<NodeId>& parts) {
  while (parts.size() > 1) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
      parts[kept++] = makeStatic(parts[i], parts[i + 1]);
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
    const Emitted piece{makeStatic(static_cast<unsigned char>(value[0]), byte), false};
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
        prefixTask.parts = {static_cast<unsigned char>(value[0]), static_cast<unsigned char>(value[1])};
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
      const Emitted piece{makeStatic(prefix.emitted.node, tail.node), tail.afresh};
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
    prefix.emitted = {balancedStatic(task.parts), task.lastEmitted.afresh};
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
    const Node& n = node(frame.id);
    switch (frame.phase) {
      case Phase::kStart:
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
        const Action rightAction = actionAfter(result, node(n.left).last, node(n.right).first);
        frames.push_back({n.right, rightAction});
        break;
      }
      case Phase::kRightDone: {
        const Emitted whole{makeNext(frame.left.node, result.node), result.afresh};
        memo_.insert(memoKey(frame.id, frame.action), whole);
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
  memo_.clear();
  next_.clear();
  root_ = transform(root_, kNoRule).node;
  current_.swap(next_);
  if (length() >= kTooLong) {
    stop("Error: the polymer grows too long to count in step " + std::to_string(step));
  }
}

std::string PolymerGraph::expand() const {
  std::string text;
  text.reserve(static_cast<std::size_t>(length()));
  std::vector<NodeId> pending{root_};
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    if (id < kLeafCount) {
      text.push_back(static_cast<char>(id));
      continue;
    }
    pending.push_back(node(id).right);
    pending.push_back(node(id).left);
  }
  return text;
}

// Every node's children are older than it, in its own table or among the
// static nodes, so one pass from the newest node down hands each node's
// multiplicity to its children before they are visited.
ElementCounts PolymerGraph::countElements() const {
  std::vector<UInt128> stepCount(current_.size());
  std::vector<UInt128> staticCount(static_.size());
  const auto countOf = [&](NodeId id) -> UInt128& {
    return (id & kStepBit) ? stepCount[id ^ kStepBit] : staticCount[id];
  };
  countOf(root_) = 1;
  const auto handDown = [&](NodeId id) {
    const UInt128 count = countOf(id);
    if (count == 0) return;
    countOf(node(id).left) += count;
    countOf(node(id).right) += count;
  };
  for (std::size_t i = current_.size(); i-- > 0;) handDown(static_cast<NodeId>(i) | kStepBit);
  for (std::size_t i = static_.size(); i-- > kLeafCount;) handDown(static_cast<NodeId>(i));

  ElementCounts elements{};
  for (std::size_t byte = 0; byte < kLeafCount; ++byte) {
    elements[byte] = static_cast<Count>(staticCount[byte]);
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
  if (templ.empty()) {
    for (int64_t step = 1; trace && step <= totalSteps; ++step) trace(step, "");
    return {};
  }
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
