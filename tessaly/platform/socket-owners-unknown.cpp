// Systems without a socket owner look-up: nothing can be told, and callers
// that need to know refuse.

#include "platform/socket-owners.h"

namespace tessaly {

namespace {
const char* const unsupported = "this system cannot tell who owns a socket";
}

bool socketOwnersKnowable() {
    return false;
}

SocketOwnerLookup connectionPeerOwner(const sockaddr&, const sockaddr&) {
    return {std::nullopt, unsupported};
}

SocketOwnerLookup listenerOwner(const sockaddr&) {
    return {std::nullopt, unsupported};
}

std::optional<SocketHolder> socketHolder(uint64_t) {
    return std::nullopt;
}

}  // namespace tessaly
