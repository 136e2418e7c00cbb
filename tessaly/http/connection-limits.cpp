/*
 * Builds the connection limits from the matching fields of the settings.
 */
#include "http/connection-limits.h"

namespace tessaly {

ConnectionLimits ConnectionLimits::fromSettings(const Settings& settings) {
    return {settings.readTimeout, settings.maxConnections, settings.maxStreams,
            settings.streamHeartbeat};
}

}  // namespace tessaly
