// Steps the polymer's text under rules of at most one byte per value. With
// such rules the scan reads the pairs of the polymer as it stood, skipping the
// pair after one whose value is empty, and each step at most doubles it.
#include "counting/polymer_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/mapped_memory.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

// What the scan does on a pair, indexed by the pair's key (pairKeyAt reads
// it from the text with one load), so that a step needs few branches: the two
// bytes written for the pair (the left one, then the value or, when none is
// kept, the right one, which the next pair writes over), whether the second
// byte is kept, and whether the right byte is passed over (an empty value:
// the pair it starts is not examined).
using PairAction = uint32_t;
constexpr PairAction kKeepsSecond = 1 << 16;
constexpr PairAction kSkipsRight = 1 << 17;
using ActionTable = std::array<PairAction, 1 << 16>;

// Writes the two bytes of `pair` to out[0] and out[1].
void writePair(char* out, PairKey pair) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &pair, sizeof pair);
  } else {
    out[0] = static_cast<char>(leftByteOf(pair));
    out[1] = static_cast<char>(rightByteOf(pair));
  }
}

// Returns whether every byte that `counts` counts is one of `alphabet`'s.
[[maybe_unused]] bool holdsAll(const PolymerBytes& alphabet, const ElementCounts& counts) {
  for (std::size_t byte = 0; byte < counts.size(); ++byte) {
    if (counts[byte] != 0 && !alphabet.holds[byte]) return false;
  }
  return true;
}

// Returns the actions of the pairs of `alphabet`'s bytes, the only ones a
// scan reads; the other entries are left unset, so that the table costs what
// the alphabet needs rather than all 65,536 pairs.
std::unique_ptr<ActionTable> actionsOf(const RuleTable& rules, const PolymerBytes& alphabet) {
  auto actions = std::make_unique_for_overwrite<ActionTable>();
  // The right byte outer: a key's right byte picks its block of 256 entries.
  for (const unsigned char right : alphabet.bytes) {
    for (const unsigned char left : alphabet.bytes) {
      const PairKey pair = pairKeyOf(left, right);
      (*actions)[pair] = pair;
    }
  }
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    if (!alphabet.holds[left] || !alphabet.holds[right]) return;
    const PairKey pair = pairKeyOf(left, right);
    (*actions)[pair] = value.empty()
                           ? pair | kKeepsSecond | kSkipsRight
                           : pairKeyOf(left, static_cast<unsigned char>(value[0])) | kKeepsSecond;
  });
  return actions;
}

// Runs one step's scan over `in` and returns the length of the polymer it
// makes; writes that polymer to `out` when kWrite (which must hold 2n - 1
// bytes). Without empty values (kSkips false) the scan examines every pair,
// so no pair's position waits on the lookup of the one before it and the
// lookups overlap. Kept out of line: inlined in the stepping loop, it reloads
// the table's address from the stack for every pair, which costs the traced
// runs time (docs/performance.md, "Tried and left out").
template <bool kWrite, bool kSkips>
[[gnu::noinline]] std::size_t scanStep(std::string_view in, const ActionTable& actions, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t made = 0;
  std::size_t i = 0;
  while (i + 1 < n) {
    const PairAction action = actions[pairKeyAt(bytes + i)];
    if constexpr (kWrite) writePair(out + made, static_cast<PairKey>(action));
    made += (action & kKeepsSecond) != 0 ? 2 : 1;
    if constexpr (kSkips) {
      i += (action & kSkipsRight) != 0 ? 2 : 1;
    } else {
      ++i;
    }
  }
  if (i < n) {
    if constexpr (kWrite) out[made] = static_cast<char>(bytes[i]);
    ++made;
  }
  return made;
}

}  // namespace

PolymerText::PolymerText(std::string_view text) {
  char* const data = reserveForOverwrite(text.size());
  if (!text.empty()) std::memcpy(data, text.data(), text.size());  // no memory for no text
  size_ = text.size();
}

char* PolymerText::reserveForOverwrite(std::size_t capacity) {
  if (capacity <= capacity_) return data_;
  release();
  data_ = static_cast<char*>(mapMemory(capacity));
  capacity_ = capacity;
  return data_;
}

void PolymerText::swap(PolymerText& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

void PolymerText::release() {
  if (capacity_ != 0) unmapMemory(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool textSteppingApplies(const RuleTable& rules) { return rules.pairValueSizes().within(0, 1); }

TextRun countByText(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                    const StepTrace& trace, uint64_t shownBytes) {
  const PolymerBytes alphabet(templ, rules);
  const std::unique_ptr<ActionTable> actions = actionsOf(rules, alphabet);
  const bool skips = rules.pairValueSizes().shortest == 0;
  const auto scan = [&](std::string_view in, auto write, char* out) {
    return skips ? scanStep<decltype(write)::value, true>(in, *actions, out)
                 : scanStep<decltype(write)::value, false>(in, *actions, out);
  };
  PolymerText polymer(templ);
  PolymerText next;
  for (int64_t step = 1; step <= totalSteps; ++step) {
    const StepInProgress inStep(step);
    // A step makes at most 2n - 1 bytes of n; only near the limit is the exact length needed.
    const std::size_t size = polymer.view().size();
    const std::size_t most = size < 2 ? size : 2 * size - 1;
    if (most > shownBytes && scan(polymer.view(), std::false_type{}, nullptr) > shownBytes) {
      assert(holdsAll(alphabet, countsOf(polymer.view())));
      return {.stoppedBefore = step};
    }
    char* const out = next.reserveForOverwrite(most);
    next.setSize(scan(polymer.view(), std::true_type{}, out));
    polymer.swap(next);
    if (trace) trace(step, polymer.view());
  }
  const ElementCounts counts = countsOf(polymer.view());
  // No step drops a byte, so the last polymer holds every byte any scan read.
  assert(holdsAll(alphabet, counts));
  return {.counts = counts};
}

}  // namespace quorlith
