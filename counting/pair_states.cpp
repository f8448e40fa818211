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
#include <cstring>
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
constexpr States heldThroughout(int64_t steps) { return (States{1} << steps) - 1; }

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
  // The pairs that insert a text are numbered from 0, up to insertingPairs().
  std::size_t insertingPairs() const { return insertingPairs_; }
  unsigned insertingNumberOf(unsigned pair) const { return insertions_[pair].insertingNumber; }
  void prefetchInsertion(unsigned pair) const { __builtin_prefetch(&insertions_[pair]); }
  Insertion insertionOf(unsigned pair) const {
    const Stored& stored = insertions_[pair];
    return {reinterpret_cast<const unsigned char*>(spelled_.data()) + stored.spelledBegin,
            stored.textSize, stored.leavesRightHeld};
  }

 private:
  struct Stored {
    uint32_t spelledBegin = 0;  // in spelled_
    uint8_t textSize = 0;
    bool leavesRightHeld = false;
    uint16_t insertingNumber = 0;
  };
  static_assert(kMaxCascadeBytes <= UINT8_MAX, "a text's size fits in its byte");
  std::array<uint8_t, 1 << 16> effects_{};
  std::vector<Stored> insertions_ = std::vector<Stored>(1 << 16);
  std::string spelled_;  // a T b of each pair that inserts T
  std::size_t insertingPairs_ = 0;
};

PairActions PairActions::of(const RuleTable& rules) {
  PairActions actions;
  std::string polymer;  // one pair's, kept for the next pair's
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    const unsigned pair = (unsigned{left} << 8) | right;
    const auto setEffect = [&](Effect effect) {
      actions.effects_[pair] = static_cast<uint8_t>(effect);
    };
    if (value.size() > kMaxCascadeBytes) return setEffect(Effect::kUnbounded);
    // The scan of one examined pair, literally: insert the value, skip two,
    // and go on through what was inserted until the scan reaches the right
    // byte. A cascade that never ends outgrows the bound too.
    polymer.assign(1, static_cast<char>(left));
    polymer += value;
    polymer += static_cast<char>(right);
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
    const bool inserts = rightAt > 1;
    setEffect(inserts ? Effect::kInsert : Effect::kSkip);
    actions.insertions_[pair] = {static_cast<uint32_t>(actions.spelled_.size()),
                                 static_cast<uint8_t>(rightAt - 1), at == rightAt,
                                 static_cast<uint16_t>(actions.insertingPairs_)};
    if (inserts) ++actions.insertingPairs_;
    actions.spelled_.append(polymer, 0, rightAt + 1);
  });
  return actions;
}

