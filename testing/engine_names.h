// How the tests print the chooser's and the pair states' answers: the
// engine that counted, why one was passed over, why the pair states declined.
#pragma once

#include <ostream>

#include "counting/insertion.h"
#include "counting/pair_states.h"

namespace quorlith {

inline void PrintTo(CountingEngine engine, std::ostream* os) {
  constexpr const char* kNames[] = {"pair counter", "pair states", "text", "graph"};
  *os << kNames[static_cast<int>(engine)];
}

inline void PrintTo(PassedOver why, std::ostream* os) {
  constexpr const char* kNames[] = {"traced",      "rules do not apply", "untraced",
                                    "small input", "declined",           "past the shown limit"};
  *os << kNames[static_cast<int>(why)];
}

inline void PrintTo(PairStatesDecline why, std::ostream* os) {
  constexpr const char* kNames[] = {"too many steps",   "long cascade", "too long",
                                    "too many entries", "over budget",  "memory refused"};
  *os << kNames[static_cast<int>(why)];
}

}  // namespace quorlith
