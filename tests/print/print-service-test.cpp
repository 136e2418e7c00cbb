/*
 * Tests PrintService as it lists system print queues, describes each queue as a PrinterRecord,
 * checks a job request against the chosen queue and submits it. The fixture gives the service a
 * ScriptedQueues and keeps a raw pointer to it. Each test can then reshape queue attributes or
 * scheduler answers, and afterwards read the jobs that reached submit and the thread that list ran
 * on. Failures are expected as ServiceError values carrying a description and an HTTP status. A
 * second suite runs the same service against a sandboxed CUPS scheduler with three prepared queues
 * and inspects the jobs it captures.
 */
#include "print/print-service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/cups/cups-print-queues.h"
#include "tests/support/main-loop-thread.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using test::MainLoopThread;

/// A 4 x 2 inch label, two copies, with driver settings out of the driver's order.
PrintJobRequest labelRequest(const std::string& printerID) {
    PrintJobRequest made;
    made.printerID = printerID;
    made.copies = 2;
    // 288 x 144 is 4 x 2 inches at 72 units an inch. The scheduler suite expects these numbers
    // unchanged in the captured media name, Custom.288x144.
    made.pageWidth = 288;
    made.pageHeight = 144;
    // These keys go in out of order. The tests expect them back as TemplateMode, GapHeight,
    // Darkness, A, b, with TemplateMode 0 supplied because the request has none.
    made.settings = {{"b", "1"}, {"Darkness", "8"}, {"A", "2"}, {"GapHeight", "3"}};
    // With false, the scheduler suite expects no fit-to-page option on the captured job. The
    // fixture tests turn it on to see it lead the option list.
    made.fitToPage = false;
    return made;
}

/// Queues as a test describes them, for the answers a scheduler cannot be
/// made to give; records what reaches it.
class ScriptedQueues : public PrintQueues {
  public:
    // Records the calling thread so tests can check the service hopped onto the main loop. The
    // queue list is copied out whatever listStatus says.
    Status list(std::vector<QueueDescription>& listed) override {
        listThread = std::this_thread::get_id();
        listed = queues;
        return listStatus;
    }
    // Clears the result first, and a later queue with the same name replaces an earlier match. An
    // unknown name therefore comes back as an empty optional with whatever findStatus is set, 0 by
    // default.
    Status find(const std::string& name, std::optional<QueueDescription>& queue) override {
        queue.reset();
        for (const auto& candidate : queues) {
            if (candidate.name == name) {
                queue = candidate;
            }
        }
        return findStatus;
    }
    QueueSubmission submit(const QueueDescription& queue, const QueueJob& job) override {
        // Recorded before the check below, so a mismatched job still shows up in submitted.
        submitted.push_back(job);
        EXPECT_EQ(queue.name, job.queue);
        return answer;
    }

    /// An idle queue that takes PNG and PDF.
    static QueueDescription idle(const std::string& name) {
        // printer-state 3 is the idle state. The format list is comma-separated with no spaces,
        // and the serial repeats the queue name so each queue gets its own device URI.
        return {name,
                {{"printer-state", "3"},
                 {"document-format-supported", "image/png,application/pdf"},
                 {"device-uri", "usb://Mirelo/LT-400?serial=" + name}}};
    }

    std::vector<QueueDescription> queues;
    // 0 is success. Tests set a nonzero status to make the service report a scheduler failure.
    Status listStatus = 0;
    Status findStatus = 0;
    // Returned from every submit; tests set its jobID or replace it whole to script failures.
    QueueSubmission answer;
    // Grows across calls within one test, so a second submit lands at index 1.
    std::vector<QueueJob> submitted;
    std::thread::id listThread;
};

class PrintServiceTest : public ::testing::Test {
  protected:
    PrintServiceTest() {
        auto queues = std::make_unique<ScriptedQueues>();
        // Taken before ownership moves into Parts; it stays usable because service_ owns the
        // object for the fixture's lifetime.
        queues_ = queues.get();
        queues_->queues = {ScriptedQueues::idle("Q")};
        PrintService::Parts parts;
        parts.queues = std::move(queues);
        // logger_ and main_ are declared before service_, so they already exist when the service
        // is given them here.
        service_ = std::make_unique<PrintService>(logger_, main_.loop, std::move(parts));
    }

