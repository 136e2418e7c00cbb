// Print parameters against a real CUPS scheduler: lpadmin writes the queue
// defaults into the queue's PPD, and the store reads them back from there.
#include <gtest/gtest.h>

#include <iostream>

#include "core/service-error.h"
#include "params/print-params-endpoints.h"
#include "params/print-params-store.h"
#include "ppd/ppd-reader.h"
#include "tests/params/params-test-support.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "text/text.h"

namespace tessaly {
namespace {

using json = nlohmann::json;
using Mode = PrintParamsPersistenceMode;

// One sandboxed scheduler is shared by the whole suite, so queues added by one test stay for the
// rest and each test uses its own queue name.
test::SandboxScheduler* scheduler = nullptr;

class QueueParamsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { scheduler = new test::SandboxScheduler(); }
    static void TearDownTestSuite() {
        delete scheduler;
        scheduler = nullptr;
    }

    /// A queue whose PPD has an option for every driver setting.
    static void addFullQueue(const std::string& name) {
        // The extra lines give the PPD an option for each driver setting, so no setting is dropped
        // when it is filtered against the PPD.
        test::PPDFixture fixture;
        fixture.extraLines = test::parameterOptions();
        scheduler->addQueue(name, "file:///dev/null", test::labelPrinterPPD(fixture));
    }
    static std::string queuePPD(const std::string& name) {
        return test::readFile(scheduler->ppdPath(name));
    }

