// POST /api/printImage through the service's own objects and route table, in
// process: a private scheduler with a capturing backend, a simulated USB
// printer for the drain, and the real parts between.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/event-log.h"
#include "core/queues.h"
#include "http/router.h"
#include "params/print-params.h"
#include "platform/cups/cups-print-queues.h"
#include "print/print-service.h"
#include "service.h"
#include "tests/labels/image-fixtures.h"
#include "tests/support/main-loop-thread.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/simulated-usb-printer.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"
#include "text/base64.h"

namespace tessaly {
namespace {

using nlohmann::json;

using test::MainLoopThread;

// The serial B7 matches the simulated USB printer added in SetUp, so the post-print drain finds a
// device, and the "by serial" case can name the printer as "B7".
const char* const labelURI = "usb://Mirelo/LT-400?serial=B7";

class PrintImageEndpointTest : public ::testing::Test {
  protected:
    // One sandbox scheduler serves the whole suite, with these queues: Label (USB, display name
    // "Front Label"); Fine, whose PPD defaults to 300 dpi; Bare; and Stopped, which is disabled.
    static void SetUpTestSuite() {
        driverDir_ = new test::TempDir("tessaly-drivers");
        sandbox_ = new test::SandboxScheduler();
        sandbox_->addQueue("Label", labelURI, test::labelPrinterPPD(), "Front Label");
        test::PPDFixture fine;
        fine.defaultResolution = 300;
        sandbox_->addQueue("Fine", "capture://fine", test::labelPrinterPPD(fine));
        sandbox_->addQueue("Bare", "capture://bare", test::labelPrinterPPD(fine));
        // Bare keeps its queue but loses its PPD file, so the service falls back to 203 dpi with
        // no size limits and logs the PPD warning.
        std::filesystem::remove(sandbox_->ppdPath("Bare"));
        sandbox_->addQueue("Stopped", "capture://stopped", test::labelPrinterPPD());
        sandbox_->disableQueue("Stopped");
    }
    // The scheduler is deleted before the driver folder.
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
        delete driverDir_;
        driverDir_ = nullptr;
    }

    // Each test gets a new Service. TMPDIR points to `dir_`, so the job folder is
    // `dir_`/tessaly/jobs (`jobFolder`) and earlier tests' files never show up.
    void SetUp() override {
        // The job folder goes under this test's own temporary folder.
        environment_.set("TMPDIR", dir_.path());
        auto usb = std::make_unique<test::SimulatedUsbHost>();
        usbPrinter_ = usb->addPrinter("Mirelo LT-400", "B7");
        // Every line sent to the printer is answered with an empty reply, so the drain's clear
        // line succeeds and logs "sent residual clear line".
        usbPrinter_->setResponder([](const std::string&) { return test::Reply::line(""); });
        PrintService::Parts platform;
        platform.queues = std::make_unique<CupsPrintQueues>();
        platform.usbHost = std::move(usb);
        // No scheduler copies of queue PPDs: a queue whose PPD file is gone has none.
        // No family PPD either: a queue without its own PPD has none at all.
        const Settings settings = Settings::fromEnvironment(
            {{"TESSALY_DRIVER_DIR", driverDir_->path()},
             {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", "10"},
             {"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS", "300"},
             {"TESSALY_PRINT_PARAMS_CACHE_PATH", dir_.file("print-params.json")}});
        // The service posts its work to the loop running on `main_`'s thread; routes are
        // registered on `router_`, which `post` calls directly without HTTP.
        service_ = std::make_unique<Service>(logger_, main_.loop, std::move(platform), settings);
        service_->addRoutes(router_);
    }
    void TearDown() override { service_.reset(); }

    HTTPResponse post(const json& body) {
        HTTPRequest request;
        request.method = "POST";
        request.path = "/api/printImage";
        request.body = body.dump();
        return router_.route(request);
    }

    /// The printer's parameters as GET /api/GetPrintParams answers them.
    PrintParams storedParams(const std::string& printerName) {
        HTTPRequest request;
        request.method = "GET";
        request.path = "/api/GetPrintParams";
        request.query["printerName"] = printerName;
        const json answer = json::parse(router_.route(request).body);
        EXPECT_EQ(answer["status"], 2000) << answer;
        return answer["data"].get<PrintParams>();
    }

    std::string jobFolder() const { return dir_.path() + "/tessaly/jobs"; }

    // Lists the job folder's entries; if the folder does not exist yet, directory_iterator throws.
    std::vector<std::string> storedFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(jobFolder())) {
            files.push_back(entry.path().string());
        }
        return files;
    }