    static PrintJobRequest request(const std::string& printerID = "Q") {
        return labelRequest(printerID);
    }
    PrintJobResult submit(const PrintJobRequest& made, const std::string& type = "image/png") {
        // The type defaults to image/png, which every queue built by idle lists as supported.
        return service_->submit(made, StoredPrintFile{"/tmp/label.png", type});
    }
    // Counts log entries whose message starts with prefix. rfind with position 0 can only match at
    // the very start, so a prefix appearing mid-message is not counted.
    std::size_t linesStarting(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& entry : logger_.entries()) {
            count += entry.message.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // Declaration order is construction order: dir_ comes before the logger that writes into it,
    // and service_ comes last so it is destroyed before the log and loop it was given.
    test::TempDir dir_;
    EventLog logger_{1000, dir_.file("recovered.log")};
    MainLoopThread main_;
    ScriptedQueues* queues_ = nullptr;
    std::unique_ptr<PrintService> service_;
};

// Each case builds a record for queue Q from the listed attributes alone and compares the whole
// JSON, so a missing key shows that the field is left out.
TEST(PrinterRecordFromQueue, TheOnlineRuleAndTheNames) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> attributes;
        nlohmann::json expected;
    };
    // Only state 5 (stopped) makes a queue offline; 3 and 50 stay online. With " 5" the expected
    // JSON keeps cupsState 5 but drops state and stays online. The name comes from printer-info
    // and the model from make-and-model, falling back to the name when the model is empty. An
    // offline-report reason, connecting-to-device and cups-remote-unreachable each make the queue
    // offline; only lowercase "false" for accepting jobs does.
    const Case cases[] = {
        {"idle",
         {{"printer-state", "3"}},
         {{"cupsState", 3},
          {"id", "Q"},
          {"isOnline", true},
          {"model", "Q"},
          {"name", "Q"},
          {"state", 3}}},
        {"stopped",
         {{"printer-state", "5"}},
         {{"cupsState", 5},
          {"id", "Q"},
          {"isOnline", false},
          {"model", "Q"},
          {"name", "Q"},
          {"state", 5}}},
        {"printer-state 50 is not stopped",
         {{"printer-state", "50"}},
         {{"cupsState", 50},
          {"id", "Q"},
          {"isOnline", true},
          {"model", "Q"},
          {"name", "Q"},
          {"state", 50}}},
        {"a state that is not a number: no state, still online",
         {{"printer-state", " 5"}},
         {{"cupsState", 5}, {"id", "Q"}, {"isOnline", true}, {"model", "Q"}, {"name", "Q"}}},
        {"no state at all", {}, {{"id", "Q"}, {"isOnline", true}, {"model", "Q"}, {"name", "Q"}}},
        {"offline reason in any case, kept as it came",
         {{"printer-state", "3"}, {"printer-state-reasons", "media-empty-error,Offline-report"}},
         {{"cupsState", 3},
          {"id", "Q"},
          {"isOnline", false},
          {"model", "Q"},
          {"name", "Q"},
          {"state", 3},
          {"stateReasons", "media-empty-error,Offline-report"}}},
        {"connecting to the device",
         {{"printer-state-reasons", "connecting-to-device"}, {"printer-state-message", "waiting"}},
         {{"id", "Q"},
          {"isOnline", false},
          {"model", "Q"},
          {"name", "Q"},
          {"stateReasons", "connecting-to-device"},
          {"stateMessage", "waiting"}}},
        {"unreachable",
         {{"printer-state-reasons", "cups-remote-unreachable"}},
         {{"id", "Q"},
          {"isOnline", false},
          {"model", "Q"},
          {"name", "Q"},
          {"stateReasons", "cups-remote-unreachable"}}},
        {"FALSE in capitals still accepts",
         {{"printer-is-accepting-jobs", "FALSE"}},
         {{"id", "Q"}, {"isOnline", true}, {"model", "Q"}, {"name", "Q"}}},
        {"not accepting jobs",
         {{"printer-is-accepting-jobs", "false"}},
         {{"id", "Q"}, {"isOnline", false}, {"model", "Q"}, {"name", "Q"}}},
        {"the description names it, the make and model is its model",
         {{"printer-info", "Front Desk"},
          {"printer-make-and-model", "Mirelo LT-400"},
          {"device-uri", "usb://Mirelo/LT-400?serial=A1"}},
         {{"deviceURI", "usb://Mirelo/LT-400?serial=A1"},
          {"id", "Q"},
          {"isOnline", true},
          {"model", "Mirelo LT-400"},
          {"name", "Front Desk"}}},
        {"empty texts count as none",
         {{"printer-make-and-model", ""},
          {"printer-info", "Front Desk"},
          {"printer-state-message", ""},
          {"printer-state-reasons", ""}},
         {{"id", "Q"}, {"isOnline", true}, {"model", "Front Desk"}, {"name", "Front Desk"}}},
    };
    for (const auto& c : cases) {
        // Tags any failure with the case name so a table row can be told apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrinterRecord::fromQueue({"Q", c.attributes}).toJSON(), c.expected);
    }
}

