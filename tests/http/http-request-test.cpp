#include "http/http-request.h"

#include <gtest/gtest.h>

#include "core/service-error.h"

namespace tessaly {
namespace {

using Map = std::map<std::string, std::string>;

struct ParseCase {
    const char* name = "";
    std::string data = "";
    bool complete = false;
    std::string method = "";
    std::string path = "";
    Map query = {};
    Map headers = {};  // only these are checked
    std::string body = "";
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
    const auto& c = GetParam();
    auto request = HTTPRequest::parse(c.data);
    ASSERT_EQ(request.has_value(), c.complete);
    if (!request) {
        return;
    }
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->path, c.path);
    EXPECT_EQ(request->query, c.query);
    for (const auto& [name, value] : c.headers) {
        EXPECT_EQ(request->header(name), value) << name;
    }
    EXPECT_EQ(request->body, c.body);
}

TEST_P(ParseTest, TakingTheBufferGivesTheSameRequest) {
    const auto& c = GetParam();
    std::string buffer = c.data;
    auto taken = HTTPRequest::parseTakingBuffer(buffer);
    auto copied = HTTPRequest::parse(c.data);
    ASSERT_EQ(taken.has_value(), copied.has_value());
    if (!taken) {
        EXPECT_EQ(buffer, c.data);
        return;
    }
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(taken->method, copied->method);
    EXPECT_EQ(taken->path, copied->path);
    EXPECT_EQ(taken->query, copied->query);
    EXPECT_EQ(taken->headers, copied->headers);
    EXPECT_EQ(taken->body, copied->body);
}

const std::string pipelined = "GET /second HTTP/1.1\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    testing::Values(
        ParseCase{"simpleGet",
                  "GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
                  true,
                  "GET",
                  "/health",
                  {},
                  {{"host", "x"}},
                  ""},
        ParseCase{"lengthMixedCase",
                  "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + pipelined,
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  "abc"},
        ParseCase{"lengthUpperCase",
                  "POST /p HTTP/1.1\r\nCONTENT-LENGTH: 3\r\n\r\nabcdef",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  "abc"},
        ParseCase{"lengthLowerCase",
                  "POST /p HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  "abc"},
        ParseCase{"noLengthIgnoresFollowingBytes",
                  "POST /p HTTP/1.1\r\n\r\nstray bytes",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  ""},
        ParseCase{"bodyStillArriving", "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234", false},
        ParseCase{"plusSignedLength",
                  "POST /p HTTP/1.1\r\nContent-Length: +2\r\n\r\nabc",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  "ab"},
        ParseCase{"negativeLengthCountsAsZero",
                  "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\nabc",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  ""},
        ParseCase{"unparsableLengthCountsAsZero",
                  "POST /p HTTP/1.1\r\nContent-Length: 3 bytes\r\n\r\nabc",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  ""},
        ParseCase{"overflowingLengthCountsAsZero",
                  "POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nabc",
                  true,
                  "POST",
                  "/p",
                  {},
                  {},
                  ""},
        ParseCase{"enormousLengthIsNeverComplete",
                  "POST /p HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nabc", false},
        ParseCase{"laterHeaderWins",
                  "GET / HTTP/1.1\r\nX-Tessaly-Token: one\r\nx-tessaly-token: two\r\n\r\n",
                  true,
                  "GET",
                  "/",
                  {},
                  {{"x-tessaly-token", "two"}},
                  ""},
        ParseCase{"headersTrimmedAndLowerCased",
                  "GET / HTTP/1.1\r\n  X-Name \t:  a value \t\r\nX-Empty:\r\nno colon here\r\n"
                  "X-Colons: a:b:c\r\n\r\n",
                  true,
                  "GET",
                  "/",
                  {},
                  {{"x-name", "a value"}, {"x-empty", ""}, {"x-colons", "a:b:c"}},
                  ""},
        ParseCase{"methodCaseKept", "get /health HTTP/1.1\r\n\r\n", true, "get", "/health"},
        ParseCase{"extraBlanksInRequestLine", "GET    /x   HTTP/1.1 trailing words\r\n\r\n", true,
                  "GET", "/x"},
        ParseCase{"twoWordRequestLine", "GET /x\r\n\r\n", true, "GET", "/x"},
        ParseCase{"oneWordRequestLine", "GET\r\nHost: x\r\n\r\n", false},
        ParseCase{"emptyRequestLine", "\r\n\r\n", false},
        ParseCase{"bareLineFeeds", "GET /health HTTP/1.1\nHost: x\n\n", false},
        ParseCase{"bareLineFeedsInsideHeaders",
                  "GET /h HTTP/1.1\r\nA: 1\nB: 2\r\n\r\n",
                  true,
                  "GET",
                  "/h",
                  {},
                  {{"a", "1\nB: 2"}},
                  ""},
        ParseCase{"nonUTF8Header", "GET / HTTP/1.1\r\nX-Name: caf\xE9\r\n\r\n", false},
        ParseCase{"nonUTF8BodyIsFine",
                  "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xFF\xFE",
                  true,
                  "POST",
                  "/",
                  {},
                  {},
                  "\xFF\xFE"},
        ParseCase{"utf8Header",
                  "GET / HTTP/1.1\r\nX-Name: caf\xC3\xA9\r\n\r\n",
                  true,
                  "GET",
                  "/",
                  {},
                  {{"x-name", "caf\xC3\xA9"}},
                  ""},
        ParseCase{"queryDecoded",
                  "GET /api/GetPrinters?isOnline=TRUE&modelName=A%20B HTTP/1.1\r\n\r\n",
                  true,
                  "GET",
                  "/api/GetPrinters",
                  {{"isOnline", "TRUE"}, {"modelName", "A B"}}},
        ParseCase{"encodedSlashDecoded", "GET /api%2FGetDpi HTTP/1.1\r\n\r\n", true, "GET",
                  "/api/GetDpi"},
        ParseCase{"repeatedNameLaterWins",
                  "GET /q?a=1&a=2 HTTP/1.1\r\n\r\n",
                  true,
                  "GET",
                  "/q",
                  {{"a", "2"}}},
        ParseCase{"itemWithoutEquals",
                  "GET /q?flag&x==y HTTP/1.1\r\n\r\n",
                  true,
                  "GET",
                  "/q",
                  {{"flag", ""}, {"x", "=y"}}},
        ParseCase{"plusStaysPlus",
                  "GET /q?name=a+b%2Bc HTTP/1.1\r\n\r\n",
                  true,
                  "GET",
                  "/q",
                  {{"name", "a+b+c"}}},
        ParseCase{"emptyQuery", "GET /q? HTTP/1.1\r\n\r\n", true, "GET", "/q"},
        ParseCase{
            "fragmentDropped", "GET /q?a=1#part HTTP/1.1\r\n\r\n", true, "GET", "/q", {{"a", "1"}}},
        ParseCase{"absoluteForm",
                  "GET https://127.0.0.1:20825/health?x=1 HTTP/1.1\r\n\r\n",
                  true,
                  "GET",
                  "/health",
                  {{"x", "1"}}},
        ParseCase{"asteriskForm", "OPTIONS * HTTP/1.1\r\n\r\n", true, "OPTIONS", "*"},
        ParseCase{"invalidReferenceRawPath", "GET /bad%zz/p?a=1 HTTP/1.1\r\n\r\n", true, "GET",
                  "/bad%zz/p"},
        ParseCase{"invalidCharacterRawPath", "GET /a|b%20c?x=1 HTTP/1.1\r\n\r\n", true, "GET",
                  "/a|b%20c"},
        ParseCase{"invalidLeadingQuestionMark", "GET ?<x>?y HTTP/1.1\r\n\r\n", true, "GET", "<x>"},
        ParseCase{"invalidOnlyQuestionMarks", "GET ?\?<> HTTP/1.1\r\n\r\n", true, "GET", "<>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The connection parses everything received after every read, so each prefix
// of a request must read as "not yet", and the whole as the request.
TEST(HTTPRequestTest, EveryPrefixIsIncompleteUntilTheLastByte) {
    const std::string requests[] = {
        "POST /api/SetPrintParams?printerName=Q%201 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"printSpeed\": 4}",
        "GET /health HTTP/1.1\r\nX-Tessaly-Token: t\r\n\r\n",
    };
    for (const auto& data : requests) {
        for (std::size_t length = 0; length < data.size(); ++length) {
            EXPECT_FALSE(HTTPRequest::parse(std::string_view(data).substr(0, length)))
                << "prefix of " << length << " bytes";
        }
        auto whole = HTTPRequest::parse(data);
        ASSERT_TRUE(whole);
        auto withMore = HTTPRequest::parse(data + "GET /next HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(withMore);
        EXPECT_EQ(withMore->path, whole->path);
        EXPECT_EQ(withMore->body, whole->body);
    }
    auto request = HTTPRequest::parse(requests[0]);
    EXPECT_EQ(request->query.at("printerName"), "Q 1");
    EXPECT_EQ(request->body, "{\"printSpeed\": 4}");
}

struct QueryBoolCase {
    const char* value;  // nullptr: parameter absent
    std::optional<bool> result;
};

TEST(HTTPRequestTest, QueryBool) {
    const QueryBoolCase cases[] = {
        {"true", true},          {"TRUE", true},   {"1", true},      {"yes", true},
        {"Yes", true},           {"false", false}, {"0", false},     {"no", false},
        {"maybe", false},        {" true", false}, {"true ", false}, {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        HTTPRequest request;
        if (c.value) {
            request.query["isOnline"] = c.value;
        }
        EXPECT_EQ(request.queryBool("isOnline"), c.result) << (c.value ? c.value : "(absent)");
    }
}

TEST(HTTPRequestTest, RequiredQuery) {
    HTTPRequest request;
    request.query = {{"printerName", " Label 1 "}, {"empty", ""}};
    EXPECT_EQ(request.requiredQuery("printerName"), " Label 1 ");
    for (const char* name : {"empty", "absent"}) {
        try {
            request.requiredQuery(name);
            ADD_FAILURE() << name;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
            EXPECT_EQ(error.description(),
                      std::string("missing required query parameter: ") + name);
        }
    }
}

TEST(RequestHeadTest, ReadsTheHeaderSectionBeforeTheBody) {
    const std::string data = "POST /print HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
    auto head = HTTPRequestHead::parse(data);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->request.method, "POST");
    EXPECT_EQ(head->request.path, "/print");
    EXPECT_EQ(head->contentLength, 10u);
    EXPECT_EQ(head->bodyStart, data.size() - 3);
    EXPECT_EQ(head->version, "HTTP/1.1");
    EXPECT_FALSE(HTTPRequestHead::parse("POST /print HTTP/1.1\r\n").has_value());
    EXPECT_FALSE(HTTPRequestHead::parse("POST\r\n\r\n").has_value());
}

TEST(RequestHeadTest, ExpectsContinueOnlyWhenAnHTTP11ClientAsks) {
    struct Case {
        std::string requestLine;
        std::string expectLine;
        bool expects;
    };
    const Case cases[] = {
        {"POST /a HTTP/1.1", "Expect: 100-continue", true},
        {"POST /a HTTP/1.1", "expect:  100-CONTINUE ", true},
        {"POST /a HTTP/1.1", "", false},
        {"POST /a HTTP/1.1", "Expect: 200-ok", false},
        {"POST /a HTTP/1.0", "Expect: 100-continue", false},
        {"POST /a", "Expect: 100-continue", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestLine + " / " + c.expectLine);
        auto head = HTTPRequestHead::parse(c.requestLine + "\r\n" + c.expectLine + "\r\n\r\n");
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->expectsContinue(), c.expects);
    }
}

}  // namespace
}  // namespace tessaly
