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
// Each entry a walk works out leaves a record of the entries its pairs
// take over, each worked out before it. Counting then reads the
// records back from the last to the first: each template pair counts once,
// each entry hands its count to the entries it names, and each examined
// pair inserts T as often as its entries count. So counting looks nothing
// up: it reads the records in order, and adds to counts all over.
#include "counting/pair_states.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "counting/memory_budget.h"
#include "store/record_log.h"
#include "store/state_table.h"

namespace quorlith {
namespace {

// Bit j set: the scan holds the byte in the j-th step left.
using States = uint64_t;

// Returns the states of a byte held in each of `steps` steps.
States heldThroughout(int64_t steps) { return (States{1} << steps) - 1; }

// What examining a pair while holding its left byte does: nothing (no
// rule), skip the right byte (an empty value), insert a text, or insert
// more than kMaxCascadeBytes bytes or cascade for ever, which the engine
// declines once a walk examines the pair.
enum class Effect : unsigned { kNone, kSkip, kInsert, kUnbounded };

// The text T that examining a pair (a, b) inserts, spelled out between a
// and b, whose consecutive byte pairs take over from the pair; and how the
// scan leaves b.
struct Insertion {
  const unsigned char* spelled = nullptr;  // a T b
  uint32_t size = 0;                       // T's bytes
  bool leavesRightHeld = false;
  const unsigned char* text() const { return spelled + 1; }
};

// The effect and the insertion of every pair, found by scanning each rule's
// cascade once. Every pair the walks reach is looked up in the effects, a
// byte a pair (64 KiB): one load, where two bits a pair took a shift and a
// mask more for each, with no gain in time.
class PairActions {
 public:
  // Returns the actions of `rules`. A pair whose value inserts more than
  // kMaxCascadeBytes bytes or cascades for ever is kUnbounded and costs
  // nothing unless a walk examines it.
  static PairActions of(const RuleTable& rules);

  Effect effectOf(unsigned pair) const { return static_cast<Effect>(effects_[pair]); }
  void prefetchInsertion(unsigned pair) const { __builtin_prefetch(&insertions_[pair]); }
  void prefetchText(unsigned pair) const {
    __builtin_prefetch(spelled_.data() + insertions_[pair].spelledBegin + 1);
  }
  Insertion insertionOf(unsigned pair) const {
    const Stored& stored = insertions_[pair];
    return {reinterpret_cast<const unsigned char*>(spelled_.data()) + stored.spelledBegin,
            stored.textSize, stored.leavesRightHeld};
  }

 private:
  struct Stored {
    uint32_t spelledBegin = 0;  // in spelled_
    uint16_t textSize = 0;
    bool leavesRightHeld = false;
  };
  std::array<uint8_t, 1 << 16> effects_{};
  std::vector<Stored> insertions_ = std::vector<Stored>(1 << 16);
  std::string spelled_;  // a T b of each pair that inserts T
};

PairActions PairActions::of(const RuleTable& rules) {
  PairActions actions;
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    const unsigned pair = (unsigned{left} << 8) | right;
    const auto setEffect = [&](Effect effect) {
      actions.effects_[pair] = static_cast<uint8_t>(effect);
    };
    if (value.size() > kMaxCascadeBytes) return setEffect(Effect::kUnbounded);
    // The scan of one examined pair, literally: insert the value, skip two,
    // and go on through what was inserted until the scan reaches the right
    // byte. A cascade that never ends outgrows the bound too.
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
      if (rightAt - 1 + inserted->size() > kMaxCascadeBytes) return setEffect(Effect::kUnbounded);
      polymer.insert(at + 1, *inserted);
      rightAt += inserted->size();
      at += 2;
    }
    setEffect(rightAt == 1 ? Effect::kSkip : Effect::kInsert);
    actions.insertions_[pair] = {static_cast<uint32_t>(actions.spelled_.size()),
                                 static_cast<uint16_t>(rightAt - 1), at == rightAt};
    actions.spelled_.append(polymer, 0, rightAt + 1);
  });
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

// The memo keeps the entries of this many consecutive numbers of steps left
// in one table: few tables, so that most of them span whole huge pages.
constexpr int64_t kStepsPerTable = 4;

