// The built tessaly binary, started with environment variables and spoken to
// over real TLS on loopback.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "tests/support/cross-origin-headers.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HTTPSConnection;
using test::PKCS12Fixture;
using test::PKCS12Kind;
using test::ProcessEnvironment;
using test::TessalyProcess;

using test::crossOriginHeaders;

// The body limit that the 413 answers announce below: 26214400 bytes, which is 25 × 1048576. The
// tests go one byte past it and also stop exactly on it, and the hex chunk sizes below add up from
// it.
constexpr std::size_t requestLimit = 26214400;

// Replaces every occurrence of from with to, left to right, and returns the changed copy. The
// search resumes just past the inserted text, so a replacement that contains from is not rewritten
// again. For example, replaced("FOLDER/id.p12", "FOLDER", "/tmp/a") gives "/tmp/a/id.p12".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A pass-phrase file as the certificate script writes it: readable by its owner only.
void privateFile(const std::string& path) {
    // fs::permissions replaces the whole mode by default, so group and other bits are cleared and
    // the mode becomes 0600.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- Start-up failures -----------------------------------------------------

struct FailureCase {
    // The name generator at the end of the instantiation uses this as the test name's suffix, so
    // it must be a valid identifier and unique among the cases.
    const char* name;
    /// Changes the environment (and files) of a service whose identity is FOLDER/id.p12.
    std::function<void(ProcessEnvironment&, const std::string& folder)> setup;
    /// The whole standard error, FOLDER standing for the test folder; or a
    /// regular expression when it starts with "^".
    std::string standardError;
};

// A parameterised fixture with no state of its own; each case builds its own folder and process.
class StartupFailureTest : public testing::TestWithParam<FailureCase> {};

// Each case starts from a working environment with a valid identity at FOLDER/id.p12. Setup then
// breaks one thing, so the expected failure is the only cause the service can report.
TEST_P(StartupFailureTest, ExitsWithStatusOneAndOneLineOnStandardError) {
    test::TempDir folder;
    auto identity = test::writePKCS12(folder.file("id.p12"));
    auto environment = test::serviceEnvironment(folder.path(), identity);
    GetParam().setup(environment, folder.path());

    TessalyProcess service(environment);
    // waitForExit returns an empty optional when the process is still running after 60 s. That
    // case is reported with the process's standard output instead of passing.
    auto status = service.waitForExit(60s);
    ASSERT_TRUE(status.has_value()) << "still running; output: " << service.standardOutput();
    EXPECT_EQ(*status, 1);
    // The expected text is built after the temporary folder exists, because only then is its real
    // path known to put in place of FOLDER.
    std::string expected = replaced(GetParam().standardError, "FOLDER", folder.path());
    // A leading caret selects regex mode. regex_match must cover the whole of standard error, so
    // the patterns also end in "\n$".
    if (expected.rfind("^", 0) == 0) {
        EXPECT_TRUE(std::regex_match(service.standardError(), std::regex(expected)))
            << service.standardError();
    } else {
        EXPECT_EQ(service.standardError(), expected);
    }
    // Nothing goes through the event log on this path.
    EXPECT_EQ(service.standardOutput(), "");
    // A start-up failure must not create a log file at the folder root either.
    EXPECT_FALSE(fs::exists(folder.file("tessaly.out.log")));
}

// Each instance is named from its case's name field through the lambda passed as the last
// argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    testing::Values(
        FailureCase{"remoteHostRefusedBeforeTheIdentityIsRead",
                    [](ProcessEnvironment& e, const std::string& folder) {
                        // The identity path also points at a missing file, yet the expected error
                        // is the host refusal. So the host check must run before the identity is
                        // read; reordering them would change the message.
                        e["TESSALY_HOST"] = "0.0.0.0";
                        e["TESSALY_TLS_P12_PATH"] = folder + "/missing.p12";
                    },
                    "tessaly failed to start: refusing to listen on 0.0.0.0; set "
                    "TESSALY_ALLOW_REMOTE=1 if remote access is intentional\n"},
        FailureCase{"allowRemoteMustBeOne",
                    [](ProcessEnvironment& e, const std::string&) {
                        // Only the exact value 1 enables remote listening, so "true" is refused.
                        // The expected message shows that ::1 is refused under this setting as
                        // well.
                        e["TESSALY_HOST"] = "::1";
                        e["TESSALY_ALLOW_REMOTE"] = "true";
                    },
                    "tessaly failed to start: refusing to listen on ::1; set "
                    "TESSALY_ALLOW_REMOTE=1 if remote access is intentional\n"},
        FailureCase{"missingIdentityFile",
                    [](ProcessEnvironment& e, const std::string& folder) {
                        // The expected line is the path followed by the system's text for the
                        // failed open.
                        e["TESSALY_TLS_P12_PATH"] = folder + "/missing.p12";
                    },
                    "tessaly failed to start: FOLDER/missing.p12: No such file or directory\n"},
        FailureCase{"wrongPassphrase",
                    [](ProcessEnvironment& e, const std::string&) {
                        // A wrong passphrase and, in the next case, no passphrase source at all
                        // give the same import error text, status number included.
                        e["TESSALY_TLS_P12_PASSWORD"] = "wrong";
                    },
                    "tessaly failed to start: failed to import TLS identity from FOLDER/id.p12: "
                    "OSStatus 113\n"},
        FailureCase{
            "noPassphraseAnywhere",
            [](ProcessEnvironment& e, const std::string&) { e.erase("TESSALY_TLS_P12_PASSWORD"); },
            "tessaly failed to start: failed to import TLS identity from FOLDER/id.p12: "
            "OSStatus 113\n"},
        FailureCase{"notPKCS12",
                    [](ProcessEnvironment&, const std::string& folder) {
                        // Overwrites id.p12 with data that is not PKCS#12. The status number is
                        // not fixed here, so the pattern accepts any positive integer.
                        test::writePKCS12(folder + "/id.p12", PKCS12Kind::notPKCS12);
                    },
                    "^tessaly failed to start: failed to import TLS identity from .*/id\\.p12: "
                    "OSStatus [1-9][0-9]*\n$"},
        FailureCase{"noKeyInTheFile",
                    [](ProcessEnvironment& e, const std::string& folder) {
                        // A PKCS#12 file holding only a certificate, opened with its own correct
                        // passphrase. Import passes, but no identity is found in it, which gives a
                        // separate message from an import failure.
                        auto bare =
                            test::writePKCS12(folder + "/id.p12", PKCS12Kind::certificateOnly);
                        e["TESSALY_TLS_P12_PASSWORD"] = bare.passphrase;
                    },
                    "tessaly failed to start: TLS identity not found in FOLDER/id.p12\n"},
        FailureCase{"passphraseFileNotText",
                    [](ProcessEnvironment& e, const std::string& folder) {
                        // With the variable removed, the file named here is the only passphrase
                        // source, so its content is what fails. The expected line is the file's
                        // path followed by the system's error text.
                        e.erase("TESSALY_TLS_P12_PASSWORD");
                        e["TESSALY_TLS_P12_PASSWORD_FILE"] =
                            test::writeFile(folder + "/bad.pass", "\xff\xfe");
                    },
                    "tessaly failed to start: FOLDER/bad.pass: Invalid or incomplete multibyte "
                    "or wide character\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both processes share one folder and identity. The first stays alive for the whole test and holds
// its port.
TEST(ListenerFailureTest, APortInUseEndsTheProcessWithStatusOne) {
    test::TempDir folder;
    auto identity = test::writePKCS12(folder.file("id.p12"));
    TessalyProcess first(test::serviceEnvironment(folder.path(), identity));
    auto port = first.waitUntilReady();
    ASSERT_TRUE(port) << first.standardError();

    auto environment = test::serviceEnvironment(folder.path(), identity);
    // Reusing the first process's port is what makes the bind fail.
    environment["TESSALY_PORT"] = std::to_string(*port);
    TessalyProcess second(environment);
    EXPECT_EQ(second.waitForExit(60s), 1);
    // Unlike the start-up failures above, a listener failure writes to both streams: a bare line
    // on standard error and an error event on standard output.
    EXPECT_EQ(second.standardError(), "listener failed: Address already in use\n");
    EXPECT_EQ(second.standardOutput(),
              "[error] http: listener failed error=Address already in use\n");
}

// ---- Successful start-ups --------------------------------------------------

struct StartCase {
    const char* name;
    /// Changes the environment and files; returns the identity the service should present.
    std::function<PKCS12Fixture(ProcessEnvironment&, const std::string& folder)> setup;
    // The host expected in both the ready line and the log event, exactly as the service prints
    // it.
    std::string host;
    // Whether a token is in force. It selects "tokenEnabled=true" in the log line and a 401 for
    // the tokenless /health probe.
    bool tokenEnabled;
};

class StartupTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartupTest, PrintsTheReadyLineLogsTheEventAndServesTheIdentity) {
    test::TempDir folder;
    // x.p12 gives serviceEnvironment a working default identity. Each case then writes and selects
    // the identity it expects the service to present.
    auto environment =
        test::serviceEnvironment(folder.path(), test::writePKCS12(folder.file("x.p12")));
    auto identity = GetParam().setup(environment, folder.path());

    TessalyProcess service(environment);
    auto port = service.waitUntilReady();
    ASSERT_TRUE(port) << service.standardError();
    // The ready line must report the port actually bound, never 0, including when a case sets the
    // port to "-0".
    ASSERT_NE(*port, 0);
    std::string portText = std::to_string(*port);
    // The log event can arrive after the ready line. Waiting for it first keeps the whole-output
    // comparison from racing.
    ASSERT_TRUE(service.waitForOutput("listener ready"));
    EXPECT_EQ(service.standardOutput(),
              "tessaly listening on https://" + GetParam().host + ":" + portText + "\n" +
                  "[info] http: listener ready host=" + GetParam().host + " port=" + portText +
                  " scheme=https tokenEnabled=" + (GetParam().tokenEnabled ? "true" : "false") +
                  "\n");

    HTTPSConnection connection(*port);
    // Comparing the DER certificate with the fixture's shows the service loaded the identity the
    // case chose, not the default x.p12.
    EXPECT_EQ(connection.peerCertificateDER(), identity.certificateDER);
    connection.send(test::requestBytes("GET", "/health"));
    auto response = connection.readResponse();
    // The probe carries no token, so when a token is configured, /health must be refused.
    EXPECT_EQ(response.status, GetParam().tokenEnabled ? 401 : 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTest,
    testing::Values(StartCase{"explicitIdentityAndPassphrase",
                              [](ProcessEnvironment& e, const std::string& folder) {
                                  auto id = test::writePKCS12(folder + "/id.p12");
                                  e["TESSALY_TLS_P12_PATH"] = id.path;
                                  e["TESSALY_TLS_P12_PASSWORD"] = id.passphrase;
                                  return id;
                              },
                              "127.0.0.1", false},
                    StartCase{"legacyRC2Identity",
                              [](ProcessEnvironment& e, const std::string& folder) {
                                  // Writes the fixture's legacyIdentity kind under another name.
                                  // The service must import it just like the default kind.
                                  auto id = test::writePKCS12(folder + "/old.p12",
                                                              PKCS12Kind::legacyIdentity);
                                  e["TESSALY_TLS_P12_PATH"] = id.path;
                                  e["TESSALY_TLS_P12_PASSWORD"] = id.passphrase;
                                  return id;
                              },
                              "127.0.0.1", false},
                    StartCase{"defaultLocationsUnderHome",
                              [](ProcessEnvironment& e, const std::string& folder) {
                                  // This relies on serviceEnvironment making the test folder the
                                  // home directory, which the tilde case relies on too. With both
                                  // variables erased, the service must find the identity and its
                                  // passphrase file at these default locations. The trailing
                                  // newline in the file must not become part of the passphrase.
                                  std::string tls = folder + "/.local/share/Mirelo/Tessaly/tls/";
                                  auto id = test::writePKCS12(tls + "localhost.p12");
                                  privateFile(test::writeFile(tls + "localhost.p12.pass",
                                                              id.passphrase + "\n"));
                                  e.erase("TESSALY_TLS_P12_PATH");
                                  e.erase("TESSALY_TLS_P12_PASSWORD");
                                  return id;
                              },
                              "127.0.0.1", false},
                    StartCase{"tildePathsAndEmptyPassphraseVariable",
                              [](ProcessEnvironment& e, const std::string& folder) {
                                  auto id = test::writePKCS12(folder + "/tls/id.p12");
                                  // Leading blanks and the CRLF around the passphrase must be
                                  // trimmed away.
                                  privateFile(test::writeFile(folder + "/tls/id.pass",
                                                              "  " + id.passphrase + "\r\n"));
                                  e["TESSALY_TLS_P12_PATH"] = "~/tls/id.p12";
                                  // An empty password variable counts as unset, so the file named
                                  // by the _FILE variable supplies the passphrase. Both paths
                                  // start with "~", which must expand to the home directory.
                                  e["TESSALY_TLS_P12_PASSWORD"] = "";
                                  e["TESSALY_TLS_P12_PASSWORD_FILE"] = "~/tls/id.pass";
                                  return id;
                              },
                              "127.0.0.1", false},
                    StartCase{"localhostWithToken",
                              [](ProcessEnvironment& e, const std::string& folder) {
                                  auto id = test::writePKCS12(folder + "/id.p12");
                                  e["TESSALY_TLS_P12_PATH"] = id.path;
                                  e["TESSALY_TLS_P12_PASSWORD"] = id.passphrase;
                                  // The host name is echoed as given, not as a resolved address,
                                  // in both the ready line and the log event.
                                  e["TESSALY_HOST"] = "localhost";
                                  e["TESSALY_TOKEN"] = "s3cret";
                                  return id;
                              },
                              "localhost", true},
                    StartCase{"emptyTokenAndMinusZeroPort",
                              [](ProcessEnvironment& e, const std::string& folder) {
                                  auto id = test::writePKCS12(folder + "/id.p12");
                                  e["TESSALY_TLS_P12_PATH"] = id.path;
                                  e["TESSALY_TLS_P12_PASSWORD"] = id.passphrase;
                                  // An empty token turns token checks off. "-0" is read as port 0,
                                  // so the service picks a free port, which the nonzero check
                                  // above verifies.
                                  e["TESSALY_TOKEN"] = "";
                                  e["TESSALY_PORT"] = "-0";
                                  return id;
                              },
                              "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One running service ---------------------------------------------------

// One service for the request tests, started once for the suite.
class RunningServiceTest : public testing::Test {
  protected:
    // Static, so one process serves every test in the suite. The members are raw pointers because
    // suite setup runs before any test object exists.
    static void SetUpTestSuite() {
        folder_ = new test::TempDir("tessaly-service");
        auto identity = test::writePKCS12(folder_->file("id.p12"));
        auto environment = test::serviceEnvironment(folder_->path(), identity);
        // Sending the event log to a file under logs/ lets tests read that file and delete its
        // directory.
        environment["TESSALY_STDOUT_LOG_PATH"] = logPath();
        service_ = new TessalyProcess(environment);
        // If start-up fails, port_ stays 0, and each test's SetUp then fails with the service's
        // standard error instead of connecting to port 0.
        port_ = service_->waitUntilReady().value_or(0);
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation, so the folder outlives the process that uses it.
        delete service_;
        delete folder_;
    }
    void SetUp() override { ASSERT_NE(port_, 0) << service_->standardError(); }

    // The log sits in its own subdirectory so one test can remove the whole directory and check
    // that it is recreated.
    static std::string logPath() { return folder_->file("logs/tessaly.out.log"); }

    /// The service still answers /health.
    static void expectHealthy() {
        // Opens a fresh connection each time. Tests call it after abusive input to show that the
        // shared service survived.
        auto response = test::request(port_, "GET", "/health");
        EXPECT_EQ(response.status, 200);
    }

    // Shared by every test in the suite, so whatever one test leaves behind, such as log contents,
    // is visible to the next.
    static test::TempDir* folder_;
    static TessalyProcess* service_;
    static uint16_t port_;
};

test::TempDir* RunningServiceTest::folder_ = nullptr;
TessalyProcess* RunningServiceTest::service_ = nullptr;
uint16_t RunningServiceTest::port_ = 0;

TEST_F(RunningServiceTest, HealthAnswersPrettyPrintedJSON) {
    auto response = test::request(port_, "GET", "/health");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    // The pretty-printed body, with a two-space indent and no trailing newline, is compared
    // verbatim.
    EXPECT_EQ(response.body, "{\n  \"ok\": true,\n  \"service\": \"tessaly\"\n}");
}

TEST_F(RunningServiceTest, PreflightHeadersByteForByte) {
    HTTPSConnection connection(port_);
    connection.send(
        "OPTIONS /api/printImage HTTP/1.1\r\nOrigin: https://labels.example\r\n"
        "Access-Control-Request-Method: POST\r\n\r\n");
    // readAll gathers everything the service sends, so exact equality also proves nothing follows
    // the blank line. crossOriginHeaders is the shared header block expected on every answer.
    EXPECT_EQ(connection.readAll(),
              "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 0\r\n" +
                  crossOriginHeaders + "\r\n");
}

struct NotFoundCase {
    const char* method;
    const char* target;
    int status;
    std::string body;
};

TEST_F(RunningServiceTest, UnknownRoutesAreNotFound) {
    // There are two error shapes. Unknown routes get generic JSON with a 404. Paths under /api/
    // and /local/ get a body with status 4000 inside an HTTP 200, whatever the method.
    const std::string generic = R"({"error":"route not found","ok":false})";
    const std::string plugin = R"({"data":null,"message":"route not found","status":4000})";
    // The table shows that matching is exact. A lower-case method, a trailing slash, a different
    // path case, and /api without its slash all fall to the generic 404.
    const NotFoundCase cases[] = {
        {"POST", "/health", 404, generic},       {"GET", "/print", 404, generic},
        {"DELETE", "/health", 404, generic},     {"GET", "/health/", 404, generic},
        {"GET", "/Health?x=1", 404, generic},    {"get", "/health", 404, generic},
        {"GET", "/api/printImage", 200, plugin}, {"POST", "/api/GetPrinters", 200, plugin},
        {"GET", "/local/Nothing", 200, plugin},  {"POST", "/local/ServerInfo", 200, plugin},
        {"POST", "/jobs/17", 404, generic},      {"GET", "/api", 404, generic},
        {"PUT", "/events", 404, generic},
    };
    for (const auto& c : cases) {
        auto response = test::request(port_, c.method, c.target);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(response.json().dump(), c.body) << c.method << " " << c.target;
        // The cross-origin headers accompany not-found answers as well as successes.
        EXPECT_EQ(response.head.find(crossOriginHeaders) != std::string::npos, true);
    }
}

struct IncompleteCase {
    const char* name;
    std::string bytes;
    bool closeNotify;
};

TEST_F(RunningServiceTest, AHalfClosedIncompleteRequestIsAnswered) {
    // nothingSent closes without sending a byte and must still get a 400. bodyShort announces 100
    // bytes but sends only 10.
    const IncompleteCase cases[] = {
        {"headerCut", "GET /health HTTP/1.1\r\nHost: x\r\n", true},
        {"headerCutTCPOnly", "GET /health HTTP/1.1\r\nHost: x\r\n", false},
        {"nothingSent", "", true},
        {"bodyShort", "POST /print HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPSConnection connection(port_);
        connection.send(c.bytes);
        // halfClose ends the client's sending side while reading stays open, so the service must
        // answer a request it now knows cannot grow. The two headerCut cases differ only in the
        // flag, so both ways of closing must give the same 400.
        connection.halfClose(c.closeNotify);
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.json().dump(), R"({"error":"incomplete HTTP request","ok":false})");
    }
    expectHealthy();
}

// A head that can never be HTTP is answered at once, the connection still
// open: a read time-out would close it without any answer.
TEST_F(RunningServiceTest, AHeadThatCannotBeHTTPIsAnsweredAtOnce) {
    const std::string notARequestLine = "malformed request: not an HTTP request line";
    const std::string notUTF8 = "malformed request: the header section is not UTF-8";
    // These cases use no half-close; each must be refused from its bytes alone. They cover bare LF
    // line ends, header bytes the service reports as not UTF-8, and a request line without a
    // target. The seven-byte case is built with an explicit length because it contains a zero
    // byte, which would end a C string literal early.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /health HTTP/1.1\nHost: x\n", notARequestLine},
        {"GET /health HTTP/1.1\r\nX-Name: \xff\xfe", notUTF8},
        {"GET\r\n", notARequestLine},
        {std::string("\x16\x03\x01\x02\x00\x01\x00", 7), notARequestLine},
        {"\x80\x81", notUTF8},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message + ": " + bytes);
        HTTPSConnection connection(port_);
        connection.send(bytes);
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.json()["error"], message);
    }
    expectHealthy();
}

TEST_F(RunningServiceTest, ARequestPastTheLimitIsTooLarge) {
    // 1 << 20 = 1048576, the header-section limit named in the expected message.
    const std::size_t headLimit = 1 << 20;
    const std::string headTooLarge =
        R"({"error":"request too large: the header section may be at most 1048576 bytes","ok":false})";
    // A header section past its limit, no blank line ever: refused as too large.
    const std::string flood(headLimit + 5, 'a');
    {
        HTTPSConnection connection(port_);
        // flood holds 1048581 bytes of 'a' with no line end. That is one byte more than the third
        // block shows the service still waits for.
        connection.send(flood);
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 431);
        EXPECT_EQ(response.json().dump(), headTooLarge);
    }
    // A client that keeps sending past the limit still gets the answer: the
    // service drains what follows while it closes the session.
    {
        HTTPSConnection connection(port_);
        // 30 × 1024 × 1024 = 31457280 bytes, far past the limit. Only the body is checked, since
        // the answer arrives while the client is still sending.
        connection.send(std::string(30 * 1024 * 1024, 'a'));
        auto response = connection.readResponse();
        EXPECT_EQ(response.json().dump(), headTooLarge);
    }
    // Exactly at the limit (its blank line still to come) the service still waits for more.
    {
        HTTPSConnection connection(port_);
        // 1048580 bytes, four past the limit, are still awaited, which leaves room for the blank
        // line that would end the section. Half-closing then yields the incomplete-request answer,
        // so the bytes were held rather than dropped.
        connection.send(std::string_view(flood).substr(0, headLimit + 4));
        EXPECT_TRUE(connection.stillOpenAfter(300ms));
        connection.halfClose();
        auto response = connection.readResponse();
        EXPECT_EQ(response.json().dump(), R"({"error":"incomplete HTTP request","ok":false})");
    }
    // A body: announced or chunked past its limit, refused before it is sent,
    // with the limit in the answer.
    const std::string bodyTooLarge =
        R"({"error":"request too large: the body may be at most 26214400 bytes","ok":false})";
    // Three framings, each one byte past 26214400. The first is Content-Length 26214401. The
    // second is one chunk of 0x1900001 = 26214401. The third sends a full chunk of 0x1000000 =
    // 16777216 bytes, then announces 0x900001 = 9437185 more, 26214401 in total. In that last case
    // the refusal must come from the running total when the second size is read, before its data
    // arrives.
    for (const std::string& framing :
         {"Content-Length: " + std::to_string(requestLimit + 1) + "\r\n\r\n",
          std::string("Transfer-Encoding: chunked\r\n\r\n1900001\r\n"),
          std::string("Transfer-Encoding: chunked\r\n\r\n1000000\r\n") +
              std::string(0x1000000, 'x') + "\r\n900001\r\n"}) {
        SCOPED_TRACE(framing.substr(0, 60));
        HTTPSConnection connection(port_);
        connection.send("POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing);
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 413);
        EXPECT_EQ(response.reason, "Content Too Large");
        EXPECT_EQ(response.json().dump(), bodyTooLarge);
    }
    // Exactly at the limit a body is read and reaches its route.
    {
        HTTPSConnection connection(port_);
        connection.send("POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(requestLimit) + "\r\n\r\n" + std::string(requestLimit, ' '));
        auto response = connection.readResponse();
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.json()["error"], "invalid JSON body: syntax error at line 1, column " +
                                                std::to_string(requestLimit + 1));
    }
    expectHealthy();
}

// What clients expect of HTTP: chunked bodies read like any other, one Host
// and one length, a path as the target, HEAD for every GET route.
TEST_F(RunningServiceTest, HTTPAsClientsExpect) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string error;  // the answer's "error"; "" when none is checked
    };
    const std::string body = R"({"jobID": "not-a-job", "note": "read in pieces"})";
    // Each call opens its own connection, so one case's bytes never reach another's parser.
    auto send = [&](const std::string& bytes) {
        HTTPSConnection connection(port_);
        connection.send(bytes);
        return connection.readResponse();
    };
    // The same body, chunked in pieces (an extension and a trailer on the
    // way), is read as the announced one.
    auto announced = send("POST /api/CancelJob HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string chunks;
    // Splits the body into 7-byte pieces with hex sizes. The 48-byte body gives six chunks of size
    // "7" and a last one of "6". Only the second chunk (at == 7) carries the ";name=value"
    // extension.
    for (std::size_t at = 0; at < body.size(); at += 7) {
        const std::string piece = body.substr(at, 7);
        char size[8];
        // size[8] is ample, since a piece is never longer than 7 bytes, so its hex size is a
        // single digit.
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunks += std::string(size) + (at == 7 ? ";name=value" : "") + "\r\n" + piece + "\r\n";
    }
    // The zero-size chunk ends the body, and the trailer field and blank line after it must be
    // consumed, not treated as a new request.
    chunks += "0\r\nX-Trailer: yes\r\n\r\n";
    auto chunked = send(
        "POST /api/CancelJob HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        chunks);
    // The chunked answer must match the Content-Length answer exactly, status and body alike.
    EXPECT_EQ(chunked.status, announced.status);
    EXPECT_EQ(chunked.body, announced.body);
    // The body was read: its field is what the answer speaks of.
    const std::string message = announced.json()["message"].get<std::string>();
    EXPECT_EQ(message.find("JSON"), std::string::npos) << message;
    EXPECT_EQ(message.find("missing"), std::string::npos) << message;

    // Each case is refused with its own message. The gzip body gets 501 rather than 400: the
    // request is well formed, but the only coding accepted is chunked.
    const Case cases[] = {
        {"twoLengths",
         "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: "
         "4\r\n\r\n{}{}",
         400, "malformed request: more than one Content-Length"},
        {"twoHosts", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400,
         "malformed request: more than one Host header"},
        {"absoluteForm", "GET https://evil.example/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
         "malformed request: the request target must be a path, not a URL"},
        {"gzipBody", "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         501, "unsupported Transfer-Encoding: only chunked is accepted"},
        {"badChunk",
         "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
         "malformed request: invalid chunked body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = send(c.bytes);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.json()["error"], c.error);
    }

    // HEAD: the GET's status and headers, its length included, and no body.
    for (const std::string path : {"/health", "/api/GetDpi", "/jobs", "/nowhere"}) {
        SCOPED_TRACE(path);
        // The GET supplies the reference status, body length and headers for the HEAD that
        // follows.
        auto get = send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        HTTPSConnection connection(port_);
        connection.send("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string raw = connection.readAll();
        auto head = test::parseResponse(raw);
        ASSERT_TRUE(head.has_value());
        // head holds the parsed status line and headers. Any byte of raw beyond it means a body
        // was sent.
        EXPECT_EQ(raw.size(), head->head.size()) << "a body came";
        EXPECT_EQ(head->status, get.status);
        // HEAD must report the GET body's length even though it sends no body.
        EXPECT_EQ(head->header("Content-Length"), std::to_string(get.body.size()));
        EXPECT_EQ(head->header("Content-Type"), get.header("Content-Type"));
        EXPECT_EQ(head->header("Access-Control-Allow-Origin"),
                  get.header("Access-Control-Allow-Origin"));
    }
    {
        // An event stream's head, and the connection ends.
        HTTPSConnection connection(port_);
        connection.send("HEAD /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // A longer wait than the default. readAll returning with the head alone shows the event
        // stream was not kept open after HEAD.
        const std::string raw = connection.readAll(30s);
        auto head = test::parseResponse(raw);
        ASSERT_TRUE(head.has_value()) << raw;
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->header("Content-Type"), "text/event-stream; charset=utf-8");
        EXPECT_EQ(raw.size(), head->head.size());
    }
    expectHealthy();
}

TEST_F(RunningServiceTest, ARequestTrickledInSmallPiecesIsParsedOnceComplete) {
    const std::string body = R"({"printerName": "Label Printer 01"})";
    HTTPSConnection connection(port_);
    // Five-byte pieces sent 3 ms apart; the service must collect them and parse the request once.
    // The /api/ path is unknown, so the answer is the plugin-shaped not-found with status 200. The
    // log line shows the path without its query and counts the body bytes.
    connection.sendInPieces(test::requestBytes("POST", "/api/trickle?x=1", {}, body), 5, 3ms);
    auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.json()["message"], "route not found");
    EXPECT_TRUE(service_->waitForOutput(
        "[info] http: request received bodyBytes=" + std::to_string(body.size()) +
        " method=POST path=/api/trickle\n"));
}

TEST_F(RunningServiceTest, IdleConnectionsDoNotHoldUpOthers) {
    HTTPSConnection idleTLS(port_);
    // One connection completes the TLS handshake and then sends nothing. The other opens TCP only
    // and never starts a handshake.
    HTTPSConnection idleTCP(port_, HTTPSConnection::Transport::tcp);  // not even a handshake
    for (int i = 0; i < 3; ++i) {
        expectHealthy();
    }
    // Neither idle connection blocked the three health checks or was dropped within this time. The
    // TLS one still serves a request afterwards.
    EXPECT_TRUE(idleTLS.stillOpenAfter(200ms));
    EXPECT_TRUE(idleTCP.stillOpenAfter(200ms));

    idleTLS.send(test::requestBytes("GET", "/health"));
    EXPECT_EQ(idleTLS.readResponse().status, 200);
}

TEST_F(RunningServiceTest, PlainHTTPOnTheTLSPortGetsNoAnswerAndHarmsNothing) {
    HTTPSConnection plain(port_, HTTPSConnection::Transport::tcp);
    plain.send(test::requestBytes("GET", "/health"));
    // Finding no status line shows the plain request drew no HTTP answer. The check holds whether
    // the service closes the connection or stays silent for 10 s.
    EXPECT_EQ(plain.readAll(10s).find("HTTP/1.1"), std::string::npos);
    expectHealthy();
}

TEST_F(RunningServiceTest, TheStdoutLogIsRecreatedWhenDeleted) {
    // Standard output is a pipe here, so the log file is the logger's own.
    test::request(port_, "GET", "/before-delete");
    EXPECT_NE(test::readFile(logPath()).find("path=/before-delete"), std::string::npos);

    // Removes the directory together with the file. The next request's log line must recreate
    // both, and the earlier line's absence proves a new file was started.
    fs::remove_all(folder_->file("logs"));
    test::request(port_, "GET", "/after-delete");
    std::string log = test::readFile(logPath());
    EXPECT_EQ(log.find("before-delete"), std::string::npos);
    EXPECT_NE(log.find("[info] http: request received bodyBytes=0 method=GET path=/after-delete\n"),
              std::string::npos);
}

// ---- A service with a token --------------------------------------------------

struct TokenCase {
    const char* name;
    std::string method;
    std::string target;
    // Extra request headers sent as given, with names in whatever case the case spells them.
    std::map<std::string, std::string> headers;
    int status;
    std::string body;  // compact JSON; "" for none
};

// Uses its own process, because the shared suite service runs without a token.
TEST(TokenServiceTest, TokenAcceptanceAndRefusal) {
    test::TempDir folder;
    auto identity = test::writePKCS12(folder.file("id.p12"));
    auto environment = test::serviceEnvironment(folder.path(), identity);
    environment["TESSALY_TOKEN"] = "s3cret";
    TessalyProcess service(environment);
    auto port = service.waitUntilReady();
    ASSERT_TRUE(port) << service.standardError();

    const std::string unauthorized = R"({"error":"unauthorized","ok":false})";
    const std::string pluginUnauthorized =
        R"({"data":null,"message":"unauthorized","status":4000})";
    const std::string health = R"({"ok":true,"service":"tessaly"})";
    // The token header's name matches in any case, but its value must be exactly the token, with
    // no scheme. Authorization accepts only "Bearer", in that case, followed by one space. A token
    // in the query is ignored. Plugin and local paths refuse with an HTTP 200 and the
    // plugin-shaped body.
    const TokenCase cases[] = {
        {"noToken", "GET", "/health", {}, 401, unauthorized},
        {"tokenHeader", "GET", "/health", {{"X-Tessaly-Token", "s3cret"}}, 200, health},
        {"tokenHeaderAnyCase", "GET", "/health", {{"x-TESSALY-token", "s3cret"}}, 200, health},
        {"bearer", "GET", "/health", {{"Authorization", "Bearer s3cret"}}, 200, health},
        {"lowerCaseBearer",
         "GET",
         "/health",
         {{"Authorization", "bearer s3cret"}},
         401,
         unauthorized},
        {"twoBlanks", "GET", "/health", {{"Authorization", "Bearer  s3cret"}}, 401, unauthorized},
        {"bareToken", "GET", "/health", {{"Authorization", "s3cret"}}, 401, unauthorized},
        {"bearerInTokenHeader",
         "GET",
         "/health",
         {{"X-Tessaly-Token", "Bearer s3cret"}},
         401,
         unauthorized},
        {"tokenInQueryIgnored", "GET", "/health?token=s3cret", {}, 401, unauthorized},
        {"pluginPathNoToken", "GET", "/api/GetPrinters", {}, 200, pluginUnauthorized},
        {"localPathNoToken", "GET", "/local/ServerInfo", {}, 200, pluginUnauthorized},
        // Preflights never carry the token: answered on every route without it.
        {"preflightGeneric", "OPTIONS", "/health", {}, 204, ""},
        {"preflightPrint", "OPTIONS", "/print", {}, 204, ""},
        {"preflightPlugin", "OPTIONS", "/api/printImage", {}, 204, ""},
        {"printWithToken", "POST", "/print", {{"X-Tessaly-Token", "s3cret"}}, 400, ""},
        {"jobWithToken", "GET", "/api/GetJob?jobID=1", {{"X-Tessaly-Token", "s3cret"}}, 200, ""},
        {"preflightWithToken",
         "OPTIONS",
         "/api/printImage",
         {{"X-Tessaly-Token", "s3cret"}},
         204,
         ""},
        {"pluginNotFoundWithToken",
         "GET",
         "/api/Nothing",
         {{"X-Tessaly-Token", "s3cret"}},
         200,
         R"({"data":null,"message":"route not found","status":4000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = test::request(*port, c.method, c.target, c.headers);
        EXPECT_EQ(response.status, c.status);
        // An empty expected body skips the JSON comparison. For printWithToken and jobWithToken,
        // only the status shows that the token was accepted.
        EXPECT_EQ(c.body.empty() ? "" : response.json().dump(), c.body);
        // Cross-origin headers appear on every answer, refusals included.
        EXPECT_NE(response.head.find(crossOriginHeaders), std::string::npos);
    }
    // For a plugin path, the log records a warning and a failed request with status=401, even
    // though the HTTP status sent was 200.
    EXPECT_TRUE(
        service.waitForOutput("[warning] http: unauthorized request path=/api/GetPrinters\n"));
    EXPECT_TRUE(service.waitForOutput(
        "[error] http: request failed error=unauthorized method=GET path=/api/GetPrinters "
        "status=401\n"));
}

}  // namespace
}  // namespace tessaly
