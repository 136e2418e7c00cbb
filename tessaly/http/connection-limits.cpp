#include "http/connection-limits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tessaly {

namespace {

std::optional<double> positiveNumber(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ConnectionLimits ConnectionLimits::fromEnvironment() {
    ConnectionLimits limits;
    // Fractions of a second are allowed (tests use them); a week at most.
    if (auto seconds = positiveNumber("TESSALY_READ_TIMEOUT_SECONDS");
        seconds && *seconds <= 604800) {
        limits.readTimeout =
            std::chrono::milliseconds(std::max<long long>(1, std::llround(*seconds * 1000)));
    }
    if (auto count = positiveNumber("TESSALY_MAX_CONNECTIONS");
        count && *count >= 1 && *count <= 1e6) {
        limits.maxConnections = static_cast<std::size_t>(*count);
    }
    if (auto count = positiveNumber("TESSALY_MAX_STREAMS"); count && *count >= 1 && *count <= 1e5) {
        limits.maxStreams = static_cast<std::size_t>(*count);
    }
    if (auto seconds = positiveNumber("TESSALY_STREAM_HEARTBEAT_SECONDS");
        seconds && *seconds <= 3600) {
        limits.streamHeartbeat =
            std::chrono::milliseconds(std::max<long long>(1, std::llround(*seconds * 1000)));
    }
    return limits;
}

}  // namespace tessaly
