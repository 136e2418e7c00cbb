#pragma once

#include <asio/ip/tcp.hpp>

#include <functional>
#include <string>

namespace tessaly {

/// Whether a connection may go on, decided at accept before anything is read
/// from it; `reason` says why not.
struct PeerVerdict {
    bool allowed = true;
    std::string reason;
};

/// Judges a connection by its two ends (ours, then the peer's).
using PeerCheck = std::function<PeerVerdict(const asio::ip::tcp::endpoint& local,
                                            const asio::ip::tcp::endpoint& remote)>;

}  // namespace tessaly
