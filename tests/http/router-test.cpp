/*
 * Exercises Router on its own: a request passes the token check and route lookup to a handler, and
 * any error becomes a body whose shape comes from the registration, either plain
 * {"error","ok":false} with an HTTP error status or an envelope {"data","message","status":4000}
 * sent as 200. makeRouter registers the routes most tests share, including two families and a
 * duplicate row, and logLines renders the fixture's EventLog entries as text to compare. Other
 * tests cover preflights and /health, which need no handler, HEAD looked up as GET, bounded log
 * fields, the around wrapper and constantTimeEquals.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/service-error.h"
#include "http/origin-policy.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using Headers = std::map<std::string, std::string>;

// No host header is set; only the logging test, the one that installs an origin policy, adds it
// itself.
HTTPRequest makeRequest(std::string method, std::string path, Headers headers = {},
                        std::string body = "") {
    HTTPRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

class RouterTest : public testing::Test {
  protected:
    // A nullopt token leaves the token check off; an empty string does the same, as
    // AnEmptyTokenMeansNoToken shows.
    std::unique_ptr<Router> makeRouter(std::optional<std::string> token) {
        auto router = std::make_unique<Router>(logger_, std::move(token));
        // As the service declares them: what no route takes there fails as an envelope too.
        router->addFamily("/api/", ErrorShape::envelope);
        router->addFamily("/local/", ErrorShape::envelope);
        router->add("POST", "/print", ErrorShape::plain, [](const HTTPRequest&) {
            return HTTPResponse::json(202, {{"ok", true}});
        });
        // No test passes printerName, so every call reaching this handler ends in the "missing
        // required query parameter" envelope.
        router->add("GET", "/api/GetDpi", ErrorShape::envelope, [](const HTTPRequest& request) {
            return HTTPResponse::envelopeSuccess({{"dpi", request.requiredQuery("printerName")}});
        });
        router->add("GET", "/api/GetWeight", ErrorShape::envelope,
                    [](const HTTPRequest&) -> HTTPResponse {
                        // The code passed to printSystem is appended to the message in
                        // parentheses, as the pluginPrintCore case expects.
                        throw ServiceError::printSystem("weight read failed", -536870212);
                    });
        // The same exception text from a plain and an envelope route: /printers answers 500,
        // /local/ServerInfo answers 200 with status 4000.
        router->add("GET", "/printers", ErrorShape::plain, [](const HTTPRequest&) -> HTTPResponse {
            throw std::runtime_error("queue list broke");
        });
        router->add("GET", "/local/ServerInfo", ErrorShape::envelope,
                    [](const HTTPRequest&) -> HTTPResponse {
                        throw std::runtime_error("queue list broke");
                    });
        router->add("GET", "/jobs/*", ErrorShape::plain, [](const HTTPRequest& request) {
            return HTTPResponse::json(200, {{"path", request.path}});
        });
        // A second row for the same route is never reached.
        router->add("POST", "/print", ErrorShape::plain, [](const HTTPRequest&) {
            return HTTPResponse::json(200, {{"second", true}});
        });
        return router;
    }

    // Each line reads "[level] area: message" plus the details text when there is any, e.g.
    // "[info] http: request received bodyBytes=0 method=GET path=/health".
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : logger_.entries()) {
            std::string line = "[" + std::string(EventLog::levelText(entry.level)) + "] " +
                               entry.area + ": " + entry.message;
            if (!entry.detailsText.empty()) {
                line += " " + entry.detailsText;
            }
            lines.push_back(line);
        }
        return lines;
    }

    test::TempDir folder_;
    EventLog logger_{300, test::writeFile(folder_.file("out.log"), "")};
};

struct RouteCase {
    const char* name;
    std::string method;
    std::string path;
    int status;
    std::string body;  // compact JSON of the body, "" for an empty body
};

// Method and path match exactly: "get", "/Health" and "/health/" are not found; /health answers
// without being registered here. Inside a declared family, a path without a route, or a method it
// lacks, fails as an envelope.
TEST_F(RouterTest, RoutesAndErrorPaths) {
    auto router = makeRouter(std::nullopt);
    const RouteCase cases[] = {
        {"preflightAnyPath", "OPTIONS", "/api/whatever", 204, ""},
        {"health", "GET", "/health", 200, R"({"ok":true,"service":"tessaly"})"},
        {"registered", "POST", "/print", 202, R"({"ok":true})"},
        {"wrongMethodGeneric", "POST", "/health", 404, R"({"error":"route not found","ok":false})"},
        {"getPrint", "GET", "/print", 404, R"({"error":"route not found","ok":false})"},
        {"trailingSlash", "GET", "/health/", 404, R"({"error":"route not found","ok":false})"},
        {"otherCase", "GET", "/Health", 404, R"({"error":"route not found","ok":false})"},
        {"lowerCaseMethod", "get", "/health", 404, R"({"error":"route not found","ok":false})"},
        {"delete", "DELETE", "/health", 404, R"({"error":"route not found","ok":false})"},
        {"oneSegmentAfterPrefix", "GET", "/jobs/17", 200, R"({"path":"/jobs/17"})"},
        {"prefixAlone", "GET", "/jobs/", 404, R"({"error":"route not found","ok":false})"},
        {"prefixWithoutSlash", "GET", "/jobs", 404, R"({"error":"route not found","ok":false})"},
        {"twoSegmentsAfterPrefix", "GET", "/jobs/17/x", 404,
         R"({"error":"route not found","ok":false})"},
        {"starIsNotLiteral", "GET", "/jobs*", 404, R"({"error":"route not found","ok":false})"},
        {"pluginNotFound", "GET", "/api/printImage", 200,
         R"({"data":null,"message":"route not found","status":4000})"},
        {"localNotFound", "POST", "/local/ServerInfo", 200,
         R"({"data":null,"message":"route not found","status":4000})"},
        {"pluginBadRequest", "GET", "/api/GetDpi", 200,
         R"({"data":null,"message":"missing required query parameter: printerName","status":4000})"},
        {"pluginPrintCore", "GET", "/api/GetWeight", 200,
         R"j({"data":null,"message":"weight read failed (OSStatus -536870212)","status":4000})j"},
        {"genericOtherError", "GET", "/printers", 500,
         R"({"error":"queue list broke","ok":false})"},
        {"pluginOtherError", "GET", "/local/ServerInfo", 200,
         R"({"data":null,"message":"queue list broke","status":4000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = router->route(makeRequest(c.method, c.path));
        EXPECT_EQ(response.status, c.status);
        // An empty body still carries a plain-text content type.
        if (c.body.empty()) {
            EXPECT_EQ(response.body, "");
            EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
        } else {
            // Parsing then dumping compacts the body and, as nlohmann::json keeps object keys
            // sorted by default, orders them alphabetically, so expected strings list "data",
            // "message", "status".
            EXPECT_EQ(nlohmann::json::parse(response.body).dump(), c.body);
        }
    }
}

// Each request logs one info line with its body size and a failure adds an error line;
// /api/nothing answers HTTP 200 as an envelope yet is logged with status=404, the plain status of
// "route not found". Detail keys appear alphabetically.
TEST_F(RouterTest, LogsEveryRequestAndEveryFailureWithItsPlainStatus) {
    auto router = makeRouter(std::nullopt);
    router->route(makeRequest("GET", "/health"));
    router->route(makeRequest("POST", "/api/nothing", {}, "12345"));
    router->route(makeRequest("GET", "/printers"));
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{
                  "[info] http: request received bodyBytes=0 method=GET path=/health",
                  "[info] http: request received bodyBytes=5 method=POST path=/api/nothing",
                  "[error] http: request failed error=route not found method=POST "
                  "path=/api/nothing status=404",
                  "[info] http: request received bodyBytes=0 method=GET path=/printers",
                  "[error] http: request failed error=queue list broke method=GET "
                  "path=/printers status=500",
              }));
}

struct ShapeCase {
    const char* name;
    std::string method;
    std::string path;
    bool withToken;
    int status;
    std::string body;  // compact JSON
};

// The shape comes from what was registered, never from the path by itself: an
// envelope route outside any family, a plain route inside one, nested families,
// and "/api/" answering plain on a router that never declared it.
TEST_F(RouterTest, ErrorShapeFollowsTheRegistration) {
    // A fresh router with token "t" and only its own registrations, so nothing from makeRouter
    // affects the shapes.
    Router router(logger_, std::string("t"));
    router.addFamily("/legacy/", ErrorShape::envelope);
    // The longer family "/legacy/plain/" overrides "/legacy/" beneath it, so "/legacy/plain/x"
    // fails plain 404.
    router.addFamily("/legacy/plain/", ErrorShape::plain);
    const auto refuse = [](const HTTPRequest&) -> HTTPResponse {
        throw ServiceError::badRequest("bad label");
    };
    router.add("GET", "/labels/Envelope", ErrorShape::envelope, refuse);
    router.add("GET", "/legacy/Plain", ErrorShape::plain, refuse);
    router.add("GET", "/labels/*", ErrorShape::plain, refuse);
    const std::string envelopeBad = R"({"data":null,"message":"bad label","status":4000})";
    const std::string envelopeNotFound =
        R"({"data":null,"message":"route not found","status":4000})";
    const std::string envelopeUnauthorized =
        R"({"data":null,"message":"unauthorized","status":4000})";
    const std::string plainBad = R"({"error":"bad label","ok":false})";
    const std::string plainNotFound = R"({"error":"route not found","ok":false})";
    const std::string plainUnauthorized = R"({"error":"unauthorized","ok":false})";
    // POST to "/labels/Envelope" has no route but still fails as envelope, the path's
    // registration; a missing token is refused in the path's shape and ahead of not-found;
    // "/legacy" lacks the family's slash and falls back to plain; "/api/" is undeclared here, so
    // "/api/GetWeight" is plain.
    const ShapeCase cases[] = {
        {"envelopeRouteOutsideFamilies", "GET", "/labels/Envelope", true, 200, envelopeBad},
        {"itsOtherMethod", "POST", "/labels/Envelope", true, 200, envelopeNotFound},
        {"itsRefusedToken", "GET", "/labels/Envelope", false, 200, envelopeUnauthorized},
        // A preflight needs no token: answered 204, on every shape.
        {"itsPreflightWithoutToken", "OPTIONS", "/labels/Envelope", false, 204, ""},
        {"plainNeighbourRoute", "GET", "/labels/Other", true, 400, plainBad},
        {"plainRouteInsideFamily", "GET", "/legacy/Plain", true, 400, plainBad},
        {"itsRefusedTokenToo", "GET", "/legacy/Plain", false, 401, plainUnauthorized},
        {"familyWithoutRoute", "GET", "/legacy/Other", true, 200, envelopeNotFound},
        {"familyRefusedToken", "DELETE", "/legacy/Other", false, 200, envelopeUnauthorized},
        {"innerFamilyWins", "GET", "/legacy/plain/x", true, 404, plainNotFound},
        {"familyNeedsItsSlash", "GET", "/legacy", true, 404, plainNotFound},
        {"undeclaredApiPrefix", "GET", "/api/GetWeight", true, 404, plainNotFound},
        {"undeclaredApiRefusal", "GET", "/api/GetWeight", false, 401, plainUnauthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (c.withToken) {
            headers["x-tessaly-token"] = "t";
        }
        auto response = router.route(makeRequest(c.method, c.path, headers));
        EXPECT_EQ(response.status, c.status);
        if (c.body.empty()) {
            EXPECT_EQ(response.body, "");
        } else {
            EXPECT_EQ(nlohmann::json::parse(response.body).dump(), c.body);
        }
    }
}

struct TokenCase {
    const char* name;
    Headers headers;
    bool allowed;
};

// Accepted: the exact token in x-tessaly-token, or "Bearer", one space and the exact token in
// authorization; either header matching suffices, as wrongTokenButGoodBearer shows. Lower-case
// "bearer", two spaces, prefixes, longer values and a bare token in authorization are refused.
TEST_F(RouterTest, TokenCheck) {
    auto router = makeRouter("s3cret");
    const TokenCase cases[] = {
        {"tokenHeader", {{"x-tessaly-token", "s3cret"}}, true},
        {"bearer", {{"authorization", "Bearer s3cret"}}, true},
        {"wrongTokenButGoodBearer",
         {{"x-tessaly-token", "nope"}, {"authorization", "Bearer s3cret"}},
         true},
        {"none", {}, false},
        {"lowerCaseBearer", {{"authorization", "bearer s3cret"}}, false},
        {"twoBlanks", {{"authorization", "Bearer  s3cret"}}, false},
        {"bareTokenInAuthorization", {{"authorization", "s3cret"}}, false},
        {"bearerInTokenHeader", {{"x-tessaly-token", "Bearer s3cret"}}, false},
        {"prefixOfToken", {{"x-tessaly-token", "s3cre"}}, false},
        {"tokenWithMore", {{"x-tessaly-token", "s3cret2"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // /health is behind the token too when it is enabled, refused 401 without it.
        auto generic = router->route(makeRequest("GET", "/health", c.headers));
        auto plugin = router->route(makeRequest("GET", "/api/GetDpi", c.headers));
        if (c.allowed) {
            EXPECT_EQ(generic.status, 200);
            // An allowed plugin call gets past the token and fails in the handler instead, on the
            // missing printerName.
            EXPECT_EQ(nlohmann::json::parse(plugin.body)["message"],
                      "missing required query parameter: printerName");
        } else {
            EXPECT_EQ(generic.status, 401);
            EXPECT_EQ(nlohmann::json::parse(generic.body).dump(),
                      R"({"error":"unauthorized","ok":false})");
            // An envelope refusal still goes out as HTTP 200.
            EXPECT_EQ(plugin.status, 200);
            EXPECT_EQ(nlohmann::json::parse(plugin.body).dump(),
                      R"({"data":null,"message":"unauthorized","status":4000})");
        }
    }
}

// A browser sends no token with its preflight, whatever the page holds: every
// preflight is answered without it, and a page whose requests carry the token
// reaches every route, plain and envelope alike.
TEST_F(RouterTest, PreflightsNeedNoTokenAndTheTokenOpensEveryRoute) {
    auto router = makeRouter("s3cret");
    router->add("GET", "/api/GetPrinters", ErrorShape::envelope,
                [](const HTTPRequest&) { return HTTPResponse::envelopeSuccess({}); });
    struct Case {
        std::string method;
        std::string path;
        int withToken;  // the HTTP status with the token; without it, 401 or the envelope
    };
    const Case routes[] = {
        {"GET", "/health", 200},          {"POST", "/print", 202},     {"GET", "/jobs/3", 200},
        {"GET", "/api/GetPrinters", 200}, {"GET", "/api/GetDpi", 200}, {"GET", "/nowhere", 404},
        {"DELETE", "/api/nowhere", 200},
    };
    // A browser's preflight names the method and the token header it will send, but carries no
    // token value.
    const Headers preflight = {{"origin", "https://shop.example"},
                               {"access-control-request-method", "POST"},
                               {"access-control-request-headers", "x-tessaly-token"}};
    for (const Case& c : routes) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto options = router->route(makeRequest("OPTIONS", c.path, preflight));
        EXPECT_EQ(options.status, 204);
        EXPECT_EQ(options.body, "");
        // No origin policy is set on this router, so the preflight allows any origin.
        EXPECT_EQ(options.allowOrigin, "*");

        auto with = router->route(makeRequest(c.method, c.path, {{"x-tessaly-token", "s3cret"}}));
        EXPECT_EQ(with.status, c.withToken);
        EXPECT_EQ(with.body.find("unauthorized"), std::string::npos) << with.body;

        auto without = router->route(makeRequest(c.method, c.path));
        // makeRouter declared the "/api/" family, so those paths refuse as envelopes with HTTP 200
        // while the rest answer 401.
        const bool envelope = c.path.starts_with("/api/");
        EXPECT_EQ(without.status, envelope ? 200 : 401);
        EXPECT_NE(without.body.find("unauthorized"), std::string::npos) << without.body;
    }
    // No preflight was logged as unauthorized.
    for (const auto& line : logLines()) {
        if (line.find("method=OPTIONS") != std::string::npos) {
            EXPECT_EQ(line.find("unauthorized"), std::string::npos) << line;
        }
    }
}

// HEAD is looked up as GET: the same status, headers and shape (the
// connection leaves out the body); a path that has no GET has no HEAD.
TEST_F(RouterTest, HeadIsAnsweredAsGet) {
    auto router = makeRouter(std::nullopt);
    struct Case {
        std::string path;
        int status;
    };
    // "/print" has only POST rows, so HEAD finds nothing and answers 404 like GET; "/printers"
    // throws and gives 500 both ways.
    const Case cases[] = {
        {"/health", 200},   {"/jobs/9", 200}, {"/api/GetDpi", 200},
        {"/printers", 500}, {"/print", 404},  {"/api/printImage", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto head = router->route(makeRequest("HEAD", c.path));
        auto get = router->route(makeRequest("GET", c.path));
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.contentType, get.contentType);
        EXPECT_EQ(head.body, get.body);
        EXPECT_EQ(head.allowOrigin, get.allowOrigin);
    }
}

// A long path, header or error text reaches the log cut to a bound; a
// request whose origin or host is refused costs one short line, and nothing
// is logged of it before the check.
TEST_F(RouterTest, LoggedFieldsAreBoundedAndRefusalsCostOneShortLine) {
    OriginPolicy policy(std::string("https://shop.example"), "127.0.0.1", std::nullopt);
    auto router = makeRouter(std::nullopt);
    router->setOriginPolicy(&policy);
    // "/" plus 1 << 20 = 1048576 bytes makes 1048577, the size every logged line must report, so
    // every line, refusals included, carries the path cut to its bound.
    const std::string longPath = "/" + std::string(1 << 20, 'p');
    const std::string longOrigin = "https://" + std::string(1 << 20, 'o') + ".example";
    const std::string longHost = std::string(1 << 20, 'h');

    struct Case {
        const char* name;
        Headers headers;
        int status;
        std::size_t lines;
        std::string firstWords;
    };
    // The admitted request has no origin, reaches route lookup and fails not found, giving a
    // received and a failed line; each refusal logs only its warning.
    const Case cases[] = {
        {"admitted", {{"host", "127.0.0.1"}}, 404, 2, "[info] http: request received"},
        {"refusedOrigin",
         {{"host", "127.0.0.1"}, {"origin", longOrigin}},
         403,
         1,
         "[warning] http: origin refused"},
        {"refusedHost",
         {{"host", longHost}},
         421,
         1,
         "[warning] http: request for another host refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = logger_.entries().size();
        auto response = router->route(makeRequest("GET", longPath, c.headers));
        EXPECT_EQ(response.status, c.status);
        auto lines = logLines();
        // Counting from the entries already present lets each case see only its own lines.
        ASSERT_EQ(lines.size() - before, c.lines);
        EXPECT_TRUE(lines[before].starts_with(c.firstWords)) << lines[before].substr(0, 200);
        std::size_t total = 0;
        for (std::size_t i = before; i < lines.size(); ++i) {
            EXPECT_LT(lines[i].size(), 1000u) << lines[i].substr(0, 200);
            EXPECT_NE(lines[i].find("(1048577 bytes)"), std::string::npos)
                << lines[i].substr(0, 200);
            total += lines[i].size();
        }
        // The one line of a refusal is shorter than any admitted request's pair.
        EXPECT_LT(total, c.lines == 1 ? 400u : 1400u);
    }
    // The five bytes end in a two-byte UTF-8 character, and a cut at 4 would split it, so only
    // "caf" is kept, followed by "..." and the full size.
    EXPECT_EQ(loggable("caf\xC3\xA9", 4), "caf... (5 bytes)");
    // Text exactly at the bound is kept whole, with no marker.
    EXPECT_EQ(loggable("short", 5), "short");
}

TEST_F(RouterTest, AnEmptyTokenMeansNoToken) {
    auto router = makeRouter("");
    EXPECT_FALSE(router->tokenEnabled());
    EXPECT_EQ(router->route(makeRequest("GET", "/health")).status, 200);
    EXPECT_TRUE(makeRouter("t")->tokenEnabled());
}

TEST_F(RouterTest, AroundWrapsRouteHandlersOnly) {
    auto router = makeRouter(std::nullopt);
    std::vector<std::string> wrapped;
    bool inside = false;
    router->add("GET", "/api/inside", ErrorShape::envelope,
                [&inside](const HTTPRequest&) { return HTTPResponse::envelopeSuccess(inside); });
    // The wrapper receives the request and a run function that calls the handler; Scope sets
    // inside for the duration of run() and clears it on leaving, even when the handler throws, as
    // with GetWeight, so inside is false at the end.
    router->setAround([&](const HTTPRequest& request, const std::function<HTTPResponse()>& run) {
        wrapped.push_back(request.method + " " + request.path);
        struct Scope {
            bool& flag;
            explicit Scope(bool& f) : flag(f) { flag = true; }
            ~Scope() { flag = false; }
        } scope(inside);
        return run();
    });
    // The handler runs inside the wrapper and returns inside as data; an envelope success has an
    // empty message and status 2000.
    EXPECT_EQ(nlohmann::json::parse(router->route(makeRequest("GET", "/api/inside")).body),
              nlohmann::json::parse(R"({"data":true,"message":"","status":2000})"));
    // A handler's error still takes the error path, through the wrapper.
    EXPECT_EQ(router->route(makeRequest("GET", "/api/GetWeight")).status, 200);
    // Preflights, /health and unknown routes run no handler.
    router->route(makeRequest("OPTIONS", "/api/inside"));
    router->route(makeRequest("GET", "/health"));
    router->route(makeRequest("GET", "/nowhere"));
    EXPECT_EQ(wrapped, (std::vector<std::string>{"GET /api/inside", "GET /api/GetWeight"}));
    EXPECT_FALSE(inside);
}

TEST_F(RouterTest, AnswersPreflightAndHealthByItselfOnly) {
    auto router = makeRouter(std::nullopt);
    struct Case {
        std::string method;
        std::string path;
        bool byItself;
    };
    // In these cases only OPTIONS on any path and GET or HEAD on exactly "/health" are answered by
    // the router alone; HEAD /printers and POST /health need the route table.
    const Case cases[] = {
        {"OPTIONS", "/api/printImage", true}, {"GET", "/health", true},   {"HEAD", "/health", true},
        {"HEAD", "/printers", false},         {"POST", "/health", false}, {"GET", "/Health", false},
        {"GET", "/printers", false},          {"POST", "/print", false},
    };
    for (const Case& c : cases) {
        HTTPRequest request;
        request.method = c.method;
        request.path = c.path;
        EXPECT_EQ(router->answersByItself(request), c.byItself) << c.method << " " << c.path;
    }
}

TEST(ConstantTimeEqualsTest, ComparesWholeStrings) {
    // Different lengths, including empty against non-empty, compare unequal; two empty strings are
    // equal.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "ab", false}, {"ab", "abc", false}, {"", "a", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(constantTimeEquals(a, b), equal) << a << " / " << b;
    }
    // The explicit length 3 puts the NUL inside each string, so the comparison must look past it
    // to tell "b" from "c".
    EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace tessaly
