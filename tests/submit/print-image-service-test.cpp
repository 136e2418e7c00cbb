// POST /api/printImage of the built service over HTTPS, against a private
// scheduler whose queues capture what they are sent: the rendered label, its
// page, the printer's stored parameters as job options, the drain afterwards
// and the error envelopes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/labels/image-fixtures.h"
#include "tests/support/https-client.h"
#include "tests/support/label-stream-decoders.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"
#include "text/base64.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A USB label printer at 203 dpi (USB jobs are captured; there is no bus, so
// the drain's clear line fails at the device), a 300 dpi printer, and a raw
// queue without any PPD.
const std::string kLabel = "Label_USB";
const std::string kLabelURI = "usb://Mirelo/LT-400?serial=C9";
const std::string kFine = "Fine_300";
const std::string kRaw = "Raw_Capture";
// A stock raster driver at 300 dpi whose media is 2.3 inches at the widest.
const std::string kLabelWriter = "LabelWriter_450";
// The same set to "Barcodes and Graphics": 300 dots across, 600 down.
const std::string kLabelWriterFine = "LabelWriter_450_Graphics";
// The CUPS sample ZPL driver at 203 dpi.
const std::string kZebra = "Zebra_ZPL";

constexpr int kDrainDelayMillis = 300;
const std::string kScheduled = "[info] plugin: scheduled post-print residual clear line";
const std::string kPPDWarning = "failed to read PPD, using fallback values";
// Whatever a drain's one attempt ends in.
const std::regex kDrainAttempt(
    R"(\] plugin: (sent residual clear line|residual clear line failed) ([^\n]*))");

/// The scheduler, its queues and one service for the whole binary.
class Sandbox : public testing::Environment {
  public:
    void SetUp() override {
        scheduler_ = std::make_unique<test::SandboxScheduler>();
        test::PPDFixture fine;
        fine.defaultResolution = 300;
        scheduler_->addQueue(kLabel, kLabelURI, test::labelPrinterPPD(), "Front Label");
        scheduler_->addQueue(kFine, "capture://" + kFine, test::labelPrinterPPD(fine));
        scheduler_->addQueue(kRaw, "capture://" + kRaw);
        scheduler_->runChecked({"/usr/sbin/lpadmin", "-p", kLabelWriter, "-v",
                                "capture://" + kLabelWriter, "-m", "dymo:0/cups/model/lw450.ppd",
                                "-E"});
        scheduler_->runChecked(
            {"/usr/sbin/lpadmin", "-p", kLabelWriterFine, "-v", "capture://" + kLabelWriterFine,
             "-m", "dymo:0/cups/model/lw450.ppd", "-o", "DymoPrintQuality=Graphics", "-E"});
        scheduler_->runChecked({"/usr/sbin/lpadmin", "-p", kZebra, "-v", "capture://" + kZebra,
                                "-m", "drv:///sample.drv/zebra.ppd", "-E"});

        auto identity = test::writePKCS12(folder_.file("id.p12"));
        fs::create_directories(folder_.file("drivers"));
        auto environment =
            test::serviceEnvironment(folder_.file("service"), identity, scheduler_->environment());
        // No driver package: a queue without its own PPD has none at all.
        environment["TESSALY_DRIVER_DIR"] = folder_.file("drivers");
        environment["TESSALY_PRINT_PARAMS_MODE"] = "memory";
        environment["TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS"] =
            std::to_string(kDrainDelayMillis);
        environment["TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS"] = "100";
        // Freed memory goes back at once, so the service's peak memory is its own.
        environment["ASAN_OPTIONS"] += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        process_ = std::make_unique<test::TessalyProcess>(environment);
        port_ = process_->waitUntilServing();
    }
    void TearDown() override {
        process_.reset();
        scheduler_.reset();
    }

    test::SandboxScheduler& scheduler() { return *scheduler_; }
    test::ParsedResponse post(const std::string& target, const std::string& body) const {
        return test::request(port_, "POST", target, {{"Content-Type", "application/json"}}, body);
    }
    test::ParsedResponse get(const std::string& target) const {
        return test::request(port_, "GET", target);
    }
    std::string output() const { return process_->standardOutput(); }
    pid_t pid() const { return process_->pid(); }
    std::string jobFolder() const { return folder_.file("service/tmp/tessaly/jobs"); }