TEST_F(PrintServiceTest, OtherThreadsHopOntoTheMainLoop) {
    // Called from the test thread, not the loop, so the service must hand the work to main_.
    auto printers = service_->listPrinters();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].id, "Q");
    EXPECT_EQ(queues_->listThread, main_.id());
    // Exactly one line is expected, so the hop is logged once per call.
    EXPECT_EQ(linesStarting("running on thread thread=main"), 1u);
}

TEST_F(PrintServiceTest, TheMainLoopRunsItInline) {
    // The promise carries the count back to the test thread; the 10 second wait turns a deadlock
    // into a failure instead of a hang.
    std::promise<size_t> listed;
    auto result = listed.get_future();
    // The lambda captures locals by reference; the test waits on the future before they go out of
    // scope.
    asio::post(main_.loop.context(), [&] { listed.set_value(service_->listPrinters().size()); });
    // Dispatching to itself would never finish.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);
    EXPECT_EQ(queues_->listThread, main_.id());
}

TEST_F(PrintServiceTest, SchedulerFailuresReachTheCallingThread) {
    // Both list and find fail. All three calls below are expected to report the same
    // PMServerCreatePrinterList description with 502, including printer() and submit.
    queues_->listStatus = 1282;
    queues_->findStatus = 1282;
    const std::function<void()> calls[] = {
        [this] { service_->listPrinters(); },
        [this] { service_->printer("Q"); },
        [this] { submit(request()); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Reached only if the call returned normally, which the test counts as a failure.
            ADD_FAILURE() << "no error";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.description(), "PMServerCreatePrinterList failed (OSStatus 1282)");
            EXPECT_EQ(error.httpStatus(), 502);
        }
    }
    // A failed lookup must stop submit before anything reaches the queue.
    EXPECT_TRUE(queues_->submitted.empty());
}

// Listing twice and looking up once must log the unchanged printer once. Changing its state to 5
// makes the next listing log it again, and an unknown id gives nullopt rather than an error.
TEST_F(PrintServiceTest, AnUnchangedPrinterIsDescribedInTheLogOnlyOnce) {
    service_->listPrinters();
    service_->listPrinters();
    service_->printer("Q");
    EXPECT_EQ(linesStarting("printer described"), 1u);
    queues_->queues[0].attributes["printer-state"] = "5";
    service_->listPrinters();
    EXPECT_EQ(linesStarting("printer described"), 2u);
    EXPECT_EQ(service_->printer("Missing"), std::nullopt);
}

