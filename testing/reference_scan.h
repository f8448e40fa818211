// THE SLOW, OBVIOUSLY CORRECT REFERENCE: the step rule exactly as written, one
// insertion at a time on the whole polymer. For tests, fuzzers and benchmarks only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "counting/rules.h"

namespace quorlith::testing {

// Applies one step of the literal scan to `polymer`. Returns nothing when the
// polymer would grow past `maxBytes` during the step (an endless or too long step).
std::optional<std::string> referenceStep(const std::string& polymer, const RuleTable& rules,
                                         std::size_t maxBytes);

// Returns the polymers after steps 1 to `steps` of the literal scan of
// `templ`: all of them, or those before the first step that would pass
// `maxBytes`.
std::vector<std::string> referenceSteps(const std::string& templ, const RuleTable& rules,
                                        int64_t steps, std::size_t maxBytes);

}  // namespace quorlith::testing