// Returns the memo table of the entries of `steps` steps left.
constexpr std::size_t tableOf(int64_t steps) {
  return static_cast<std::size_t>(steps - 1) / kStepsPerTable;
}
constexpr std::size_t kTables = tableOf(kMaxPairStateSteps) + 1;

// A memo entry is named by its table and its number there, which counts
// the entries worked out before it in that table: the number in the low
// kEntryNumberBits bits of a reference, and the table in the bits above.
using EntryRef = uint32_t;
constexpr int kEntryNumberBits = 26;
constexpr EntryRef kEntryNumberMask = (EntryRef{1} << kEntryNumberBits) - 1;
constexpr EntryRef kNoEntry = ~EntryRef{0};  // a pair that needs no entry
static_assert(kTables - 1 < kNoEntry >> kEntryNumberBits,
              "every table fits above the number, and none is kNoEntry's");
EntryRef refOf(std::size_t table, uint64_t number) {
  return static_cast<EntryRef>((table << kEntryNumberBits) | number);
}
std::size_t tableOfRef(EntryRef ref) { return ref >> kEntryNumberBits; }
std::size_t numberOfRef(EntryRef ref) { return ref & kEntryNumberMask; }

static_assert((kTables << kEntryNumberBits) <= RecordLog::kNumberEnd,
              "a record names each entry by its reference");

// A memo value holds the entry's result in its low bits, as many as the
// most steps of its table, and the entry's number above them.
constexpr int resultBitsOf(std::size_t table) {
  return static_cast<int>(
      std::min<int64_t>(kStepsPerTable * static_cast<int64_t>(table + 1), kMaxPairStateSteps));
}
// Returns the most entries the memo table of `steps` steps left numbers:
// as many as the bits beside its results and in a reference count.
constexpr uint64_t entriesNumberedAt(int64_t steps) {
  return uint64_t{1} << std::min(64 - resultBitsOf(tableOf(steps)), kEntryNumberBits);
}
// The limits that pair_states.h states.
static_assert(entriesNumberedAt(40) == uint64_t{1} << 24);
static_assert(entriesNumberedAt(45) == uint64_t{1} << 17);
static_assert(entriesNumberedAt(kMaxPairStateSteps) == uint64_t{1} << 17);
static_assert(entriesNumberedAt(36) == uint64_t{1} << 26);
// The results bits of each table's values, and the entries each numbers.
constexpr std::array<int, kTables> kResultBits = [] {
  std::array<int, kTables> bits{};
  for (std::size_t table = 0; table < kTables; ++table) bits[table] = resultBitsOf(table);
  return bits;
}();
constexpr std::array<uint64_t, kTables> kEntriesNumbered = [] {
  std::array<uint64_t, kTables> entries{};
  for (std::size_t table = 0; table < kTables; ++table) {
    entries[table] = entriesNumberedAt(static_cast<int64_t>(table) * kStepsPerTable + 1);
  }
  return entries;
}();

// Returns the memo value of entry `number` of `table` with `result`, or
// nothing when the number does not fit beside the result or in a reference.
std::optional<uint64_t> valueOf(std::size_t table, uint64_t number, States result) {
  if (number >= kEntriesNumbered[table]) return std::nullopt;
  return result | (number << kResultBits[table]);
}

// Where a walk is in the memo entry it works out, or in its share of the
// template (the frame at the bottom), and the look-up it waits on.
struct Frame {
  // a T b of the entry's pair, or the template, whose pairs take over
  const unsigned char* spelled = nullptr;
  std::size_t next = 0;  // the next of them
  std::size_t last = 0;  // and the last: T's size, or the template pair walked
  // The states handed to the next pair: the left byte's shifted by one step,
  // then each pair's result.
  States handed = 0;
  std::size_t childrenFrom = 0;  // where the entries its pairs take over begin in Walk::children
  int steps = 0;
  bool leavesRightHeld = false;
  // The look-up of the next pair, while the walk waits on it: its result
  // from the states handed to it is all held through the `shift` steps
  // before the key's, then the key's result.
  int shift = 0;
  int keySteps = 0;    // the key's steps left
  unsigned table = 0;  // which they choose
  unsigned lookUpPair = 0;
  uint64_t hash = 0;
};

