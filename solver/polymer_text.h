// Pair insertion on the polymer's own text, for the trace: every step is one
// linear pass into a second buffer, so each traced polymer is there to show.
#pragma once

#include <cstdint>
#include <string_view>

#include "solver/counting.h"
#include "solver/polymer_graph.h"
#include "solver/rules.h"

namespace quorlith {

// Returns whether countByText can step `rules`: every two-byte key's value has
// at most one byte, so no step can cascade or go on forever.
[[nodiscard]] bool textSteppingApplies(const RuleTable& rules);

// Returns the element counts after `totalSteps` steps of `templ` under
// `rules`, which textSteppingApplies must accept, telling `trace` (when set)
// of every step. While the polymer has at most `shownBytes` bytes it steps the
// text; a step that would pass them hands the run over to countByGraph from
// the template, which tells the trace only of the steps not yet shown, and
// stops as countByGraph does.
[[nodiscard]] ElementCounts countByText(std::string_view templ, const RuleTable& rules,
                                        int64_t totalSteps, const StepTrace& trace,
                                        uint64_t shownBytes = kMaxShownPolymerBytes);

}  // namespace quorlith
