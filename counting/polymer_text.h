// Pair insertion on the polymer's own text, for the trace: every step is one
// linear pass into a second buffer, so each traced polymer is there to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "counting/counting.h"
#include "counting/rules.h"

namespace quorlith {

// A polymer's text in memory mapped for it (store/mapped_memory.h), handed
// back to the system when it goes. It grows without clearing the bytes it
// gains, as a step writes them all.
class PolymerText {
 public:
  PolymerText() = default;
  // Holds a copy of `text`; throws std::bad_alloc when the system has no memory for it.
  explicit PolymerText(std::string_view text);
  PolymerText(PolymerText&& other) noexcept { swap(other); }
  ~PolymerText() { release(); }

  std::string_view view() const { return {data_, size_}; }

  // Returns room for `capacity` bytes, losing the text; throws std::bad_alloc
  // when the system has no memory for it.
  char* reserveForOverwrite(std::size_t capacity);

  // Takes the first `size` bytes of the room as the text.
  void setSize(std::size_t size) { size_ = size; }

  void swap(PolymerText& other) noexcept;

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What countByText did: it took every step and counted, or it stopped before
// the first step that would make the polymer longer than the trace shows.
struct TextRun {
  std::optional<ElementCounts> counts = std::nullopt;  // after the last step; none when it stopped
  int64_t stoppedBefore = 0;                           // the step it did not take, when it stopped
};

// Returns whether countByText can step `rules`: every two-byte key's value has
// at most one byte, so no step can cascade or go on forever.
[[nodiscard]] bool textSteppingApplies(const RuleTable& rules);

// Returns the element counts after `totalSteps` steps of `templ` under
// `rules`, which textSteppingApplies must accept, telling `trace` (when set)
// of every step. A step that would make a polymer of more than `shownBytes`
// bytes is not taken: the run then returns that step, the trace having heard
// of the steps before. Throws std::bad_alloc when the system has no memory for
// a step.
[[nodiscard]] TextRun countByText(std::string_view templ, const RuleTable& rules,
                                  int64_t totalSteps, const StepTrace& trace,
                                  uint64_t shownBytes = kMaxShownPolymerBytes);

}  // namespace quorlith
