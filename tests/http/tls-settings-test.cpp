// The built service's TLS: what it agrees to speak, and the warning about an
// identity that other accounts can read.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"

namespace tessaly {
namespace {

using test::RunningService;

/// Whether a TLS handshake with only these versions and TLS 1.2 suites succeeds.
bool handshakes(uint16_t port, int minVersion, int maxVersion, const std::string& ciphers) {
    // The context is held by a unique_ptr with SSL_CTX_free as its deleter, so it is released on
    // every return path, early failures included. Each call builds a fresh context, so one case's
    // version and suite limits never carry over into the next.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    // Old versions and suites are only offered at the lowest security level.
    SSL_CTX_set_security_level(context.get(), 0);
    // Setting the lowest and highest version to the same value forces the handshake to use exactly
    // that version. The cipher list below governs only TLS 1.2 and older suites, so a TLS 1.3 case
    // still offers OpenSSL's default 1.3 suites.
    SSL_CTX_set_min_proto_version(context.get(), minVersion);
    SSL_CTX_set_max_proto_version(context.get(), maxVersion);
    // A return of 1 means at least one named suite is usable here. If none is, the case is
    // reported as a test failure rather than counted as a refusal, so a case expecting refusal
    // cannot pass just because the client offered nothing.
    if (SSL_CTX_set_cipher_list(context.get(), ciphers.c_str()) != 1) {
        ADD_FAILURE() << "client cannot offer " << ciphers;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The service listens on loopback at the port it reports. A failed connect still returns
    // false, which would match a refused case, but ADD_FAILURE marks the test failed anyway.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot connect";
        return false;
    }
    // The ten-second receive time-out bounds SSL_connect if the server never answers, so a stalled
    // handshake ends the case instead of hanging the suite.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* tls = SSL_new(context.get());
    SSL_set_fd(tls, fd);
    // SSL_connect gives 1 only for a completed handshake. A server alert, a closed connection or
    // the time-out all give 0 or less, and all count as refused.
    const bool done = SSL_connect(tls) == 1;
    SSL_free(tls);
    ::close(fd);
    return done;
}

// Each case gives a name, used as the test's name suffix by the lambda given to
// INSTANTIATE_TEST_SUITE_P. It also gives the single version range and client suite list to offer,
// and whether the server should complete the handshake.
struct TLSCase {
    const char* name;
    int minVersion;
    int maxVersion;
    std::string ciphers;
    bool accepted;
};

class TLSSettingsTest : public testing::TestWithParam<TLSCase> {
  protected:
    // One service is started for the whole suite and shared by every test in it. The identity is
    // made readable by group and others with 0644 before the service starts, so its start-up
    // output carries the warning that WarnsAboutAnIdentityOthersCanRead looks for. The folder is
    // moved into the RunningService together with the environment built from it.
    static void SetUpTestSuite() {
        auto folder = std::make_unique<test::TempDir>("tessaly-tls");
        auto identity = test::writePKCS12(folder->file("id.p12"));
        ::chmod(identity.path.c_str(), 0644);
        auto environment = test::serviceEnvironment(folder->path(), identity);
        service_ = new RunningService(environment, std::move(folder));
    }
    // service_ is reset to null after deletion, so nothing can reach a deleted service.
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static RunningService* service_;
};

RunningService* TLSSettingsTest::service_ = nullptr;

TEST_P(TLSSettingsTest, OffersOnlyForwardSecretAuthenticatedSuites) {
    const auto& c = GetParam();
    EXPECT_EQ(handshakes(service_->process().port(), c.minVersion, c.maxVersion, c.ciphers),
              c.accepted);
}

// Each name pairs the same GCM suite with an RSA and an ECDSA signature, so the client can agree
// with either kind of certificate.
const std::string aead = "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256";

// Every accepted case uses ECDHE key exchange or TLS 1.3. The refused cases offer static RSA key
// exchange, CBC suites, finite-field DHE, or TLS 1.1 with every suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, TLSSettingsTest,
    testing::Values(TLSCase{"tls13", TLS1_3_VERSION, TLS1_3_VERSION, "DEFAULT", true},
                    TLSCase{"tls12WithECDHEAndGCM", TLS1_2_VERSION, TLS1_2_VERSION, aead, true},
                    TLSCase{"tls12WithChaCha", TLS1_2_VERSION, TLS1_2_VERSION,
                            "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-CHACHA20-POLY1305", true},
                    TLSCase{"staticRSAKeyExchange", TLS1_2_VERSION, TLS1_2_VERSION,
                            "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA", false},
                    TLSCase{"cbcWithSHA1", TLS1_2_VERSION, TLS1_2_VERSION,
                            "ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384",
                            false},
                    TLSCase{"finiteFieldDiffieHellman", TLS1_2_VERSION, TLS1_2_VERSION,
                            "DHE-RSA-AES128-GCM-SHA256", false},
                    TLSCase{"tls11", TLS1_1_VERSION, TLS1_1_VERSION, "ALL", false}),
    [](const auto& info) { return std::string(info.param.name); });

/// Counts the session tickets a client receives.
int ticketsReceived = 0;
// Returning 0 tells OpenSSL the callback kept no reference to the session, so OpenSSL keeps
// ownership of it.
int countTicket(SSL*, SSL_SESSION*) {
    ++ticketsReceived;
    return 0;
}

// A client that leaves Nagle's algorithm on sends its request only once its
// Finished is acknowledged; the tickets, sent before any request, carry that
// acknowledgement at once instead of a delayed ACK.
TEST_F(TLSSettingsTest, SessionTicketsFollowTheHandshakeBeforeAnyRequest) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    // OpenSSL calls the new-session callback only when client-side session caching is on.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT);
    SSL_CTX_sess_set_new_cb(context.get(), countTicket);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service_->process().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* tls = SSL_new(context.get());
    SSL_set_fd(tls, fd);
    // The counter is global, so it is reset just before the handshake that is being measured.
    ticketsReceived = 0;
    // In TLS 1.3, tickets are post-handshake messages, so SSL_connect can return before any has
    // been processed. They are only handled by a later read.
    ASSERT_EQ(SSL_connect(tls), 1);

    // Nothing is sent: whatever arrives now came unasked. Reading stops at
    // the time-out (no application data) once the tickets are in.
    timeval shortWait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
    char byte = 0;
    // SSL_read processes each arriving NewSessionTicket, calling countTicket for each one. It then
    // keeps waiting for application data until the two-second time-out returns 0 or less, after
    // which exactly two tickets are expected.
    EXPECT_LE(SSL_read(tls, &byte, 1), 0);
    EXPECT_EQ(ticketsReceived, 2);
    SSL_free(tls);
    ::close(fd);
}

// The warning must name the identity by its full path in the service's folder. If it is missing,
// the whole output is printed to show what was logged.
TEST_F(TLSSettingsTest, WarnsAboutAnIdentityOthersCanRead) {
    EXPECT_NE(service_->output().find("[warning] tls: identity file readable by other accounts; "
                                      "chmod 600 it path=" +
                                      service_->folder() + "/id.p12"),
              std::string::npos)
        << service_->output();
}

}  // namespace
}  // namespace tessaly
