#pragma once

#include <map>
#include <optional>
#include <string>

namespace tessaly {

/// The process environment as a name-to-value map. Start-up works on one
/// snapshot of it, so that every setting is read from the same picture.
using Environment = std::map<std::string, std::string>;

/// A copy of the current process environment.
Environment processEnvironment();

/// The value of `name`, if the variable is present (an empty value is present).
std::optional<std::string> environmentValue(const Environment& environment,
                                            const std::string& name);

}  // namespace tessaly