TEST_F(PrintServiceTest, TheJobCarriesItsPageCopiesAndSettingsInTheDriversOrder) {
    queues_->answer.jobID = 41;
    PrintJobRequest made = request();
    // Turned on so the expected options show fit-to-page leading, ahead of copies and then the
    // driver settings.
    made.fitToPage = true;
    const PrintJobResult result = submit(made);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.printerID, "Q");
    EXPECT_EQ(result.filePath, "/tmp/label.png");
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.message, "submitted to system print queue");
    EXPECT_EQ(result.jobID, 41);

    ASSERT_EQ(queues_->submitted.size(), 1u);
    const QueueJob& job = queues_->submitted[0];
    EXPECT_EQ(job.queue, "Q");
    EXPECT_EQ(job.documentPath, "/tmp/label.png");
    EXPECT_EQ(job.documentType, "image/png");
    ASSERT_TRUE(job.page.has_value());
    EXPECT_EQ(job.page->width, 288);
    EXPECT_EQ(job.page->height, 144);
    // Service-set options come first, then the driver settings in the driver's order. TemplateMode
    // 0 is added because the request names no TemplateMode.
    EXPECT_EQ(job.options, (Pairs{{"fit-to-page", "true"},
                                  {"copies", "2"},
                                  {"TemplateMode", "0"},
                                  {"GapHeight", "3"},
                                  {"Darkness", "8"},
                                  {"A", "2"},
                                  {"b", "1"}}));

    // Without both sizes the job carries no page at all.
    made.pageWidth.reset();
    made.pageHeight.reset();
    // A TemplateMode from the request replaces the default, and the other settings from the first
    // request are gone.
    made.settings = {{"TemplateMode", "1"}};
    // A job ID of 0 from the queue is reported as no job ID.
    queues_->answer.jobID = 0;
    EXPECT_EQ(submit(made).jobID, std::nullopt);
    EXPECT_FALSE(queues_->submitted[1].page.has_value());
    EXPECT_EQ(queues_->submitted[1].options,
              (Pairs{{"fit-to-page", "true"}, {"copies", "2"}, {"TemplateMode", "1"}}));
}

TEST_F(PrintServiceTest, RefusedJobsNeverReachTheQueue) {
    struct Case {
        const char* name;
        std::function<void(ScriptedQueues&, PrintJobRequest&, std::string& type)> arrange;
        int httpStatus;
        std::string description;
    };
    // 404 for an unknown or empty printer id, 400 for a stopped queue or a format it does not
    // take. Values the job cannot carry are reported as platform call failures with 502. Formats
    // are compared exactly, so image/PNG is refused though image/png is listed.
    const Case cases[] = {
        {"no such queue", [](auto&, auto& r, auto&) { r.printerID = "Nope"; }, 404,
         "printer not found for printerID: Nope"},
        {"no queue named", [](auto&, auto& r, auto&) { r.printerID = ""; }, 404,
         "printer not found for printerID: "},
        {"stopped", [](auto& q, auto&, auto&) { q.queues[0].attributes["printer-state"] = "5"; },
         400, "printer queue is stopped"},
        {"a page of no size", [](auto&, auto& r, auto&) { r.pageWidth = 0; }, 502,
         "PMPaperCreateCustom failed (OSStatus 1035)"},
        {"a page of endless size",
         [](auto&, auto& r, auto&) { r.pageHeight = std::numeric_limits<double>::infinity(); }, 502,
         "PMPaperCreateCustom failed (OSStatus 1035)"},
        {"no copies", [](auto&, auto& r, auto&) { r.copies = 0; }, 502,
         "PMSetCopies failed (OSStatus 1035)"},
        {"a setting no job option can carry",
         [](auto&, auto& r, auto&) { r.settings["Dark ness"] = "1"; }, 502,
         "PMPrintSettingsSetValue failed for Dark ness (OSStatus 1035)"},
        {"a setting with =", [](auto&, auto& r, auto&) { r.settings["a=b"] = "1"; }, 502,
         "PMPrintSettingsSetValue failed for a=b (OSStatus 1035)"},
        {"the queue names no formats",
         [](auto& q, auto&, auto&) { q.queues[0].attributes.erase("document-format-supported"); },
         502, "PMPrinterGetMimeTypes failed (OSStatus 0)"},
        {"a format the queue does not take", [](auto&, auto&, auto& type) { type = "text/plain"; },
         400, "MIME type text/plain is not supported by the printer"},
        {"a format compared exactly", [](auto&, auto&, auto& type) { type = "image/PNG"; }, 400,
         "MIME type image/PNG is not supported by the printer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset each case because the stopped and no-formats cases change the queue in place.
        queues_->queues = {ScriptedQueues::idle("Q")};
        PrintJobRequest made = request();
        std::string type = "image/png";
        c.arrange(*queues_, made, type);
        try {
            submit(made, type);
            ADD_FAILURE() << "submitted";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.httpStatus(), c.httpStatus);
            EXPECT_EQ(error.description(), c.description);
        }
    }
    // Every refusal happens before submit, so no job is recorded across all cases.
    EXPECT_TRUE(queues_->submitted.empty());
}

