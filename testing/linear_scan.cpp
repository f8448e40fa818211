// The scan's state: `out` ends with the byte at tIdx and `pending` holds what
// follows it, the text of the latest insertion on top. An insertion goes on
// top, and tIdx's moving on by one or two moves that many bytes over to `out`.
#include "testing/linear_scan.h"

#include <string_view>
#include <vector>

namespace quorlith::testing {

std::string linearScanStep(const std::string& polymer, const RuleTable& rules) {
  if (polymer.empty()) return polymer;
  std::string out(1, polymer[0]);
  out.reserve(2 * polymer.size());
  std::vector<std::string_view> pending = {std::string_view(polymer).substr(1)};
  const auto dropEmpty = [&] {
    while (!pending.empty() && pending.back().empty()) pending.pop_back();
  };
  for (dropEmpty(); !pending.empty(); dropEmpty()) {
    const std::string* value = rules.find(static_cast<unsigned char>(out.back()),
                                          static_cast<unsigned char>(pending.back()[0]));
    if (value != nullptr) pending.push_back(*value);
    for (int moved = 0; moved < (value != nullptr ? 2 : 1); ++moved) {
      dropEmpty();
      if (pending.empty()) break;
      out.push_back(pending.back()[0]);
      pending.back().remove_prefix(1);
    }
  }
  return out;
}

}  // namespace quorlith::testing
