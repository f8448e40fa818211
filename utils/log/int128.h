// The 128-bit integers: element counts that outgrow 64 bits, and the lengths
// of polymers up to 2^127 bytes.
#pragma once

namespace quorlith::log {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

}  // namespace quorlith::log
