// GetPrintParams and SetPrintParams of the built service over HTTPS, against
// a private scheduler, in each persistence mode, across a restart.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "tests/params/params-test-support.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"

namespace tessaly {
namespace {

using json = nlohmann::json;

// One sandboxed scheduler is made in SetUpTestSuite and deleted in TearDownTestSuite; each test
// names its queue after the mode so the tests do not collide.
test::SandboxScheduler* scheduler = nullptr;

/// One running service; the process ends with the object.
class RunningService {
  public:
    // Waits for the port the started service listens on; if no port comes, it throws with the
    // service's error output.
    explicit RunningService(const test::ProcessEnvironment& environment) : process_(environment) {
        auto port = process_.waitUntilReady();
        if (!port) {
            throw std::runtime_error("service did not start: " + process_.standardError());
        }
        port_ = *port;
    }
    // Both helpers send a request to the local port and parse the answer body as JSON.
    json get(const std::string& target) const { return test::request(port_, "GET", target).json(); }
    json post(const std::string& target, const std::string& body) const {
        return test::request(port_, "POST", target, {{"Content-Type", "application/json"}}, body)
            .json();
    }

  private:
    // Declared before port_, which gets its value only once the process reports that it is ready.
    test::TessalyProcess process_;
    uint16_t port_ = 0;
};

class PrintParamsServiceTest : public testing::TestWithParam<std::string> {
  protected:
    static void SetUpTestSuite() { scheduler = new test::SandboxScheduler(); }
    static void TearDownTestSuite() {
        delete scheduler;
        scheduler = nullptr;
    }

    // The identity file lives in this test's temporary folder and is handed to every service the
    // test starts.
    PrintParamsServiceTest() : identity_(test::writePKCS12(dir_.file("id.p12"))) {}

    /// A service in this test's mode; HOME and the cache file stay the same
    /// for every service of the test, so a restart finds what the last one left.
    std::unique_ptr<RunningService> start() {
        auto environment = test::serviceEnvironment(dir_.file("home"), identity_);
        // The scheduler's variables are copied in, so the service talks to the sandboxed
        // scheduler.
        for (const auto& [name, value] : scheduler->environment()) {
            environment[name] = value;
        }
        // This path is under the temporary folder and nothing here creates it.
        environment["TESSALY_DRIVER_DIR"] = dir_.file("no-driver");
        environment["TESSALY_PRINT_PARAMS_MODE"] = GetParam();
        environment["TESSALY_PRINT_PARAMS_CACHE_PATH"] = cachePath();
        return std::make_unique<RunningService>(environment);
    }
    std::string cachePath() const { return dir_.file("cache/print-params.json"); }

    test::TempDir dir_;
    test::PKCS12Fixture identity_;
};

// What memory mode reports for a printer it has never stored.
const json builtInDefaults = json::parse(R"({
    "gapHeight": 3000, "gapOffset": 0, "gapType": 0, "grayType": 0, "horizontalOffset": 0,
    "isRound": 0, "postPrint": 1, "printDarkness": 8, "printSpeed": 5, "verticalOffset": 0})");
// The defaults of the fixture PPD's options.
const json ppdDefaults = json::parse(R"({
    "gapHeight": 2000, "gapOffset": 1000, "gapType": 0, "grayType": 1, "horizontalOffset": 0,
    "isRound": 0, "postPrint": 2, "printDarkness": 10, "printSpeed": 4, "verticalOffset": -1000})");
// Every field differs from both sets above, so a value read back can only come from the update.
const json changed = json::parse(R"({
    "gapHeight": 4000, "gapOffset": -2000, "gapType": 1, "grayType": 3, "horizontalOffset": 3000,
    "isRound": 1, "postPrint": 3, "printDarkness": 12, "printSpeed": 6, "verticalOffset": 2000})");