TEST_F(PrintServiceTest, WhatTheQueueSaysOfAFailedJob) {
    struct Case {
        const char* name;
        QueueSubmission answer;
        int httpStatus;
        std::string description;
    };
    // The fields are filled by position. Only the case whose third field holds driver text becomes
    // a 400 carrying that text alone; the others report their status as a 502.
    const Case cases[] = {
        {"the scheduler refuses",
         {1286, 0, "", ""},
         502,
         "PMPrinterPrintWithFile failed (OSStatus 1286)"},
        // The client asked for a label no media holds: the client's to change,
        // in the driver's sentences alone.
        {"the label fits no media",
         {1035, 0, "The label (60 x 40 mm) fits none of this printer's sizes: 54 x 25 mm.", ""},
         400,
         "The label (60 x 40 mm) fits none of this printer's sizes: 54 x 25 mm."},
        {"the label could not be made",
         {1280, 0, "", "cannot read the PPD"},
         502,
         "PMPrinterPrintWithFile failed (OSStatus 1280)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced whole each case so no field from the previous answer carries over.
        queues_->answer = c.answer;
        try {
            submit(request());
            ADD_FAILURE() << "submitted";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.httpStatus(), c.httpStatus);
            EXPECT_EQ(error.description(), c.description);
        }
    }
    // Why a label could not be made reaches the event log, not the terminal.
    EXPECT_EQ(linesStarting("cannot read the PPD"), 1u);
}

// Passes if some thread of this process carries the command queue's name.
TEST_F(PrintServiceTest, OwnsThePrivateCommandQueue) {
    // The queue is a named thread of its own; it names itself once running.
    EXPECT_TRUE(test::waitUntil([] {
        // Each entry in /proc/self/task is one thread of this process; its comm file holds the
        // thread name and a newline.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            // Linux keeps at most 15 characters of a thread name, and the expected text is exactly
            // 15 before the newline.
            if (test::readFile(entry.path().string() + "/comm") == "tessaly.printco\n") {
                return true;
            }
        }
        return false;
    }));
}

class PrintServiceSchedulerTest : public ::testing::Test {
  protected:
    // Runs once for the suite, so all its tests share one scheduler and its three queues. Label
    // carries the description Front Label, Paused is disabled and Rejecting refuses jobs.
    static void SetUpTestSuite() {
        sandbox_ = new test::SandboxScheduler();
        sandbox_->addQueue("Label", "usb://Mirelo/LT%20400?serial=B7", test::labelPrinterPPD(),
                           "Front Label");
        sandbox_->addQueue("Paused", "capture://paused", test::labelPrinterPPD());
        sandbox_->disableQueue("Paused");
        sandbox_->addQueue("Rejecting", "capture://rejecting", test::labelPrinterPPD());
        sandbox_->rejectJobs("Rejecting");
    }
    static void TearDownTestSuite() {
        // Paired with the new above; resetting the pointer keeps a later read from reaching the
        // deleted scheduler.
        delete sandbox_;
        sandbox_ = nullptr;
    }
    void SetUp() override {
        PrintService::Parts parts;
        // The real CUPS-backed queues, unlike the scripted fixture, so jobs reach the sandbox
        // scheduler.
        parts.queues = std::make_unique<CupsPrintQueues>();
        service_ = std::make_unique<PrintService>(logger_, main_.loop, std::move(parts));
        // Writes fixed bytes to job.png in the test's temp dir, so each test submits a file that
        // exists.
        file_.path = test::writeFile(dir_.file("job.png"), "\x89PNG\r\n\x1a\npixels");
        file_.mimeType = "image/png";
    }
    static PrintJobRequest request(const std::string& printerID) { return labelRequest(printerID); }

