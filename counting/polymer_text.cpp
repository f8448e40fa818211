// Steps the polymer's text under rules of at most one byte per value. With
// such rules the scan reads the pairs of the polymer as it stood, skipping the
// pair after one whose value is empty, and each step at most doubles it.
#include "counting/polymer_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "store/mapped_memory.h"
#include "utils/stop/stop.h"

namespace quorlith {
namespace {

// What the scan does on a pair, indexed by the pair's two bytes as they lie in
// memory (pairIndex), so that a step needs few branches: the two bytes written
// for the pair (the left one, then the value or, when none is kept, the right
// one, which the next pair writes over), whether the second byte is kept, and
// whether the right byte is passed over (an empty value: the pair it starts is
// not examined).
using PairAction = uint32_t;
constexpr PairAction kKeepsSecond = 1 << 16;
constexpr PairAction kSkipsRight = 1 << 17;
using ActionTable = std::array<PairAction, 1 << 16>;

uint16_t pairIndex(const unsigned char* pair) {
  uint16_t index;
  std::memcpy(&index, pair, sizeof index);
  return index;
}

uint16_t twoBytes(unsigned char first, unsigned char second) {
  const unsigned char bytes[] = {first, second};
  return pairIndex(bytes);
}

std::unique_ptr<ActionTable> actionsOf(const RuleTable& rules) {
  auto actions = std::make_unique<ActionTable>();
  for (unsigned left = 0; left < 256; ++left) {
    for (unsigned right = 0; right < 256; ++right) {
      const uint16_t pair =
          twoBytes(static_cast<unsigned char>(left), static_cast<unsigned char>(right));
      (*actions)[pair] = pair;
    }
  }
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    (*actions)[twoBytes(left, right)] =
        value.empty() ? twoBytes(left, right) | kKeepsSecond | kSkipsRight
                      : twoBytes(left, static_cast<unsigned char>(value[0])) | kKeepsSecond;
  });
  return actions;
}

// Runs one step's scan over `in` and returns the length of the polymer it
// makes; writes that polymer to `out` when kWrite (which must hold 2n - 1
// bytes). Without empty values (kSkips false) the scan examines every pair,
// so no pair's position waits on the lookup of the one before it and the
// lookups overlap. Kept out of line: inlined in the stepping loop, it reloads
// the table's address from the stack for every pair, and the traced runs of
// the bundled example and the largest input took 8-12 % more instructions and
// 2-20 % more time.
template <bool kWrite, bool kSkips>
[[gnu::noinline]] std::size_t scanStep(std::string_view in, const ActionTable& actions, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t made = 0;
  std::size_t i = 0;
  while (i + 1 < n) {
    const PairAction action = actions[pairIndex(bytes + i)];
    if constexpr (kWrite) {
      const auto written = static_cast<uint16_t>(action);
      std::memcpy(out + made, &written, sizeof written);
    }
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

bool textSteppingApplies(const RuleTable& rules) {
  bool applies = true;
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    applies = applies && value.size() <= 1;
  });
  return applies;
}

TextRun countByText(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                    const StepTrace& trace, uint64_t shownBytes) {
  const std::unique_ptr<ActionTable> actions = actionsOf(rules);
  bool skips = false;
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    skips = skips || value.empty();
  });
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
      return {.stoppedBefore = step, .polymer = std::move(polymer)};
    }
    char* const out = next.reserveForOverwrite(most);
    next.setSize(scan(polymer.view(), std::true_type{}, out));
    polymer.swap(next);
    if (trace) trace(step, polymer.view());
  }
  return {.counts = countsOf(polymer.view())};
}

}  // namespace quorlith