// Returns the pair of the two bytes at `bytes`, the left one in the high
// byte, in one load.
unsigned pairAt(const unsigned char* bytes) {
  uint16_t pair = 0;
  std::memcpy(&pair, bytes, sizeof pair);
  if constexpr (std::endian::native == std::endian::little) pair = __builtin_bswap16(pair);
  return pair;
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
constexpr std::array<uint64_t, kTables> kResultMasks = [] {
  std::array<uint64_t, kTables> masks{};
  for (std::size_t table = 0; table < kTables; ++table) {
    masks[table] = heldThroughout(kResultBits[table]);
  }
  return masks;
}();
constexpr std::array<uint64_t, kTables> kEntriesNumbered = [] {
  std::array<uint64_t, kTables> entries{};
  for (std::size_t table = 0; table < kTables; ++table) {
    entries[table] = entriesNumberedAt(static_cast<int64_t>(table) * kStepsPerTable + 1);
  }
  return entries;
}();

UInt128 saturatingSum(UInt128 a, UInt128 b) {
  UInt128 sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~UInt128{0} : sum;
}
// `b` is a text's size, below 2^8.
UInt128 saturatingProduct(UInt128 a, std::size_t b) {
  if (a >> 120 == 0) return a * b;
  UInt128 product = 0;
  return __builtin_mul_overflow(a, UInt128{b}, &product) ? ~UInt128{0} : product;
}

// What an entry examines: the pair, by its number among those that insert,
// the step in which it does, the first of the steps left of its key, and
// the bytes it inserts then.
struct Examined {
  uint16_t inserting;
  uint8_t step;
  uint8_t size;
};

// An item for each entry of every table, by table and entry number, all in
// one mapped block: zero, and taken up only as it is written. A big block
// lies on huge pages but for its last, partly used one, which small pages
// back; a block for each table would have as many of those, and the first
// touch of a small page costs the system many times what the same bytes
// cost in a huge one. The tables follow each other, but the last begins a
// huge page once the others fill one: writing its items first takes up no
// page that holds another table's, while all else the walk held is still
// held.
template <typename Item>
class EntryItems {
 public:
  explicit EntryItems(std::span<const std::size_t> entries) {
    const Layout layout = layoutOf(entries);
    const std::size_t lastAt = layout.itemsBelowLast + layout.padding;
    const std::size_t bytes = layout.bytes();
    block_ = std::make_unique<MappedBlock>(bytes, bytes >= kHugePage);
    // Every item is written, the last table's first: its pages past the
    // last whole huge page, on small pages, are taken up in one call, from
    // the first whole page of them.
    const std::size_t page = systemPageBytes();
    const std::size_t smallFrom =
        (std::max(bytes / kHugePage * kHugePage, lastAt) + page - 1) / page * page;
    if (smallFrom < bytes) populateMemory(block_->data() + smallFrom, bytes - smallFrom);
    Item* next = reinterpret_cast<Item*>(block_->data());
    for (std::size_t table = 0; table < entries.size(); ++table) {
      tables_[table] =
          table + 1 == entries.size() ? reinterpret_cast<Item*>(block_->data() + lastAt) : next;
      next += entries[table];
    }
  }
  // Returns the bytes before the last table's items that put them at the
  // start of a huge page: none unless the tables below fill one.
  static std::size_t paddingFor(std::span<const std::size_t> entries) {
    return layoutOf(entries).padding;
  }

  Item* ofTable(std::size_t table) const { return tables_[table]; }
  Item& of(EntryRef entry) const { return tables_[tableOfRef(entry)][numberOfRef(entry)]; }
  // Starts fetching the item of the entry a word of a record may name,
  // into the cache; a word that names none fetches nothing of use.
  void prefetch(EntryRef entry) const {
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(tables_[tableOfRef(entry)]) +
                                      numberOfRef(entry) * sizeof(Item)));
  }

 private:
  // As many tables as the bits above a word's number pick, so that every
  // word picks one, a record of none's among them.
  static constexpr std::size_t kPicked = std::size_t{1} << (31 - kEntryNumberBits);
  static_assert(kTables <= kPicked);

  struct Layout {
    std::size_t itemsBelowLast = 0;  // in bytes
    std::size_t padding = 0;
    std::size_t lastItems = 0;  // in bytes
    std::size_t bytes() const {
      return std::max<std::size_t>(itemsBelowLast + padding + lastItems, 1);
    }
  };
  static Layout layoutOf(std::span<const std::size_t> entries) {
    Layout layout;
    for (std::size_t table = 0; table + 1 < entries.size(); ++table) {
      layout.itemsBelowLast += entries[table] * sizeof(Item);
    }
    if (layout.itemsBelowLast >= kHugePage) {
      layout.padding = (kHugePage - layout.itemsBelowLast % kHugePage) % kHugePage;
    }
    layout.lastItems = (entries.empty() ? 0 : entries.back()) * sizeof(Item);
    return layout;
  }

  std::unique_ptr<MappedBlock> block_;
  std::array<Item*, kPicked> tables_{};
};

// Counting adds up how often each entry is reached and each pair examined:
// first in 64 bits, which hold the counts of nearly every table, noting
// whether a sum outgrew them; where one did, again in 128 bits, saturating
// at 2^128 - 1, which stands for any count past it. Only then can the
// polymer reach 2^127 bytes, and so only then are the bytes each step
// inserts summed, to find the step where it does.
struct NarrowTally {
  using Count = uint64_t;
  explicit NarrowTally(std::size_t insertingPairs) : examined(insertingPairs) {}
  void add(Count& to, Count by) { overflowed |= __builtin_add_overflow(to, by, &to); }
  // Adds an entry reached `count` times to what it examines.
  void examines(const Examined& entry, Count count) { add(examined[entry.inserting], count); }
  std::vector<Count> examined;  // by inserting pair: how often it is examined
  bool overflowed = false;
};

