/*
 * Runs the real HTTPServer in this process on an ephemeral port and talks to it over TLS or plain
 * TCP. The tests cover the startup log line, refused starts, teardown, socket options and the peer
 * check at accept, Expect: 100-continue and the request size limit, and that handlers run on a
 * separate thread pool so a waiting handler blocks neither the network queue, other connections
 * nor health answers. The fixture shares one Router and EventLog with each server; routes are
 * added before requests reach them, and log expectations are read back by polling the log.
 */
#include "http/http-server.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/service-error.h"
#include "http/http-connection.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::HTTPSConnection;

// The server embedded in a test: the same object the service runs.
class HTTPServerTest : public testing::Test {
  protected:
    // Writes a fresh PKCS12 fixture under the given name, keeps its certificate DER for comparison
    // with what a client sees, and loads the identity from that file.
    TLSIdentity identity(const std::string& name = "id.p12") {
        auto fixture = test::writePKCS12(folder_.file(name));
        certificateDER_ = fixture.certificateDER;
        return TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase);
    }

    // Polls for up to 5 seconds because the server logs from its own threads; returns the details
    // of the first entry with that message, or nullopt if none showed up in time.
    std::optional<std::string> loggedDetails(const std::string& message) {
        std::optional<std::string> details;
        test::waitUntil(
            [&] {
                for (const auto& entry : logger_.entries()) {
                    if (entry.message == message) {
                        details = entry.detailsText;
                        return true;
                    }
                }
                return false;
            },
            5s);
        return details;
    }

    test::TempDir folder_;
    // Members are built in declaration order, so folder_ exists before the log file is written
    // into it and logger_ exists before router_ uses it.
    EventLog logger_{300, test::writeFile(folder_.file("out.log"), "")};
    // No token is set, so requests in these tests need no credentials.
    Router router_{logger_, std::nullopt};
    std::string certificateDER_;
};

TEST_F(HTTPServerTest, ServesTLSOnAnEphemeralPortWithHandlersOffTheNetworkQueue) {
    HTTPServer server("127.0.0.1", 0, identity(), router_, logger_);
    // Both flags start at the opposite of what is expected, so the checks pass only if the handler
    // really ran and set them.
    bool onQueue = true;
    bool onPool = false;
    router_.add("GET", "/where", ErrorShape::plain, [&](const HTTPRequest&) {
        onQueue = server.queue().isCurrent();
        onPool = server.handlers().isCurrent();
        return HTTPResponse::json(200, {{"ok", true}});
    });
    server.start();
    // Port 0 asks for an ephemeral port; port() reports the one actually bound.
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(loggedDetails("listener ready"),
              "host=127.0.0.1 port=" + std::to_string(server.port()) +
                  " scheme=https tokenEnabled=false");

    HTTPSConnection connection(server.port());
    // The client must see exactly the certificate the fixture wrote.
    EXPECT_EQ(connection.peerCertificateDER(), certificateDER_);
    connection.send(test::requestBytes("GET", "/where"));
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(onQueue);
    EXPECT_TRUE(onPool);
    EXPECT_EQ(server.queue().label(), "tessaly.http");
    EXPECT_EQ(server.handlers().label(), "tessaly.handler");
}

TEST_F(HTTPServerTest, WithoutAnIdentityItSpeaksPlainTCP) {
    HTTPServer server("localhost", 0, std::nullopt, router_, logger_);
    server.start();
    // A null identity makes the server plain HTTP, so the client below uses the tcp transport
    // instead of TLS.
    EXPECT_EQ(server.scheme(), "http");
    EXPECT_EQ(
        loggedDetails("listener ready"),
        "host=localhost port=" + std::to_string(server.port()) + " scheme=http tokenEnabled=false");
    HTTPSConnection connection(server.port(), HTTPSConnection::Transport::tcp);
    connection.send(test::requestBytes("GET", "/health"));
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.json()["service"], "tessaly");
}

TEST_F(HTTPServerTest, AKeyThatDoesNotBelongToTheCertificateIsRefusedAtStart) {
    TLSIdentity mixed = identity("one.p12");
    // The certificate of one fixture paired with the key of another gives an identity whose parts
    // don't match; construction succeeds and the refusal comes from start.
    mixed.privateKey = identity("two.p12").privateKey;
    HTTPServer server("127.0.0.1", 0, mixed, router_, logger_);
    try {
        server.start();
        FAIL() << "started";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.description(), "failed to create TLS protocol identity");
    }
}

