// Pair insertion counted pair by pair.
//
// Examining a pair (a, b) while the scan holds a inserts a fixed text T
// between them, the cascade of values of two bytes or more included, and
// leaves the scan holding b or passing over it. Passing over a, the scan
// examines nothing and holds b. So what becomes of a pair in the steps left
// depends only on the pair and on whether the scan holds its left byte in
// each of those steps: a vector of states, bit j for the j-th step left, set
// where the byte is held. Its result is the same vector for its right byte:
//   - no rule: b is held in every step;
//   - an empty value: b is held exactly where a is not, and the pair stays;
//   - otherwise: until the first step that holds a, the pair stays and b is
//     held; in that step T goes in, and b is held as the cascade leaves it;
//     in the steps after it the consecutive pairs of a T b take over, the
//     first from a's states, each next one from the result of the one before.
// The memo keeps the result of each (pair, steps left, states) whose first
// step holds a and inserts something. The template is the same walk over
// its pairs, from a first byte held in every step.
//
// A walk waits on one memo look-up after another, each likely a cache miss.
// So several walks take turns, each over its own share of the template: a
// walk fetches the slots of its next look-up into the cache and hands over,
// and finds them there on its next turn. A walk enters its share with
// the states that a few template pairs before the share lead to, which are
// nearly always the states the walk before it leaves with; where they are
// not, the share is walked again from the right states until they agree.
//
// Counting then hands multiplicities down: each template pair counts once,
// and each memo entry hands its count to the entries its pairs take over,
// from the most steps left to the fewest, many entries side by side in the
// same way; each examined pair inserts T as often as its entry counts.
#include "solver/pair_states.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <string>
#include <vector>

#include "solver/memory_budget.h"
#include "solver/state_table.h"

namespace quorlith {
namespace {

// Bit j set: the scan holds the byte in the j-th step left.
using States = uint64_t;

// Returns the states of a byte held in each of `steps` steps.
States heldThroughout(int64_t steps) { return (States{1} << steps) - 1; }

// What examining a pair while holding its left byte does.
enum class Effect : unsigned { kNone, kSkip, kInsert };  // no rule; an empty value; a text

// The text that examining a pair inserts, and how the scan leaves its right byte.
struct Insertion {
  const unsigned char* text = nullptr;
  std::size_t size = 0;
  bool leavesRightHeld = false;
};

// The effect and the insertion of every pair, found by scanning each rule's
// cascade once. The effects are packed two bits a pair (16 KiB), as every
// pair the walks reach is looked up there, and the memo's look-ups would
// push a bigger table out of the cache.
class PairActions {
 public:
  // Returns the actions of `rules`, or nothing when a value inserts more than
  // kMaxCascadeBytes bytes or cascades for ever.
  static std::optional<PairActions> of(const RuleTable& rules);

  Effect effectOf(unsigned pair) const {
    return static_cast<Effect>((effects_[pair / 32] >> (pair % 32 * 2)) & 3);
  }
  void prefetchInsertion(unsigned pair) const { __builtin_prefetch(&insertions_[pair]); }
  Insertion insertionOf(unsigned pair) const {
    const Stored& stored = insertions_[pair];
    return {reinterpret_cast<const unsigned char*>(texts_.data()) + stored.textBegin,
            stored.textSize, stored.leavesRightHeld};
  }

