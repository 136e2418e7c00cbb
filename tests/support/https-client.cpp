/*
 * Opens a blocking client connection to a local test server, plain TCP or TLS, sends request bytes
 * and reads back a response, which parseResponse splits into status, headers and body. The TLS
 * handle, when there is one, selects the OpenSSL path in every send and read method; with no
 * handle the raw socket is used. Each read sets the socket's receive timeout from a deadline so
 * that a stuck server ends a test. The free functions request and sendRaw build one connection per
 * call, send, and read until the server closes the stream.
 */
#include "tests/support/https-client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tessaly::test {

namespace {

// Byte-wise ASCII lowering via unsigned char, so bytes above 127 do not reach tolower as negative
// values.
std::string lowercase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// Prefers a queued OpenSSL error over errno, then empties the queue so the next failure does not
// report this one.
[[noreturn]] void fail(const std::string& what) {
    std::string text = "HTTPS client: " + what;
    if (unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    } else if (errno != 0) {
        text += ": ";
        text += std::strerror(errno);
    }
    ERR_clear_error();
    throw std::runtime_error(text);
}

// Splits milliseconds into a timeval: 1500 ms gives 1 s and 500000 µs.
void setTimeout(int socket, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(socket, SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

// Compares names in lower case and returns the first match, so a repeated header yields only its
// first value.
std::optional<std::string> ParsedResponse::header(std::string_view name) const {
    std::string wanted = lowercase(name);
    for (const auto& [key, value] : headers) {
        if (lowercase(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

nlohmann::json ParsedResponse::json() const {
    return nlohmann::json::parse(body);
}

// The head ends at the first blank line; the body is everything after it, with no regard to
// Content-Length.
std::optional<ParsedResponse> parseResponse(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    ParsedResponse response;
    response.head = raw.substr(0, end + 4);
    response.body = raw.substr(end + 4);
    std::size_t lineStart = 0;
    bool first = true;
    // Every line before `end` ends in CR LF, since `end` itself is a CR LF, so lineEnd is always
    // found here.
    while (lineStart < end) {
        auto lineEnd = raw.find("\r\n", lineStart);
        std::string line = raw.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            // "HTTP/1.1 200 OK"
            auto space = line.find(' ');
            if (space == std::string::npos) {
                return std::nullopt;
            }
            // atoi reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404 and
            // reason "Not Found".
            response.status = std::atoi(line.c_str() + space + 1);
            auto reason = line.find(' ', space + 1);
            response.reason = reason == std::string::npos ? "" : line.substr(reason + 1);
            continue;
        }
        auto colon = line.find(':');
        // Lines without a colon are skipped rather than failing the parse.
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        // Only one space after the colon is dropped; tabs and trailing spaces stay in the value.
        if (!value.empty() && value.front() == ' ') {
            value.erase(0, 1);
        }
        response.headers.emplace_back(line.substr(0, colon), value);
    }
    return response;
}

HTTPSConnection::HTTPSConnection(uint16_t port, Transport transport, const std::string& host) {
    // A server that closes while the client still writes must fail the
    // write, not end the test process.
    static const bool ignoringBrokenPipes = [] {
        // Static local initialisation runs this once per process, even with several threads
        // opening connections.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignoringBrokenPipes;
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("HTTPS client: not an IPv4 address: " + host);
    }
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect to port " + std::to_string(port));
    }
    setTimeout(socket_, SO_SNDTIMEO, std::chrono::seconds(60));
    setTimeout(socket_, SO_RCVTIMEO, std::chrono::seconds(60));
    // A plain TCP connection leaves tls_ null, which is what routes every later call to the socket
    // path.
    if (transport == Transport::tcp) {
        return;
    }
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) {
        fail("context");
    }
    // Verification is off, so the handshake completes even with a self-signed test certificate.
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    tls_ = SSL_new(context_);
    SSL_set_fd(tls_, socket_);
    SSL_set_tlsext_host_name(tls_, "localhost");
    if (SSL_connect(tls_) != 1) {
        fail("TLS handshake");
    }
}

HTTPSConnection::~HTTPSConnection() {
    if (tls_ != nullptr) {
        SSL_free(tls_);
    }
    if (context_ != nullptr) {
        SSL_CTX_free(context_);
    }
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void HTTPSConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Pieces of at most one TLS record keep memory flat for large bodies.
        std::size_t piece = std::min<std::size_t>(bytes.size(), 16384);
        long sent = tls_ != nullptr ? SSL_write(tls_, bytes.data(), static_cast<int>(piece))
                                    : ::send(socket_, bytes.data(), piece, MSG_NOSIGNAL);
        if (sent <= 0) {
            fail("send");
        }
        // A partial write from ::send leaves the rest for the next turn of the loop.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void HTTPSConnection::sendInPieces(std::string_view bytes, std::size_t pieceSize,
                                   std::chrono::milliseconds pause) {
    // The pause also follows the last piece.
    while (!bytes.empty()) {
        std::size_t piece = std::min(bytes.size(), pieceSize);
        send(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        std::this_thread::sleep_for(pause);
    }
}

// Only the writing side is shut, so the server's answer can still be read after it sees the end of
// the request.
void HTTPSConnection::halfClose(bool closeNotify) {
    if (tls_ != nullptr && closeNotify) {
        SSL_shutdown(tls_);
    }
    ::shutdown(socket_, SHUT_WR);
}

void HTTPSConnection::setReceiveTimeout(std::chrono::milliseconds timeout) {
    setTimeout(socket_, SO_RCVTIMEO, timeout);
}

std::string HTTPSConnection::readAll(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char buffer[16384];
    for (;;) {
        // The remaining time is recomputed each turn, so many small reads still end at the one
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        setReceiveTimeout(left);
        long count = tls_ != nullptr ? SSL_read(tls_, buffer, sizeof buffer)
                                     : ::recv(socket_, buffer, sizeof buffer, 0);
        // End of stream, an error and a receive timeout all end the loop alike; whatever came so
        // far is returned.
        if (count <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
    // A TLS read ending on timeout or close leaves errors queued that would otherwise be blamed on
    // a later fail().
    ERR_clear_error();
    return received;
}

std::string HTTPSConnection::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char byte = 0;
    // A byte at a time, so that nothing after the marker is consumed.
    while (received.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        setReceiveTimeout(left);
        long count = tls_ != nullptr ? SSL_read(tls_, &byte, 1) : ::recv(socket_, &byte, 1, 0);
        if (count <= 0) {
            break;
        }
        received.push_back(byte);
    }
    ERR_clear_error();
    // The shortened timeout is put back to the 60-second default for later sends and reads.
    setReceiveTimeout(std::chrono::seconds(60));
    return received;
}

uint16_t HTTPSConnection::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

ParsedResponse HTTPSConnection::readResponse(std::chrono::milliseconds timeout) {
    std::string raw = readAll(timeout);
    auto response = parseResponse(raw);
    if (!response) {
        throw std::runtime_error("HTTPS client: no complete response in " +
                                 std::to_string(raw.size()) + " bytes received");
    }
    return *response;
}

// Peeks so that a byte that did arrive stays for the next read; true only when the read timed out,
// not on data or end of stream.
bool HTTPSConnection::stillOpenAfter(std::chrono::milliseconds wait) {
    setReceiveTimeout(wait);
    char byte = 0;
    // errno is cleared so a stale EAGAIN cannot read as a timeout.
    errno = 0;
    bool timedOut = false;
    if (tls_ != nullptr) {
        int count = SSL_peek(tls_, &byte, 1);
        timedOut = count <= 0 && SSL_get_error(tls_, count) == SSL_ERROR_WANT_READ;
    } else {
        long count = ::recv(socket_, &byte, 1, MSG_PEEK);
        timedOut = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    ERR_clear_error();
    setReceiveTimeout(std::chrono::seconds(60));
    return timedOut;
}

std::string HTTPSConnection::peerCertificateDER() const {
    if (tls_ == nullptr) {
        return "";
    }
    // The get1 call takes a reference, which X509_free below gives back.
    X509* certificate = SSL_get1_peer_certificate(tls_);
    if (certificate == nullptr) {
        return "";
    }
    unsigned char* bytes = nullptr;
    // With a null pointer i2d_X509 allocates the buffer; a negative length on failure yields an
    // empty string.
    int length = i2d_X509(certificate, &bytes);
    std::string der(reinterpret_cast<char*>(bytes), length > 0 ? length : 0);
    OPENSSL_free(bytes);
    X509_free(certificate);
    return der;
}

std::string requestBytes(const std::string& method, const std::string& target,
                         const std::map<std::string, std::string>& headers,
                         const std::string& body) {
    std::string bytes = method + " " + target + " HTTP/1.1\r\n";
    // One Host: the caller's when it gives one (a second is refused).
    bool host = false;
    // std::map gives the headers in sorted name order, not in the order the caller wrote them.
    for (const auto& [name, value] : headers) {
        bytes += name + ": " + value + "\r\n";
        host = host || strcasecmp(name.c_str(), "host") == 0;
    }
    if (!host) {
        bytes.insert(bytes.find("\r\n") + 2, "Host: 127.0.0.1\r\n");
    }
    // An empty POST still gets "Content-Length: 0".
    if (!body.empty() || method == "POST") {
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

ParsedResponse request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers, const std::string& body) {
    return sendRaw(port, requestBytes(method, target, headers, body));
}

// readResponse reads until the server closes the stream, so this returns only once the server ends
// the connection or the 60-second timeout passes.
ParsedResponse sendRaw(uint16_t port, std::string_view bytes) {
    HTTPSConnection connection(port);
    connection.send(bytes);
    return connection.readResponse();
}

}  // namespace tessaly::test