struct Walk {
  // frames[0] walks the share, a template pair at a time, and top is the
  // frame the walk is in. Both arrays are sized for the deepest walk at the
  // start, as they are used on every turn.
  std::vector<Frame> frames;
  Frame* top = nullptr;
  // The entries that the pairs of each frame took over, as many as
  // childCount: at the bottom, the template pair's.
  std::vector<EntryRef> children;
  std::size_t childCount = 0;
  bool waits = false;  // on top's look-up
  bool done = false;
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
        budget_(limits.budgetBytes),
        tables_(tableOf(totalSteps) + 1),
        entered_(templ.size() - 1),
        templateEntries_(templ.size() - 1) {}

  // Works out the result of every template pair; false when the memo
  // outgrew its budget or a table's entries outnumbered what its values
  // number, which declined() then tells.
  bool walkTemplate();
  // Returns the element counts, or nothing when the polymer reaches 2^127
  // bytes or the counts outgrow the budget, which declined() then tells.
  std::optional<ElementCounts> count();

  PairStatesDecline declined() const { return declined_; }
  std::optional<int64_t> tooLongInStep() const { return tooLongInStep_; }
  std::size_t sharesWalkedAgain() const { return sharesWalkedAgain_; }
  std::size_t peakCharged() const { return peakCharged_; }

 private:
  unsigned templatePair(std::size_t i) const {
    return (unsigned{static_cast<unsigned char>(templ_[i])} << 8) |
           static_cast<unsigned char>(templ_[i + 1]);
  }

  Walk walkFrom(std::size_t first, std::size_t recordFrom, std::size_t end, States states);
  // Takes the walk on to its next look-up, through the pairs that need
  // none; false once it is done or has given up.
  [[gnu::always_inline]] bool turn(Walk& walk);
  // Returns whether the template pair `i`, the next of the walk's share, is
  // to be walked, noting the states it is entered with: not once the share
  // is walked, nor, on a second walk, where the states agree with the
  // first walk's.
  bool entersShare(Walk& walk, std::size_t i);
  // Notes that the frame's next pair took over `entry`, and goes on to the pair after it.
  static void tookOver(Walk& walk, Frame& frame, EntryRef entry) {
    if (entry != kNoEntry) walk.children[walk.childCount++] = entry;
    ++frame.next;
  }
  // Stores the entry that `frame`, the walk's top, worked out, with the
  // result its states lead to, under the look-up of the frame below it;
  // returns its reference, or kNoEntry, having given up, when the memo
  // would outgrow its budget or its table's values.
  [[gnu::always_inline]] EntryRef store(Walk& walk, const Frame& frame, States result);
  // Charges `growth` bytes; false when they don't fit.
  bool charge(std::size_t growth) {
    if (!budget_.charge(growth)) return false;
    peakCharged_ = std::max(peakCharged_, budget_.held());
    return true;
  }

  // The pair an entry examines, the step in which it does (the first of
  // the steps left of its key), and the bytes it inserts there.
  struct Examined {
    uint16_t pair = 0;
    uint8_t step = 0;
    uint8_t size = 0;
  };
  static_assert(kMaxCascadeBytes <= UINT8_MAX, "a text's size fits beside the pair");
  // Reads the pair and step of each entry off its key, lets the memo go,
  // and makes the counts; false when they outgrow the budget.
  bool makeCounts();
  // Returns what each entry of `table` examines, by entry number.
  std::vector<Examined> examinedOf(std::size_t table) const;
  // Counts each template pair's entry once and hands the counts down the
  // tables, with the bytes each step inserts.
  void handDownAll();
  // Hands the count of each entry of `table` to the entries its pairs take
  // over, to the bytes its text inserts and to those its step inserts.
  void handDown(std::size_t table);
  // Returns the first step after which the polymer holds 2^127 bytes or
  // more, from the bytes each step inserts; nothing when none does.
  std::optional<int64_t> firstStepTooLong() const;
  // A record read back and waiting to be handed down: its entry's count and
  // what it examines, and how many children it names, the last just before
  // childrenEnd in the ring.
  struct WaitingRecord {
    UInt128* count = nullptr;
    const Examined* examined = nullptr;
    std::size_t childrenEnd = 0;  // in the ring, counted from the first record read
    std::size_t childCount = 0;
  };
  // The ring of the children of the records waiting: as many as kBehind
  // records can name, a power of two.
  static constexpr std::size_t kBehind = 16;
  static constexpr std::size_t kRingSize = std::bit_ceil(kBehind * (kMaxCascadeBytes + 1));
  using Ring = std::array<UInt128*, kRingSize>;
  // Hands the count of `record` to the bytes it inserts, its step's and its
  // children's in `ring`.
  [[gnu::always_inline]] void handDownRecord(const WaitingRecord& record, const Ring& ring);
  // Notes entry `number` of `table`, whose record names `children`, in
  // `record`, and its children in `ring` after `childrenRead` of them, and
  // fetches the counts they add to, and its text, into the cache.
  [[gnu::always_inline]] void readRecord(std::size_t table, std::size_t number,
                                         std::span<const EntryRef> children, WaitingRecord& record,
                                         Ring& ring, std::size_t& childrenRead);
  // Returns the counts of the template with the inserted bytes added.
  ElementCounts countsWithInserted() const;