 private:
  struct Stored {
    uint32_t textBegin = 0;  // in texts_
    uint16_t textSize = 0;
    bool leavesRightHeld = false;
  };
  std::vector<uint64_t> effects_ = std::vector<uint64_t>((1 << 16) / 32);
  std::vector<Stored> insertions_ = std::vector<Stored>(1 << 16);
  std::string texts_;
};

std::optional<PairActions> PairActions::of(const RuleTable& rules) {
  PairActions actions;
  bool bounded = true;
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    if (!bounded) return;
    if (value.size() > kMaxCascadeBytes) {
      bounded = false;
      return;
    }
    // The scan of one examined pair, literally: insert the value, skip two,
    // and go on through what was inserted until the scan reaches the right byte.
    std::string polymer =
        std::string(1, static_cast<char>(left)) + value + static_cast<char>(right);
    std::size_t rightAt = polymer.size() - 1;
    std::size_t at = 2;
    while (at < rightAt) {
      const std::string* inserted = rules.find(static_cast<unsigned char>(polymer[at]),
                                               static_cast<unsigned char>(polymer[at + 1]));
      if (inserted == nullptr) {
        ++at;
        continue;
      }
      if (rightAt - 1 + inserted->size() > kMaxCascadeBytes) {
        bounded = false;
        return;
      }
      polymer.insert(at + 1, *inserted);
      rightAt += inserted->size();
      at += 2;
    }
    const unsigned pair = (unsigned{left} << 8) | right;
    const Effect effect = rightAt == 1 ? Effect::kSkip : Effect::kInsert;
    actions.effects_[pair / 32] |= uint64_t{static_cast<unsigned>(effect)} << (pair % 32 * 2);
    actions.insertions_[pair] = {static_cast<uint32_t>(actions.texts_.size()),
                                 static_cast<uint16_t>(rightAt - 1), at == rightAt};
    actions.texts_.append(polymer, 1, rightAt - 1);
  });
  if (!bounded) return std::nullopt;
  return actions;
}

// A memo key: the pair above the states over `steps` steps, whose lowest
// bit is always set, and a bit above them that gives their number.
uint64_t keyOf(unsigned pair, int64_t steps, States states) {
  return (uint64_t{pair} << (kMaxPairStateSteps + 1)) | (States{1} << steps) | states;
}
unsigned pairOfKey(uint64_t key) { return static_cast<unsigned>(key >> (kMaxPairStateSteps + 1)); }
int64_t stepsOfKey(uint64_t key) {
  return static_cast<int64_t>(std::bit_width(key & heldThroughout(kMaxPairStateSteps + 1))) - 1;
}
States statesOfKey(uint64_t key) { return key & heldThroughout(stepsOfKey(key)); }

// The memo keeps the entries of this many consecutive numbers of steps left
// in one table: few tables, so that most of them span whole huge pages.
constexpr int64_t kStepsPerTable = 4;

// A memo look-up that a walk or a hand-down waits on: the result of `pair`
// over the steps left from the states handed to it is all held through the
// `shift` steps before the key's, then the key's result.
struct LookUp {
  int64_t steps = 0;  // the key's steps left, which choose its table
  uint64_t key = 0;
  uint64_t hash = 0;
  int64_t shift = 0;
  StateTable::Place place;  // once looked up
};

// Where a walk is in the memo entry it works out, or in its share of the
// template (the frame at the bottom).
struct Frame {
  unsigned pair = 0;
  Insertion insertion;  // the pair's
  int64_t steps = 0;
  States states = 0;  // the left byte's
  // The states handed to the next pair: the left byte's shifted by one step,
  // then each pair's result.
  States handed = 0;
  std::size_t next = 0;  // the next of the pairs that take over, or of the template
  LookUp lookUp;         // the look-up of that pair, while the walk waits on it
};

struct Walk {
  enum class Waits { kNothing, kLookUp, kDone };
  std::vector<Frame> frames;  // frames[0] walks the share
  Waits waits = Waits::kNothing;
  std::size_t recordFrom = 0;  // the share's first template pair
  std::size_t end = 0;         // and the pair after its last
  // Set for a second walk over the share: stop where the states agree with the first walk's.
  bool untilAgreeing = false;
  States leaves = 0;  // once done: the states after the share
};

class PairStateCounter {
 public:
  PairStateCounter(std::string_view templ, const PairActions& actions, int64_t totalSteps,
                   const PairStateLimits& limits)
      : templ_(templ),
        actions_(actions),
        totalSteps_(totalSteps),
        limits_(limits),
        budget_(limits.budgetBytes != 0 ? limits.budgetBytes : budgetBeforeControlGroups()),
        memo_(tableOf(totalSteps) + 1),
        counts_(memo_.size()),
        spilled_(memo_.size()),
        entered_(templ.size() - 1) {}

  // Works out the result of every template pair; false when the memo outgrew its budget.
  bool walkTemplate();
  // Returns the element counts, or nothing when the polymer reaches 2^127
  // bytes, a count waiting by key outgrows 64 bits, or the counts outgrow
  // the budget.
  std::optional<ElementCounts> count();