    /// Log lines as "message key=value ...".
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        for (const auto& entry : logger_.entries()) {
            all.push_back(entry.detailsText.empty() ? entry.message
                                                    : entry.message + " " + entry.detailsText);
        }
        return all;
    }
    bool loggedPrefix(const std::string& prefix) const {
        for (const auto& line : lines()) {
            // rfind(prefix, 0) == 0 is a starts-with test.
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    bool waitForLinePrefix(const std::string& prefix) const {
        return test::waitUntil([&] { return loggedPrefix(prefix); });
    }
    /// The keys of the settings the adapter applied, in order.
    std::vector<std::string> appliedSettingKeys() const {
        const std::string prefix = "PMPrintSettingsSetValue returned key=";
        std::vector<std::string> keys;
        for (const auto& entry : logger_.entries()) {
            if (entry.message.rfind(prefix, 0) == 0) {
                // The key runs from the end of the prefix to the next space; if there is no space,
                // substr takes the rest of the message.
                auto end = entry.message.find(' ', prefix.size());
                keys.push_back(entry.message.substr(prefix.size(), end - prefix.size()));
            }
        }
        return keys;
    }

    // Static, so the scheduler and driver folder made in SetUpTestSuite outlive every test's
    // fixture.
    static test::SandboxScheduler* sandbox_;
    static test::TempDir* driverDir_;
    test::TempDir dir_;
    test::ScopedEnvironment environment_;
    // Declared after `dir_`, so `dir_.file` is valid when the log's recovery path is built.
    EventLog logger_{100000, dir_.file("recovered.log")};
    MainLoopThread main_;
    std::shared_ptr<test::SimulatedUsbPrinter> usbPrinter_;
    // Declared after `logger_`, which it is given.
    Router router_{logger_, std::nullopt};
    std::unique_ptr<Service> service_;
};

test::SandboxScheduler* PrintImageEndpointTest::sandbox_ = nullptr;
test::TempDir* PrintImageEndpointTest::driverDir_ = nullptr;

// A PNG split into four coloured quadrants, so turns and placement can be read from the colour at
// each corner.
std::string quadrantPNG(int width, int height) {
    return test::makePNG(width, height,
                         [=](int x, int y) { return test::quadrants(x, y, width, height); });
}

struct PrintCase {
    const char* name;
    json body;
    std::string queue;
    int pixelWidth, pixelHeight;
    std::string media;
    int copies;
    bool ppdMissing;
};

// Each case snapshots the log size, the captured job count and the stored file count first, so it
// checks only what its own request added.
TEST_F(PrintImageEndpointTest, PrintsTheRenderedLabelOnAPageOfItsSize) {
    const std::string small = "data:image/png;base64," + Base64::encode(quadrantPNG(40, 20));
    const std::string photo = Base64::encode(quadrantPNG(600, 300));
    // Fine: 600 × 300 pixels at 300 dpi is 2 × 1 inches, 144 × 72 points. Bare: the same picture
    // at 203 dpi is about 212.8 × 106.4 points.
    const PrintCase cases[] = {
        // 50 × 30 mm at 203 dpi; the 40 × 20 picture turned to 20 × 40 and enlarged 6 times.
        {"sizes, quarter turn, copies",
         {{"printerName", "Label"},
          {"data", small},
          {"printWidth", 50},
          {"printHeight", 30},
          {"orientation", 90},
          {"copies", 3}},
         "Label",
         400,
         240,
         "Custom.141.88x85.13",
         3,
         false},
        {"no size at the PPD's 300 dpi",
         {{"printerName", "Fine"}, {"data", photo}},
         "Fine",
         600,
         300,
         "Custom.144.01x72.01",
         1,
         false},
        {"no PPD: 203 dpi, no limits",
         {{"printerName", "Bare"}, {"data", photo}},
         "Bare",
         600,
         300,
         "Custom.212.83x106.42",
         1,
         true},
        // By serial; 40 × 20 dots would be 14 points wide, the PPD's minimum is 36.
        {"by serial, raised to the media minimum",
         {{"printerName", "B7"}, {"data", small}},
         "Label",
         102,
         102,
         "Custom.36.2x36.2",
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logStart = logger_.entries().size();
        const std::size_t jobsBefore = sandbox_->capturedJobs(c.queue).size();
        const std::size_t filesBefore = storedFiles().size();

        HTTPResponse response = post(c.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(json::parse(response.body),
                  (json{{"status", 2000}, {"message", ""}, {"data", true}, {"queue", c.queue}}));

        // Waits until the queue has captured one more job; on failure, the scheduler's error log
        // is printed.
        auto jobs = sandbox_->waitForCapturedJobs(c.queue, jobsBefore + 1);
        ASSERT_EQ(jobs.size(), jobsBefore + 1) << sandbox_->errorLog();
        test::CapturedJob job = jobs.back();
        test::Bitmap label = test::decodePNG(job.data);
        EXPECT_EQ(label.width, c.pixelWidth);
        EXPECT_EQ(label.height, c.pixelHeight);
        EXPECT_EQ(job.options["media"], c.media);
        EXPECT_EQ(job.options["PageSize"], c.media);
        EXPECT_EQ(job.copies, c.copies);

        // The printer's stored parameters, as driver settings in the driver's order.
        std::vector<std::string> expectedKeys;
        // Expected options come from the parameters the service reports for the printer, passed
        // through the same `driverSettings`; only the last N applied keys are compared, since
        // earlier cases in this test logged their own.
        for (const auto& [key, value] : PrintService::driverSettings(
                 storedParams(c.body["printerName"].get<std::string>()).driverSettings())) {
            expectedKeys.push_back(key);
            EXPECT_EQ(job.options[key], value) << key;
        }
        auto applied = appliedSettingKeys();
        ASSERT_GE(applied.size(), expectedKeys.size());
        EXPECT_EQ(std::vector<std::string>(applied.end() - expectedKeys.size(), applied.end()),
                  expectedKeys);

        // The label stays in the job folder, byte for byte what was printed.
        auto files = storedFiles();
        ASSERT_EQ(files.size(), filesBefore + 1);
        bool kept = false;
        for (const auto& path : files) {
            // The job counts as stored if some file ends in -print-image.png and holds exactly the
            // bytes the queue received.
            kept = kept || (path.ends_with("-print-image.png") && test::readFile(path) == job.data);
        }
        EXPECT_TRUE(kept);

        auto entries = logger_.entries();
        bool warned = false, scheduled = false;
        // Only this case's log lines are scanned; the PPD warning must appear for Bare alone, and
        // every case must schedule a drain for its own queue.
        for (std::size_t i = logStart; i < entries.size(); ++i) {
            warned = warned || entries[i].message == "failed to read PPD, using fallback values";
            scheduled = scheduled ||
                        (entries[i].message == "scheduled post-print residual clear line" &&
                         entries[i].detailsText.find("queueName=" + c.queue) != std::string::npos);
        }
        EXPECT_EQ(warned, c.ppdMissing);
        EXPECT_TRUE(scheduled);
    }
}

// "Front Label" is Label's display name, so the job lands on Label.
TEST_F(PrintImageEndpointTest, TheTurnedPictureIsCentredOnTheLabel) {
    const std::size_t jobsBefore = sandbox_->capturedJobs("Label").size();
    post({{"printerName", "Front Label"},
          {"data", Base64::encode(quadrantPNG(40, 20))},
          {"printWidth", 50},
          {"printHeight", 30},
          {"orientation", 90}});
    auto jobs = sandbox_->waitForCapturedJobs("Label", jobsBefore + 1);
    ASSERT_EQ(jobs.size(), jobsBefore + 1);
    // Left for people to look at: the label exactly as the print queue received it.
    test::writeFile(test::artifactsDir() + "/print-image-label.png", jobs.back().data);
    test::Bitmap label = test::decodePNG(jobs.back().data);
    ASSERT_EQ(label.width, 400);
    // Drawn 120 × 240 dots from x = 140; turned clockwise, blue comes to the top left.
    EXPECT_EQ(label.at(139, 120), test::white);
    EXPECT_EQ(label.at(143, 3), test::blue);
    EXPECT_EQ(label.at(256, 3), test::red);
    EXPECT_EQ(label.at(143, 236), test::yellow);
    EXPECT_EQ(label.at(256, 236), test::green);
    EXPECT_EQ(label.at(260, 120), test::white);
}

// With a 10 ms delay and a printer that replies, the drain both schedules and sends the clear
// line.
TEST_F(PrintImageEndpointTest, TheDrainClearsThePrinterAfterThePrint) {
    post({{"printerName", "Label"}, {"data", Base64::encode(quadrantPNG(40, 20))}});
    EXPECT_TRUE(waitForLinePrefix("sent residual clear line"));
    EXPECT_TRUE(
        loggedPrefix("scheduled post-print residual clear line delayMillis=10 "
                     "queueName=Label"));
}

// Failures still come back as HTTP 200 with envelope status 4000; the router's log line carries
// the real kind, 404 or 400.
TEST_F(PrintImageEndpointTest, FailuresAreAnsweredInTheEnvelopeAndScheduleNoDrain) {
    const std::string picture = Base64::encode(quadrantPNG(40, 20));
    struct Case {
        const char* name;
        json body;
        /// The error's kind, as the status the router logs for it: 404 not
        /// found, 400 bad request.
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"unknown printer",
         {{"printerName", "Nope"}, {"data", picture}},
         404,
         "printer not found: Nope"},
        {"bad copies",
         {{"printerName", "Label"}, {"data", picture}, {"copies", 0}},
         400,
         "`copies` must be between 1 and 999"},
        {"not a picture",
         {{"printerName", "Label"}, {"data", Base64::encode("plain text")}},
         400,
         "image size is invalid"},
        {"stopped queue",
         {{"printerName", "Stopped"}, {"data", picture}},
         400,
         "printer queue is stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t filesBefore = storedFiles().size();
        const std::size_t logStart = logger_.entries().size();
        HTTPResponse response = post(c.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(json::parse(response.body),
                  json({{"status", 4000}, {"message", c.message}, {"data", nullptr}}));
        const auto all = lines();
        std::vector<std::string> failures;
        for (std::size_t i = logStart; i < all.size(); ++i) {
            if (all[i].rfind("request failed ", 0) == 0) {
                failures.push_back(all[i]);
            }
        }
        // Exactly one failure line per request, in the router's fixed key order.
        EXPECT_EQ(failures, std::vector<std::string>{"request failed error=" + c.message +
                                                     " method=POST path=/api/printImage status=" +
                                                     std::to_string(c.status)});
        // A label the scheduler did not take leaves nothing in the job folder.
        EXPECT_EQ(storedFiles().size(), filesBefore);
    }
    // Across all the failing cases no drain was scheduled, and the disabled queue captured no job.
    EXPECT_FALSE(loggedPrefix("scheduled post-print residual clear line"));
    EXPECT_TRUE(sandbox_->capturedJobs("Stopped").empty());
}

}  // namespace
}  // namespace tessaly