  private:
    test::TempDir folder_{"tessaly-print-image-service"};
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TessalyProcess> process_;
    uint16_t port_ = 0;
};

Sandbox* const sandbox = static_cast<Sandbox*>(testing::AddGlobalTestEnvironment(new Sandbox));

std::string quadrantPNG(int width, int height) {
    return test::makePNG(width, height,
                         [=](int x, int y) { return test::quadrants(x, y, width, height); });
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::size_t drainAttempts(const std::string& output) {
    return std::distance(std::sregex_iterator(output.begin(), output.end(), kDrainAttempt),
                         std::sregex_iterator());
}

/// Waits until every drain scheduled so far has made its attempt, so that a
/// test sees only its own.
bool drainsSettled() {
    return test::waitUntil(
        [] {
            const std::string output = sandbox->output();
            return drainAttempts(output) >= count(output, kScheduled);
        },
        10s, 20ms);
}

std::size_t storedFileCount() {
    std::size_t n = 0;
    if (fs::exists(sandbox->jobFolder())) {
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sandbox->jobFolder())) {
            ++n;
        }
    }
    return n;
}

/// The keys of the driver settings the print service applied, in order.
std::vector<std::string> appliedSettingKeys(const std::string& output) {
    static const std::regex line(
        R"(\[info\] printcore: PMPrintSettingsSetValue returned key=(\S+) status=0 )");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1].str());
    }
    return keys;
}

const json kSuccess = json::parse(R"({"status":2000,"message":"","data":true})");

/// A printed label's answer: success, and the queue that took the job beside `data`.
json printedOn(const std::string& queue) {
    json answer = kSuccess;
    answer["queue"] = queue;
    return answer;
}

struct PrintCase {
    const char* name;
    json body;
    std::string queue;
    std::string deviceURI;
    int pixelWidth, pixelHeight;
    std::string media;
    int copies;
    /// The picture's quadrant colours at the label's corners, clockwise from top left.
    std::vector<test::RGBA> corners;
    bool ppdMissing;
};

TEST(PrintImageServiceTest, PrintsTheRenderedLabelOnACustomPageOfItsSize) {
    using test::blue, test::green, test::red, test::yellow;
    const std::string wide = Base64::encode(quadrantPNG(400, 200));
    const std::string photo = "data:image/png;base64," + Base64::encode(quadrantPNG(600, 300));
    const PrintCase cases[] = {
        // 50 mm wide at 203 dpi; turned clockwise the picture is twice as high as wide.
        {"quarter turn at 203 dpi",
         {{"printerName", kLabel},
          {"data", wide},
          {"printWidth", 50},
          {"orientation", 90},
          {"copies", 2}},
         kLabel,
         kLabelURI,
         400,
         799,
         "Custom.141.88x283.47",
         2,
         {blue, red, green, yellow},
         false},
        // One picture pixel per printer dot: 2 × 1 inches.
        {"no size at the PPD's 300 dpi",
         {{"printerName", kFine}, {"data", photo}},
         kFine,
         "capture://" + kFine,
         600,
         300,
         "Custom.144.01x72.01",
         1,
         {red, green, yellow, blue},
         false},
        {"raw queue at 203 dpi",
         {{"printerName", kRaw}, {"data", photo}},
         kRaw,
         "capture://" + kRaw,
         600,
         300,
         "Custom.212.83x106.42",
         1,
         {red, green, yellow, blue},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logStart = sandbox->output().size();
        const std::size_t jobsBefore = sandbox->scheduler().capturedJobs(c.queue).size();
        const std::size_t filesBefore = storedFileCount();

        auto response = sandbox->post("/api/printImage", c.body.dump());
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json(), printedOn(c.queue)) << response.body;

        auto jobs = sandbox->scheduler().waitForCapturedJobs(c.queue, jobsBefore + 1);
        ASSERT_EQ(jobs.size(), jobsBefore + 1) << sandbox->scheduler().errorLog();
        test::CapturedJob job = jobs.back();
        EXPECT_EQ(job.contentType, "image/png");
        EXPECT_EQ(job.deviceURI, c.deviceURI);
        EXPECT_EQ(job.copies, c.copies);
        EXPECT_EQ(job.options["media"], c.media) << job.optionsText;
        EXPECT_EQ(job.options["PageSize"], c.media) << job.optionsText;

        const test::Bitmap label = test::decodePNG(job.data);
        ASSERT_EQ(label.width, c.pixelWidth);
        ASSERT_EQ(label.height, c.pixelHeight);
        const int right = label.width - 11, bottom = label.height - 11;
        EXPECT_EQ(label.at(10, 10), c.corners[0]);
        EXPECT_EQ(label.at(right, 10), c.corners[1]);
        EXPECT_EQ(label.at(right, bottom), c.corners[2]);
        EXPECT_EQ(label.at(10, bottom), c.corners[3]);

        // The label stays in the job folder.
        EXPECT_EQ(storedFileCount(), filesBefore + 1);

        const std::string output = sandbox->output().substr(logStart);
        EXPECT_EQ(output.find(kPPDWarning) != std::string::npos, c.ppdMissing) << output;
        EXPECT_NE(output.find(kScheduled + " delayMillis=" + std::to_string(kDrainDelayMillis) +
                              " queueName=" + c.queue + "\n"),
                  std::string::npos)
            << output;
    }
}

