/*
 * Rebuilds the whole polymer for each insertion: referenceStep moves one index over the growing
 * text, and referenceSteps feeds each result into the next step until one gives nothing.
 */
#include "testing/reference_scan.h"

namespace quorlith::testing {

std::optional<std::string> referenceStep(const std::string& polymer, const RuleTable& rules,
                                         std::size_t maxBytes) {
  std::string templ = polymer;
  for (std::size_t tIdx = 0; tIdx + 1 < templ.size();) {
    const std::string* value = rules.find(static_cast<unsigned char>(templ[tIdx]),
                                          static_cast<unsigned char>(templ[tIdx + 1]));
    if (value == nullptr) {
      tIdx += 1;
      continue;
    }
    if (templ.size() + value->size() > maxBytes) return std::nullopt;
    templ = templ.substr(0, tIdx + 1) + *value + templ.substr(tIdx + 1);
    // Goes on from the value's second byte, so inserted text is scanned too: AB -> XCD turns "AB"
    // into "AXCDB" and the next pair is "CD".
    tIdx += 2;
  }
  return templ;
}

std::vector<std::string> referenceSteps(const std::string& templ, const RuleTable& rules,
                                        int64_t steps, std::size_t maxBytes) {
  std::vector<std::string> polymers;
  for (int64_t step = 1; step <= steps; ++step) {
    std::optional<std::string> next =
        referenceStep(polymers.empty() ? templ : polymers.back(), rules, maxBytes);
    if (!next) break;
    polymers.push_back(std::move(*next));
  }
  return polymers;
}

}  // namespace quorlith::testing
