/*
 * Checks how HTTPResponse values are built and turned into wire bytes: the status line of each
 * kind of router answer, the exact framing sendData hands a sink, the JSON bodies of error and
 * envelope responses, and the fallback body used when a value cannot be encoded. Responses come
 * either from a Router whose handlers throw or from HTTPResponse's factory functions, and each is
 * compared with literal expected text.
 */
#include "http/http-response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/event-log.h"
#include "core/service-error.h"
#include "http/router.h"
#include "http/send-data.h"
#include "tests/support/cross-origin-headers.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using test::crossOriginHeaders;

/// Records what sendData hands over.
struct RecordingSink : ResponseSink {
    // Each sendAndClose call appends one entry, so the vector's size counts how many sends a
    // single sendData made.
    std::vector<std::string> sends;
    void sendAndClose(std::string bytes) override { sends.push_back(std::move(bytes)); }
};

// The status line of every kind of answer the service gives carries the
// standard reason phrase of its status: the router's own answers, each kind
// of error as a plain answer, and an error on an envelope route (answered 200).
TEST(HTTPResponseTest, StatusLinesOfTheAnswersTheServiceGives) {
    test::TempDir folder;
    EventLog logger(300, test::writeFile(folder.file("out.log"), ""));
    Router open(logger, std::nullopt);
    // With a token configured, a request without one is turned away, which gives the 401 case for
    // /printers below.
    Router guarded(logger, std::string("secret"));
    struct Failure {
        const char* path;
        ErrorShape shape;
        std::function<void()> fail;
    };
    // Each entry becomes a route whose handler throws; plain routes turn the error into its own
    // HTTP status, while the envelope route /api/core answers the same print-system error with
    // 200.
    const Failure failures[] = {
        {"/bad", ErrorShape::plain, [] { throw ServiceError::badRequest("bad"); }},
        {"/gone", ErrorShape::plain, [] { throw ServiceError::notFound("gone"); }},
        {"/core", ErrorShape::plain, [] { throw ServiceError::printSystem("core", -1); }},
        {"/internal", ErrorShape::plain, [] { throw ServiceError::internalError("internal"); }},
        {"/broken", ErrorShape::plain, [] { throw std::runtime_error("broken"); }},
        {"/api/core", ErrorShape::envelope, [] { throw ServiceError::printSystem("core", -1); }},
    };
    for (const auto& failure : failures) {
        open.add("GET", failure.path, failure.shape,
                 [fail = failure.fail](const HTTPRequest&) -> HTTPResponse {
                     fail();
                     return HTTPResponse::noContent();
                 });
    }
    struct Case {
        const Router& router;
        const char* method;
        const char* path;
        const char* statusLine;
    };
    // /health and the OPTIONS preflight need no route added here, an unknown path gets the same
    // 404 as a thrown notFound, and an exception that is not a ServiceError ends as 500.
    const Case cases[] = {
        {open, "GET", "/health", "HTTP/1.1 200 OK"},
        {open, "OPTIONS", "/print", "HTTP/1.1 204 No Content"},
        {open, "GET", "/bad", "HTTP/1.1 400 Bad Request"},
        {guarded, "GET", "/printers", "HTTP/1.1 401 Unauthorized"},
        {open, "GET", "/gone", "HTTP/1.1 404 Not Found"},
        {open, "GET", "/no-such-route", "HTTP/1.1 404 Not Found"},
        {open, "GET", "/internal", "HTTP/1.1 500 Internal Server Error"},
        {open, "GET", "/broken", "HTTP/1.1 500 Internal Server Error"},
        {open, "GET", "/core", "HTTP/1.1 502 Bad Gateway"},
        {open, "GET", "/api/core", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        HTTPRequest request;
        request.method = c.method;
        request.path = c.path;
        // Only the text before the first CRLF is compared, so headers and body play no part in
        // this test.
        const std::string bytes = responseBytes(c.router.route(request));
        EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), c.statusLine) << c.method << " " << c.path;
    }
}

struct FramingCase {
    const char* name;
    HTTPResponse response;
    std::string bytes;
};

class SendDataTest : public testing::TestWithParam<FramingCase> {};

TEST_P(SendDataTest, FramesByteForByteInOneSend) {
    RecordingSink sink;
    sendData(sink, GetParam().response);
    // The whole answer must arrive in one sendAndClose; splitting headers and body into two sends
    // fails here even with correct bytes.
    ASSERT_EQ(sink.sends.size(), 1u);
    EXPECT_EQ(sink.sends[0], GetParam().bytes);
}

