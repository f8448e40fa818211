// The literal scan of reference_scan.h rearranged to take time in proportion
// to the polymer, for polymers too long for the reference's copying; held to
// the reference in linear_scan_test.cpp. For tests only.
#pragma once

#include <string>

#include "counting/rules.h"

namespace quorlith::testing {

// Returns `polymer` after one step of the step rule. Does not return when the
// step never ends.
std::string linearScanStep(const std::string& polymer, const RuleTable& rules);

}  // namespace quorlith::testing
