#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/// Where print parameters outlive the process: a JSON cache file (memory),
/// the CUPS queue's default options (queue), or both (hybrid).
enum class PrintParamsPersistenceMode { memory, queue, hybrid };

/// The mode named by TESSALY_PRINT_PARAMS_MODE (nothing when unset). Case is
/// ignored, blanks are not; anything unknown means memory. Never fails.
PrintParamsPersistenceMode printParamsPersistenceMode(
    const std::optional<std::string>& environmentValue);

/// "memory", "queue" or "hybrid", as the server info reports the mode.
std::string_view rawValue(PrintParamsPersistenceMode mode);

}  // namespace tessaly