  static UInt128 saturatingSum(UInt128 a, UInt128 b) {
    UInt128 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? ~UInt128{0} : sum;
  }
  // `b` is a text's size, below 2^8.
  static UInt128 saturatingProduct(UInt128 a, std::size_t b) {
    if (a >> 120 == 0) return a * b;
    UInt128 product = 0;
    return __builtin_mul_overflow(a, UInt128{b}, &product) ? ~UInt128{0} : product;
  }

  std::string_view templ_;
  const PairActions& actions_;
  int64_t totalSteps_;
  PairStateLimits limits_;
  MemoryBudget budget_;  // the memo and its records, then the records and the counts
  std::size_t peakCharged_ = 0;
  bool gaveUp_ = false;
  PairStatesDecline declined_ = PairStatesDecline::kOverBudget;  // once given up
  std::size_t sharesWalkedAgain_ = 0;
  std::size_t tables_;                    // the memo's tables, as many as the steps need
  std::array<StateTable, kTables> memo_;  // by steps left, kStepsPerTable to a table
  // Beside each memo table, one record for each entry in the order they
  // were worked out: the entries its pairs take over.
  std::array<RecordLog, kTables> log_;
  std::vector<States> entered_;            // by template pair: the states of its left byte
  std::vector<EntryRef> templateEntries_;  // and the entry it is, if any
  // What counting holds for each entry: its count and what it examines.
  static constexpr std::size_t kCountBytesPerEntry = sizeof(UInt128) + sizeof(Examined);
  // While counting, by table: the counts by entry number, mapped, which
  // leaves them zero, and what each entry examines.
  std::vector<std::unique_ptr<MappedBlock>> countBlocks_;
  std::array<UInt128*, kTables> counts_{};
  std::vector<std::vector<Examined>> examined_;
  // While counting, saturating at 2^128 - 1, which stands for any count past it:
  std::array<UInt128, 256> inserted_{};  // by byte: how many the examined pairs insert
  std::vector<UInt128> insertedInStep_;  // by step: the bytes it inserts
  std::optional<int64_t> tooLongInStep_;
};

Walk PairStateCounter::walkFrom(std::size_t first, std::size_t recordFrom, std::size_t end,
                                States states) {
  Walk walk;
  // Each frame above the bottom has fewer steps left than the one below it,
  // and takes over at most kMaxCascadeBytes + 1 pairs.
  walk.frames.resize(static_cast<std::size_t>(totalSteps_) + 1);
  walk.children.resize(static_cast<std::size_t>(totalSteps_) * (kMaxCascadeBytes + 1));
  Frame& share = walk.frames[0];
  share.spelled = reinterpret_cast<const unsigned char*>(templ_.data());
  share.steps = static_cast<int>(totalSteps_) + 1;
  share.handed = states;
  share.next = first;
  share.last = first;
  walk.top = &share;
  walk.recordFrom = recordFrom;
  walk.end = end;
  walk.done = !entersShare(walk, first);
  return walk;
}

