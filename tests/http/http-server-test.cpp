#include "http/http-server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/bridge-error.h"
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
    TLSIdentity identity(const std::string& name = "id.p12") {
        auto fixture = test::writePKCS12(folder_.file(name));
        certificateDER_ = fixture.certificateDER;
        return TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase);
    }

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
    BridgeLogger logger_{300, test::writeFile(folder_.file("out.log"), "")};
    Router router_{logger_, std::nullopt};
    std::string certificateDER_;
};

TEST_F(HTTPServerTest, ServesTLSOnAnEphemeralPortFromItsQueue) {
    HTTPServer server("127.0.0.1", 0, identity(), router_, logger_);
    bool onQueue = false;
    router_.add("GET", "/where", [&](const HTTPRequest&) {
        onQueue = server.queue().isCurrent();
        return HTTPResponse::json(200, {{"ok", true}});
    });
    server.start();
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(loggedDetails("listener ready"),
              "host=127.0.0.1 port=" + std::to_string(server.port()) +
                  " scheme=https tokenEnabled=false");

    HTTPSConnection connection(server.port());
    EXPECT_EQ(connection.peerCertificateDER(), certificateDER_);
    connection.send(test::requestBytes("GET", "/where"));
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(server.queue().label(), "tessaly.http");
}

TEST_F(HTTPServerTest, WithoutAnIdentityItSpeaksPlainTCP) {
    HTTPServer server("localhost", 0, std::nullopt, router_, logger_);
    server.start();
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
    mixed.privateKey = identity("two.p12").privateKey;
    HTTPServer server("127.0.0.1", 0, mixed, router_, logger_);
    try {
        server.start();
        FAIL() << "started";
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.description(), "failed to create TLS protocol identity");
    }
}

TEST_F(HTTPServerTest, APortInUseFailsTheListener) {
    HTTPServer first("127.0.0.1", 0, std::nullopt, router_, logger_);
    first.start();
    HTTPServer second("127.0.0.1", first.port(), std::nullopt, router_, logger_);
    std::optional<std::string> reported;
    second.setListenerFailureHandler(
        [&](const std::string& description) { reported = description; });

    testing::internal::CaptureStderr();
    EXPECT_THROW(second.start(), BridgeError);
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
    ASSERT_TRUE(idle.stillOpenAfter(100ms));

    server.reset();
    EXPECT_FALSE(idle.stillOpenAfter(5s));
    HTTPServer again("127.0.0.1", port, std::nullopt, router_, logger_);
    EXPECT_NO_THROW(again.start());
}

}  // namespace
}  // namespace tessaly