TEST_F(HTTPServerTest, APortInUseFailsTheListener) {
    HTTPServer first("127.0.0.1", 0, std::nullopt, router_, logger_);
    first.start();
    // The second server binds the port the first one holds, so its listener fails; the same
    // description reaches the failure handler, stderr and the log.
    HTTPServer second("127.0.0.1", first.port(), std::nullopt, router_, logger_);
    std::optional<std::string> reported;
    second.setListenerFailureHandler(
        [&](const std::string& description) { reported = description; });

    testing::internal::CaptureStderr();
    EXPECT_THROW(second.start(), ServiceError);
    std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(reported, "Address already in use");
    EXPECT_EQ(errors, "listener failed: Address already in use\n");
    EXPECT_EQ(loggedDetails("listener failed"), "error=Address already in use");
}

TEST_F(HTTPServerTest, DestroyingTheServerDropsIdleConnectionsAndFreesThePort) {
    auto server = std::make_unique<HTTPServer>("127.0.0.1", 0, identity(), router_, logger_);
    server->start();
    uint16_t port = server->port();
    HTTPSConnection idle(port);
    // The idle connection never sends anything, so only the server can close it.
    ASSERT_TRUE(idle.stillOpenAfter(100ms));

    // Destroying the server must close the idle connection within 5 seconds and release the port,
    // so a new server can bind the same number.
    server.reset();
    EXPECT_FALSE(idle.stillOpenAfter(5s));
    HTTPServer again("127.0.0.1", port, std::nullopt, router_, logger_);
    EXPECT_NO_THROW(again.start());
}