inline bool PairStateCounter::turn(Walk& walk) {
  if (walk.done) return false;
  Frame* frame = walk.top;
  Frame* const bottom = walk.frames.data();
  if (walk.waits) {
    const StateTable& memo = memo_[frame->table];
    const StateTable::Place place = memo.placeOf(frame->hash);
    if (place.holds) {
      const uint64_t value = memo.value(place.slot);
      const int bits = kResultBits[frame->table];
      frame->handed =
          heldThroughout(frame->shift) | ((value & heldThroughout(bits)) << frame->shift);
      tookOver(walk, *frame, refOf(frame->table, value >> bits));
    } else {
      Frame& entry = frame[1];
      const Insertion insertion = actions_.insertionOf(frame->lookUpPair);
      entry.spelled = insertion.spelled;
      entry.last = insertion.size;
      entry.leavesRightHeld = insertion.leavesRightHeld;
      entry.steps = frame->keySteps;
      entry.handed = frame->handed >> frame->shift >> 1;
      entry.next = 0;
      entry.childrenFrom = walk.childCount;
      ++frame;
    }
  }
  for (;;) {
    unsigned pair = 0;
    if (frame->next <= frame->last) {
      pair = (unsigned{frame->spelled[frame->next]} << 8) | frame->spelled[frame->next + 1];
    } else if (frame == bottom) {
      // The template pair is walked: note its entry, and go on to the next.
      if (frame->last >= walk.recordFrom) {
        templateEntries_[frame->last] = walk.childCount == 0 ? kNoEntry : walk.children[0];
      }
      walk.childCount = 0;
      if (!entersShare(walk, frame->next)) {
        walk.done = true;
        return false;
      }
      frame->last = frame->next;
      continue;
    } else {
      // Every pair of a T b has taken over: the entry is worked out.
      const States result = States{frame->leavesRightHeld} | (frame->handed << 1);
      const EntryRef entry = store(walk, *frame, result);
      if (entry == kNoEntry) {
        walk.done = true;
        return false;
      }
      walk.childCount = frame->childrenFrom;
      --frame;
      frame->handed = heldThroughout(frame->shift) | (result << frame->shift);
      tookOver(walk, *frame, entry);
      continue;
    }
    const int steps = frame->steps - 1;
    const States states = frame->handed;
    const States held = heldThroughout(steps);
    const Effect effect = actions_.effectOf(pair);
    // No rule, an empty value, or a left byte never held need no entry.
    if (effect == Effect::kNone || effect == Effect::kSkip || states == 0) {
      frame->handed = effect == Effect::kSkip ? ~states & held : held;
      ++frame->next;
      continue;
    }
    if (effect == Effect::kUnbounded) {
      gaveUp_ = true;
      declined_ = PairStatesDecline::kLongCascade;
      walk.done = true;
      return false;
    }
    const int shift = std::countr_zero(states);
    frame->shift = shift;
    frame->keySteps = steps - shift;
    frame->table = static_cast<unsigned>(tableOf(steps - shift));
    frame->lookUpPair = pair;
    frame->hash = StateTable::hashOf(keyOf(pair, steps - shift, states >> shift));
    memo_[frame->table].prefetch(frame->hash);
    actions_.prefetchInsertion(pair);
    walk.top = frame;
    walk.waits = true;
    return true;
  }
}

bool PairStateCounter::entersShare(Walk& walk, std::size_t i) {
  const States states = walk.frames[0].handed;
  if (i == walk.end) {
    walk.leaves = states;
    return false;
  }
  if (i >= walk.recordFrom) {
    if (walk.untilAgreeing && i > walk.recordFrom && entered_[i] == states) return false;
    entered_[i] = states;
  }
  return true;
}