 private:
  unsigned templatePair(std::size_t i) const {
    return (unsigned{static_cast<unsigned char>(templ_[i])} << 8) |
           static_cast<unsigned char>(templ_[i + 1]);
  }
  // Returns pair `i` of a T b, for the pair (a, b) that inserts T.
  static unsigned takingOver(unsigned pair, const Insertion& insertion, std::size_t i) {
    const unsigned left = i == 0 ? pair >> 8 : insertion.text[i - 1];
    const unsigned right = i < insertion.size ? insertion.text[i] : pair & 0xff;
    return (left << 8) | right;
  }

  // Returns whether the result of `pair` over `steps` steps from `states`
  // needs no memo entry, setting it in `result` if so.
  bool settles(unsigned pair, int64_t steps, States states, States& result) const;
  // Sets up the look-up of `pair` over `steps` steps from `states`, which settles does not settle.
  LookUp lookUpOf(unsigned pair, int64_t steps, States states) const;
  static States resultOf(const LookUp& lookUp, States keyResult) {
    return heldThroughout(lookUp.shift) | (keyResult << lookUp.shift);
  }

  Walk walkFrom(std::size_t first, std::size_t recordFrom, std::size_t end, States states) const;
  // Takes the walk on to its next look-up; false once it is done or over budget.
  bool advance(Walk& walk);
  bool walkToNextWait(Walk& walk);
  // Stores the result of the entry that `entry` looked up; false when the
  // memo would outgrow its budget.
  bool store(const LookUp& entry, States result);
  // Returns whether holding `held` bytes keeps to the budget.
  bool fitsBudget(std::size_t held);
  void walkAlone(Walk& walk);

  // Hands `count` down to the entry that `lookUp` found in `slot`; false
  // when its count would outgrow its 128 bits, or 64 bits waiting by key.
  bool handTo(const LookUp& lookUp, StateTable::Slot slot, UInt128 count);
  // Gives the entries with `steps` steps left their counts, taking in those spilled there.
  bool openCounts(int64_t steps);
  bool handDownLevel(int64_t steps);
  std::size_t bytesHeld() const;

  static std::size_t tableOf(int64_t steps) {
    return static_cast<std::size_t>((steps - 1) / kStepsPerTable);
  }
  StateTable& tableFor(int64_t steps) { return memo_[tableOf(steps)]; }
  using Counts = std::vector<UInt128, MappedAllocator<UInt128>>;
  Counts& countsFor(int64_t steps) { return counts_[tableOf(steps)]; }
  StateTable& spilledFor(int64_t steps) { return spilled_[tableOf(steps)]; }

  std::string_view templ_;
  const PairActions& actions_;
  int64_t totalSteps_;
  PairStateLimits limits_;
  uint64_t budget_;
  bool budgetComplete_ = false;
  std::size_t held_ = 0;
  bool overBudget_ = false;
  std::vector<StateTable> memo_;  // by steps left, kStepsPerTable to a table
  // Beside each memo table, while its entries or those of the table above
  // hand their counts down: the count handed down to each slot.
  std::vector<Counts> counts_;
  // Beside each memo table further down: the counts handed down to its
  // entries by key, until its slots get counts.
  std::vector<StateTable> spilled_;
  std::vector<States> entered_;          // by template pair: the states of its left byte
  std::array<UInt128, 256> inserted_{};  // the bytes the examined pairs inserted
};

bool PairStateCounter::settles(unsigned pair, int64_t steps, States states, States& result) const {
  switch (actions_.effectOf(pair)) {
    case Effect::kNone:
      result = heldThroughout(steps);
      return true;
    case Effect::kSkip:
      result = ~states & heldThroughout(steps);
      return true;
    case Effect::kInsert:
      if (states != 0) return false;
      result = heldThroughout(steps);
      return true;
  }
  return false;
}

LookUp PairStateCounter::lookUpOf(unsigned pair, int64_t steps, States states) const {
  LookUp lookUp;
  lookUp.shift = std::countr_zero(states);
  lookUp.steps = steps - lookUp.shift;
  lookUp.key = keyOf(pair, lookUp.steps, states >> lookUp.shift);
  lookUp.hash = StateTable::hashOf(lookUp.key);
  return lookUp;
}