// A success has status 2000 and an empty message; a failure has status 4000, the message and null
// data.
json success(const json& data) {
    return {{"status", 2000}, {"message", ""}, {"data", data}};
}
json failure(const std::string& message) {
    return {{"status", 4000}, {"message", message}, {"data", nullptr}};
}

TEST_P(PrintParamsServiceTest, SetThenGetAcrossRestart) {
    const std::string queue = "Desk_" + GetParam();
    test::PPDFixture fixture;
    fixture.extraLines = test::parameterOptions();
    scheduler->addQueue(queue, "file:///dev/null", test::labelPrinterPPD(fixture));
    const std::string getTarget = "/api/GetPrintParams?printerName=" + queue;
    json setBody = changed;
    setBody["printerName"] = queue;

    {
        auto service = start();
        EXPECT_EQ(service->get("/local/ServerInfo")["data"]["printParamsMode"], GetParam());
        // Memory mode answers the built-in defaults, while queue and hybrid modes read the queue's
        // PPD.
        EXPECT_EQ(service->get(getTarget),
                  success(GetParam() == "memory" ? builtInDefaults : ppdDefaults));

        // Refused: nothing stored, nothing written.
        EXPECT_EQ(service->post("/api/SetPrintParams",
                                json{{"printerName", queue}, {"printDarkness", 20}}.dump()),
                  failure("`printDarkness` must be between 0 and 15"));
        EXPECT_EQ(service->post("/api/SetPrintParams", "[]"),
                  failure("request body must be a JSON object"));
        // GetPrintParams answers only GET, so a POST to it finds no route.
        EXPECT_EQ(service->post("/api/GetPrintParams", setBody.dump()), failure("route not found"));

        EXPECT_EQ(service->post("/api/SetPrintParams", setBody.dump()), success(true));
        EXPECT_EQ(service->get(getTarget), success(changed));
    }

    // The same HOME and cache path are used, so the new service sees what the stopped one left.
    auto restarted = start();
    json answer = restarted->get(getTarget);
    EXPECT_EQ(answer, success(changed));
    std::cout << GetParam() << " mode, GetPrintParams after a restart: " << answer["data"].dump()
              << "\n";

    // Memory and hybrid modes write the cache file; queue and hybrid modes change the queue's PPD
    // through lpadmin.
    const bool usesCache = GetParam() != "queue";
    EXPECT_EQ(!test::readFile(cachePath()).empty(), usesCache);
    const bool usesQueue = GetParam() != "memory";
    EXPECT_EQ(test::readFile(scheduler->ppdPath(queue)).find("*DefaultDarkness: 12\n") !=
                  std::string::npos,
              usesQueue);
}

// Without the extra options the PPD offers darkness 1 to 30 and no black-line tracking, so neither
// setting below passes the filter.
TEST_P(PrintParamsServiceTest, QueueWithoutMatchingOptions) {
    const std::string queue = "Plain_" + GetParam();
    scheduler->addQueue(queue, "file:///dev/null", test::labelPrinterPPD());
    auto service = start();
    json body = {{"printerName", queue}, {"printDarkness", 0}, {"gapType", 2}};
    json answer = service->post("/api/SetPrintParams", body.dump());
    // Memory mode stores without looking at the PPD; the other modes refuse the empty lpadmin
    // call.
    if (GetParam() == "memory") {
        EXPECT_EQ(answer, success(true));
    } else {
        EXPECT_EQ(answer, failure("no supported queue print settings found in PPD"));
    }
    // Memory mode stores it; a refused write leaves the queue's own values.
    json data = service->get("/api/GetPrintParams?printerName=" + queue)["data"];
    const bool stored = GetParam() == "memory";
    // Darkness 10 and gapType 0 are the PPD's own defaults, still in place after the refusal.
    EXPECT_EQ(data["printDarkness"], stored ? 0 : 10);
    EXPECT_EQ(data["gapType"], stored ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PrintParamsServiceTest,
                         testing::Values("memory", "queue", "hybrid"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tessaly
