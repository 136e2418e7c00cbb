#pragma once

#include <cstdint>

namespace tessaly {

/// An integer setting from the process environment: the variable's value when
/// it is a whole decimal integer (optional sign, ASCII digits, 64-bit range),
/// else `defaultValue`; raised to `lowerBound` when below it. No upper bound.
int64_t environmentTunable(const char* variable, int64_t defaultValue, int64_t lowerBound);

/// Blocks the calling thread for a tunable delay; nothing for 0 or less.
void sleepMillis(int64_t millis);

}  // namespace tessaly
