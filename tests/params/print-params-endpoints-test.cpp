/*
 * Drives the GetPrintParams and SetPrintParams handlers over a store in memory mode, backed by a
 * file cache in a temporary directory. Each test builds requests and checks the JSON envelope of
 * status 2000, message and data. It then inspects the store and the cache file to see what was
 * kept. Printer names pass through a lookup that maps both spellings of one printer onto its queue
 * and throws not-found for the rest. This lets the tests check that bad or unknown input leaves
 * nothing stored.
 */
#include "params/print-params-endpoints.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/service-error.h"
#include "tests/params/params-test-support.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using json = nlohmann::json;

/// Memory mode with a two-printer lookup: "Desk Printer" and its queue name
/// "Desk" resolve to queue "Desk"; every other name is unknown.
class EndpointsTest : public testing::Test {
  protected:
    // Members are built in declaration order, so dir_ exists before its files are named, and
    // queueDefaults_ and cache_ exist before store_ takes them. The first lambda resolves a name
    // to its queue; the second returns "Desk" followed by the given name.
    EndpointsTest()
        : cache_(dir_.file("print-params.json")),
          store_(PrintParamsPersistenceMode::memory, queueDefaults_, cache_, defaultDriverFolder()),
          endpoints_(store_, {[](const std::string& name) -> std::string {
                                  if (name == "Desk Printer" || name == "Desk") {
                                      return "Desk";
                                  }
                                  throw ServiceError::notFound("printer not found: " + name);
                              },
                              [](const std::string& name) {
                                  return std::vector<std::string>{"Desk", name};
                              }}) {}

    static HTTPRequest get(const std::map<std::string, std::string>& query) {
        HTTPRequest request;
        request.method = "GET";
        request.path = "/api/GetPrintParams";
        request.query = query;
        // The body is set, but the expected answers depend only on the query.
        request.body = "ignored";
        return request;
    }
    static HTTPRequest post(const std::string& body) {
        HTTPRequest request;
        request.method = "POST";
        request.path = "/api/SetPrintParams";
        request.body = body;
        return request;
    }
    static json envelope(const HTTPResponse& response) {
        // Every successful call is expected to answer HTTP 200; the outcome lies in the envelope's
        // status.
        EXPECT_EQ(response.status, 200);
        return json::parse(response.body);
    }
    /// The description of what the handler throws, or "" when it succeeds.
    template <typename Call>
    static std::string failure(Call call) {
        try {
            call();
        } catch (const std::exception& error) {
            return errorDescription(error);
        }
        return "";
    }

    test::TempDir dir_;
    CUPSPrintParamsDefaults queueDefaults_{dir_.file("lpadmin-never-runs")};
    PrintParamsFileCache cache_;
    PrintParamsStore store_;
    PrintParamsEndpoints endpoints_;
};

TEST_F(EndpointsTest, GetAnswersBuiltInDefaults) {
    // With nothing stored, the answer is the built-in set: darkness 8, speed 5, postPrint 1 and
    // gap height 3000.
    EXPECT_EQ(envelope(endpoints_.getPrintParams(get({{"printerName", "Desk Printer"}}))),
              json::parse(R"({"status": 2000, "message": "", "data": {
                  "gapHeight": 3000, "gapOffset": 0, "gapType": 0, "grayType": 0,
                  "horizontalOffset": 0, "isRound": 0, "postPrint": 1, "printDarkness": 8,
                  "printSpeed": 5, "verticalOffset": 0}})"));
}