TEST(PrintImageServiceTest, TheStoredParametersBecomeDriverSettingsInTheBridgesOrder) {
    const json params = {
        {"printerName", kLabel}, {"gapHeight", 4000},     {"gapOffset", -2500},
        {"gapType", 1},          {"grayType", 3},         {"horizontalOffset", 3000},
        {"isRound", 1},          {"postPrint", 3},        {"printDarkness", 12},
        {"printSpeed", 6},       {"verticalOffset", 1499}};
    ASSERT_EQ(sandbox->post("/api/SetPrintParams", params.dump()).json(), kSuccess);

    const std::size_t logStart = sandbox->output().size();
    const std::size_t jobsBefore = sandbox->scheduler().capturedJobs(kLabel).size();
    auto response = sandbox->post(
        "/api/printImage",
        json{{"printerName", kLabel}, {"data", Base64::encode(quadrantPNG(40, 20))}}.dump());
    ASSERT_EQ(response.json(), printedOn(kLabel)) << response.body;
    auto jobs = sandbox->scheduler().waitForCapturedJobs(kLabel, jobsBefore + 1);
    ASSERT_EQ(jobs.size(), jobsBefore + 1) << sandbox->scheduler().errorLog();
    test::CapturedJob job = jobs.back();

    // The driver's keys in its fixed order, each with the value the parameters give.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"zeMediaTracking", "Continuous"},
        {"TemplateMode", "0"},
        {"GapHeight", "4"},
        {"GapOffset", "-3"},  // -2.5 rounds away from zero
        {"ColorOption", "RedBlack"},
        {"AdjustHoriaontal", "3"},
        {"AdjustVertical", "1"},
        {"RoundLabel", "Yes"},
        {"Darkness", "12"},
        {"zePrintRate", "6"},
        {"AfterPrint", "cut"},
    };
    std::vector<std::string> expectedKeys;
    for (const auto& [key, value] : expected) {
        expectedKeys.push_back(key);
        EXPECT_EQ(job.options[key], value) << key << " in " << job.optionsText;
    }
    EXPECT_EQ(appliedSettingKeys(sandbox->output().substr(logStart)), expectedKeys);
}

