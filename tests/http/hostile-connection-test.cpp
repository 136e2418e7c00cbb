// Connections that cost the server without ever bringing a whole request:
// silent ones, slow headers, stalled bodies, too many at once, a large header
// section whose body trickles in, and a refused body still being sent; and
// the memory a burst of them leaves behind.
#include "http/http-server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http-connection.h"
#include "http/http-request.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::HTTPSConnection;
constexpr auto tcp = HTTPSConnection::Transport::tcp;

// Far longer than any limit set here: only a server that never closes reaches it.
constexpr auto patience = 30s;

class HostileConnectionTest : public testing::Test {
  protected:
    void SetUp() override {
        router_.add("POST", "/upload", ErrorShape::plain, [](const HTTPRequest& request) {
            return HTTPResponse::json(200, {{"received", request.body.size()}});
        });
    }

    /// A server made with the limits these variables give.
    std::unique_ptr<HTTPServer> start(const std::string& readTimeout,
                                      const std::string& maxConnections = "256",
                                      bool withTLS = false,
                                      std::function<void()> memoryReturn = nullptr) {
        const Settings settings =
            Settings::fromEnvironment({{"TESSALY_READ_TIMEOUT_SECONDS", readTimeout},
                                       {"TESSALY_MAX_CONNECTIONS", maxConnections}});
        std::optional<TLSIdentity> identity;
        if (withTLS) {
            auto fixture = test::writePKCS12(folder_.file("id.p12"));
            identity = TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase);
        }
        auto server = std::make_unique<HTTPServer>("127.0.0.1", 0, identity, router_, logger_,
                                                   ConnectionLimits::fromSettings(settings));
        if (memoryReturn) {
            server->setMemoryReturn(std::move(memoryReturn));
        }
        server->start();
        return server;
    }

    static std::string head(std::size_t length, std::size_t fillerBytes = 0) {
        std::string bytes = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t line = 0; bytes.size() < fillerBytes; ++line) {
            bytes += "X-Filler-" + std::to_string(line) + ": " + std::string(100, 'f') + "\r\n";
        }
        return bytes + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    /// Sends one byte at a time until the server closes; whether it did.
    static bool closedWhileTrickling(HTTPSConnection& connection, const std::string& bytes) {
        for (char byte : bytes) {
            try {
                connection.send(std::string(1, byte));
            } catch (const std::exception&) {
                return true;
            }
            if (!connection.stillOpenAfter(100ms)) {
                return true;
            }
        }
        return !connection.stillOpenAfter(patience);
    }

    test::TempDir folder_;
    EventLog logger_{300, test::writeFile(folder_.file("out.log"), "")};
    Router router_{logger_, std::nullopt};
};

TEST_F(HostileConnectionTest, ALargeHeaderSectionIsParsedOnceWhileItsBodyTrickles) {
    auto server = start("60");
    const std::string body(2000, 'b');
    HTTPSConnection connection(server->port(), tcp);
    const uint64_t before = HTTPRequestHead::parseCount();
    connection.send(head(body.size(), 200000));
    connection.sendInPieces(body, 10, 1ms);
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.json()["received"], body.size());
    EXPECT_EQ(HTTPRequestHead::parseCount() - before, 1u);
}

TEST_F(HostileConnectionTest, ConnectionsThatBringNoRequestInTimeAreClosed) {
    auto server = start("1");
    auto tlsServer = start("1", "256", true);
    {
        SCOPED_TRACE("silent");
        HTTPSConnection connection(server->port(), tcp);
        EXPECT_FALSE(connection.stillOpenAfter(patience));
    }
    {
        SCOPED_TRACE("a TLS handshake begun and never finished");
        HTTPSConnection connection(tlsServer->port(), tcp);
        connection.send(std::string("\x16\x03\x01\x02\x00\x01", 6));
        EXPECT_FALSE(connection.stillOpenAfter(patience));
    }
    {
        SCOPED_TRACE("silent after the TLS handshake");
        HTTPSConnection connection(tlsServer->port());
        EXPECT_FALSE(connection.stillOpenAfter(patience));
    }
    {
        // Each byte comes well within the limit; the header as a whole does not.
        SCOPED_TRACE("a header sent a byte at a time");
        HTTPSConnection connection(server->port(), tcp);
        EXPECT_TRUE(closedWhileTrickling(connection, head(10, 2000)));
    }
    {
        SCOPED_TRACE("a body that stops");
        HTTPSConnection connection(server->port(), tcp);
        connection.send(head(10) + "abc");
        EXPECT_FALSE(connection.stillOpenAfter(patience));
    }
}

TEST_F(HostileConnectionTest, ABodyThatKeepsComingIsReadToTheEnd) {
    // Pieces every 100 ms for four seconds, twice the limit in all.
    auto server = start("2");
    const std::string body(40, 'b');
    HTTPSConnection connection(server->port(), tcp);
    connection.send(head(body.size()));
    connection.sendInPieces(body, 1, 100ms);
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.json()["received"], body.size());
}

TEST_F(HostileConnectionTest, AClientStillSendingARefusedBodyKeepsItsAnswerWhileItMakesProgress) {
    auto server = start("60");
    HTTPSConnection connection(server->port(), tcp);
    // Far over the limit: refused as soon as the header is in, while the
    // client, not reading yet, goes on sending for eight seconds.
    connection.send(head(30 << 20));
    connection.sendInPieces(std::string(16 * 16384, 'b'), 16384, 500ms);
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.json()["error"],
              "request too large: the body may be at most 26214400 bytes");
}