TEST_F(EndpointsTest, SetThenGetRoundTrip) {
    // printDarkness as the string "12" and isRound as true are taken and read back as the integers
    // 12 and 1. The unknown color member does not fail the request, and speed, not sent, keeps its
    // built-in 5.
    auto answer = envelope(endpoints_.setPrintParams(
        post(R"({"printerName": "Desk Printer", "printDarkness": "12", "isRound": true,
                 "gapHeight": 2500, "color": "red"})")));
    EXPECT_EQ(answer, json::parse(R"({"status": 2000, "message": "", "data": true})"));

    auto data = envelope(endpoints_.getPrintParams(get({{"printerName", "Desk Printer"}})))["data"];
    EXPECT_EQ(data["printDarkness"], 12);
    EXPECT_EQ(data["isRound"], 1);
    EXPECT_EQ(data["gapHeight"], 2500);
    EXPECT_EQ(data["printSpeed"], 5);
    // Kept once, under the queue the name resolves to: every name of the
    // printer reads the same set, and no spelling adds an entry.
    EXPECT_EQ(cache_.load().at("Desk").printDarkness, 12);
    EXPECT_EQ(cache_.load().count("Desk Printer"), 0u);
    EXPECT_EQ(envelope(endpoints_.getPrintParams(
                  get({{"printerName", "Desk"}})))["data"]["printDarkness"],
              12);
}

TEST_F(EndpointsTest, OnlyPrinterNameStoresTheCurrentSet) {
    // A body with only printerName still stores an entry under the queue, holding the built-in
    // set.
    envelope(endpoints_.setPrintParams(post(R"({"printerName": "Desk"})")));
    EXPECT_EQ(cache_.load(), (PrintParamsFileCache::Values{{"Desk", PrintParams{}}}));
}

TEST_F(EndpointsTest, BadRequestsChangeNothing) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"DarknessTwenty", R"({"printerName": "Desk", "printDarkness": 20})",
         "`printDarkness` must be between 0 and 15"},
        {"SpeedAsWord", R"({"printerName": "Desk", "printSpeed": "fast"})",
         "`printSpeed` must be an integer"},
        {"HugeSpeed", R"({"printerName": "Desk", "printSpeed": 1e300})",
         "`printSpeed` must be between 0 and 7"},
        {"Array", R"([{"printerName": "Desk"}])", "request body must be a JSON object"},
        {"NoPrinterName", R"({"printDarkness": 3})", "missing required field: printerName"},
        {"EmptyPrinterName", R"({"printerName": ""})", "`printerName` must be a non-empty string"},
        {"NumericPrinterName", R"({"printerName": 7})", "`printerName` must be a non-empty string"},
        {"UnknownPrinter", R"({"printerName": "Attic"})", "printer not found: Attic"},
    };
    // Each case fails with a message naming the field or the printer. 1e300 is reported as out of
    // range, not as a non-integer.
    for (const Case& c : cases) {
        EXPECT_EQ(failure([&] { endpoints_.setPrintParams(post(c.body)); }), c.message) << c.name;
    }
    // After all the failures, the store is empty and the cache file holds nothing.
    EXPECT_TRUE(store_.snapshot().empty());
    EXPECT_EQ(test::readFile(cache_.path()), "");
}

TEST_F(EndpointsTest, UnparsableBodiesAreBadRequestsNamingThePosition) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "invalid JSON body: the body is empty"},
        {" ", "invalid JSON body: syntax error at line 1, column 2"},
        {"{", "invalid JSON body: syntax error at line 1, column 2"},
        {"{\"printerName\": \"Desk\",}", "invalid JSON body: syntax error at line 1, column 24"},
        {"{\n  \"printerName\": \"Desk\",\n}",
         "invalid JSON body: syntax error at line 3, column 1"},
        {"\xff", "invalid JSON body: syntax error at line 1, column 1"},
        // Only an object or an array may stand at the top.
        {"42", "invalid JSON body: the top-level value must be an object or an array"},
        {"\"Desk\"", "invalid JSON body: the top-level value must be an object or an array"},
        {"null", "invalid JSON body: the top-level value must be an object or an array"},
    };
    // Lines and columns count from 1 and point where parsing stopped: the trailing comma fails at
    // column 24, or at column 1 of the third line. An empty body has its own message, and valid
    // scalars are refused at the top, while an array passes parsing and fails later as a
    // non-object.
    for (const auto& [body, message] : cases) {
        try {
            endpoints_.setPrintParams(post(body));
            ADD_FAILURE() << "accepted " << body;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest) << body;
            EXPECT_EQ(error.message(), message) << body;
        }
    }
    EXPECT_TRUE(store_.snapshot().empty());
}

// An empty printerName counts as missing, the same as no parameter. A name the lookup does not
// know gives its not-found message.
TEST_F(EndpointsTest, GetNeedsAKnownPrinterName) {
    EXPECT_EQ(failure([&] { endpoints_.getPrintParams(get({})); }),
              "missing required query parameter: printerName");
    EXPECT_EQ(failure([&] {
                  endpoints_.getPrintParams(get({{"printerName", ""}}));
              }),
              "missing required query parameter: printerName");
    EXPECT_EQ(failure([&] {
                  endpoints_.getPrintParams(get({{"printerName", "Attic"}}));
              }),
              "printer not found: Attic");
}

}  // namespace
}  // namespace tessaly