    // The members below take their paths from dir_, and members start in declaration order, so
    // dir_ must stay first.
    test::TempDir dir_;
    const std::string driverDir_ = dir_.file("driver");
    CUPSPrintParamsDefaults queueDefaults_;
    PrintParamsFileCache cache_{dir_.file("print-params.json")};
};

// Every field at a value the full PPD offers, none at its PPD default.
const PrintParams changed{4000, -2000, 1, 3, 3000, 1, 3, 12, 6, 2000};
// These are the values of `changed`, field by field, but gapOffset is a string, isRound is true
// and printSpeed is 6.0, so update must accept those forms too.
const json changedObject = {{"printerName", "Desk Printer"},
                            {"gapHeight", 4000},
                            {"gapOffset", "-2000"},
                            {"gapType", 1},
                            {"grayType", 3},
                            {"horizontalOffset", 3000},
                            {"isRound", true},
                            {"postPrint", 3},
                            {"printDarkness", 12},
                            {"printSpeed", 6.0},
                            {"verticalOffset", 2000}};

TEST_F(QueueParamsTest, QueueModeRoundTripThroughTheQueuePPD) {
    addFullQueue("Desk");
    {
        // The inner scope ends this store before the PPD is checked, like a service that stops.
        PrintParamsStore store(Mode::queue, queueDefaults_, cache_, driverDir_);
        store.update("Desk Printer", "Desk", {"Desk"}, changedObject);
        EXPECT_EQ(store.params("Desk Printer", "Desk", {"Desk"}), changed);
    }
    std::string ppd = queuePPD("Desk");
    // Each value lands in the PPD's Default line in the PPD's own units and words: gapHeight 4000
    // becomes GapHeight 4, gapOffset -2000 becomes -2, gapType 1 becomes Continuous and postPrint
    // 3 becomes cut.
    for (const char* line :
         {"*DefaultDarkness: 12", "*DefaultzePrintRate: 6", "*DefaultzeMediaTracking: Continuous",
          "*DefaultColorOption: RedBlack", "*DefaultAfterPrint: cut", "*DefaultRoundLabel: Yes",
          "*DefaultGapHeight: 4", "*DefaultGapOffset: -2", "*DefaultAdjustHoriaontal: 3",
          "*DefaultAdjustVertical: 2"}) {
        EXPECT_NE(ppd.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(test::readFile(cache_.path()), "");

    // A restarted service knows nothing but what the queue's PPD says.
    PrintParamsStore restarted(Mode::queue, queueDefaults_, cache_, driverDir_);
    // Queue mode loads nothing at start, so the values below can only come from reading the PPD.
    EXPECT_TRUE(restarted.snapshot().empty());
    EXPECT_EQ(restarted.params("Desk Printer", "Desk", {"Desk"}), changed);
}

TEST_F(QueueParamsTest, HybridModeRoundTripThroughCacheAndQueuePPD) {
    addFullQueue("Shelf");
    json object = changedObject;
    object["printerName"] = "Shelf";
    {
        PrintParamsStore store(Mode::hybrid, queueDefaults_, cache_, driverDir_);
        store.update("Shelf", "Shelf", {}, object);
    }
    // Hybrid mode writes the cache file and also runs lpadmin, so both the file and the queue's
    // PPD hold the change.
    EXPECT_EQ(cache_.load(), (PrintParamsFileCache::Values{{"Shelf", changed}}));
    EXPECT_NE(queuePPD("Shelf").find("*DefaultDarkness: 12\n"), std::string::npos);

    PrintParamsStore restarted(Mode::hybrid, queueDefaults_, cache_, driverDir_);
    EXPECT_EQ(restarted.snapshot().at("Shelf"), changed);
    EXPECT_EQ(restarted.params("Shelf", "Shelf", {}), changed);
    // The queue alone tells the same.
    PrintParamsStore queueOnly(Mode::queue, queueDefaults_, cache_, driverDir_);
    // A queue-mode store ignores the cache, so this match comes from the PPD alone.
    EXPECT_EQ(queueOnly.params("Shelf", "Shelf", {}), changed);
}

TEST_F(QueueParamsTest, PPDAcceptingNoSettingChangesNothing) {
    // Darkness 1 to 30 and tracking Continuous, Gap, Mark only: neither
    // darkness 0 nor a black line is among the choices.
    scheduler->addQueue("Plain", "file:///dev/null", test::labelPrinterPPD());
    std::string before = queuePPD("Plain");
    PrintParamsStore store(Mode::hybrid, queueDefaults_, cache_, driverDir_);
    const PrintParams read = store.params("Plain", "Plain", {"Plain"});
    try {
        // Both settings are filtered out against the PPD, which leaves nothing to pass to lpadmin,
        // and that is refused as a bad request.
        store.update("Plain", "Plain", {"Plain"}, json{{"printDarkness", 0}, {"gapType", 2}});
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), "no supported queue print settings found in PPD");
    }
    EXPECT_EQ(store.params("Plain", "Plain", {"Plain"}), read);
    // 10 is the PPD's own darkness default, read before the refusal and again after it.
    EXPECT_EQ(read.printDarkness, 10);
    EXPECT_EQ(cache_.load().count("Plain"), 0u);
    EXPECT_EQ(queuePPD("Plain"), before);
}

TEST_F(QueueParamsTest, QueueNameRefusedByLpadmin) {
    addFullQueue("Hall");
    // A display name with a blank is no queue name; the PPD is still found
    // through the candidates, so lpadmin really runs and refuses it.
    for (Mode mode : {Mode::queue, Mode::hybrid}) {
        PrintParamsStore store(mode, queueDefaults_, cache_, driverDir_);
        const std::string badQueue = "Hall Printer";
        // The PPD is found through the candidate "Hall", so reading works even though the queue
        // name is not valid.
        const PrintParams read = store.params("Hall Printer", badQueue, {"Hall"});
        try {
            store.update("Hall Printer", badQueue, {"Hall"}, json{{"printSpeed", 2}});
            FAIL() << "no error";
        } catch (const ServiceError& error) {
            // This rebuilds the lpadmin call the store makes: the PPD's defaults with printSpeed
            // set to 2, kept only where the PPD supports them.
            PrintParams expected =
                PrintParams::fromPPDDefaults(PPDReader::read({"Hall"}, driverDir_).defaults);
            expected.printSpeed = 2;
            auto arguments = CUPSPrintParamsDefaults::lpadminArguments(
                badQueue, CUPSPrintParamsDefaults::supportedQueueSettings(
                              expected.driverSettings(), PPDReader::read({"Hall"}, driverDir_)));
            // The argument list has no program name, so the lpadmin path is put in front before
            // the scheduler runs it.
            arguments.insert(arguments.begin(), CUPSPrintParamsDefaults::lpadminPath);
            test::ToolResult direct = scheduler->run(arguments);
            ASSERT_NE(direct.exitCode, 0) << direct.output;

            EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem);
            EXPECT_EQ(error.code(), direct.exitCode);
            // The message is lpadmin's output, trimmed, after the prefix "lpadmin failed: "; the
            // description adds the exit code as " (OSStatus N)".
            EXPECT_EQ(error.message(), "lpadmin failed: " + trimmed(direct.output));
            EXPECT_EQ(error.message().rfind("lpadmin failed: lpadmin: ", 0), 0u) << error.message();
            EXPECT_EQ(error.description(),
                      error.message() + " (OSStatus " + std::to_string(direct.exitCode) + ")");
            std::cout << "lpadmin refused the queue name: " << error.description() << "\n";
        }
        // The failed write changed nothing: not the set, not the file, not the queue.
        EXPECT_EQ(store.params("Hall Printer", badQueue, {"Hall"}), read);
        // 4 is the PPD's printSpeed default, so the 2 did not stick.
        EXPECT_EQ(read.printSpeed, 4);
        // Both passes share cache_; in hybrid mode the file loads empty again after the failed
        // lpadmin run.
        EXPECT_TRUE(cache_.load().empty());
        EXPECT_EQ(queuePPD("Hall").find("*DefaultzePrintRate: 2\n"), std::string::npos);
    }
}

