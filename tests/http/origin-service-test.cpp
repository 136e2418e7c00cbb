// The built service with a list of allowed origins and host names: who gets
// an answer, with which cross-origin headers, and what the log shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"

namespace tessaly {
namespace {

using test::RunningService;
namespace fs = std::filesystem;

const std::string shop = "https://shop.example";
const std::string evil = "https://evil.example";

std::unique_ptr<RunningService> startService(const test::ProcessEnvironment& changes) {
    auto folder = std::make_unique<test::TempDir>("tessaly-origins");
    auto identity = test::writePKCS12(folder->file("id.p12"));
    auto environment = test::serviceEnvironment(folder->path(), identity);
    for (const auto& [name, value] : changes) {
        environment[name] = value;
    }
    return std::make_unique<RunningService>(environment, std::move(folder));
}

struct AdmissionCase {
    const char* name;
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
    /// Access-Control-Allow-Origin; nothing: no cross-origin header at all.
    std::optional<std::string> allowOrigin;
    /// The error text of the body (plain or envelope); empty: a success.
    std::string error;
};

class OriginAdmissionTest : public testing::TestWithParam<AdmissionCase> {
  protected:
    static void SetUpTestSuite() {
        service_ = startService({{"TESSALY_ALLOWED_ORIGINS", shop + ", https://*.example.org"},
                                 {"TESSALY_ALLOWED_HOSTS", "printer.test"}})
                       .release();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static RunningService* service_;
};

RunningService* OriginAdmissionTest::service_ = nullptr;

TEST_P(OriginAdmissionTest, AnswersOnlyAllowedPagesUnderTheServicesOwnNames) {
    const auto& c = GetParam();
    const std::size_t before = service_->output().size();
    auto response =
        test::request(service_->process().port(), c.method, c.target, c.headers,
                      c.method == "POST" ? R"({"printerID": "P", "fileBase64": "QQ=="})" : "");
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), c.allowOrigin) << response.head;
    if (!c.allowOrigin) {
        EXPECT_EQ(response.head.find("Access-Control-"), std::string::npos) << response.head;
    } else if (*c.allowOrigin != "*") {
        EXPECT_EQ(response.header("Vary"), "Origin");
    }
    const bool plugin = c.target.rfind("/local/", 0) == 0 || c.target.rfind("/api/", 0) == 0;
    if (c.error.empty()) {
        return;
    }
    const auto body = response.json();
    EXPECT_EQ(plugin && c.status == 200 ? body.value("message", "") : body.value("error", ""),
              c.error);
    if (plugin && c.status == 200) {
        EXPECT_EQ(body["status"], 4000);
    }
    // A refused request reaches no route: the log has the request and the refusal only.
    std::istringstream output(service_->output().substr(before));
    for (std::string line; std::getline(output, line);) {
        EXPECT_TRUE(line.find("http: request received") != std::string::npos ||
                    line.find("http: origin refused") != std::string::npos ||
                    line.find("http: request for another host refused") != std::string::npos ||
                    line.find("http: request failed") != std::string::npos)
            << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginAdmissionTest,
    testing::Values(
        // Programs send no Origin: served, with no cross-origin headers to give.
        AdmissionCase{"programWithoutOrigin", "GET", "/health", {}, 200, std::nullopt, ""},
        AdmissionCase{"allowedOrigin", "GET", "/health", {{"Origin", shop}}, 200, shop, ""},
        AdmissionCase{"allowedSubdomain",
                      "GET",
                      "/local/ServerInfo",
                      {{"Origin", "https://labels.example.org"}},
                      200,
                      "https://labels.example.org",
                      ""},
        AdmissionCase{"allowedPreflight", "OPTIONS", "/print", {{"Origin", shop}}, 204, shop, ""},
        AdmissionCase{"refusedPreflight",
                      "OPTIONS",
                      "/print",
                      {{"Origin", evil}},
                      403,
                      std::nullopt,
                      "origin not allowed: " + evil},
        AdmissionCase{"refusedPrint",
                      "POST",
                      "/print",
                      {{"Origin", evil}},
                      403,
                      std::nullopt,
                      "origin not allowed: " + evil},
        AdmissionCase{"refusedOnAPluginRouteGetsTheEnvelope",
                      "GET",
                      "/local/ServerInfo",
                      {{"Origin", "null"}},
                      200,
                      std::nullopt,
                      "origin not allowed: null"},
        AdmissionCase{"allowedHostName",
                      "GET",
                      "/health",
                      {{"Origin", shop}, {"Host", "printer.test:20825"}},
                      200,
                      shop,
                      ""},
        // A page that rebinds its own name to this address is no origin on the list
        // and sends its own name as Host: refused even before the origin is looked at.
        AdmissionCase{"rebindingHost",
                      "GET",
                      "/local/ServerInfo",
                      {{"Host", "attacker.example:20825"}},
                      421,
                      std::nullopt,
                      "misdirected request: attacker.example:20825 is not this service"},
        // A browser leaves Origin out of a picture's or a link's request but says
        // it comes from another site: a page, and not one on the list.
        AdmissionCase{"crossSiteStreamWithoutOrigin",
                      "GET",
                      "/events",
                      {{"Sec-Fetch-Site", "cross-site"}},
                      403,
                      std::nullopt,
                      "origin not allowed: a page that sent no Origin"},
        AdmissionCase{"crossSiteWeightWithoutOrigin",
                      "GET",
                      "/api/GetWeight",
                      {{"Sec-Fetch-Site", "cross-site"}},
                      200,
                      std::nullopt,
                      "origin not allowed: a page that sent no Origin"},
        AdmissionCase{"sameSitePrintWithoutOrigin",
                      "POST",
                      "/print",
                      {{"Sec-Fetch-Site", "same-site"}},
                      403,
                      std::nullopt,
                      "origin not allowed: a page that sent no Origin"},
        AdmissionCase{"rebindingHostWithAnAllowedOrigin",
                      "POST",
                      "/print",
                      {{"Origin", shop}, {"Host", "attacker.example"}},
                      421,
                      std::nullopt,
                      "misdirected request: attacker.example is not this service"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages that send no Origin cannot take the stream slots an allowed page needs.
TEST(OriginStreamTest, PagesWithoutOriginTakeNoStreamSlot) {
    auto service = startService({{"TESSALY_ALLOWED_ORIGINS", shop}, {"TESSALY_MAX_STREAMS", "2"}});
    const uint16_t port = service->process().port();
    std::vector<std::unique_ptr<test::HTTPSConnection>> pages;
    for (int i = 0; i < 6; ++i) {
        pages.push_back(std::make_unique<test::HTTPSConnection>(port));
        pages.back()->send(
            test::requestBytes("GET", "/events", {{"Sec-Fetch-Site", "cross-site"}}));
    }
    for (auto& page : pages) {
        EXPECT_EQ(page->readResponse().status, 403);
    }
    // Both slots are still free for the allowed page, at once.
    std::vector<std::unique_ptr<test::HTTPSConnection>> allowed;
    for (int i = 0; i < 2; ++i) {
        allowed.push_back(std::make_unique<test::HTTPSConnection>(port));
        allowed.back()->send(test::requestBytes("GET", "/events", {{"Origin", shop}}));
        const std::string head = allowed.back()->readUntil("\r\n\r\n");
        EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    }
}

// Unset, every page may call, with the cross-origin headers pages rely on.
TEST(OriginDefaultTest, EveryOriginWhenUnset) {
    auto service = startService({});
    auto response = test::request(service->process().port(), "GET", "/health", {{"Origin", evil}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(response.header("Vary").has_value());
    // The Host check holds whatever the origins.
    response =
        test::request(service->process().port(), "GET", "/health", {{"Host", "attacker.example"}});
    EXPECT_EQ(response.status, 421);
}

// With "ask" and nobody to ask, the answers given with `tessaly origins` count,
// at once, and any other origin is refused.
TEST(OriginAskTest, RemembersAnswersGivenFromTheTerminal) {
    auto folder = std::make_unique<test::TempDir>("tessaly-origins-ask");
    const std::string config = folder->file("config");
    auto identity = test::writePKCS12(folder->file("id.p12"));
    auto environment = test::serviceEnvironment(folder->path(), identity);
    environment["TESSALY_ALLOWED_ORIGINS"] = "ask";
    environment["XDG_CONFIG_HOME"] = config;
    RunningService service(environment, std::move(folder));
    EXPECT_NE(service.output().find("no session bus to ask with"), std::string::npos);

    auto call = [&](const std::string& origin) {
        return test::request(service.process().port(), "GET", "/health", {{"Origin", origin}});
    };
    EXPECT_EQ(call(shop).status, 403);

    test::TessalyProcess command({{"XDG_CONFIG_HOME", config}, {"HOME", config}},
                                 TESSALY_BINARY_PATH, {"origins", "allow", shop});
    ASSERT_EQ(command.waitForExit(), 0) << command.standardError();
    auto allowed = call(shop);
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), shop);
    EXPECT_EQ(call(evil).status, 403);
}

// An origins.json that others may change is no answer: its entries count for
// nothing and the service says so as it starts.
TEST(OriginAskTest, AnOriginsFileOthersMayWriteIsIgnoredAndSaidSo) {
    auto folder = std::make_unique<test::TempDir>("tessaly-origins-untrusted");
    const std::string config = folder->file("config");
    const std::string path = config + "/tessaly/origins.json";
    fs::create_directories(config + "/tessaly");
    test::writeFile(path, "{\"origins\": {\"" + evil + "\": \"allow\"}}");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                              fs::perms::others_write);
    auto identity = test::writePKCS12(folder->file("id.p12"));
    auto environment = test::serviceEnvironment(folder->path(), identity);
    environment["TESSALY_ALLOWED_ORIGINS"] = "ask";
    environment["XDG_CONFIG_HOME"] = config;
    RunningService service(environment, std::move(folder));
    EXPECT_NE(service.output().find("[warning] http: origins file not trusted; its answers are "
                                    "ignored path=" +
                                    path + " reason=other accounts may write to it; chmod 600 it"),
              std::string::npos)
        << service.output();
    EXPECT_EQ(test::request(service.process().port(), "GET", "/health", {{"Origin", evil}}).status,
              403);
}

// A request that tries to add a line of its own leaves one line, escaped.
TEST(LogForgingTest, ARequestLeavesOneEscapedLine) {
    auto service = startService({});
    const std::size_t before = service->output().size();
    auto response =
        test::request(service->process().port(), "GET", "/x%0a%5Berror%5D%20forged%0d%1b%5B2J");
    EXPECT_EQ(response.status, 404);
    response = test::request(service->process().port(), "GET",
                             "/api/GetDpi?printerName=a%0A%5Berror%5D%20forged");
    EXPECT_EQ(response.status, 200);

    std::istringstream output(service->output().substr(before));
    std::vector<std::string> forged;
    for (std::string line; std::getline(output, line);) {
        EXPECT_NE(line.rfind("[error] forged", 0), 0u) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        if (line.find("forged") != std::string::npos) {
            forged.push_back(line);
        }
    }
    ASSERT_FALSE(forged.empty());
    EXPECT_NE(forged.front().find("path=/x\\n[error] forged\\r\\x1b[2J"), std::string::npos)
        << forged.front();
}

// An eight-bit control sequence introducer (0x9B, a terminal's ESC [) in a
// path reaches the log written out, never as the byte itself.
TEST(LogForgingTest, AnEightBitControlByteIsWrittenOut) {
    auto service = startService({});
    const std::size_t before = service->output().size();
    EXPECT_EQ(test::request(service->process().port(), "GET", "/x%9B2J%9b31m").status, 404);
    EXPECT_EQ(
        test::request(service->process().port(), "GET", "/api/GetDpi?printerName=%9B2J").status,
        200);
    const std::string output = service->output().substr(before);
    EXPECT_EQ(output.find('\x9b'), std::string::npos);
    EXPECT_NE(output.find("path=/x\\x9b2J\\x9b31m"), std::string::npos) << output;
}

}  // namespace
}  // namespace tessaly