Walk PairStateCounter::walkFrom(std::size_t first, std::size_t recordFrom, std::size_t end,
                                States states) const {
  Walk walk;
  walk.frames.reserve(static_cast<std::size_t>(totalSteps_) + 1);
  Frame& share = walk.frames.emplace_back();
  share.steps = totalSteps_ + 1;
  share.handed = states;
  share.next = first;
  walk.recordFrom = recordFrom;
  walk.end = end;
  return walk;
}

bool PairStateCounter::advance(Walk& walk) {
  if (walk.waits == Walk::Waits::kDone) return false;
  if (walk.waits == Walk::Waits::kLookUp) {
    Frame& frame = walk.frames.back();
    const StateTable& table = tableFor(frame.lookUp.steps);
    frame.lookUp.place = table.placeOf(frame.lookUp.key, frame.lookUp.hash);
    if (frame.lookUp.place.holds) {
      frame.handed = resultOf(frame.lookUp, table.value(frame.lookUp.place.slot));
      ++frame.next;
    } else {
      Frame entry;
      entry.pair = pairOfKey(frame.lookUp.key);
      entry.insertion = actions_.insertionOf(entry.pair);
      entry.steps = frame.lookUp.steps;
      entry.states = statesOfKey(frame.lookUp.key);
      entry.handed = entry.states >> 1;
      walk.frames.push_back(entry);
    }
  }
  return walkToNextWait(walk);
}

bool PairStateCounter::walkToNextWait(Walk& walk) {
  for (;;) {
    Frame& frame = walk.frames.back();
    unsigned pair = 0;
    int64_t steps = 0;
    if (walk.frames.size() == 1) {
      if (frame.next == walk.end) {
        walk.leaves = frame.handed;
        walk.waits = Walk::Waits::kDone;
        return false;
      }
      if (frame.next >= walk.recordFrom) {
        if (walk.untilAgreeing && frame.next > walk.recordFrom &&
            entered_[frame.next] == frame.handed) {
          walk.waits = Walk::Waits::kDone;
          return false;
        }
        entered_[frame.next] = frame.handed;
      }
      pair = templatePair(frame.next);
      steps = totalSteps_;
    } else if (frame.next <= frame.insertion.size) {
      pair = takingOver(frame.pair, frame.insertion, frame.next);
      steps = frame.steps - 1;
    } else {
      // Every pair of a T b has taken over: the entry is worked out. Its
      // slot was fetched for the look-up that missed it, a few look-ups ago.
      const States result = States{frame.insertion.leavesRightHeld} | (frame.handed << 1);
      walk.frames.pop_back();
      Frame& parent = walk.frames.back();
      if (!store(parent.lookUp, result)) {
        walk.waits = Walk::Waits::kDone;
        return false;
      }
      parent.handed = resultOf(parent.lookUp, result);
      ++parent.next;
      continue;
    }
    if (settles(pair, steps, frame.handed, frame.handed)) {
      ++frame.next;
      continue;
    }
    frame.lookUp = lookUpOf(pair, steps, frame.handed);
    tableFor(frame.lookUp.steps).prefetch(frame.lookUp.hash);
    actions_.prefetchInsertion(pair);
    walk.waits = Walk::Waits::kLookUp;
    return true;
  }
}

bool PairStateCounter::store(const LookUp& entry, States result) {
  StateTable& table = tableFor(entry.steps);
  const std::size_t before = table.bytes();
  const std::size_t after = table.bytesAfterInsert();
  if (after != before && !fitsBudget(held_ - before + after)) {
    overBudget_ = true;
    return false;
  }
  table.insert(entry.key, entry.hash, result, &entry.place);
  held_ = held_ - before + table.bytes();
  return true;
}

bool PairStateCounter::fitsBudget(std::size_t held) {
  if (!budgetComplete_ && limits_.budgetBytes == 0 && held >= kControlGroupsReadFrom) {
    budget_ = std::min(budget_, engineMemoryBudget());
    budgetComplete_ = true;
  }
  return held <= budget_;
}

