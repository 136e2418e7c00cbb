#pragma once

#include <cstdint>

namespace tessaly {

/// Blocks the calling thread for a tunable delay; nothing for 0 or less.
void sleepMillis(int64_t millis);

}  // namespace tessaly
