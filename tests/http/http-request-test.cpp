/*
 * Tests the HTTP request parser at three levels: HTTPRequest::parse and parseTakingBuffer over a
 * whole buffer, HTTPRequestHead::parse and read over the header section alone, and
 * RequestHeadScreen fed a head byte by byte. A table of ParseCase values drives two parameterised
 * tests. One checks the parsed fields, and the other checks that the buffer-taking variant agrees
 * with parse. Further tests cover every prefix being incomplete, queryBool and requiredQuery, the
 * status and message each refused head carries, the byte at which the screen first refuses, and
 * when a head expects 100-continue.
 */
#include "http/http-request.h"

#include <gtest/gtest.h>

#include "core/service-error.h"

namespace tessaly {
namespace {

using Map = std::map<std::string, std::string>;

// One parse expectation. When complete is false, parse must return nullopt and the remaining
// fields go unchecked, so such cases give only name, data and false.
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
    // parse returns nullopt both for a request not yet complete and for one that can never be
    // served; the table mixes both kinds under complete = false.
    auto request = HTTPRequest::parse(c.data);
    ASSERT_EQ(request.has_value(), c.complete);
    if (!request) {
        return;
    }
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->path, c.path);
    // query is compared as a whole map, so any unexpected parameter fails, while headers are
    // looked up one by one through header() by lower-case name.
    EXPECT_EQ(request->query, c.query);
    for (const auto& [name, value] : c.headers) {
        EXPECT_EQ(request->header(name), value) << name;
    }
    EXPECT_EQ(request->body, c.body);
}

