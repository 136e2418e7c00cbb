// Who owns a TCP socket, from the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag): each socket reported carries the user id
// that created it and its inode. The kernel answers for this computer's own
// sockets (in this network namespace) only, which is what a loopback
// connection's two ends are.

#include "platform/socket-owners.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace tessaly {

namespace fs = std::filesystem;

namespace {

/// One end of a TCP connection in the kernel's terms: family, address bytes
/// (4 or 16) and port in network order.
struct End {
    uint8_t family = 0;
    std::array<uint32_t, 4> address{};
    uint16_t port = 0;
};

bool isMappedV4(const in6_addr& address) {
    static constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, prefix, sizeof prefix) == 0;
}

/// `address` as the kernel keys sockets; an IPv4-mapped IPv6 address as IPv4,
/// since the socket at the other end of such a connection is an IPv4 one.
std::optional<End> endOf(const sockaddr& address) {
    End end;
    if (address.sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        end.family = AF_INET;
        end.address[0] = v4.sin_addr.s_addr;
        end.port = v4.sin_port;
        return end;
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        end.port = v6.sin6_port;
        if (isMappedV4(v6.sin6_addr)) {
            end.family = AF_INET;
            std::memcpy(end.address.data(), v6.sin6_addr.s6_addr + 12, 4);
        } else {
            end.family = AF_INET6;
            std::memcpy(end.address.data(), v6.sin6_addr.s6_addr, 16);
        }
        return end;
    }
    return std::nullopt;
}

bool isWildcard(const End& end) {
    return end.address == std::array<uint32_t, 4>{};
}

/// A netlink socket for socket diagnostics, closed on leaving.
class DiagSocket {
  public:
    DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        if (fd_ >= 0) {
            // The kernel answers at once; a bound keeps a lost answer from
            // holding the caller.
            timeval timeout{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
    }
    ~DiagSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_;
};

std::string errorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

/// Sends one request and hands each socket reported to `take` until the
/// kernel is done (a dump) or has answered once (an exact look-up). An
/// empty text on success, else why not.
std::string query(const inet_diag_req_v2& request, bool dump,
                  const std::function<void(const inet_diag_msg&)>& take) {
    DiagSocket diag;
    if (diag.fd() < 0) {
        return errorText("cannot open the kernel's socket diagnostics", errno);
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = 1;
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return errorText("cannot ask the kernel's socket diagnostics", errno);
    }
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t received = ::recv(diag.fd(), buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errorText("no answer from the kernel's socket diagnostics", errno);
        }
        auto length = static_cast<unsigned int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return {};
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                if (error->error == 0) {
                    return {};
                }
                return errorText("the kernel's socket diagnostics refused", -error->error);
            }
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
                if (!dump) {
                    return {};
                }
            }
        }
    }
}

bool sameAddress(const End& end, const inet_diag_sockid& id, bool source) {
    const auto* words = source ? id.idiag_src : id.idiag_dst;
    return end.family == AF_INET ? words[0] == end.address[0]
                                 : std::memcmp(words, end.address.data(), 16) == 0;
}

}  // namespace

bool socketOwnersKnowable() {
    return true;
}

SocketOwnerLookup connectionPeerOwner(const sockaddr& local, const sockaddr& remote) {
    const auto here = endOf(local);
    const auto there = endOf(remote);
    if (!here || !there || here->family != there->family) {
        return {std::nullopt, "not a TCP connection between two addresses of one family"};
    }
    // An exact look-up by the four-tuple as the other end sees it: its local
    // end is our remote one.
    inet_diag_req_v2 request{};
    request.sdiag_family = there->family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    request.id.idiag_sport = there->port;
    request.id.idiag_dport = here->port;
    std::memcpy(request.id.idiag_src, there->address.data(), sizeof request.id.idiag_src);
    std::memcpy(request.id.idiag_dst, here->address.data(), sizeof request.id.idiag_dst);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    SocketOwnerLookup lookup;
    const std::string error = query(request, false, [&](const inet_diag_msg& found) {
        // Only the socket asked for counts, whatever the kernel matched.
        if (found.id.idiag_sport == there->port && found.id.idiag_dport == here->port &&
            sameAddress(*there, found.id, true) && sameAddress(*here, found.id, false)) {
            lookup.owner = SocketOwner{found.idiag_uid, found.idiag_inode};
        }
    });
    if (!error.empty()) {
        lookup.error = error;
    } else if (!lookup.owner) {
        lookup.error = "the kernel knows no socket at the other end";
    }
    return lookup;
}

SocketOwnerLookup listenerOwner(const sockaddr& address) {
    const auto wanted = endOf(address);
    if (!wanted) {
        return {std::nullopt, "not a TCP address"};
    }
    SocketOwnerLookup lookup;
    // A listener on the IPv6 wildcard also holds the IPv4 port, so both
    // families are asked.
    for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = family;
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1U << TCP_LISTEN;
        const std::string error = query(request, true, [&](const inet_diag_msg& found) {
            if (lookup.owner || found.id.idiag_sport != wanted->port) {
                return;
            }
            End listening;
            listening.family = found.idiag_family;
            std::memcpy(listening.address.data(), found.id.idiag_src,
                        found.idiag_family == AF_INET ? 4 : 16);
            const bool sameFamily = listening.family == wanted->family;
            if (isWildcard(listening) || isWildcard(*wanted) ||
                (sameFamily && listening.address == wanted->address)) {
                lookup.owner = SocketOwner{found.idiag_uid, found.idiag_inode};
            }
        });
        if (!error.empty()) {
            return {std::nullopt, error};
        }
        if (lookup.owner) {
            return lookup;
        }
    }
    lookup.error = "nothing listens there";
    return lookup;
}

std::optional<SocketHolder> socketHolder(uint64_t inode) {
    if (inode == 0) {
        return std::nullopt;
    }
    // Each process's open descriptors name a socket as "socket:[INODE]".
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ignored;
        for (const auto& descriptor : fs::directory_iterator(process.path() / "fd", ignored)) {
            std::error_code unreadable;
            if (fs::read_symlink(descriptor.path(), unreadable).string() != wanted) {
                continue;
            }
            std::ifstream comm(process.path() / "comm");
            SocketHolder holder;
            holder.pid = std::stoi(pid);
            std::getline(comm, holder.name);
            return holder;
        }
    }
    return std::nullopt;
}

}  // namespace tessaly