class EndpointRoundTripTest : public QueueParamsTest, public testing::WithParamInterface<Mode> {};

// SetPrintParams, then a restarted service's GetPrintParams, in each mode.
TEST_P(EndpointRoundTripTest, SetSurvivesRestart) {
    // The scheduler is shared by all instantiations, so each mode adds its own queue, named after
    // rawValue of the mode.
    const std::string queue = "Lobby" + std::string(rawValue(GetParam()));
    addFullQueue(queue);
    // The first function maps the display name to its queue name and answers notFound for any
    // other name; the second gives the PPD candidates.
    PrintParamsEndpoints::PrinterLookup lookup{
        [&](const std::string& name) -> std::string {
            if (name != "Lobby Printer") {
                throw ServiceError::notFound("printer not found: " + name);
            }
            return queue;
        },
        [&](const std::string&) { return std::vector<std::string>{queue}; }};
    // This is a function, so each call builds a fresh GET request.
    auto get = [] {
        HTTPRequest request;
        request.method = "GET";
        request.path = "/api/GetPrintParams";
        request.query["printerName"] = "Lobby Printer";
        return request;
    };
    HTTPRequest set;
    set.method = "POST";
    set.path = "/api/SetPrintParams";
    set.body = changedObject.dump();
    // 12 is the length of "Desk Printer", which is replaced in the serialized body by the display
    // name the lookup knows.
    set.body.replace(set.body.find("Desk Printer"), 12, "Lobby Printer");

    {
        PrintParamsStore store(GetParam(), queueDefaults_, cache_, driverDir_);
        PrintParamsEndpoints endpoints(store, lookup);
        // Status 2000 with data true is the success answer.
        EXPECT_EQ(json::parse(endpoints.setPrintParams(set).body),
                  json::parse(R"({"status": 2000, "message": "", "data": true})"));
    }
    PrintParamsStore restarted(GetParam(), queueDefaults_, cache_, driverDir_);
    PrintParamsEndpoints endpoints(restarted, lookup);
    auto answer = json::parse(endpoints.getPrintParams(get()).body);
    EXPECT_EQ(answer["status"], 2000);
    // After the restart the answer holds every changed value: from the cache file in memory and
    // hybrid modes, and from the PPD in queue mode.
    EXPECT_EQ(answer["data"], changed.jsonObject()) << answer.dump();
    std::cout << rawValue(GetParam()) << " mode, after restart: " << answer["data"].dump() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, EndpointRoundTripTest,
                         testing::Values(Mode::memory, Mode::queue, Mode::hybrid),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

}  // namespace
}  // namespace tessaly
