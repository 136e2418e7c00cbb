#pragma once

#include <chrono>
#include <cstddef>

namespace tessaly {

/// What a connection may cost before it is closed without an answer.
struct ConnectionLimits {
    /// The request header must be complete (the TLS handshake included) within
    /// this time of the connection's acceptance, and a body arriving must make
    /// progress at least this often. TESSALY_READ_TIMEOUT_SECONDS.
    std::chrono::milliseconds readTimeout{std::chrono::seconds(60)};
    /// Connections held at once; past it the one idle longest is closed.
    /// TESSALY_MAX_CONNECTIONS.
    std::size_t maxConnections = 256;
    /// Event streams held at once, apart from the connections above; past it
    /// a new one is refused. TESSALY_MAX_STREAMS.
    std::size_t maxStreams = 32;
    /// How often a quiet event stream gets a comment, so that the peer and
    /// anything in between see it alive. TESSALY_STREAM_HEARTBEAT_SECONDS.
    std::chrono::milliseconds streamHeartbeat{std::chrono::seconds(15)};

    /// The defaults, with whatever the process environment sets instead (a
    /// value that is not a positive number keeps the default).
    static ConnectionLimits fromEnvironment();
};

}  // namespace tessaly
