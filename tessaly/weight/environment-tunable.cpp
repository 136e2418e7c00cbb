#include "weight/environment-tunable.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/json-value.h"

namespace tessaly {

int64_t environmentTunable(const char* variable, int64_t defaultValue, int64_t lowerBound) {
    int64_t value = defaultValue;
    if (const char* text = std::getenv(variable)) {
        value = JSONValue::parseDecimalInteger(text).value_or(defaultValue);
    }
    return std::max(value, lowerBound);
}

}  // namespace tessaly
