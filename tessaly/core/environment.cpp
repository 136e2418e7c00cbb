/*
 * Copies `environ` into a sorted name-to-value map, splitting each entry at its first '='. Lookups
 * then read only that snapshot, so later changes to the real environment are not seen.
 */
#include "core/environment.h"

extern char** environ;

namespace tessaly {

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        // An entry with no '=' has no name to file it under and is dropped.
        if (equals == std::string::npos) {
            continue;
        }
        // The first definition wins, as getenv() would see it.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

std::optional<std::string> environmentValue(const Environment& environment,
                                            const std::string& name) {
    auto it = environment.find(name);
    if (it == environment.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace tessaly
