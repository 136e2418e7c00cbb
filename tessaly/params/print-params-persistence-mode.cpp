/*
 * Turns the raw environment value that names the print-parameter persistence mode into the enum,
 * and turns the enum back into the word that is reported for it.
 */
#include "params/print-params-persistence-mode.h"

#include "text/text.h"

namespace tessaly {

PrintParamsPersistenceMode printParamsPersistenceMode(
    const std::optional<std::string>& environmentValue) {
    if (!environmentValue) {
        return PrintParamsPersistenceMode::memory;
    }
    // Lowercasing first lets "Queue" or "HYBRID" match, but surrounding blanks stay, so " queue"
    // falls through to memory.
    const std::string value = asciiLowercased(*environmentValue);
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
    // Reached only for a value outside the three enumerators.
    return "memory";
}

}  // namespace tessaly
