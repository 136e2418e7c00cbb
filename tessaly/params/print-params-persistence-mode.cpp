#include "params/print-params-persistence-mode.h"

namespace tessaly {

PrintParamsPersistenceMode printParamsPersistenceMode(
    const std::optional<std::string>& environmentValue) {
    if (!environmentValue) {
        return PrintParamsPersistenceMode::memory;
    }
    std::string value = *environmentValue;
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (value == "queue" || value == "persistent" || value == "cups") {
        return PrintParamsPersistenceMode::queue;
    }
    if (value == "hybrid" || value == "both") {
        return PrintParamsPersistenceMode::hybrid;
    }
    return PrintParamsPersistenceMode::memory;
}

std::string_view rawValue(PrintParamsPersistenceMode mode) {
    switch (mode) {
        case PrintParamsPersistenceMode::memory:
            return "memory";
        case PrintParamsPersistenceMode::queue:
            return "queue";
        case PrintParamsPersistenceMode::hybrid:
            return "hybrid";
    }
    return "memory";
}

}  // namespace tessaly
