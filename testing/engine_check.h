// The differential check of the counting engines: one case run through the
// literal scan and through every engine, compared step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "solver/rules.h"

namespace quorlith::testing {

// Runs `steps` steps of `templ` under `rules` through the literal scan, which
// gives up on a polymer longer than `referenceLimit` bytes, through the
// traced compressed polymer and through insertPairs untraced (pair counting
// where it applies); past the scan's limit, pair counting is held to the
// untraced compressed polymer. Returns a description of the first disagreement:
// a polymer that differs after a step, counts that differ, an engine that
// stops where the scan goes on, or an endless stop in another step than the
// one where the scan outgrows its limit; nothing when they all agree.
std::optional<std::string> compareEngines(std::string_view templ, const RuleTable& rules,
                                          int64_t steps, std::size_t referenceLimit);

// Returns `templ`, `steps` and every rule of `rules` as one line of printable
// ASCII, other bytes written \xHH.
std::string describeCase(std::string_view templ, const RuleTable& rules, int64_t steps);

}  // namespace quorlith::testing
