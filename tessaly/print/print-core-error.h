#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

/// Error domain of the printing adapter and the key of its OS status.
inline constexpr const char* TSPrintCoreBridgeErrorDomain = "com.mirelo.tessaly.printcore";
inline constexpr const char* TSPrintCoreBridgeOSStatusKey = "OSStatus";

/// The adapter's error value: it returns nothing and fills one of these; the
/// bridge turns it into a ServiceError.
struct PrintCoreError {
    std::string domain = TSPrintCoreBridgeErrorDomain;
    /// 400 bad request, 404 not found, 502 printing-service failure.
    int64_t code = 0;
    /// The message, followed by " (OSStatus N)" when a non-zero status came with it.
    std::string description;
    /// Present only for a non-zero OS status.
    std::optional<int32_t> osStatus;
};

}  // namespace tessaly
