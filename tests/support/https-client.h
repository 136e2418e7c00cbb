#pragma once

#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::test {

/// A response as it came off the wire.
struct ParsedResponse {
    int status = 0;
    std::string reason;
    /// Header lines in the order sent, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Status line, header lines and the blank line, byte for byte.
    std::string head;
    std::string body;

    /// The value of the first header with this name (any case).
    std::optional<std::string> header(std::string_view name) const;
    /// The body as JSON; throws when it is not JSON.
    nlohmann::json json() const;
};

/// Splits raw response bytes; nothing when they hold no complete head.
std::optional<ParsedResponse> parseResponse(const std::string& raw);

/// One client connection to a local test server, over TLS (the server's
/// certificate is not verified, only recorded) or plain TCP. Blocking, with
/// deadlines so that a broken server fails a test instead of hanging it.
class HTTPSConnection {
  public:
    enum class Transport { tls, tcp };

    /// Connects to host:port and, for TLS, completes the handshake. Throws on failure.
    explicit HTTPSConnection(uint16_t port, Transport transport = Transport::tls,
                             const std::string& host = "127.0.0.1");
    ~HTTPSConnection();
    HTTPSConnection(const HTTPSConnection&) = delete;
    HTTPSConnection& operator=(const HTTPSConnection&) = delete;

    /// Sends all of `bytes`. Throws when the connection refuses them.
    void send(std::string_view bytes);
    /// Sends `bytes` in pieces of `pieceSize` bytes with a pause after each.
    void sendInPieces(std::string_view bytes, std::size_t pieceSize,
                      std::chrono::milliseconds pause);
    /// Ends the sending side: over TLS the close_notify alert and then a TCP
    /// half-close, or, with `closeNotify` false, the TCP half-close alone.
    void halfClose(bool closeNotify = true);

    /// Everything the server sends until it ends the stream (or the timeout passes).
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// Reads until the bytes received hold `marker` (or the stream ends, or
    /// the timeout passes) and returns them all.
    std::string readUntil(std::string_view marker,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// Reads and parses one whole response; throws when there is none.
    ParsedResponse readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// Whether the server is still holding the connection open after `wait`
    /// (nothing arrived and no end of stream).
    bool stillOpenAfter(std::chrono::milliseconds wait);

    /// The client's own port (to find the server's end of the connection).
    uint16_t localPort() const;

    /// The server's certificate in DER form (TLS only).
    std::string peerCertificateDER() const;

  private:
    void setReceiveTimeout(std::chrono::milliseconds timeout);

    int socket_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* tls_ = nullptr;
};

/// The bytes of a request: request line, Host (127.0.0.1 unless the given
/// headers name one), the given headers, a
/// Content-Length when there is a body (or the method is POST), and the body.
std::string requestBytes(const std::string& method, const std::string& target,
                         const std::map<std::string, std::string>& headers = {},
                         const std::string& body = "");

/// One request on a fresh TLS connection to 127.0.0.1:port.
ParsedResponse request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers = {},
                       const std::string& body = "");
/// Raw bytes on a fresh TLS connection; the response that comes back.
ParsedResponse sendRaw(uint16_t port, std::string_view bytes);

}  // namespace tessaly::test