struct WideTally {
  using Count = UInt128;
  WideTally(std::size_t insertingPairs, int64_t steps)
      : examined(insertingPairs), insertedInStep(static_cast<std::size_t>(steps) + 1) {}
  static void add(Count& to, Count by) { to = saturatingSum(to, by); }
  void examines(const Examined& entry, Count count) {
    add(examined[entry.inserting], count);
    add(insertedInStep[entry.step], saturatingProduct(count, entry.size));
  }
  std::vector<Count> examined;
  std::vector<UInt128> insertedInStep;  // by step: the bytes it inserts
};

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
  // Where the entries its pairs take over begin in Walk::children.
  EntryRef* childrenFrom = nullptr;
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
  // The entries that the pairs of each frame took over, up to childrenEnd:
  // at the bottom, the template pair's.
  std::vector<EntryRef> children;
  EntryRef* childrenEnd = nullptr;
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
    if (entry != kNoEntry) *walk.childrenEnd++ = entry;
    ++frame.next;
  }
  // Stores the entry that `frame`, the walk's top, worked out, with the
  // result its states lead to, under the look-up of the frame below it;
  // returns its reference, or kNoEntry, having given up, when the memo
  // would outgrow its budget or its table's values.
  [[gnu::always_inline]] EntryRef store(Walk& walk, const Frame& frame, States result);
  // Notes that the engine declines, for `why`; returns kNoEntry.
  EntryRef giveUp(PairStatesDecline why) {
    gaveUp_ = true;
    declined_ = why;
    return kNoEntry;
  }
  // Charges `growth` bytes; false when they don't fit.
  bool charge(std::size_t growth) {
    if (!budget_.charge(growth)) return false;
    peakCharged_ = std::max(peakCharged_, budget_.held());
    return true;
  }

  // Reads what each entry examines off its key, table by table, letting
  // each table go once read; false, having let every table go, when the
  // block that holds them outgrows the budget.
  bool readExamined();
  // Notes what each entry of `table` examines, in examined_.
  void readExaminedOf(std::size_t table);
  // Returns the entries of each table, by table.
  std::span<const std::size_t> entriesByTable() const;
  // Counts how often each entry is reached and each inserting pair
  // examined, in `tally`; false when the counts outgrow the budget.
  template <typename Tally>
  bool countWith(Tally& tally);
  // Hands the count of each entry of `table` to the entries its pairs take
  // over, and to the pair it examines.
  template <typename Tally>
  void handDown(std::size_t table, const EntryItems<typename Tally::Count>& counts, Tally& tally);
  // Adds the bytes each inserting pair inserts, as often as `tally` counts
  // it examined.
  template <typename Tally>
  void addInserted(const Tally& tally);
  // Returns the first step after which the polymer holds 2^127 bytes or
  // more, from the bytes each step inserts; nothing when none does.
  std::optional<int64_t> firstStepTooLong(std::span<const UInt128> insertedInStep) const;
  // Returns the counts of the template with the inserted bytes added.
  ElementCounts countsWithInserted() const;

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
  // While counting: the entries of each table, and what each examines.
  std::array<std::size_t, kTables> entries_{};
  std::optional<EntryItems<Examined>> examined_;
  std::size_t examinedBytes_ = 0;  // the bytes charged for it
  // By byte: how many the examined pairs insert, once counted.
  std::array<UInt128, 256> inserted_{};
  std::optional<int64_t> tooLongInStep_;
};

