// Who owns a socket, as the kernel's socket diagnostics tell: the program's
// end of a loopback connection, over IPv4, IPv6 and IPv4 through an IPv6
// listener, and the listener of a port.

#include "platform/socket-owners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tessaly {
namespace {

/// A socket closed on leaving.
struct Socket {
    // A value of -1 marks a descriptor that has already been closed, which the destructor then
    // skips.
    int fd;
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Not copyable, so each descriptor is closed at most once.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

// Builds a loopback address of either family in zeroed storage, with the port converted to network
// byte order; a port of 0 lets bind pick a free one.
sockaddr_storage address(int family, const char* text, uint16_t port) {
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        ::inet_pton(AF_INET, text, &v4->sin_addr);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text, &v6->sin6_addr);
    }
    return storage;
}

// Yields 0 when fstat fails, so a failed read never matches a real inode.
uint64_t inodeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// Sets the listener's family and address separately from the client's, so an IPv4 client can reach
// an IPv6 listener.
struct Case {
    const char* name;
    int listenFamily;
    const char* listenAddress;
    int clientFamily;
    const char* clientAddress;
};

class SocketOwnersTest : public testing::TestWithParam<Case> {};

TEST_P(SocketOwnersTest, FindsTheProgramsEndOfALoopbackConnectionAndTheListener) {
    const Case& c = GetParam();
    // Every socket here is opened with close-on-exec.
    Socket listener(::socket(c.listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.fd, 0);
    if (c.listenFamily == AF_INET6) {
        const int dualStack = 0;  // the IPv6 wildcard takes IPv4 connections too
        ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    }
    // Port 0, so the kernel chooses a free port; getsockname below reads it back.
    sockaddr_storage bound = address(c.listenFamily, c.listenAddress, 0);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&bound), length), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    // Rewrites bound with the chosen address; the port is read from whichever family the listener
    // uses.
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const uint16_t port =
        ntohs(c.listenFamily == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);

    Socket client(::socket(c.clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage target = address(c.clientFamily, c.clientAddress, port);
    // The length follows the client's family, since sockaddr_storage is larger than either address
    // type.
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&target),
                        c.clientFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)),
              0)
        << std::strerror(errno);
    // The server's end of the connection; its local and peer addresses are the inputs to the
    // lookup.
    Socket accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);

    // The two ends as the server sees them.
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    ASSERT_EQ(::getsockname(accepted.fd, reinterpret_cast<sockaddr*>(&local), &localLength), 0);
    ASSERT_EQ(::getpeername(accepted.fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength), 0);

    // ASSERT, because the lookups below mean nothing on a system where owners cannot be learned.
    ASSERT_TRUE(socketOwnersKnowable());
    // Given the server's local and remote addresses, the lookup must find the other end: the
    // client socket, whose inode must match.
    const SocketOwnerLookup peer = connectionPeerOwner(*reinterpret_cast<sockaddr*>(&local),
                                                       *reinterpret_cast<sockaddr*>(&remote));
    ASSERT_TRUE(peer.owner.has_value()) << peer.error;
    EXPECT_EQ(peer.owner->uid, ::geteuid());
    // The client's socket itself, not the server's end or the listener.
    EXPECT_EQ(peer.owner->inode, inodeOf(client.fd));

    // Looked up by the address the client dialled, which for the mixed case is the IPv4 loopback
    // reaching the IPv6 wildcard listener.
    const SocketOwnerLookup listening = listenerOwner(*reinterpret_cast<sockaddr*>(&target));
    ASSERT_TRUE(listening.owner.has_value()) << listening.error;
    EXPECT_EQ(listening.owner->uid, ::geteuid());
    EXPECT_EQ(listening.owner->inode, inodeOf(listener.fd));
    // Maps the listener's inode to the process holding it, which is this test process.
    const auto holder = socketHolder(listening.owner->inode);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, ::getpid());

    // Once the program has closed its end, no process holds it.
    const uint64_t closedInode = inodeOf(client.fd);
    ::close(client.fd);
    // Set to -1 so that Socket's destructor does not close it a second time.
    client.fd = -1;
    const SocketOwnerLookup gone = connectionPeerOwner(*reinterpret_cast<sockaddr*>(&local),
                                                       *reinterpret_cast<sockaddr*>(&remote));
    // After the close, the connection may still be reported, but never with the closed socket's
    // inode.
    EXPECT_TRUE(!gone.owner || gone.owner->inode != closedInode);
    EXPECT_FALSE(socketHolder(closedInode).has_value());
}

// The third argument names each instance, for example "ipv4ThroughIpv6Listener".
INSTANTIATE_TEST_SUITE_P(Loopback, SocketOwnersTest,
                         testing::Values(Case{"ipv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
                                         Case{"ipv6", AF_INET6, "::1", AF_INET6, "::1"},
                                         Case{"ipv4ThroughIpv6Listener", AF_INET6, "::", AF_INET,
                                              "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketOwnersErrors, NothingListeningAndNoSuchConnectionAreSaid) {
    // A port nothing listens on: bound, then closed.
    uint16_t port = 0;
    {
        // Bound but never listening, and closed when the block ends, so its port is left with no
        // listener.
        Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage bound = address(AF_INET, "127.0.0.1", 0);
        socklen_t length = sizeof(sockaddr_in);
        ASSERT_EQ(::bind(probe.fd, reinterpret_cast<sockaddr*>(&bound), length), 0);
        ASSERT_EQ(::getsockname(probe.fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    const sockaddr_storage unused = address(AF_INET, "127.0.0.1", port);
    const SocketOwnerLookup listening = listenerOwner(*reinterpret_cast<const sockaddr*>(&unused));
    EXPECT_FALSE(listening.owner.has_value());
    EXPECT_EQ(listening.error, "nothing listens there");

    // Port 1 on loopback, taken as a peer that the unused port has no connection with, so the
    // lookup must fail with some error text.
    const sockaddr_storage other = address(AF_INET, "127.0.0.1", 1);
    const SocketOwnerLookup peer = connectionPeerOwner(*reinterpret_cast<const sockaddr*>(&unused),
                                                       *reinterpret_cast<const sockaddr*>(&other));
    EXPECT_FALSE(peer.owner.has_value());
    EXPECT_FALSE(peer.error.empty());
}

}  // namespace
}  // namespace tessaly
