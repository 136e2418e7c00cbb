#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

/// The account behind one TCP socket of this computer, and the socket's inode
/// (0 once no process holds the socket any more).
struct SocketOwner {
    uint32_t uid = 0;
    uint64_t inode = 0;
};

/// A look-up's outcome: the owner, or why it is not known.
struct SocketOwnerLookup {
    std::optional<SocketOwner> owner;
    std::string error;
};

/// Whether this system can tell who owns a socket; false on a build without
/// a platform look-up, where every look-up answers with an error.
bool socketOwnersKnowable();

/// The owner of the socket at the other end of a TCP connection between two
/// addresses of this computer: the one whose local end is `remote` and whose
/// peer is `local` (an IPv4-mapped IPv6 address counts as the IPv4 one).
SocketOwnerLookup connectionPeerOwner(const sockaddr& local, const sockaddr& remote);

/// The owner of the TCP socket listening at `address` (an address given as
/// 0.0.0.0 or :: also finds a listener bound to that wildcard).
SocketOwnerLookup listenerOwner(const sockaddr& address);

/// A process that holds a socket open.
struct SocketHolder {
    int pid = 0;
    /// The program's name as the system shows it (the command name).
    std::string name;
};

/// A process of this computer that holds the socket with `inode` open, as
/// far as this account may see; nothing when none is found.
std::optional<SocketHolder> socketHolder(uint64_t inode);

}  // namespace tessaly