// Four queues answer to one display name; the first is out of labels (online,
// not ready), the second offline. A page naming the shared name prints on the
// first ready queue and learns which; a queue's own name still means it.
TEST(PrintImageServiceTest, ASharedNamePrintsOnTheFirstReadyQueueAndSaysWhich) {
    const std::vector<std::string> queues = {"Shared_A", "Shared_B", "Shared_C", "Shared_D"};
    for (const auto& queue : queues) {
        // USB printers, as the drain after each print expects (it settles by failing at the
        // missing device, as for the other USB queue here).
        sandbox->scheduler().addQueue(queue, "usb://Mirelo/LT-400?serial=" + queue,
                                      test::labelPrinterPPD(), "Shared Label");
    }
    sandbox->scheduler().runChecked(
        {"lpadmin", "-p", "Shared_A", "-o", "printer-state-reasons=media-empty-error"});
    sandbox->scheduler().disableQueue("Shared_B", "offline for the test");
    const std::string picture = Base64::encode(quadrantPNG(40, 20));
    struct Case {
        std::string name;
        std::string queue;
    };
    const Case cases[] = {
        {"Shared Label", "Shared_C"},
        {"shared label", "Shared_C"},
        {"Shared_A", "Shared_A"},  // its own name, though it cannot print now
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sandbox->scheduler().capturedJobs(c.queue).size();
        auto response = sandbox->post(
            "/api/printImage",
            json{{"printerName", c.name}, {"data", picture}, {"returnJob", true}}.dump());
        const json answer = response.json();
        ASSERT_EQ(answer["status"], 2000) << response.body;
        EXPECT_EQ(answer["data"]["queue"], c.queue);
        EXPECT_EQ(answer["data"]["printerID"], c.queue);
        if (c.queue != "Shared_A") {
            EXPECT_EQ(sandbox->scheduler().waitForCapturedJobs(c.queue, before + 1).size(),
                      before + 1);
        }
    }
    EXPECT_TRUE(drainsSettled()) << sandbox->output();
    for (const auto& queue : queues) {
        sandbox->scheduler().removeQueue(queue);
    }
}

TEST(PrintImageServiceTest, TheDrainTriesTheClearLineAfterItsDelay) {
    ASSERT_TRUE(drainsSettled()) << sandbox->output();
    const std::string before = sandbox->output();
    const auto sent = std::chrono::steady_clock::now();
    auto response = sandbox->post(
        "/api/printImage",
        json{{"printerName", "C9"}, {"data", Base64::encode(quadrantPNG(40, 20))}}.dump());
    ASSERT_EQ(response.json(), printedOn(kLabel)) << response.body;
    // Looked up by serial, scheduled under the queue's ID before the answer was sent.
    const std::string scheduledLine = kScheduled +
                                      " delayMillis=" + std::to_string(kDrainDelayMillis) +
                                      " queueName=" + kLabel + "\n";
    const std::string answered = sandbox->output();
    EXPECT_EQ(count(answered, scheduledLine), count(before, scheduledLine) + 1) << answered;

    ASSERT_TRUE(drainsSettled()) << sandbox->output();
    EXPECT_GE(std::chrono::steady_clock::now() - sent,
              std::chrono::milliseconds(kDrainDelayMillis));
    const std::string output = sandbox->output();
    EXPECT_EQ(drainAttempts(output), drainAttempts(before) + 1);
    // The drain found the queue's USB device; with no bus the attempt fails there.
    const std::string tail = output.substr(output.rfind(scheduledLine));
    std::smatch attempt;
    ASSERT_TRUE(std::regex_search(tail, attempt, kDrainAttempt)) << tail;
    const std::string details = attempt[2].str();
    EXPECT_TRUE(details.starts_with("attempt=1 ")) << details;
    EXPECT_TRUE(details.ends_with(" maxAttempts=1 reason=post-print")) << details;
    EXPECT_EQ(output.find("post-print residual clear skipped"), std::string::npos) << output;
}

