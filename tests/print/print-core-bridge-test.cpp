/*
 * Exercises the print bridge at three levels. First come its pure helpers: ordering of driver
 * settings, error mapping and reading submit results. Next are the log sink and the threading
 * rules, checked with a recording fake core behind a MainLoopThread. Last, CupsPrintingCore runs
 * against a sandbox scheduler with real queues. Jobs captured by the sandbox show the copies,
 * media and options that actually reached the scheduler.
 */
#include "print/print-service.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/cups/cups-printing-core.h"
#include "platform/usb-host.h"
#include "print/print-core-result.h"
#include "tests/print/fake-printing-core.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/main-loop-thread.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PrintCoreBridgeSettings, DriverOrderFirstThenTheRestSorted) {
    struct Case {
        std::map<std::string, std::string> settings;
        Pairs expected;
    };
    // normalizedSettings adds TemplateMode "0" when it is absent. orderedDriverSettings puts the
    // driver's keys first in a fixed order, then the rest sorted bytewise, so uppercase comes
    // before lowercase. In the first case, TemplateMode, GapHeight and Darkness lead and A and b
    // follow. The lookup is case-sensitive: in the third case "darkness" falls among the sorted
    // rest, after "AdjustHorizontal".
    const Case cases[] = {
        {{{"b", "1"}, {"Darkness", "8"}, {"A", "2"}, {"GapHeight", "3"}},
         {{"TemplateMode", "0"}, {"GapHeight", "3"}, {"Darkness", "8"}, {"A", "2"}, {"b", "1"}}},
        {{{"Darkness", "8"}, {"zeMediaTracking", "Gap"}},
         {{"zeMediaTracking", "Gap"}, {"TemplateMode", "0"}, {"Darkness", "8"}}},
        {{{"PageMarkSpacing", "1"},
          {"AfterPrint", "2"},
          {"FeedOffset", "3"},
          {"zePrintRate", "4"},
          {"PrintMethod", "5"},
          {"RoundLabel", "6"},
          {"Rotate", "7"},
          {"AdjustVertical", "8"},
          {"AdjustHoriaontal", "9"},
          {"ColorOption", "10"},
          {"GapOffset", "11"},
          {"TemplateMode", "1"},
          {"darkness", "12"},
          {"AdjustHorizontal", "13"}},
         {{"TemplateMode", "1"},
          {"GapOffset", "11"},
          {"ColorOption", "10"},
          {"AdjustHoriaontal", "9"},
          {"AdjustVertical", "8"},
          {"Rotate", "7"},
          {"RoundLabel", "6"},
          {"PrintMethod", "5"},
          {"zePrintRate", "4"},
          {"FeedOffset", "3"},
          {"AfterPrint", "2"},
          {"PageMarkSpacing", "1"},
          {"AdjustHorizontal", "13"},
          {"darkness", "12"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            PrintService::orderedDriverSettings(PrintService::normalizedSettings(c.settings)),
            c.expected);
    }
    // An existing template mode is never replaced.
    EXPECT_EQ(PrintService::normalizedSettings({{"TemplateMode", ""}}).at("TemplateMode"), "");
}

// A foreign domain becomes internalError with code 0 even when a status is present. For the
// bridge's own domain, 400 maps to badRequest, 404 to notFound, 500 to internalError and 502 to
// printCore. " (OSStatus N)" is stripped everywhere it matches the error's own code, so "x
// (OSStatus 7) y (OSStatus 7)" becomes "x y". When there is no code the text is kept unchanged and
// the code reads 0.
TEST(PrintCoreBridgeErrors, AdapterErrorsBecomeBridgeErrors) {
    struct Case {
        PrintCoreError error;
        ServiceError::Kind kind;
        std::string message;
        int32_t code;
    };
    const Case cases[] = {
        {{"other.domain", 502, "odd", -50}, ServiceError::Kind::internalError, "odd", 0},
        {{TSPrintCoreBridgeErrorDomain, 400, "bad", std::nullopt},
         ServiceError::Kind::badRequest,
         "bad",
         0},
        {{TSPrintCoreBridgeErrorDomain, 404, "gone", std::nullopt},
         ServiceError::Kind::notFound,
         "gone",
         0},
        {{TSPrintCoreBridgeErrorDomain, 502, "PMSetCopies failed (OSStatus -50)", -50},
         ServiceError::Kind::printCore,
         "PMSetCopies failed",
         -50},
        {{TSPrintCoreBridgeErrorDomain, 502, "x (OSStatus 7) y (OSStatus 7)", 7},
         ServiceError::Kind::printCore,
         "x y",
         7},
        {{TSPrintCoreBridgeErrorDomain, 502, "PMPrinterGetMimeTypes failed", std::nullopt},
         ServiceError::Kind::printCore,
         "PMPrinterGetMimeTypes failed",
         0},
        {{TSPrintCoreBridgeErrorDomain, 502, "keeps (OSStatus -1)", std::nullopt},
         ServiceError::Kind::printCore,
         "keeps (OSStatus -1)",
         0},
        {{TSPrintCoreBridgeErrorDomain, 500, "no printing core", std::nullopt},
         ServiceError::Kind::internalError,
         "no printing core",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description);
        ServiceError mapped = PrintService::mapError(c.error);
        EXPECT_EQ(mapped.kind(), c.kind);
        EXPECT_EQ(mapped.message(), c.message);
        EXPECT_EQ(mapped.code(), c.code);
    }
}

TEST(PrintCoreBridgeResult, MissingOrOddEntriesFallBack) {
    PrintJobRequest request;
    request.printerID = "Q";
    const StoredPrintFile file{"/jobs/A.png", "image/png"};
    struct Case {
        json dictionary;
        bool accepted;
        std::string printerID, filePath, mimeType;
        int32_t status;
        std::string message;
    };
    // Each entry is used only when its JSON type fits; otherwise the request or file value is
    // used. Numeric 1 is not a boolean, and the string "7" is not a status. A status of
    // 4294967297, which is 2^32 + 1, comes back as 1. A status of 3.9 is truncated to 3. A
    // non-object such as an array gives all the fallbacks.
    const Case cases[] = {
        {json::object(), true, "Q", "/jobs/A.png", "image/png", 0,
         "submitted to system print queue"},
        {{{"accepted", false},
          {"printerID", "R"},
          {"filePath", "/x"},
          {"mimeType", "application/pdf"},
          {"status", 7},
          {"message", "held"}},
         false,
         "R",
         "/x",
         "application/pdf",
         7,
         "held"},
        {{{"accepted", 1}, {"printerID", 5}, {"status", "7"}, {"message", nullptr}},
         true,
         "Q",
         "/jobs/A.png",
         "image/png",
         0,
         "submitted to system print queue"},
        {{{"status", 4294967297LL}},
         true,
         "Q",
         "/jobs/A.png",
         "image/png",
         1,
         "submitted to system print queue"},
        {{{"status", 3.9}},
         true,
         "Q",
         "/jobs/A.png",
         "image/png",
         3,
         "submitted to system print queue"},
        {json::array(), true, "Q", "/jobs/A.png", "image/png", 0,
         "submitted to system print queue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary.dump());
        PrintJobResult result = printJobResultFromSubmit(c.dictionary, request, file);
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_EQ(result.printerID, c.printerID);
        EXPECT_EQ(result.filePath, c.filePath);
        EXPECT_EQ(result.mimeType, c.mimeType);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
    }
}

TEST(PrintCoreLogSink, LevelsAreaAndDetailsPassThrough) {
    test::TempDir dir;
    EventLog logger(10, dir.file("recovered.log"));
    PrintCoreLogSink sink(logger);
    // "warning" and "error" keep their levels and "debug" becomes info. The details are joined as
    // key=value, and the area is "printcore" for every entry.
    sink.printCoreLog("warning", "w", {});
    sink.printCoreLog("error", "e", {{"k", "v"}});
    sink.printCoreLog("debug", "d", {});
    auto entries = logger.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, EventLog::Level::warning);
    EXPECT_EQ(entries[1].level, EventLog::Level::error);
    EXPECT_EQ(entries[1].detailsText, "k=v");
    EXPECT_EQ(entries[2].level, EventLog::Level::info);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.area, "printcore");
    }
}

