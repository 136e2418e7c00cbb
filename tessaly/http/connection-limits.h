#pragma once

#include <chrono>
#include <cstddef>

#include "config/settings.h"

namespace tessaly {

/// What a connection may cost before it is closed without an answer.
struct ConnectionLimits {
    /// The request header must be complete (the TLS handshake included) within
    /// this time of the connection's acceptance, and a body arriving must make
    /// progress at least this often.
    std::chrono::milliseconds readTimeout = Settings::defaultReadTimeout;
    /// Connections held at once; past it the one idle longest is closed.
    std::size_t maxConnections = Settings::defaultMaxConnections;
    /// Event streams held at once, apart from the connections above; past it
    /// a new one is refused.
    std::size_t maxStreams = Settings::defaultMaxStreams;
    /// How often a quiet event stream gets a comment, so that the peer and
    /// anything in between see it alive.
    std::chrono::milliseconds streamHeartbeat = Settings::defaultStreamHeartbeat;

    /// The limits the settings give.
    static ConnectionLimits fromSettings(const Settings& settings);
};

}  // namespace tessaly