TEST(PrintImageServiceTest, FailuresAnswerTheErrorEnvelopeAndTheServiceKeepsServing) {
    const std::string picture = Base64::encode(quadrantPNG(40, 20));
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"unknown printer", json{{"printerName", "Nowhere"}, {"data", picture}}.dump(),
         "printer not found: Nowhere"},
        // Data after the padding: not one Base64 string.
        {"bad Base64", json{{"printerName", kLabel}, {"data", "iVBORw==AAAA"}}.dump(),
         "`data` is not valid base64"},
        {"not an object", json::array({kLabel, picture}).dump(),
         "request body must be a JSON object"},
        {"not JSON", "{\"printerName\": \"" + kLabel + "\",\n\"data\": }",
         "invalid JSON body: syntax error at line 2, column 9"},
        {"not a picture",
         json{{"printerName", kLabel}, {"data", Base64::encode("plain text")}}.dump(),
         "image size is invalid"},
    };
    ASSERT_TRUE(drainsSettled());
    const std::size_t scheduledBefore = count(sandbox->output(), kScheduled);
    const std::size_t jobsBefore = sandbox->scheduler().capturedJobs(kLabel).size();
    const std::size_t filesBefore = storedFileCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = sandbox->post("/api/printImage", c.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.json(),
                  (json{{"status", 4000}, {"message", c.message}, {"data", nullptr}}))
            << response.body;
    }
    EXPECT_EQ(count(sandbox->output(), kScheduled), scheduledBefore);
    EXPECT_EQ(storedFileCount(), filesBefore);

    // Still serving: the next label prints.
    auto response =
        sandbox->post("/api/printImage", json{{"printerName", kLabel}, {"data", picture}}.dump());
    EXPECT_EQ(response.json(), printedOn(kLabel)) << response.body;
    EXPECT_EQ(sandbox->scheduler().waitForCapturedJobs(kLabel, jobsBefore + 1).size(),
              jobsBefore + 1);
}

