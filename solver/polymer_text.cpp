// Steps the polymer's text under rules of at most one byte per value. With
// such rules the scan reads the pairs of the polymer as it stood, skipping the
// pair after one whose value is empty, and each step at most doubles it.
#include "solver/polymer_text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

namespace quorlith {
namespace {

// What the scan does on a pair, by the pair's two bytes as (left << 8) | right:
// a byte to insert (below 256), or one of these.
using PairAction = uint16_t;
constexpr PairAction kNoRule = 0x100;
constexpr PairAction kEmptyValue = 0x101;
using ActionTable = std::array<PairAction, 1 << 16>;

ActionTable actionsOf(const RuleTable& rules) {
  ActionTable actions;
  actions.fill(kNoRule);
  rules.forEachPair([&](unsigned char left, unsigned char right, const std::string& value) {
    actions[(left << 8) | right] =
        value.empty() ? kEmptyValue : static_cast<unsigned char>(value[0]);
  });
  return actions;
}

// Runs one step's scan over `in` and returns the length of the polymer it
// makes; writes that polymer to `out` when kWrite (which must hold 2n - 1 bytes).
template <bool kWrite>
std::size_t scanStep(std::string_view in, const ActionTable& actions, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t made = 0;
  auto put = [&](unsigned char byte) {
    if constexpr (kWrite) out[made] = static_cast<char>(byte);
    ++made;
  };
  std::size_t i = 0;
  while (i + 1 < n) {
    const PairAction action = actions[(bytes[i] << 8) | bytes[i + 1]];
    put(bytes[i]);
    if (action == kNoRule) {
      i += 1;
    } else if (action == kEmptyValue) {
      put(bytes[i + 1]);  // the pair it starts is not examined in this step
      i += 2;
    } else {
      put(static_cast<unsigned char>(action));
      i += 1;
    }
  }
  if (i < n) put(bytes[i]);
  return made;
}

// A text that grows without clearing the bytes it gains: a step writes them all.
class TextBuffer {
 public:
  explicit TextBuffer(std::string_view text) { assign(text); }

  std::string_view text() const { return {data_.get(), size_}; }

  // Returns room for `capacity` bytes; the text's bytes are lost.
  char* reserveForOverwrite(std::size_t capacity) {
    if (capacity > capacity_) {
      data_ = std::make_unique_for_overwrite<char[]>(capacity);
      capacity_ = capacity;
    }
    return data_.get();
  }

  void setSize(std::size_t size) { size_ = size; }

 private:
  void assign(std::string_view text) {
    std::copy(text.begin(), text.end(), reserveForOverwrite(text.size()));
    size_ = text.size();
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

ElementCounts countsOf(std::string_view polymer) {
  std::array<uint64_t, 256> counts{};
  for (const char byte : polymer) ++counts[static_cast<unsigned char>(byte)];
  ElementCounts result{};
  for (std::size_t byte = 0; byte < counts.size(); ++byte) result[byte] = counts[byte];
  return result;
}

}  // namespace

bool textSteppingApplies(const RuleTable& rules) {
  bool applies = true;
  rules.forEachPair([&](unsigned char, unsigned char, const std::string& value) {
    applies = applies && value.size() <= 1;
  });
  return applies;
}

ElementCounts countByText(std::string_view templ, const RuleTable& rules, int64_t totalSteps,
                          const StepTrace& trace, uint64_t shownBytes) {
  const ActionTable actions = actionsOf(rules);
  TextBuffer polymer(templ);
  TextBuffer next("");
  for (int64_t step = 1; step <= totalSteps; ++step) {
    // A step makes at most 2n - 1 bytes of n; only near the limit is the exact length needed.
    const std::size_t size = polymer.text().size();
    const std::size_t most = size < 2 ? size : 2 * size - 1;
    if (most > shownBytes && scanStep<false>(polymer.text(), actions, nullptr) > shownBytes) {
      GraphLimits limits;
      limits.shownBytes = shownBytes;
      limits.firstTracedStep = step;
      return countByGraph(templ, rules, totalSteps, trace, limits);
    }
    char* const out = next.reserveForOverwrite(most);
    next.setSize(scanStep<true>(polymer.text(), actions, out));
    std::swap(polymer, next);
    if (trace) trace(step, polymer.text());
  }
  return countsOf(polymer.text());
}

}  // namespace quorlith