void PairStateCounter::walkAlone(Walk& walk) {
  while (advance(walk)) {
  }
}

bool PairStateCounter::walkTemplate() {
  const std::size_t pairs = entered_.size();
  const std::size_t walkCount = std::clamp<std::size_t>(limits_.walks, 1, pairs);
  std::vector<Walk> walks;
  for (std::size_t w = 0; w < walkCount; ++w) {
    const std::size_t begin = pairs * w / walkCount;
    const std::size_t first = begin - std::min(begin, w == 0 ? 0 : limits_.leadPairs);
    walks.push_back(
        walkFrom(first, begin, pairs * (w + 1) / walkCount, heldThroughout(totalSteps_)));
  }
  for (std::size_t going = walks.size(); going > 0;) {
    going = 0;
    for (Walk& walk : walks) {
      if (advance(walk)) ++going;
    }
    if (overBudget_) return false;
  }
  // Each share must start from the states the share before it leaves with.
  for (std::size_t w = 1; w < walks.size(); ++w) {
    const States leaves = walks[w - 1].leaves;
    if (entered_[walks[w].recordFrom] == leaves) continue;
    Walk again = walkFrom(walks[w].recordFrom, walks[w].recordFrom, walks[w].end, leaves);
    again.untilAgreeing = true;
    walkAlone(again);
    if (overBudget_) return false;
    if (again.frames.front().next == again.end) walks[w].leaves = again.leaves;
  }
  return true;
}

bool PairStateCounter::handTo(const LookUp& lookUp, StateTable::Slot slot, UInt128 count) {
  Counts& counts = countsFor(lookUp.steps);
  if (!counts.empty()) return !__builtin_add_overflow(counts[slot], count, &counts[slot]);
  return count <= UINT64_MAX &&
         spilledFor(lookUp.steps).add(lookUp.key, lookUp.hash, static_cast<uint64_t>(count));
}

bool PairStateCounter::openCounts(int64_t steps) {
  const StateTable& table = tableFor(steps);
  Counts& counts = countsFor(steps);
  if (!counts.empty() || table.slotCount() == 0) return true;
  counts.assign(table.slotCount(), 0);
  StateTable& spilled = spilledFor(steps);
  for (StateTable::Slot s = 0; s < spilled.slotCount(); ++s) {
    const uint64_t key = spilled.key(s);
    if (key == 0) continue;
    const StateTable::Slot slot = *table.find(key, StateTable::hashOf(key));
    if (__builtin_add_overflow(counts[slot], UInt128{spilled.value(s)}, &counts[slot])) {
      return false;
    }
  }
  spilled.clear();
  return fitsBudget(bytesHeld());
}