// On a stock raster driver the label reaches the printer dot for dot, and a
// label wider than the printer's media is refused naming its sizes rather
// than narrowed and scaled.
TEST(RasterDriverService, LabelArrivesDotForDotOrIsRefusedNeverScaled) {
    // 50 x 25 mm at 300 dpi; a checker of 7 x 5 dot cells inside a one-dot frame.
    constexpr int width = 591;
    constexpr int height = 295;
    auto black = [](int x, int y) {
        return x == 0 || y == 0 || x == width - 1 || y == height - 1 || (x / 7 + y / 5) % 2 == 0;
    };
    const std::string picture = Base64::encode(test::makePNG(
        width, height, [&](int x, int y) { return black(x, y) ? test::black : test::white; }));
    const std::size_t before = sandbox->scheduler().capturedJobs(kLabelWriter).size();

    auto tooWide = sandbox->post("/api/printImage", json{{"printerName", kLabelWriter},
                                                         {"data", picture},
                                                         {"printWidth", 60},
                                                         {"printHeight", 40}}
                                                        .dump());
    EXPECT_EQ(tooWide.json()["status"], 4000) << tooWide.body;
    const std::string refusal = tooWide.json()["message"].get<std::string>();
    EXPECT_EQ(refusal.rfind("The label (60 x 40 mm) fits none of this printer's sizes: "
                            "the printer-driver-dymo LabelWriter driver takes custom sizes 3.5 to "
                            "56.9 mm across",
                            0),
              0u)
        << tooWide.body;
    // The preview is refused exactly where the print is, in the same words.
    auto preview = sandbox->post("/api/printImage", json{{"printerName", kLabelWriter},
                                                         {"data", picture},
                                                         {"printWidth", 60},
                                                         {"printHeight", 40},
                                                         {"preview", true}}
                                                        .dump());
    EXPECT_EQ(preview.json()["status"], 4000) << preview.body;
    EXPECT_EQ(preview.json()["message"], refusal);

    auto fits = sandbox->post("/api/printImage", json{{"printerName", kLabelWriter},
                                                      {"data", picture},
                                                      {"printWidth", 50},
                                                      {"printHeight", 25}}
                                                     .dump());
    ASSERT_EQ(fits.json(), printedOn(kLabelWriter)) << fits.body;
    auto jobs = sandbox->scheduler().waitForCapturedJobs(kLabelWriter, before + 1, 60s);
    ASSERT_EQ(jobs.size(), before + 1) << "the refused label printed nothing, the other one job";
    const std::optional<test::Dots> printed =
        test::LabelStream::labelWriter(jobs.back().data, width);
    ASSERT_TRUE(printed.has_value());
    ASSERT_GE(printed->height, height);
    long differing = 0;
    for (int y = 0; y < printed->height; ++y) {
        for (int x = 0; x < width; ++x) {
            differing += printed->at(x, y) != (y < height && black(x, y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
}

/// A picture whose every dot differs from some neighbour's, and its dots.
struct Checker {
    int width, height;
    bool black(int x, int y) const {
        return x == 0 || y == 0 || x == width - 1 || y == height - 1 || (x / 3 + y / 2) % 2 == 0;
    }
    std::string base64() const {
        return Base64::encode(test::makePNG(width, height, [this](int x, int y) {
            return black(x, y) ? test::black : test::white;
        }));
    }
};

// Sizes as a page sends them, in millimetres with fractions, on the printer's
// own resolution both ways: the preview says the dots and resolution, the
// printer's bytes carry exactly the picture sent.
TEST(RasterDriverService, FractionalSizesAndBothResolutionsReachThePrinterDotForDot) {
    struct Case {
        const char* name;
        std::string queue;
        double printWidth, printHeight;
        int dotsWide, dotsHigh, dpiX, dpiY;
        bool zpl;
    };
    const Case cases[] = {
        // 4 x 6 in: 812 x 1218 dots at 203 dpi (whole millimetres gave 808 x 1215).
        {"4 x 6 in on ZPL", kZebra, 101.6, 152.4, 812, 1218, 203, 203, true},
        {"2.25 x 1.25 in on ZPL", kZebra, 57.15, 31.75, 457, 254, 203, 203, true},
        // Twice the dots down: the label as long as asked, not half.
        {"50 x 25 mm at 300 x 600 dpi", kLabelWriterFine, 50, 25, 591, 591, 300, 600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Checker picture{c.dotsWide, c.dotsHigh};
        json body = {{"printerName", c.queue},
                     {"data", picture.base64()},
                     {"printWidth", c.printWidth},
                     {"printHeight", c.printHeight},
                     {"preview", true}};
        auto preview = sandbox->post("/api/printImage", body.dump());
        ASSERT_EQ(preview.json()["status"], 2000) << preview.body;
        const json data = preview.json()["data"];
        EXPECT_EQ(data["widthDots"], c.dotsWide);
        EXPECT_EQ(data["heightDots"], c.dotsHigh);
        EXPECT_EQ(data["dpi"], c.dpiX) << "GetDpi's number: the resolution across";
        EXPECT_EQ(data["horizontalDpi"], c.dpiX);
        EXPECT_EQ(data["verticalDpi"], c.dpiY);

        const std::size_t before = sandbox->scheduler().capturedJobs(c.queue).size();
        body.erase("preview");
        body["returnJob"] = true;
        auto printed = sandbox->post("/api/printImage", body.dump());
        ASSERT_EQ(printed.json()["status"], 2000) << printed.body;
        EXPECT_EQ(printed.json()["data"]["verticalDpi"], c.dpiY);
        auto jobs = sandbox->scheduler().waitForCapturedJobs(c.queue, before + 1, 60s);
        ASSERT_EQ(jobs.size(), before + 1);
        const std::optional<test::Dots> dots =
            c.zpl ? test::LabelStream::zpl(jobs.back().data)
                  : test::LabelStream::labelWriter(jobs.back().data, c.dotsWide);
        ASSERT_TRUE(dots.has_value());
        ASSERT_EQ(dots->height, c.dotsHigh);
        ASSERT_GE(dots->width, c.dotsWide);
        long differing = 0;
        for (int y = 0; y < dots->height; ++y) {
            for (int x = 0; x < dots->width; ++x) {
                differing += dots->at(x, y) != (x < c.dotsWide && picture.black(x, y)) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
        std::cout << c.name << ": " << c.dotsWide << " x " << c.dotsHigh << " dots at " << c.dpiX
                  << " x " << c.dpiY << " dpi, " << differing << " differ\n";
    }
}

// A preview is refused where the print is, with the same words, before any
// canvas is made: a metre-wide label is no picture to draw.
TEST(RasterDriverService, APreviewIsRefusedWhereThePrintIs) {
    const std::string picture = Base64::encode(quadrantPNG(40, 20));
    struct Case {
        const char* name;
        json fields;
        std::string says;
    };
    const Case cases[] = {
        {"wider than the printer",
         {{"printerName", kZebra}, {"printWidth", 1000}, {"printHeight", 50}},
         "The label (1000 x 50 mm) fits none of this printer's sizes: the CUPS sample label "
         "driver (Zebra ZPL Label Printer) takes custom sizes 12.7 to 203.2 mm across"},
        {"beyond any label",
         {{"printerName", kZebra}, {"printWidth", 4000}, {"printHeight", 50}},
         "`printWidth` must be at most 1000 mm (0 or less: the picture's own size)"},
        {"beyond any label, a raw queue",
         {{"printerName", kRaw}, {"printHeight", "4000"}},
         "`printHeight` must be at most 1000 mm (0 or less: the picture's own size)"},
        {"wider than a LabelWriter's line",
         {{"printerName", kLabelWriter}, {"printWidth", 57.15}, {"printHeight", 31.75}},
         "The label (57.2 x 31.8 mm) is wider than this printer prints: the printer-driver-dymo "
         "LabelWriter driver prints at most 56.9 mm (672 dots) across."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json body = c.fields;
        body["data"] = picture;
        auto printed = sandbox->post("/api/printImage", body.dump());
        body["preview"] = true;
        auto preview = sandbox->post("/api/printImage", body.dump());
        EXPECT_EQ(printed.json()["status"], 4000) << printed.body;
        EXPECT_EQ(preview.json()["status"], 4000) << preview.body;
        const std::string message = printed.json()["message"].get<std::string>();
        EXPECT_EQ(preview.json()["message"], message);
        EXPECT_EQ(message.rfind(c.says, 0), 0u) << message;
        EXPECT_EQ(message.find("OSStatus"), std::string::npos) << message;
    }
}

/// A figure of /proc/PID/status in kilobytes ("VmHWM", "VmRSS").
long statusKilobytes(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// Pictures far larger than the label, four at once: the service's peak
// memory stays within the budget and the printer list is answered meanwhile.
// Figures are printed; nothing here is timed.
TEST(PictureBudgetService, FourOversizedPicturesAtOnceStayWithinTheBudget) {
    const pid_t pid = sandbox->pid();
    // Peak memory counted from here (writing 5 resets the high-water mark).
    std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
    const long before = statusKilobytes(pid, "VmRSS");
    const std::string png = Base64::encode(test::makePNGDeclaring(10000, 10000));
    const std::string jpeg = Base64::encode(
        test::makeJPEG(4000, 4000, [](int x, int y) { return test::quadrants(x, y, 4000, 4000); }));
    std::vector<std::future<test::ParsedResponse>> answers;
    for (const std::string* picture : {&png, &png, &jpeg, &jpeg}) {
        answers.push_back(std::async(std::launch::async, [picture] {
            // A 100 × 150 mm label: about 800 × 1200 dots at 203 dpi.
            return sandbox->post("/api/printImage", json{{"printerName", kLabel},
                                                         {"data", *picture},
                                                         {"printWidth", 100},
                                                         {"printHeight", 150}}
                                                        .dump());
        }));
    }
    EXPECT_EQ(sandbox->get("/api/GetPrinters").json()["status"], 2000);
    std::vector<json> bodies;
    for (auto& answer : answers) {
        bodies.push_back(answer.get().json());
    }
    for (int i : {0, 1}) {
        EXPECT_EQ(bodies[i]["message"],
                  "image has far more pixels than the label needs (10000 x 10000)");
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(bodies[i], printedOn(kLabel)) << bodies[i];
    }
    const long peak = statusKilobytes(pid, "VmHWM");
    std::cout << "picture budget: service RSS before " << before / 1024 << " MB, peak "
              << peak / 1024 << " MB (+" << (peak - before) / 1024
              << " MB) for 2 PNGs of 10000 x 10000 and 2 JPEGs "
              << "of 4000 x 4000 at once\n";
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 100 * 1024);
}

}  // namespace
}  // namespace tessaly
