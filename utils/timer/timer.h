// The step timer: reports the time elapsed since the previous report as a
// line "[Time taken: ...]" written straight to standard output, at every level.
#pragma once

namespace quorlith::timer {

// Marks now as the start of the next measured span.
void Start();

// Writes the time elapsed since the last Start or Tick, then marks now. A
// failed write is handled as every write to standard output is (log.h).
void Tick();

}  // namespace quorlith::timer