// Hands the counts of the entries with `steps` steps left down to the
// entries their pairs take over. Several entries are handed down side by
// side: each fetches what its next look-up reads, the memo entry and its
// count, before the next entry takes its turn.
bool PairStateCounter::handDownLevel(int64_t steps) {
  struct Handing {
    unsigned pair = 0;
    UInt128 count = 0;
    States handed = 0;
    bool fetchingInsertion = true;  // else waiting on lookUp
    Insertion insertion;
    std::size_t next = 0;
    LookUp lookUp;
  };
  constexpr std::size_t kSideBySide = 64;
  const StateTable& table = tableFor(steps);
  const Counts& counts = countsFor(steps);
  StateTable::Slot nextSlot = 0;
  const auto startNext = [&](Handing& handing) {
    for (; nextSlot < table.slotCount(); ++nextSlot) {
      if (counts[nextSlot] == 0) continue;
      const uint64_t key = table.key(nextSlot);
      if (stepsOfKey(key) != steps) continue;
      handing = Handing{};
      handing.pair = pairOfKey(key);
      handing.count = counts[nextSlot++];
      handing.handed = statesOfKey(key) >> 1;
      actions_.prefetchInsertion(handing.pair);
      return true;
    }
    return false;
  };
  std::array<Handing, kSideBySide> handings;
  std::size_t going = 0;
  while (going < kSideBySide && startNext(handings[going])) ++going;
  while (going > 0) {
    for (std::size_t h = 0; h < going;) {
      Handing& handing = handings[h];
      if (handing.fetchingInsertion) {
        handing.insertion = actions_.insertionOf(handing.pair);
        for (std::size_t i = 0; i < handing.insertion.size; ++i) {
          UInt128& inserted = inserted_[handing.insertion.text[i]];
          if (__builtin_add_overflow(inserted, handing.count, &inserted)) return false;
        }
        handing.fetchingInsertion = false;
      } else {
        const LookUp& lookUp = handing.lookUp;
        const StateTable& below = tableFor(lookUp.steps);
        const StateTable::Slot slot = *below.find(lookUp.key, lookUp.hash);
        if (!handTo(lookUp, slot, handing.count)) return false;
        handing.handed = resultOf(lookUp, below.value(slot));
        ++handing.next;
      }
      bool waits = false;
      for (; handing.next <= handing.insertion.size; ++handing.next) {
        const unsigned pair = takingOver(handing.pair, handing.insertion, handing.next);
        if (!settles(pair, steps - 1, handing.handed, handing.handed)) {
          handing.lookUp = lookUpOf(pair, steps - 1, handing.handed);
          const StateTable& below = tableFor(handing.lookUp.steps);
          below.prefetch(handing.lookUp.hash);
          const Counts& belowCounts = countsFor(handing.lookUp.steps);
          if (!belowCounts.empty())
            __builtin_prefetch(&belowCounts[below.homeOf(handing.lookUp.hash)]);
          waits = true;
          break;
        }
      }
      if (waits || startNext(handing)) {
        ++h;
      } else {
        handings[h] = handings[--going];
      }
    }
  }
  return true;
}

std::size_t PairStateCounter::bytesHeld() const {
  std::size_t held = 0;
  for (const StateTable& table : memo_) held += table.bytes();
  for (const Counts& counts : counts_) held += counts.size() * sizeof(uint64_t);
  for (const StateTable& table : spilled_) held += table.bytes();
  return held;
}

std::optional<ElementCounts> PairStateCounter::count() {
  // The entries in the table being handed down and in the table below it
  // have counts by slot: most pairs hand their count one step down, and a
  // few skip steps where the scan passes over their left byte.
  if (!openCounts(totalSteps_)) return std::nullopt;
  for (std::size_t i = 0; i < entered_.size(); ++i) {
    const unsigned pair = templatePair(i);
    States result = 0;
    if (settles(pair, totalSteps_, entered_[i], result)) continue;
    const LookUp lookUp = lookUpOf(pair, totalSteps_, entered_[i]);
    if (!handTo(lookUp, *tableFor(lookUp.steps).find(lookUp.key, lookUp.hash), 1)) {
      return std::nullopt;
    }
  }
  for (int64_t steps = totalSteps_; steps >= 1; --steps) {
    if (steps > kStepsPerTable && !openCounts(steps - kStepsPerTable)) return std::nullopt;
    if (!openCounts(steps) || !handDownLevel(steps)) return std::nullopt;
    if ((steps - 1) % kStepsPerTable == 0) {
      tableFor(steps).clear();
      countsFor(steps) = Counts();
    }
  }
  // A polymer too long to count has the graph stop at the step it grows so long.
  UInt128 length = templ_.size();
  for (const UInt128 inserted : inserted_) {
    if (__builtin_add_overflow(length, inserted, &length) || length >= kTooLongToCount) {
      return std::nullopt;
    }
  }
  ElementCounts counts = countsOf(templ_);
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    counts[byte] += static_cast<Count>(inserted_[byte]);
  }
  return counts;
}

}  // namespace

std::optional<ElementCounts> countByPairStates(std::string_view templ, const RuleTable& rules,
                                               int64_t totalSteps, const PairStateLimits& limits) {
  if (totalSteps > kMaxPairStateSteps) return std::nullopt;
  if (totalSteps <= 0 || templ.size() < 2) return countsOf(templ);
  const std::optional<PairActions> actions = PairActions::of(rules);
  if (!actions) return std::nullopt;
  try {
    PairStateCounter counter(templ, *actions, totalSteps, limits);
    if (!counter.walkTemplate()) return std::nullopt;
    return counter.count();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace quorlith