TEST_P(ParseTest, TakingTheBufferGivesTheSameRequest) {
    const auto& c = GetParam();
    std::string buffer = c.data;
    // On success the buffer must be left empty even when pipelined bytes followed the request, as
    // in lengthMixedCase; on failure it must be left exactly as it was.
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

// Appended after some requests to show that parse stops at the end of the first request and
// ignores whatever follows.
const std::string pipelined = "GET /second HTTP/1.1\r\n\r\n";

// The generator lambda at the end turns each case's name into its test name, so every name must be
// unique and a valid test identifier.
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
        // A target naming a host could name another one than Host: refused.
        ParseCase{"absoluteForm", "GET https://127.0.0.1:20825/health?x=1 HTTP/1.1\r\n\r\n", false},
        ParseCase{"chunked",
                  "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\nabc\r\nA;name=value\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n" +
                      pipelined,
                  true,
                  "POST",
                  "/p",
                  {},
                  {{"transfer-encoding", "chunked"}},
                  "abc0123456789"},
        ParseCase{"chunkedStillArriving",
                  "POST /p HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n", false},
        ParseCase{"chunkedEmpty", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                  true, "POST", "/p"},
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
    // One request ends with a Content-Length body and carries a percent-encoded query; the other
    // ends at its blank line, so both ways a request can end are cut at every byte.
    const std::string requests[] = {
        "POST /api/SetPrintParams?printerName=Q%201 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"printSpeed\": 4}",
        "GET /health HTTP/1.1\r\nX-Tessaly-Token: t\r\n\r\n",
    };
    for (const auto& data : requests) {
        // length runs from 0 to size - 1, so every strict prefix is tried, the empty one included;
        // for the second request the longest prefix lacks only the final line feed.
        for (std::size_t length = 0; length < data.size(); ++length) {
            EXPECT_FALSE(HTTPRequest::parse(std::string_view(data).substr(0, length)))
                << "prefix of " << length << " bytes";
        }
        auto whole = HTTPRequest::parse(data);
        ASSERT_TRUE(whole);
        // A pipelined request after the first must change neither path nor body, which shows parse
        // stops at the first request's end.
        auto withMore = HTTPRequest::parse(data + "GET /next HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(withMore);
        EXPECT_EQ(withMore->path, whole->path);
        EXPECT_EQ(withMore->body, whole->body);
    }
    auto request = HTTPRequest::parse(requests[0]);
    // %20 in the query value decodes to a space.
    EXPECT_EQ(request->query.at("printerName"), "Q 1");
    EXPECT_EQ(request->body, "{\"printSpeed\": 4}");
}

struct QueryBoolCase {
    const char* value;  // nullptr: parameter absent
    std::optional<bool> result;
};

TEST(HTTPRequestTest, QueryBool) {
    // queryBool gives true for true, 1 and yes regardless of case (TRUE, Yes). Any other non-empty
    // value gives false, even true with a blank beside it. Empty or absent gives nullopt.
    const QueryBoolCase cases[] = {
        {"true", true},          {"TRUE", true},   {"1", true},      {"yes", true},
        {"Yes", true},           {"false", false}, {"0", false},     {"no", false},
        {"maybe", false},        {" true", false}, {"true ", false}, {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh request per case, so no parameter from an earlier case is present.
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
    // The value is returned untrimmed, with its blanks kept.
    EXPECT_EQ(request.requiredQuery("printerName"), " Label 1 ");
    // An empty value counts as missing just like an absent one; both must throw a badRequest
    // ServiceError whose description names the parameter.
    for (const char* name : {"empty", "absent"}) {
        try {
            request.requiredQuery(name);
            // Reached only if requiredQuery returned instead of throwing.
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
    // HTTPRequestHead::parse needs only the header section: just 3 of the 10 announced body bytes
    // are present, yet it succeeds.
    auto head = HTTPRequestHead::parse(data);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->request.method, "POST");
    EXPECT_EQ(head->request.path, "/print");
    EXPECT_EQ(head->contentLength, 10u);
    // bodyStart is the offset just past the blank line; the 3 body bytes follow it, so it equals
    // data.size() - 3.
    EXPECT_EQ(head->bodyStart, data.size() - 3);
    EXPECT_EQ(head->version, "HTTP/1.1");
    // Without the blank line, or with a request line of one word, there is no head.
    EXPECT_FALSE(HTTPRequestHead::parse("POST /print HTTP/1.1\r\n").has_value());
    EXPECT_FALSE(HTTPRequestHead::parse("POST\r\n\r\n").has_value());
}

// One refused head with the HTTP status and message its fault must carry; the blank line that ends
// the head is appended where the case is used.
struct FaultCase {
    const char* name;
    std::string head;  // without the blank line that ends it
    int status;
    std::string message;
};

// Messages shared by several cases here and by the screen test below.
const std::string notARequestLine = "malformed request: not an HTTP request line";
const std::string notUTF8 = "malformed request: the header section is not UTF-8";

// Heads that can never be served: each is answered with its fault as soon as
// the header section has ended, not left to the read time-out.
TEST(RequestHeadTest, HeadsThatCanNeverBeServedSayWhy) {
    // Malformed heads give 400, a transfer coding other than plain chunked gives 501, and a header
    // section over maxBytes gives 431. Even two equal Content-Length values, or a comma list of
    // them, are refused.
    const FaultCase cases[] = {
        {"twoHosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil.example", 400,
         "malformed request: more than one Host header"},
        {"twoLengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 5", 400,
         "malformed request: more than one Content-Length"},
        {"twoEqualLengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3", 400,
         "malformed request: more than one Content-Length"},
        {"lengthList", "POST / HTTP/1.1\r\nContent-Length: 3, 3", 400,
         "malformed request: more than one Content-Length"},
        {"chunkedAndLength", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3",
         400, "malformed request: both Transfer-Encoding and Content-Length"},
        {"gzip", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked", 501,
         "unsupported Transfer-Encoding: only chunked is accepted"},
        {"chunkedTwice",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked", 400,
         "malformed request: invalid Transfer-Encoding"},
        {"absoluteForm", "GET http://evil.example/health HTTP/1.1\r\nHost: 127.0.0.1", 400,
         "malformed request: the request target must be a path, not a URL"},
        {"networkPath", "GET //evil.example/health HTTP/1.1", 400,
         "malformed request: the request target must be a path, not a URL"},
        {"authorityForm", "CONNECT localhost:20825 HTTP/1.1", 400,
         "malformed request: the request target must be a path, not a URL"},
        {"oneWord", "GET", 400, notARequestLine},
        {"emptyRequestLine", "\r\nGET / HTTP/1.1", 400, notARequestLine},
        {"methodNotAToken", "G(T / HTTP/1.1", 400, notARequestLine},
        {"controlInTarget", std::string("GET /a\0b HTTP/1.1", 17), 400, notARequestLine},
        {"bareLineFeeds", "GET /health HTTP/1.1\nHost: x\n", 400, notARequestLine},
        {"notUTF8", "GET / HTTP/1.1\r\nX-Name: caf\xE9", 400, notUTF8},
        {"tooLarge", "GET / HTTP/1.1\r\nX-Big: " + std::string(HTTPRequestHead::maxBytes, 'b'), 431,
         "request too large: the header section may be at most 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must yield a fault and no head.
        auto reading = HTTPRequestHead::read(c.head + "\r\n\r\n");
        EXPECT_FALSE(reading.head.has_value());
        ASSERT_TRUE(reading.fault.has_value());
        EXPECT_EQ(reading.fault->status, c.status);
        EXPECT_EQ(reading.fault->message, c.message);
        // parse must refuse every one of these heads too, so the plain parser never serves a head
        // that read faults.
        EXPECT_FALSE(HTTPRequest::parse(c.head + "\r\n\r\n").has_value());
    }
}

// The screen sees a head as it arrives: a head that is no HTTP is refused at
// the first byte that shows it, however little has come; one that may still
// be served is never refused on the way.
TEST(RequestHeadTest, TheScreenRefusesAtTheFirstByteThatCannotBeHTTP) {
    // faultAt is the number of bytes fed when the screen first refuses; never marks a head that
    // must pass every byte.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t faultAt;  // bytes fed when the fault shows; npos: never
        std::string message;
    };
    const std::size_t never = std::string::npos;
    const std::string tlsHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    // The screen faults at the first byte that rules HTTP out. In overlongSlash, for example, the
    // byte right after "GET /" is the 6th, and no valid UTF-8 starts with it. In latin1InHeader
    // the fault is at byte 24, the CR that follows a lead byte lacking its continuation. A
    // lower-case method, extra blanks and a bare line feed inside a header line are never refused.
    const Case cases[] = {
        {"tlsClientHello", tlsHello, 1, notARequestLine},
        {"binary", std::string("\x00\x01\x02", 3), 1, notARequestLine},
        {"lowerCaseMethodAndBlanks", "  get   /x   HTTP/1.1 more\r\nA: b\nc\r\n", never, ""},
        {"utf8InTarget", "GET /caf\xC3\xA9 HTTP/1.1\r\nX-Name: \xF0\x9F\x98\x80\r\n", never, ""},
        {"utf8LeadWithoutContinuation", "GET /caf\xC3( HTTP/1.1", 10, notUTF8},
        {"overlongSlash", "GET /\xC0\xAF HTTP/1.1", 6, notUTF8},
        {"surrogate", "GET /\xED\xA0\x80 HTTP/1.1", 7, notUTF8},
        {"latin1InHeader", "GET / HTTP/1.1\r\nX: caf\xE9\r\n", 24, notUTF8},
        {"nonTokenMethod", "GE\"T / HTTP/1.1", 3, notARequestLine},
        {"requestLineOfOneWord", "GET\r\n", 5, notARequestLine},
        {"crWithoutLineFeed", "GET / HTTP/1.1\rX", 16, notARequestLine},
        {"bareLineFeed", "GET / HTTP/1.1\nHost: x\n", 15, notARequestLine},
        {"controlInRequestLine", "GET /\x7F HTTP/1.1", 6, notARequestLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestHeadScreen screen;
        std::size_t faultAt = never;
        std::optional<RequestFault> fault;
        // Bytes go in one at a time and the loop stops at the first fault, so faultAt is the exact
        // count at which the fault showed.
        for (std::size_t i = 0; i < c.bytes.size() && !fault; ++i) {
            fault = screen.feed(std::string_view(c.bytes).substr(i, 1));
            if (fault) {
                faultAt = i + 1;
            }
        }
        EXPECT_EQ(faultAt, c.faultAt);
        if (fault) {
            EXPECT_EQ(fault->status, 400);
            EXPECT_EQ(fault->message, c.message);
            // Fed all at once, the same.
            RequestHeadScreen whole;
            // Fed the whole case in one call, the screen must reach the same message, so the size
            // of the pieces does not change the verdict.
            EXPECT_EQ(whole.feed(c.bytes)->message, c.message);
        }
    }
    // A head that never ends is refused once it passes the bound.
    RequestHeadScreen screen;
    // Each filler line is 1012 bytes: 10 for the name, colon and blank, 1000 letters and 2 for the
    // CRLF.
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    EXPECT_FALSE(screen.feed("GET / HTTP/1.1\r\n").has_value());
    std::optional<RequestFault> fault;
    // 16 counts the request line and its CRLF, already fed above.
    std::size_t fed = 16;
    // The cap at twice maxBytes ends the loop even if the screen never refuses, so the assertion
    // below fails instead of the test hanging.
    while (!fault && fed < 2 * HTTPRequestHead::maxBytes) {
        fault = screen.feed(line);
        fed += line.size();
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->status, 431);
    // The two bounds pin the 431 to within two filler lines past maxBytes: not before the limit,
    // and not long after it.
    EXPECT_GT(fed, HTTPRequestHead::maxBytes);
    EXPECT_LT(fed, HTTPRequestHead::maxBytes + 2 * line.size());
}

TEST(RequestHeadTest, ExpectsContinueOnlyWhenAnHTTP11ClientAsks) {
    struct Case {
        std::string requestLine;
        std::string expectLine;
        bool expects;
    };
    // expectsContinue needs both an HTTP/1.1 request line and an Expect value of 100-continue,
    // matched regardless of case and surrounding blanks. HTTP/1.0, or a request line with no
    // version, never expects it.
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
        // With an empty expectLine the head ends at the first blank line, and the extra CRLF falls
        // after it.
        auto head = HTTPRequestHead::parse(c.requestLine + "\r\n" + c.expectLine + "\r\n\r\n");
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->expectsContinue(), c.expects);
    }
}

}  // namespace
}  // namespace tessaly