using test::MainLoopThread;

// Remembers the thread that ran the list call, so the tests can see where the core was actually
// driven.
class RecordingCore : public test::FakePrintingCore {
  public:
    Status serverCreatePrinterList(std::optional<std::vector<PrinterRef>>& list,
                                   CupsDestinations& dests) override {
        listThread = std::this_thread::get_id();
        return FakePrintingCore::serverCreatePrinterList(list, dests);
    }
    std::thread::id listThread;
};

class BridgeThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ownership of the core moves into the bridge. core_ stays valid only while bridge_ lives,
        // and bridge_ is declared last so it is destroyed before the loop and logger it uses.
        auto core = std::make_unique<RecordingCore>();
        core_ = core.get();
        core_->printers = {test::FakePrintingCore::printer("Q", "Q")};
        bridge_ = std::make_unique<PrintService>(logger_, main_.loop, std::move(core),
                                                    std::unique_ptr<UsbHost>());
    }

    test::TempDir dir_;
    // Must be declared after dir_, because members are initialized in declaration order and the
    // log path comes from dir_.
    EventLog logger_{100, dir_.file("recovered.log")};
    MainLoopThread main_;
    RecordingCore* core_ = nullptr;
    std::unique_ptr<PrintService> bridge_;
};

TEST_F(BridgeThreadTest, OtherThreadsHopOntoTheMainLoop) {
    // Called from the test thread; the core call itself must run on the main loop's thread, as the
    // recorded thread id and the log line show.
    auto printers = bridge_->listPrinters();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].id, "Q");
    EXPECT_EQ(core_->listThread, main_.id());
    bool sawMain = false;
    for (const auto& entry : logger_.entries()) {
        sawMain = sawMain || entry.message == "running on thread thread=main";
    }
    EXPECT_TRUE(sawMain);
}