Walk PairStateCounter::walkFrom(std::size_t first, std::size_t recordFrom, std::size_t end,
                                States states) {
  Walk walk;
  // Each frame above the bottom has fewer steps left than the one below it,
  // and takes over at most kMaxCascadeBytes + 1 pairs.
  walk.frames.resize(static_cast<std::size_t>(totalSteps_) + 1);
  walk.children.resize(static_cast<std::size_t>(totalSteps_) * (kMaxCascadeBytes + 1));
  walk.childrenEnd = walk.children.data();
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
    if (const uint64_t* const found = memo_[frame->table].find(frame->hash)) {
      const uint64_t value = *found;
      frame->handed =
          heldThroughout(frame->shift) | ((value & kResultMasks[frame->table]) << frame->shift);
      *walk.childrenEnd++ = refOf(frame->table, value >> kResultBits[frame->table]);
      ++frame->next;
    } else {
      Frame& entry = frame[1];
      const Insertion insertion = actions_.insertionOf(frame->lookUpPair);
      entry.spelled = insertion.spelled;
      entry.last = insertion.size;
      entry.leavesRightHeld = insertion.leavesRightHeld;
      entry.steps = frame->keySteps;
      entry.handed = frame->handed >> frame->shift >> 1;
      entry.next = 0;
      entry.childrenFrom = walk.childrenEnd;
      ++frame;
    }
  }
  for (;;) {
    unsigned pair = 0;
    if (frame->next <= frame->last) {
      pair = pairAt(frame->spelled + frame->next);
    } else if (frame == bottom) {
      // The template pair is walked: note its entry, and go on to the next.
      if (frame->last >= walk.recordFrom) {
        templateEntries_[frame->last] =
            walk.childrenEnd == walk.children.data() ? kNoEntry : walk.children[0];
      }
      walk.childrenEnd = walk.children.data();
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
      walk.childrenEnd = frame->childrenFrom;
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
      giveUp(PairStatesDecline::kLongCascade);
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
  const std::span<const EntryRef> children(frame.childrenFrom, walk.childrenEnd);
  if (number >= kEntriesNumbered[table]) return giveUp(PairStatesDecline::kTooManyEntries);
  // What the memo and the log hold grows only where one of them does.
  std::size_t logGrowth = 0;
  if (memo.growsOnInsert() || !log.holdsInChunk(children.size())) [[unlikely]] {
    logGrowth = log.bytesAfterAppend(children.size()) - log.bytes();
    if (!charge(memo.bytesAfterInsert() - memo.bytes() + logGrowth)) {
      return giveUp(PairStatesDecline::kOverBudget);
    }
  }
  const uint64_t value = result | (number << kResultBits[table]);
  const uint64_t stored = memo.insert(parent.hash, value);
  // Another walk may have worked the entry out since this one looked it up,
  // and then its record is not written.
  if (stored == value) {
    log.append(children);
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
  NarrowTally narrow(actions_.insertingPairs());
  bool counted = readExamined() && countWith(narrow);
  if (counted && !narrow.overflowed) {
    addInserted(narrow);
  } else if (counted) {
    WideTally wide(actions_.insertingPairs(), totalSteps_);
    counted = countWith(wide);
    if (counted) {
      tooLongInStep_ = firstStepTooLong(wide.insertedInStep);
      addInserted(wide);
    }
  }
  for (std::size_t table = 0; table < tables_; ++table) {
    budget_.release(log_[table].bytes());
    log_[table].clear();
  }
  budget_.release(examinedBytes_);
  examined_.reset();
  // What the run charged it has given back, or a charge and its release disagree.
  assert(budget_.held() == 0);
  if (!counted || tooLongInStep_) {
    declined_ = counted ? PairStatesDecline::kTooLong : PairStatesDecline::kOverBudget;
    return std::nullopt;
  }
  // Every count is exact now: none reaches the polymer's length.
  return countsWithInserted();
}

std::optional<int64_t> PairStateCounter::firstStepTooLong(
    std::span<const UInt128> insertedInStep) const {
  UInt128 length = templ_.size();
  for (int64_t step = 1; step <= totalSteps_; ++step) {
    length = saturatingSum(length, insertedInStep[static_cast<std::size_t>(step)]);
    if (length >= kTooLongToCount) return step;
  }
  return std::nullopt;
}

std::span<const std::size_t> PairStateCounter::entriesByTable() const {
  return {entries_.data(), tables_};
}

bool PairStateCounter::readExamined() {
  for (std::size_t table = 0; table < tables_; ++table) entries_[table] = log_[table].records();
  const std::size_t padding = EntryItems<Examined>::paddingFor(entriesByTable());
  const bool fits = charge(padding);
  if (fits) {
    examinedBytes_ = padding;
    examined_.emplace(entriesByTable());
  }
  for (std::size_t table = tables_; table-- > 0;) {
    if (fits) readExaminedOf(table);
    budget_.release(memo_[table].bytes());
    memo_[table].clear();
    if (!fits) continue;
    // No more than the table let go.
    const std::size_t bytes = entries_[table] * sizeof(Examined);
    [[maybe_unused]] const bool charged = charge(bytes);
    assert(charged);
    examinedBytes_ += bytes;
  }
  return fits;
}

void PairStateCounter::readExaminedOf(std::size_t table) {
  const StateTable& memo = memo_[table];
  Examined* const examined = examined_->ofTable(table);
  for (StateTable::Slot slot = 0; slot < memo.slotCount(); ++slot) {
    const uint64_t key = memo.key(slot);
    if (key != 0) {
      const unsigned pair = pairOfKey(key);
      examined[memo.value(slot) >> resultBitsOf(table)] = {
          static_cast<uint16_t>(actions_.insertingNumberOf(pair)),
          static_cast<uint8_t>(totalSteps_ - stepsOfKey(key) + 1),
          static_cast<uint8_t>(actions_.insertionOf(pair).size)};
    }
  }
}

template <typename Tally>
bool PairStateCounter::countWith(Tally& tally) {
  using Count = typename Tally::Count;
  std::size_t entries = 0;
  for (const std::size_t tableEntries : entriesByTable()) entries += tableEntries;
  const std::size_t bytes = (entries + tally.examined.size()) * sizeof(Count) +
                            EntryItems<Count>::paddingFor(entriesByTable());
  if (!charge(bytes)) return false;
  const EntryItems<Count> counts(entriesByTable());
  for (const EntryRef entry : templateEntries_) {
    if (entry != kNoEntry) tally.add(counts.of(entry), 1);
  }
  for (std::size_t table = tables_; table-- > 0;) handDown(table, counts, tally);
  budget_.release(bytes);
  return true;
}

// Reads the table's records from the last entry worked out to the first:
// an entry's children were worked out before it, so every entry that takes
// it over has handed its count to it by then. A record's words come last
// first, the count going to the entry each names, until the word that
// starts the record; a word kAhead further on fetches the count it adds to
// into the cache.
template <typename Tally>
void PairStateCounter::handDown(std::size_t table, const EntryItems<typename Tally::Count>& counts,
                                Tally& tally) {
  using Count = typename Tally::Count;
  constexpr std::ptrdiff_t kAhead = 32;
  const Count* const own = counts.ofTable(table);
  const Examined* const examined = examined_->ofTable(table);
  std::size_t entries = log_[table].records();  // those not yet handed down
  Count count = entries == 0 ? 0 : own[entries - 1];
  log_[table].forEachChunkBackward([&](std::span<const uint32_t> words) {
    const uint32_t* const begin = words.data();
    const uint32_t* const end = begin + words.size();
    for (const uint32_t* word = end; word != begin && end - word < kAhead;) {
      counts.prefetch(RecordLog::numberIn(*--word));
    }
    for (const uint32_t* word = end; word-- != begin;) {
      if (word - begin >= kAhead) counts.prefetch(RecordLog::numberIn(word[-kAhead]));
      if (!RecordLog::isNone(*word)) tally.add(counts.of(RecordLog::numberIn(*word)), count);
      if (RecordLog::startsRecord(*word)) {
        tally.examines(examined[--entries], count);
        count = entries == 0 ? 0 : own[entries - 1];
      }
    }
  });
}

template <typename Tally>
void PairStateCounter::addInserted(const Tally& tally) {
  for (unsigned pair = 0; pair < (1 << 16); ++pair) {
    if (actions_.effectOf(pair) != Effect::kInsert) continue;
    const UInt128 count = tally.examined[actions_.insertingNumberOf(pair)];
    const Insertion insertion = actions_.insertionOf(pair);
    for (std::size_t i = 0; i < insertion.size; ++i) {
      UInt128& inserted = inserted_[insertion.text()[i]];
      inserted = saturatingSum(inserted, count);
    }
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
