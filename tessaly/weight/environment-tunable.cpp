/*
 * Reads integer settings from the environment with a lower bound, and sleeps for such delays.
 */
#include "weight/environment-tunable.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/json-value.h"

namespace tessaly {

int64_t environmentTunable(const char* variable, int64_t defaultValue, int64_t lowerBound) {
    int64_t value = defaultValue;
    if (const char* text = std::getenv(variable)) {
        value = JSONValue::parseDecimalInteger(text).value_or(defaultValue);
    }
    // The bound lifts the default as well: a default of 0 with a bound of 5 gives 5.
    return std::max(value, lowerBound);
}

void sleepMillis(int64_t millis) {
    if (millis > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    }
}

}  // namespace tessaly