inline EntryRef PairStateCounter::store(Walk& walk, const Frame& frame, States result) {
  const Frame& parent = (&frame)[-1];
  const std::size_t table = parent.table;
  StateTable& memo = memo_[table];
  RecordLog& log = log_[table];
  const uint64_t number = memo.size();
  const EntryRef* const children = walk.children.data() + frame.childrenFrom;
  const std::size_t childCount = walk.childCount - frame.childrenFrom;
  const std::size_t memoGrowth = memo.bytesAfterInsert() - memo.bytes();
  const std::size_t logGrowth = log.bytesAfterAppend(childCount) - log.bytes();
  const std::optional<uint64_t> value = valueOf(table, number, result);
  if (!value || (memoGrowth + logGrowth != 0 && !charge(memoGrowth + logGrowth))) {
    gaveUp_ = true;
    declined_ = value ? PairStatesDecline::kOverBudget : PairStatesDecline::kTooManyEntries;
    return kNoEntry;
  }
  const uint64_t stored = memo.insert(parent.hash, *value);
  // Another walk may have worked the entry out since this one looked it up,
  // and then its record is not written.
  if (stored == *value) {
    log.append(childCount, [&](std::size_t i) { return children[i]; });
  } else {
    budget_.release(logGrowth);
  }
  return refOf(table, stored >> kResultBits[table]);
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
      if (turn(walk)) ++going;
    }
    if (gaveUp_) return false;
  }
  // Each share must start from the states the share before it leaves with.
  for (std::size_t w = 1; w < walks.size(); ++w) {
    const States leaves = walks[w - 1].leaves;
    if (entered_[walks[w].recordFrom] == leaves) continue;
    Walk again = walkFrom(walks[w].recordFrom, walks[w].recordFrom, walks[w].end, leaves);
    again.untilAgreeing = true;
    ++sharesWalkedAgain_;
    while (turn(again)) {
    }
    if (gaveUp_) return false;
    if (again.frames[0].next == again.end) walks[w].leaves = again.leaves;
  }
  return true;
}

std::optional<ElementCounts> PairStateCounter::count() {
  // The results are all known: what remains is how often each entry is
  // reached, and the records tell that.
  if (!makeCounts()) {
    declined_ = PairStatesDecline::kOverBudget;
    return std::nullopt;
  }
  handDownAll();
  // What the run charged it has given back, or a charge and its release disagree.
  assert(budget_.held() == 0);
  tooLongInStep_ = firstStepTooLong();
  if (tooLongInStep_) {
    declined_ = PairStatesDecline::kTooLong;
    return std::nullopt;
  }
  // Every count is exact now: none reaches the polymer's length.
  return countsWithInserted();
}

std::optional<int64_t> PairStateCounter::firstStepTooLong() const {
  UInt128 length = templ_.size();
  for (int64_t step = 1; step <= totalSteps_; ++step) {
    length = saturatingSum(length, insertedInStep_[static_cast<std::size_t>(step)]);
    if (length >= kTooLongToCount) return step;
  }
  return std::nullopt;
}

bool PairStateCounter::makeCounts() {
  countBlocks_.resize(tables_);
  examined_.resize(tables_);
  for (std::size_t table = 0; table < tables_; ++table) {
    examined_[table] = examinedOf(table);
    budget_.release(memo_[table].bytes());
    memo_[table].clear();
    const std::size_t entries = log_[table].records();
    if (!charge(entries * kCountBytesPerEntry)) return false;
    if (entries == 0) continue;
    countBlocks_[table] = std::make_unique<MappedBlock>(entries * sizeof(UInt128),
                                                        entries * sizeof(UInt128) >= kHugePage);
    counts_[table] = reinterpret_cast<UInt128*>(countBlocks_[table]->data());
  }
  return true;
}

std::vector<PairStateCounter::Examined> PairStateCounter::examinedOf(std::size_t table) const {
  const StateTable& memo = memo_[table];
  std::vector<Examined> examined(log_[table].records());
  for (StateTable::Slot slot = 0; slot < memo.slotCount(); ++slot) {
    const uint64_t key = memo.key(slot);
    if (key != 0) {
      const unsigned pair = pairOfKey(key);
      examined[memo.value(slot) >> resultBitsOf(table)] = {
          static_cast<uint16_t>(pair), static_cast<uint8_t>(totalSteps_ - stepsOfKey(key) + 1),
          static_cast<uint8_t>(actions_.insertionOf(pair).size)};
    }
  }
  return examined;
}

void PairStateCounter::handDownAll() {
  insertedInStep_.assign(static_cast<std::size_t>(totalSteps_) + 1, 0);
  for (const EntryRef entry : templateEntries_) {
    if (entry != kNoEntry) {
      UInt128& count = counts_[tableOfRef(entry)][numberOfRef(entry)];
      count = saturatingSum(count, 1);
    }
  }
  for (std::size_t table = tables_; table-- > 0;) {
    handDown(table);
    budget_.release(log_[table].bytes() + log_[table].records() * kCountBytesPerEntry);
    log_[table].clear();
    countBlocks_[table].reset();
    counts_[table] = nullptr;
    examined_[table] = std::vector<Examined>();
  }
}

