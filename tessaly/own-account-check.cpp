/*
 * Builds the check that admits only peers running under this process's effective user: for each
 * TCP connection it looks up who holds the other end and returns a verdict, with a reason when it
 * refuses. A peer whose owner cannot be found is refused unless remote calls are allowed and its
 * address is not loopback. Where socket ownership cannot be looked up, it returns an empty check.
 */
#include "own-account-check.h"

#include <unistd.h>

#include <string>

#include "platform/socket-owners.h"

namespace tessaly {

PeerCheck ownAccountOnly(bool allowRemote) {
    if (!socketOwnersKnowable()) {
        return {};
    }
    return [allowRemote, self = ::geteuid()](const asio::ip::tcp::endpoint& local,
                                             const asio::ip::tcp::endpoint& remote) {
        const SocketOwnerLookup lookup = connectionPeerOwner(*local.data(), *remote.data());
        if (!lookup.owner) {
            const auto address = remote.address();
            const bool loopback =
                address.is_loopback() ||
                (address.is_v6() && address.to_v6().is_v4_mapped() &&
                 asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback());
            if (allowRemote && !loopback) {
                return PeerVerdict{true, {}};
            }
            return PeerVerdict{false, "the calling account is unknown (" + lookup.error + ")"};
        }
        if (lookup.owner->uid != self) {
            return PeerVerdict{false,
                               "another account (uid " + std::to_string(lookup.owner->uid) + ")"};
        }
        // No process holds the other end any more: whoever sent the request
        // has gone, and a socket without a holder says nothing of its account.
        if (lookup.owner->inode == 0) {
            return PeerVerdict{false, "the calling program has already closed its end"};
        }
        return PeerVerdict{true, {}};
    };
}

}  // namespace tessaly