    static test::SandboxScheduler* sandbox_;
    test::TempDir dir_;
    EventLog logger_{1000, dir_.file("recovered.log")};
    MainLoopThread main_;
    std::unique_ptr<PrintService> service_;
    StoredPrintFile file_;
};

test::SandboxScheduler* PrintServiceSchedulerTest::sandbox_ = nullptr;

TEST_F(PrintServiceSchedulerTest, SubmitsSettingsInTheDriversOrder) {
    PrintJobResult result = service_->submit(request("Label"), file_);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.printerID, "Label");
    EXPECT_EQ(result.filePath, file_.path);
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.message, "submitted to system print queue");

    std::vector<std::string> applied;
    for (const auto& entry : logger_.entries()) {
        if (entry.message.rfind("PMPrintSettingsSetValue returned key=", 0) == 0) {
            // 37 is the length of the prefix "PMPrintSettingsSetValue returned key=", so the key
            // runs from there to the next space. For example, a line with key=GapHeight followed
            // by a space gives GapHeight.
            applied.push_back(entry.message.substr(37, entry.message.find(' ', 37) - 37));
        }
    }
    // The driver's order, not the request's, and TemplateMode first although the request never
    // named it.
    EXPECT_EQ(applied,
              (std::vector<std::string>{"TemplateMode", "GapHeight", "Darkness", "A", "b"}));

    // Waits for one captured job on Label; on failure the scheduler's error log is printed.
    auto jobs = sandbox_->waitForCapturedJobs("Label", 1);
    ASSERT_EQ(jobs.size(), 1u) << sandbox_->errorLog();
    EXPECT_EQ(jobs[0].copies, 2);
    EXPECT_EQ(jobs[0].options["media"], "Custom.288x144");
    for (const auto& [key, value] : Pairs{{"TemplateMode", "0"},
                                          {"GapHeight", "3"},
                                          {"Darkness", "8"},
                                          {"A", "2"},
                                          {"b", "1"}}) {
        EXPECT_EQ(jobs[0].options[key], value) << key;
    }
    // fitToPage is false in the label request, so no fit-to-page option reaches the scheduler.
    EXPECT_EQ(jobs[0].options.count("fit-to-page"), 0u);
}

TEST_F(PrintServiceSchedulerTest, QueueRefusalsBecomeServiceErrors) {
    struct Case {
        std::string printerID;
        ServiceError::Kind kind;
        std::string message;
        int32_t code;
    };
    // A paused queue is the client's problem (badRequest, code 0); a queue rejecting jobs surfaces
    // the scheduler's status 1286 as a print-system error.
    const Case cases[] = {
        {"Paused", ServiceError::Kind::badRequest, "printer queue is stopped", 0},
        {"Rejecting", ServiceError::Kind::printSystem, "PMPrinterPrintWithFile failed", 1286},
        {"Nope", ServiceError::Kind::notFound, "printer not found for printerID: Nope", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printerID);
        try {
            service_->submit(request(c.printerID), file_);
            ADD_FAILURE() << "submitted";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

TEST_F(PrintServiceSchedulerTest, ListsTheQueues) {
    auto printers = service_->listPrinters();
    // All three sandbox queues are listed. Label comes first with its description as its name, and
    // Paused is offline because it is disabled.
    ASSERT_EQ(printers.size(), 3u);
    EXPECT_EQ(printers[0].id, "Label");
    EXPECT_EQ(printers[0].name, "Front Label");
    EXPECT_EQ(printers[0].isOnline, true);
    EXPECT_EQ(printers[1].id, "Paused");
    EXPECT_EQ(printers[1].isOnline, false);
}

}  // namespace
}  // namespace tessaly
