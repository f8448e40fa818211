// The stop shared by the counting engines.
#include "solver/counting.h"

#include <string>

#include "solver/stop.h"

namespace quorlith {

void stopTooLongToCount(int64_t step) {
  const std::string s = std::to_string(step);
  stop("Error: the polymer grows too long to count in step " + s,
       {"the polymer would reach 2^127 bytes or more in step " + s +
        "; the longest it can count is 2^127 - 1 bytes"});
}

}  // namespace quorlith