TEST_F(BridgeThreadTest, TheMainLoopRunsItInline) {
    std::promise<size_t> listed;
    auto result = listed.get_future();
    // Here listPrinters is called from the loop's own thread, so it must run inline. The
    // ten-second wait turns a hang into a failure instead of a stuck test.
    asio::post(main_.loop.context(), [&] { listed.set_value(bridge_->listPrinters().size()); });
    // Dispatching to itself would never finish.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);
    EXPECT_EQ(core_->listThread, main_.id());
}

TEST_F(BridgeThreadTest, ErrorsReachTheCallingThread) {
    // The failure happens on the loop thread but must surface in the caller as a ServiceError. It
    // carries the call name and the raw status -9 as its code.
    core_->listStatus = -9;
    try {
        bridge_->listPrinters();
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::printCore);
        EXPECT_EQ(error.message(), "PMServerCreatePrinterList failed");
        EXPECT_EQ(error.code(), -9);
    }
}

TEST_F(BridgeThreadTest, OwnsThePrivateCommandQueue) {
    // The queue is a named thread of its own; it names itself once running.
    EXPECT_TRUE(test::waitUntil([] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            if (test::readFile(entry.path().string() + "/comm") == "tessaly.printco\n") {
                return true;
            }
        }
        return false;
    }));
}

class BridgeSchedulerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Created once for the suite. Label has a display name, Paused is disabled and Rejecting
        // refuses jobs, giving one accepting queue and two refusals.
        sandbox_ = new test::SandboxScheduler();
        sandbox_->addQueue("Label", "usb://Mirelo/LT%20400?serial=B7", test::labelPrinterPPD(),
                           "Front Label");
        sandbox_->addQueue("Paused", "capture://paused", test::labelPrinterPPD());
        sandbox_->disableQueue("Paused");
        sandbox_->addQueue("Rejecting", "capture://rejecting", test::labelPrinterPPD());
        sandbox_->rejectJobs("Rejecting");
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }
    void SetUp() override {
        bridge_ = std::make_unique<PrintService>(
            logger_, main_.loop, std::make_unique<CupsPrintingCore>(), std::unique_ptr<UsbHost>());
        file_.path = test::writeFile(dir_.file("job.png"), "\x89PNG\r\n\x1a\npixels");
        file_.mimeType = "image/png";
    }
    // Asks for 2 copies on a 288 by 144 point page with fit-to-page off. It uses the same settings
    // as the first ordering case, so the expected order is already worked out there.
    PrintJobRequest request(const std::string& printerID) {
        PrintJobRequest made;
        made.printerID = printerID;
        made.copies = 2;
        made.pageWidth = 288;
        made.pageHeight = 144;
        made.settings = {{"b", "1"}, {"Darkness", "8"}, {"A", "2"}, {"GapHeight", "3"}};
        made.fitToPage = false;
        return made;
    }

    static test::SandboxScheduler* sandbox_;
    test::TempDir dir_;
    EventLog logger_{1000, dir_.file("recovered.log")};
    MainLoopThread main_;
    std::unique_ptr<PrintService> bridge_;
    StoredPrintFile file_;
};