// The server's end of the connection whose client end is on `clientPort`:
// a socket of this very process.
std::optional<int> serverSocketFor(uint16_t clientPort) {
    // Retries up to 500 times, 10 ms apart, because the server may not have accepted the
    // connection yet when the client's connect returns.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (DIR* folder = opendir("/proc/self/fd")) {
            std::optional<int> found;
            while (dirent* entry = readdir(folder)) {
                // Names that are not numbers, such as . and .., parse as 0 and are skipped by the
                // fd > 2 test below along with the standard streams.
                const int fd = std::atoi(entry->d_name);
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                // The server-side socket's peer is the client's end, so its peer port equals
                // clientPort, while the client's own socket has the server's port as peer.
                if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                    peer.sin_family == AF_INET && ntohs(peer.sin_port) == clientPort) {
                    found = fd;
                }
            }
            closedir(folder);
            if (found) {
                return found;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST_F(HTTPServerTest, AcceptedSocketsSendWithoutDelay) {
    HTTPServer server("127.0.0.1", 0, std::nullopt, router_, logger_);
    server.start();
    HTTPSConnection connection(server.port(), HTTPSConnection::Transport::tcp);
    auto fd = serverSocketFor(connection.localPort());
    ASSERT_TRUE(fd.has_value());
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    // A non-zero TCP_NODELAY on the accepted socket means small answers are sent at once instead
    // of being held for coalescing.
    ASSERT_EQ(getsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

// The peer check runs at accept with the connection's two ends; a refused
// connection is closed before anything is read, with one log line.
TEST_F(HTTPServerTest, APeerTheCheckRefusesIsClosedUnreadWithOneLogLine) {
    HTTPServer server("127.0.0.1", 0, std::nullopt, router_, logger_);
    std::atomic<bool> allow{false};
    std::mutex seenLock;
    // Filled from the server's accept path, so every access takes seenLock.
    std::vector<std::pair<uint16_t, uint16_t>> seen;  // (our port, the peer's port)
    bool handled = false;
    router_.add("POST", "/act", ErrorShape::plain, [&](const HTTPRequest&) {
        handled = true;
        return HTTPResponse::json(200, {{"ok", true}});
    });
    server.setPeerCheck(
        [&](const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
            std::lock_guard guard(seenLock);
            seen.emplace_back(local.port(), remote.port());
            // The second member of the verdict is the reason that appears in the log line.
            return allow ? PeerVerdict{true, {}} : PeerVerdict{false, "not this caller"};
        });
    server.start();

    // A raw socket lets the test read its own local port and match it against the log line and the
    // endpoints the check was given.
    const int refused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(server.port());
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(refused, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    ASSERT_EQ(::getsockname(refused, reinterpret_cast<sockaddr*>(&mine), &length), 0);
    const std::string bytes = test::requestBytes("POST", "/act", {}, "{}");
    ::send(refused, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char answer[64];
    // Closed without an answer: end of stream, or a reset for the unread request.
    EXPECT_LE(::recv(refused, answer, sizeof answer, 0), 0);
    ::close(refused);
    EXPECT_EQ(
        loggedDetails("connection refused"),
        "peer=127.0.0.1 port " + std::to_string(ntohs(mine.sin_port)) + " reason=not this caller");
    EXPECT_FALSE(handled);
    {
        std::lock_guard guard(seenLock);
        ASSERT_EQ(seen.size(), 1u);
        // Exactly one check call is expected, with the server's port as the local end and the raw
        // socket's port as the remote end.
        EXPECT_EQ(seen[0], std::make_pair(server.port(), ntohs(mine.sin_port)));
    }

    // Flipping the verdict lets the next connection reach the handler, showing the earlier refusal
    // came from the check alone.
    allow = true;
    HTTPSConnection connection(server.port(), HTTPSConnection::Transport::tcp);
    connection.send(test::requestBytes("POST", "/act", {}, "{}"));
    EXPECT_EQ(connection.readResponse().status, 200);
    EXPECT_TRUE(handled);
}

class ExpectContinueTest : public HTTPServerTest {
  protected:
    // Each test gets its own TLS server whose route answers with the size of the body it received.
    void SetUp() override {
        router_.add("POST", "/upload", ErrorShape::plain, [](const HTTPRequest& request) {
            return HTTPResponse::json(200, {{"received", request.body.size()}});
        });
        server_ = std::make_unique<HTTPServer>("127.0.0.1", 0, identity(), router_, logger_);
        server_->start();
    }

    // Builds only the request head, with an Expect header unless expect is empty; the
    // Content-Length need not match any body sent later.
    static std::string head(const std::string& version, uint64_t length,
                            const std::string& expect = "100-continue") {
        std::string bytes = "POST /upload " + version + "\r\nHost: 127.0.0.1\r\n";
        if (!expect.empty()) {
            bytes += "Expect: " + expect + "\r\n";
        }
        return bytes + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    std::unique_ptr<HTTPServer> server_;
};

TEST_F(ExpectContinueTest, AClientThatWaitsGetsContinueThenTheAnswer) {
    struct Case {
        std::string version;
        std::string expect;
    };
    // The second case shows the expectation token is matched regardless of letter case.
    for (const Case& c : {Case{"HTTP/1.1", "100-continue"}, Case{"HTTP/1.1", "100-Continue"}}) {
        SCOPED_TRACE(c.expect);
        HTTPSConnection connection(server_->port());
        const std::string body(300000, 'x');
        connection.send(head(c.version, body.size(), c.expect));
        // Nothing of the body has been sent: only the interim answer can come.
        EXPECT_EQ(connection.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
        connection.send(body);
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json()["received"], body.size());
    }
}

TEST_F(ExpectContinueTest, NoInterimAnswerWhenNotAskedOrNotUnderstood) {
    struct Case {
        const char* name;
        std::string version;
        std::string expect;
        bool bodyWithHead;
    };
    // None of these cases may get an interim answer: no Expect header, an HTTP/1.0 request, or a
    // body sent together with the head; each connection must read the final 200.
    const Case cases[] = {
        {"no Expect header", "HTTP/1.1", "", false},
        {"an HTTP/1.0 client", "HTTP/1.0", "100-continue", false},
        {"the body already sent", "HTTP/1.1", "100-continue", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPSConnection connection(server_->port());
        const std::string body(1000, 'y');
        if (c.bodyWithHead) {
            connection.send(head(c.version, body.size(), c.expect) + body);
        } else {
            connection.send(head(c.version, body.size(), c.expect));
            connection.send(body);
        }
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json()["received"], body.size());
    }
}

TEST_F(ExpectContinueTest, ABodyThatCanNeverFitIsRefusedBeforeItIsSent) {
    // The limit plus one read is the most that can ever be served.
    for (const uint64_t tooLong :
         {uint64_t{HTTPConnection::maxRequestBytes} + 1,
          uint64_t{HTTPConnection::maxRequestBytes} + HTTPConnection::maxReadBytes}) {
        for (const std::string expect : {"100-continue", ""}) {
            SCOPED_TRACE(expect + " " + std::to_string(tooLong));
            HTTPSConnection connection(server_->port());
            // Only the head is sent; the 413 has to come from the declared length alone, with or
            // without Expect.
            connection.send(head("HTTP/1.1", tooLong, expect));
            auto response = connection.readResponse();
            EXPECT_EQ(response.status, 413);
            EXPECT_EQ(response.json()["error"],
                      "request too large: the body may be at most 26214400 bytes");
        }
    }
}

TEST_F(HTTPServerTest, AWaitingHandlerHoldsUpNoOtherConnection) {
    std::promise<void> entered;
    std::promise<void> release;
    // Shared so the handler can wait on it while the test later sets the value through release.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    router_.add("GET", "/slow", ErrorShape::plain, [&](const HTTPRequest&) {
        entered.set_value();
        released.wait();
        finished = true;
        return HTTPResponse::json(200, {{"slow", true}});
    });
    HTTPServer server("127.0.0.1", 0, identity(), router_, logger_);
    server.start();

    HTTPSConnection slow(server.port());
    slow.send(test::requestBytes("GET", "/slow"));
    // Waiting here makes sure the health requests below are sent while the slow handler is already
    // blocked.
    entered.get_future().wait();

    // The slow handler is still waiting for the test while these are answered.
    for (int i = 0; i < 3; ++i) {
        auto health = test::request(server.port(), "GET", "/health");
        EXPECT_EQ(health.status, 200);
    }
    // Still false, so the three health answers came while the slow handler was waiting.
    EXPECT_FALSE(finished);

    release.set_value();
    auto response = slow.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(finished);
}

TEST_F(HTTPServerTest, HealthAnswersEvenWhileEveryHandlerWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> waiting{0};
    router_.add("GET", "/slow", ErrorShape::plain, [&](const HTTPRequest&) {
        ++waiting;
        released.wait();
        return HTTPResponse::json(200, {{"slow", true}});
    });
    HTTPServer server("127.0.0.1", 0, identity(), router_, logger_);
    server.start();

    std::vector<std::unique_ptr<HTTPSConnection>> slow;
    // One more slow request than there are handler threads, so every thread blocks and one request
    // is left waiting for a thread.
    for (std::size_t i = 0; i < server.handlers().threadCount() + 1; ++i) {
        slow.push_back(std::make_unique<HTTPSConnection>(server.port()));
        slow.back()->send(test::requestBytes("GET", "/slow"));
    }
    // Polls up to 1000 times, 10 ms apart, until each handler thread has entered the slow handler.
    for (int attempt = 0;
         attempt < 1000 && waiting < static_cast<int>(server.handlers().threadCount()); ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(waiting, static_cast<int>(server.handlers().threadCount()));

    // Every handler thread is taken and one more request waits for one.
    EXPECT_EQ(test::request(server.port(), "GET", "/health").status, 200);
    // A preflight on an API path also gets its 204 while no handler thread is free.
    EXPECT_EQ(test::request(server.port(), "OPTIONS", "/api/GetPrinters").status, 204);

    // Once released, every slow request answers 200, including the one that was waiting for a
    // thread.
    release.set_value();
    for (auto& connection : slow) {
        EXPECT_EQ(connection->readResponse().status, 200);
    }
}

TEST_F(HTTPServerTest, ALargeBodyReachesTheHandlerWhole) {
    std::string seen;
    router_.add("POST", "/upload", ErrorShape::plain, [&](const HTTPRequest& request) {
        seen = request.body;
        return HTTPResponse::json(200, {{"ok", true}});
    });
    HTTPServer server("127.0.0.1", 0, identity(), router_, logger_);
    server.start();
    // 3 << 20 bytes in a repeating a to z pattern, so the body's content is checked, not only its
    // length.
    std::string body(3 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    HTTPSConnection connection(server.port());
    // A pipelined second request after the body is not part of it.
    connection.send(test::requestBytes("POST", "/upload", {}, body) +
                    "GET /health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connection.readResponse().status, 200);
    // EXPECT_TRUE on the comparison keeps a failure from printing both multi-megabyte strings.
    EXPECT_TRUE(seen == body);
}

}  // namespace
}  // namespace tessaly