// Reads the table's records from the last entry worked out to the first:
// an entry's children were worked out before it, so every entry that takes
// it over has handed its count to it by then.
void PairStateCounter::handDown(std::size_t table) {
  // A record is handed down kBehind records after it is read, by which time
  // the counts it adds to, and its text, have been fetched into the cache.
  // Those that take it over have been handed down by then: they were read
  // before it.
  std::array<WaitingRecord, kBehind> waiting;
  Ring ring;
  std::size_t childrenRead = 0;
  std::size_t read = 0;
  const std::size_t entries = log_[table].records();
  log_[table].forEachBackward([&](std::span<const EntryRef> children) {
    WaitingRecord& record = waiting[read % kBehind];
    if (read >= kBehind) handDownRecord(record, ring);
    const std::size_t number = entries - ++read;
    readRecord(table, number, children, record, ring, childrenRead);
    return true;
  });
  for (std::size_t i = read - std::min(read, kBehind); i < read; ++i) {
    handDownRecord(waiting[i % kBehind], ring);
  }
}

inline void PairStateCounter::readRecord(std::size_t table, std::size_t number,
                                         std::span<const EntryRef> children, WaitingRecord& record,
                                         Ring& ring, std::size_t& childrenRead) {
  record.count = counts_[table] + number;
  record.examined = &examined_[table][number];
  actions_.prefetchText(record.examined->pair);
  for (const EntryRef entry : children) {
    UInt128* const child = counts_[tableOfRef(entry)] + numberOfRef(entry);
    __builtin_prefetch(child);
    ring[childrenRead++ % kRingSize] = child;
  }
  record.childrenEnd = childrenRead;
  record.childCount = children.size();
}

inline void PairStateCounter::handDownRecord(const WaitingRecord& record, const Ring& ring) {
  const UInt128 count = *record.count;
  if (count == 0) return;
  const Examined examined = *record.examined;
  const unsigned char* const text = actions_.insertionOf(examined.pair).text();
  for (std::size_t i = 0; i < examined.size; ++i) {
    inserted_[text[i]] = saturatingSum(inserted_[text[i]], count);
  }
  UInt128& inStep = insertedInStep_[examined.step];
  inStep = saturatingSum(inStep, saturatingProduct(count, examined.size));
  for (std::size_t i = record.childrenEnd - record.childCount; i < record.childrenEnd; ++i) {
    UInt128& child = *ring[i % kRingSize];
    child = saturatingSum(child, count);
  }
}

ElementCounts PairStateCounter::countsWithInserted() const {
  ElementCounts counts = countsOf(templ_);
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    counts[byte] += static_cast<Count>(inserted_[byte]);
  }
  return counts;
}

}  // namespace

PairStatesRun countByPairStates(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                                const PairStateLimits& limits) {
  PairStatesRun run;
  PairStatesDecline declined = PairStatesDecline::kTooManySteps;
  run.counts = [&]() -> std::optional<ElementCounts> {
    if (totalSteps > kMaxPairStateSteps) return std::nullopt;
    if (totalSteps <= 0 || templ.size() < 2) return countsOf(templ);
    try {
      const PairActions actions = PairActions::of(rules);
      PairStateCounter counter(templ, actions, totalSteps, limits);
      std::optional<ElementCounts> counts;
      if (counter.walkTemplate()) {
        if (limits.walked != nullptr) (*limits.walked)();
        counts = counter.count();
      }
      declined = counter.declined();
      run.tooLongInStep = counter.tooLongInStep();
      run.sharesWalkedAgain = counter.sharesWalkedAgain();
      run.peakCharged = counter.peakCharged();
      return counts;
    } catch (const std::bad_alloc&) {
      declined = PairStatesDecline::kMemoryRefused;
      return std::nullopt;
    }
  }();
  if (!run.counts) run.declined = declined;
  return run;
}

}  // namespace quorlith