test::SandboxScheduler* BridgeSchedulerTest::sandbox_ = nullptr;

TEST_F(BridgeSchedulerTest, SubmitsSettingsInTheDriversOrder) {
    PrintJobResult result = bridge_->submit(request("Label"), file_);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.printerID, "Label");
    EXPECT_EQ(result.filePath, file_.path);
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.message, "submitted to system print queue");

    std::vector<std::string> applied;
    for (const auto& entry : logger_.entries()) {
        if (entry.message.rfind("PMPrintSettingsSetValue returned key=", 0) == 0) {
            // 37 is the length of "PMPrintSettingsSetValue returned key=", so the substring is the
            // key up to the next space. The result records the order in which the keys were
            // actually applied.
            applied.push_back(entry.message.substr(37, entry.message.find(' ', 37) - 37));
        }
    }
    EXPECT_EQ(applied,
              (std::vector<std::string>{"TemplateMode", "GapHeight", "Darkness", "A", "b"}));

    auto jobs = sandbox_->waitForCapturedJobs("Label", 1);
    ASSERT_EQ(jobs.size(), 1u) << sandbox_->errorLog();
    EXPECT_EQ(jobs[0].copies, 2);
    // The page size becomes a custom media name, width by height in points.
    EXPECT_EQ(jobs[0].options["media"], "Custom.288x144");
    for (const auto& [key, value] : Pairs{{"TemplateMode", "0"},
                                          {"GapHeight", "3"},
                                          {"Darkness", "8"},
                                          {"A", "2"},
                                          {"b", "1"}}) {
        EXPECT_EQ(jobs[0].options[key], value) << key;
    }
    // Fit-to-page is turned off, so no such option reaches the job at all.
    EXPECT_EQ(jobs[0].options.count("fit-to-page"), 0u);
}

TEST_F(BridgeSchedulerTest, QueueRefusalsBecomeBridgeErrors) {
    struct Case {
        std::string printerID;
        ServiceError::Kind kind;
        std::string message;
        int32_t code;
    };
    // A stopped queue is the caller's problem (badRequest). A rejecting queue fails inside the
    // print call and keeps the scheduler's status as its code, and an unknown id is notFound.
    const Case cases[] = {
        {"Paused", ServiceError::Kind::badRequest, "printer queue is stopped", 0},
        {"Rejecting", ServiceError::Kind::printCore, "PMPrinterPrintWithFile failed", 1286},
        {"Nope", ServiceError::Kind::notFound, "printer not found for printerID: Nope", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printerID);
        try {
            bridge_->submit(request(c.printerID), file_);
            ADD_FAILURE() << "submitted";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

TEST_F(BridgeSchedulerTest, ListsTheQueues) {
    auto printers = bridge_->listPrinters();
    // The order is Label, Paused and then Rejecting. The name comes from the queue's display name,
    // and a disabled queue reports offline.
    ASSERT_EQ(printers.size(), 3u);
    EXPECT_EQ(printers[0].id, "Label");
    EXPECT_EQ(printers[0].name, "Front Label");
    EXPECT_EQ(printers[0].isOnline, true);
    EXPECT_EQ(printers[1].id, "Paused");
    EXPECT_EQ(printers[1].isOnline, false);
}

}  // namespace
}  // namespace tessaly
