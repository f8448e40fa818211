// The 128-bit integers: element counts that outgrow 64 bits, and the lengths
// of polymers up to 2^127 bytes; and their decimal text.
#pragma once

#include <string>

namespace quorlith {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Appends `value` in decimal, with a leading "-" when negative.
void AppendDecimal(std::string& out, Int128 value);
void AppendDecimal(std::string& out, UInt128 value);

}  // namespace quorlith