// Content-Length values are literal counts: the 40-byte health body has its keys sorted and
// indented by two spaces, made of 1 for the opening brace, 14 for the newline, indent and ok pair
// with comma, 23 for the service pair and 2 for the final newline and brace. A status with no
// known phrase, 418, still gets OK.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendDataTest,
    testing::Values(
        FramingCase{"preflight", HTTPResponse::noContent(),
                    "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 0\r\n" +
                        crossOriginHeaders + "\r\n"},
        FramingCase{"health", HTTPResponse::json(200, {{"service", "tessaly"}, {"ok", true}}),
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                    "Content-Length: 40\r\n" +
                        crossOriginHeaders +
                        "\r\n{\n  \"ok\": true,\n  \"service\": \"tessaly\"\n}"},
        FramingCase{"printCoreError",
                    HTTPResponse::error(ServiceError::printSystem("print failed", -50)),
                    "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json; charset=utf-8\r\n"
                    "Content-Length: 59\r\n" +
                        crossOriginHeaders +
                        "\r\n{\n  \"error\": \"print failed (OSStatus -50)\",\n  \"ok\": false\n}"},
        FramingCase{
            "tooManyStreams", HTTPResponse{503, "text/plain; charset=utf-8", "x"},
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 1\r\n" +
                crossOriginHeaders + "\r\nx"},
        FramingCase{"unknownStatus", HTTPResponse{418, "text/plain; charset=utf-8", "x"},
                    "HTTP/1.1 418 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 1\r\n" +
                        crossOriginHeaders + "\r\nx"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* name;
    HTTPResponse response;
    int status;
    std::string body;
};

TEST(HTTPResponseTest, EnvelopesAndErrorBodies) {
    // Plain errors give their own status and an error-then-ok body; all three envelope forms
    // answer 200 and carry a status field instead of ok, with envelopeSuccess adding an empty
    // message.
    const BodyCase cases[] = {
        {"unauthorized", HTTPResponse::error(ServiceError::unauthorized()), 401,
         "{\n  \"error\": \"unauthorized\",\n  \"ok\": false\n}"},
        {"notFound", HTTPResponse::error(ServiceError::notFound("route not found")), 404,
         "{\n  \"error\": \"route not found\",\n  \"ok\": false\n}"},
        {"badRequest", HTTPResponse::error(ServiceError::badRequest("bad")), 400,
         "{\n  \"error\": \"bad\",\n  \"ok\": false\n}"},
        {"internal", HTTPResponse::error(ServiceError::internalError("boom")), 500,
         "{\n  \"error\": \"boom\",\n  \"ok\": false\n}"},
        {"envelopeError", HTTPResponse::envelopeError("route not found"), 200,
         "{\n  \"data\": null,\n  \"message\": \"route not found\",\n  \"status\": 4000\n}"},
        {"envelopeSuccess", HTTPResponse::envelopeSuccess({{"dpi", 203}}), 200,
         "{\n  \"data\": {\n    \"dpi\": 203\n  },\n  \"message\": \"\",\n  \"status\": 2000\n}"},
        {"envelopeFailure", HTTPResponse::envelopeFailure(5000, "scale offline"), 200,
         "{\n  \"error\": \"scale offline\",\n  \"status\": 5000\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(c.response.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(c.response.body, c.body);
    }
}

TEST(HTTPResponseTest, ValuesWithoutJSONFormGiveTheFallbackBody) {
    // The 48 counts 1 for each brace, 11 for the ok pair with its comma, 8 for the error key and
    // colon and 27 for the quoted 25-character message.
    const std::string fallback = R"({"ok":false,"error":"failed to encode response"})";
    ASSERT_EQ(fallback.size(), 48u);
    // Each value holds something the encoder refuses: text that is not UTF-8, a NaN, and an
    // infinity nested in an array.
    const nlohmann::json values[] = {
        {{"name", "caf\xE9"}},  // not UTF-8
        {{"weight", std::nan("")}},
        {{"list", {1.0, std::numeric_limits<double>::infinity()}}},
    };
    for (const auto& value : values) {
        // A failed encoding replaces only the body: the given status is kept, and envelopeSuccess
        // falls back to the same body rather than an envelope.
        EXPECT_EQ(HTTPResponse::json(202, value).body, fallback);
        EXPECT_EQ(HTTPResponse::json(202, value).status, 202);
        EXPECT_EQ(HTTPResponse::envelopeSuccess(value).body, fallback);
    }
}

}  // namespace
}  // namespace tessaly