// A body is held as it arrives, in a buffer that grows with it: whatever the
// pieces, announced or chunked, the route gets every byte in order.
TEST_F(HostileConnectionTest, ABodyGrowingAsItArrivesKeepsEveryByte) {
    router_.add("POST", "/sum", ErrorShape::plain, [](const HTTPRequest& request) {
        uint64_t sum = 0;
        for (std::size_t i = 0; i < request.body.size(); ++i) {
            sum = sum * 31 + static_cast<unsigned char>(request.body[i]);
        }
        return HTTPResponse::json(200, {{"received", request.body.size()}, {"sum", sum}});
    });
    auto server = start("60");
    std::string body(3 * HTTPConnection::maxReadBytes + 12345, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    uint64_t expected = 0;
    for (char c : body) {
        expected = expected * 31 + static_cast<unsigned char>(c);
    }
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 50000) {
        const std::string piece = body.substr(at, 50000);
        char size[16];
        std::snprintf(size, sizeof size, "%zX", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string framing;
        std::string bytes;
        std::size_t piece;
    };
    const Case cases[] = {
        {"announcedInOddPieces", "Content-Length: " + std::to_string(body.size()), body, 7001},
        {"announcedAtOnce", "Content-Length: " + std::to_string(body.size()), body, body.size()},
        {"chunkedInOddPieces", "Transfer-Encoding: chunked", chunked, 4099},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPSConnection connection(server->port(), tcp);
        connection.send("POST /sum HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.framing + "\r\n\r\n");
        connection.sendInPieces(c.bytes, c.piece, 0ms);
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json()["received"], body.size());
        EXPECT_EQ(response.json()["sum"], expected);
    }
}

// A peer that sends no HTTP at all (a TLS hello on the plain port, binary
// noise, Latin-1 headers) is answered 400 at once, long before the read
// time-out, which would close it without any answer.
TEST_F(HostileConnectionTest, AHeadThatCannotBeHTTPIsAnsweredAtOnce) {
    auto server = start("600");
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
         "malformed request: not an HTTP request line"},
        {"GET /x HTTP/1.1\r\nX-Name: caf\xE9 ",
         "malformed request: the header section is not UTF-8"},
        {"SSH-2.0-OpenSSH_9.2\r\n", "malformed request: not an HTTP request line"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        HTTPSConnection connection(server->port(), tcp);
        connection.send(bytes);
        auto response = connection.readResponse(patience);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.json()["error"], message);
    }
}

TEST_F(HostileConnectionTest, PastTheLimitTheConnectionIdleLongestIsClosed) {
    auto server = start("60", "3");
    // The pauses let the server accept each before the next thing happens.
    auto first = std::make_unique<HTTPSConnection>(server->port(), tcp);
    HTTPSConnection second(server->port(), tcp);
    ASSERT_TRUE(second.stillOpenAfter(300ms));
    // The first is the oldest, but it has sent something since the second came.
    first->send("POST");
    ASSERT_TRUE(first->stillOpenAfter(300ms));
    HTTPSConnection third(server->port(), tcp);
    ASSERT_TRUE(third.stillOpenAfter(300ms));
    HTTPSConnection fourth(server->port(), tcp);
    EXPECT_FALSE(second.stillOpenAfter(patience));
    int index = 0;
    for (HTTPSConnection* open : {first.get(), &third, &fourth}) {
        SCOPED_TRACE(++index);
        EXPECT_TRUE(open->stillOpenAfter(100ms));
    }
    // The ones still held are served as ever.
    third.send(head(3) + "abc");
    EXPECT_EQ(third.readResponse().status, 200);
    fourth.send(head(1) + "z");
    EXPECT_EQ(fourth.readResponse().status, 200);
}

TEST_F(HostileConnectionTest, FreedMemoryGoesBackOnceABurstOfConnectionsHasEndedAndNoneIsAnswered) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    router_.add("POST", "/held", ErrorShape::plain, [released](const HTTPRequest&) {
        released.wait();
        return HTTPResponse::json(200, {{"held", true}});
    });
    std::atomic<int> returns{0};
    auto server = start("60", "256", false, [&] { ++returns; });
    // Well past one look over the connections, which comes every second.
    constexpr auto severalLooks = 2500ms;

    std::vector<std::unique_ptr<HTTPSConnection>> burst;
    for (int i = 0; i < 30; ++i) {
        burst.push_back(std::make_unique<HTTPSConnection>(server->port(), tcp));
    }
    auto held = std::make_unique<HTTPSConnection>(server->port(), tcp);
    held->send("POST /held HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(burst.back()->stillOpenAfter(severalLooks));
    EXPECT_EQ(returns.load(), 0) << "nothing has ended yet";

    burst.clear();
    ASSERT_TRUE(held->stillOpenAfter(severalLooks));
    EXPECT_EQ(returns.load(), 0) << "a connection is still being answered";

    release.set_value();
    EXPECT_EQ(held->readResponse().status, 200);
    held.reset();
    ASSERT_TRUE(test::waitUntil([&] { return returns.load() > 0; }, patience));

    // Once everything has ended and been handed back, an idle server stops looking.
    std::this_thread::sleep_for(severalLooks);
    const int settled = returns.load();
    std::this_thread::sleep_for(severalLooks);
    EXPECT_EQ(returns.load(), settled);
}

}  // namespace
}  // namespace tessaly
