// The whole chain to a driverless label printer, as most Linux label printers
// are driven: the built service, a private scheduler with IPP Everywhere
// queues, and a real label printer application (LPrint) writing each label's
// printer commands (ZPL) to a file. Everything runs in a network namespace of
// the test's own. The tests decode what the printer received.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/cups/ipp-printer-attributes.h"
#include "tests/labels/image-fixtures.h"
#include "tests/support/https-client.h"
#include "tests/support/label-printer-app.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "text/base64.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kQueue203 = "Driverless_203";
const std::string kQueue300 = "Driverless_300";

const json kSuccess = json::parse(R"({"status":2000,"message":"","data":true})");

/// The printer application, the scheduler and one service for the whole binary.
class Chain : public testing::Environment {
  public:
    void SetUp() override {
        test::enterPrivateNetwork();
        app_ = std::make_unique<test::LabelPrinterApp>();
        app_->addPrinter("zpl203", "zpl_4inch-203dpi-dt");
        app_->addPrinter("zpl300", "zpl_4inch-300dpi-dt");

        scheduler_ = std::make_unique<test::SandboxScheduler>();
        addDriverlessQueue(kQueue203, app_->printerURI("zpl203"));
        addDriverlessQueue(kQueue300, app_->printerURI("zpl300"));

        auto identity = test::writePKCS12(folder_.file("id.p12"));
        fs::create_directories(folder_.file("drivers"));
        auto environment =
            test::serviceEnvironment(folder_.file("service"), identity, scheduler_->environment());
        environment["TESSALY_DRIVER_DIR"] = folder_.file("drivers");
        environment["TESSALY_PRINT_PARAMS_MODE"] = "memory";
        environment["TESSALY_PRINT_PARAMS_CACHE_PATH"] = folder_.file("print-params.json");
        process_ = std::make_unique<test::TessalyProcess>(environment);
        port_ = process_->waitUntilServing();
    }
    void TearDown() override {
        process_.reset();
        scheduler_.reset();
        app_.reset();
    }

    test::LabelPrinterApp& app() { return *app_; }
    test::SandboxScheduler& scheduler() { return *scheduler_; }
    test::ParsedResponse post(const std::string& target, const json& body) const {
        return test::request(port_, "POST", target, {{"Content-Type", "application/json"}},
                             body.dump());
    }
    test::ParsedResponse get(const std::string& target) const {
        return test::request(port_, "GET", target);
    }
    std::string output() const { return process_->standardOutput(); }
    std::string jobFolder() const { return folder_.file("service/tmp/tessaly/jobs"); }

  private:
    /// lpadmin -m everywhere: the scheduler asks the printer for its
    /// capabilities and writes the queue's PPD from them.
    void addDriverlessQueue(const std::string& name, const std::string& uri) {
        scheduler_->runChecked(
            {"/usr/sbin/lpadmin", "-p", name, "-v", uri, "-m", "everywhere", "-E"});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(scheduler_->ppdPath(name))) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("no PPD for " + name + ": " + scheduler_->errorLog());
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    test::TempDir folder_{"tessaly-driverless-chain"};
    std::unique_ptr<test::LabelPrinterApp> app_;
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TessalyProcess> process_;
    uint16_t port_ = 0;
};

Chain* const chain = static_cast<Chain*>(testing::AddGlobalTestEnvironment(new Chain));

/// Black and white only, and different in every direction: a frame, a block
/// in the top-left corner, a one-dot column every seven and a slanted line.
test::RGBA pattern(int x, int y, int width, int height) {
    const bool black = x == 0 || y == 0 || x == width - 1 || y == height - 1 || x % 7 == 3 ||
                       (x < width / 4 && y < height / 3) || (x + 2 * y) % 23 == 0;
    return black ? test::black : test::white;
}

std::string patternPNG(int width, int height) {
    return test::makePNG(width, height, [=](int x, int y) { return pattern(x, y, width, height); });
}

std::set<std::string> storedFiles() {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(chain->jobFolder(), ec)) {
        files.insert(entry.path().string());
    }
    return files;
}

struct Printed {
    /// The label as the service rendered it.
    test::Bitmap rendered;
    /// What the printer received.
    test::ZPLLabel label;
};

/// Prints through the service and returns the rendered PNG and the printer's commands.
Printed printImage(const json& body) {
    const auto filesBefore = storedFiles();
    const std::size_t outputsBefore = chain->app().outputFiles().size();
    auto response = chain->post("/api/printImage", body);
    // Success, and the queue that took the job beside `data`.
    json expected = kSuccess;
    expected["queue"] = body.value("printerName", "");
    EXPECT_EQ(response.json(), expected) << response.body;

    Printed printed;
    for (const auto& file : storedFiles()) {
        if (!filesBefore.contains(file)) {
            printed.rendered = test::decodePNG(test::readFile(file));
        }
    }
    const std::string commands = chain->app().waitForOutput(outputsBefore);
    if (commands.empty()) {
        ADD_FAILURE() << "the printer received nothing\n"
                      << chain->scheduler().errorLog() << chain->app().log().substr(0, 20000);
        return printed;
    }
    printed.label = test::decodeZPL(commands);
    return printed;
}

struct DotCase {
    const char* name;
    int pictureWidth, pictureHeight;
    json fields;
    std::string queue;
    int dotsWide, dotsHigh;
    /// The share of dots rendered pure black or white, in percent: an
    /// enlarged picture has grey dots along every edge.
    int minimumPurePercent;
};

TEST(DriverlessChain, TheLabelReachesThePrinterDotForDot) {
    const DotCase cases[] = {
        // The 50 mm label that became 406 × 203 on the nearest stock size.
        {"50 mm wide", 400, 200, {{"printWidth", 50}}, kQueue203, 400, 200, 99},
        // 480 × 320 dots, which whole points used to cut to 479 × 318.
        {"60 x 40 mm",
         480,
         320,
         {{"printWidth", 60}, {"printHeight", 40}},
         kQueue203,
         480,
         320,
         99},
        // Turned clockwise and enlarged by 1.9975 to fill 799 dots.
        {"quarter turn",
         400,
         200,
         {{"printWidth", 50}, {"orientation", 90}},
         kQueue203,
         400,
         799,
         60},
        // The resolution comes from what the 300 dpi printer reports.
        {"50 mm at 300 dpi", 591, 295, {{"printWidth", 50}}, kQueue300, 591, 295, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json body = c.fields;
        body["printerName"] = c.queue;
        body["data"] = Base64::encode(patternPNG(c.pictureWidth, c.pictureHeight));
        const Printed printed = printImage(body);
        ASSERT_EQ(printed.rendered.width, c.dotsWide);
        ASSERT_EQ(printed.rendered.height, c.dotsHigh);
        ASSERT_EQ(printed.label.printWidth, c.dotsWide);
        ASSERT_EQ(printed.label.height, c.dotsHigh);
        ASSERT_GE(printed.label.width, c.dotsWide);

        // Every dot the service rendered black or white arrives as it is;
        // only partly covered edge dots (grey) are the printer's to dither.
        int pure = 0, differing = 0, beyond = 0;
        for (int y = 0; y < c.dotsHigh; ++y) {
            for (int x = 0; x < printed.label.width; ++x) {
                const bool dot = printed.label.dots[y][x];
                if (x >= c.dotsWide) {
                    beyond += dot ? 1 : 0;
                    continue;
                }
                const test::RGBA pixel = printed.rendered.at(x, y);
                if (pixel == test::black || pixel == test::white) {
                    ++pure;
                    differing += dot == (pixel == test::black) ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(beyond, 0);
        EXPECT_GE(pure, c.dotsWide * c.dotsHigh * c.minimumPurePercent / 100);
    }
}

json setParams(const json& members) {
    json body = members;
    body["printerName"] = kQueue203;
    return chain->post("/api/SetPrintParams", body).json();
}

test::ZPLLabel printSmallLabel() {
    return printImage({{"printerName", kQueue203},
                       {"data", Base64::encode(patternPNG(80, 40))},
                       {"printWidth", 10}})
        .label;
}

/// The darkness the printer prints with: the base darkness and the job's adjustment.
int darkness(const test::ZPLLabel& label) {
    return label.darkness + label.darknessAdjust;
}

TEST(DriverlessChain, ParametersBecomeThePrintersOwnCommands) {
    const json dark = {{"printDarkness", 15},
                       {"printSpeed", 7},
                       {"gapType", 1},
                       {"verticalOffset", 2000},
                       {"postPrint", 2}};
    ASSERT_EQ(setParams(dark), kSuccess);
    const test::ZPLLabel first = printSmallLabel();
    // Continuous media, peel-off, 2 mm down: 15.98 dots, which the printer cuts to 15.
    EXPECT_EQ(first.mediaTracking, 'N');
    EXPECT_EQ(first.printMode, 'P');
    EXPECT_EQ(first.labelTop, 15);

    // What the printer reports comes back; the speed it keeps to itself.
    auto read = chain->get("/api/GetPrintParams?printerName=" + kQueue203).json();
    ASSERT_EQ(read["status"], 2000) << read.dump();
    for (const auto& [name, value] : dark.items()) {
        EXPECT_EQ(read["data"][name], value) << name;
    }

    const json light = {{"printDarkness", 1},
                        {"printSpeed", 1},
                        {"gapType", 2},
                        {"verticalOffset", 0},
                        {"postPrint", 3}};
    ASSERT_EQ(setParams(light), kSuccess);
    const test::ZPLLabel second = printSmallLabel();
    EXPECT_GT(darkness(first), darkness(second));
    EXPECT_GT(first.speed, second.speed);
    EXPECT_GT(second.speed, 0);
    EXPECT_EQ(second.mediaTracking, 'M');
    EXPECT_EQ(second.printMode, 'C');
    EXPECT_EQ(second.labelTop, 0);

    // The printer forgets (another program changed it): the stored set is put
    // back before the next label.
    IppPrinterAttributes printer;
    std::string message;
    ASSERT_EQ(printer.setAttributes(chain->app().printerURI("zpl203"),
                                    {{"printer-darkness-configured", 100}}, message),
              0)
        << message;
    EXPECT_EQ(darkness(printSmallLabel()), darkness(second));
}

TEST(DriverlessChain, AParameterThePrinterCannotTakeIsRefusedAndNothingChanges) {
    ASSERT_EQ(setParams({{"printDarkness", 10}}), kSuccess);
    const json before = chain->get("/api/GetPrintParams?printerName=" + kQueue203).json();
    struct Case {
        json members;
        std::string refused;
    };
    const Case cases[] = {
        // The printer has no left offset.
        {{{"horizontalOffset", 3000}}, "horizontalOffset 3000"},
        // 20 mm is beyond the printer's 15 mm.
        {{{"verticalOffset", 20000}}, "verticalOffset 20000"},
        // No IPP attribute for a gap's height or a round label.
        {{{"gapHeight", 4000}, {"isRound", 1}}, "gapHeight 4000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        json members = c.members;
        members["printDarkness"] = 3;
        const json answer = setParams(members);
        EXPECT_EQ(answer["status"], 4000) << answer.dump();
        const std::string message = answer.value("message", "");
        EXPECT_NE(message.find("the printer cannot take these print parameters"), std::string::npos)
            << message;
        EXPECT_NE(message.find(c.refused), std::string::npos) << message;
        EXPECT_EQ(chain->get("/api/GetPrintParams?printerName=" + kQueue203).json(), before);
    }
}

TEST(DriverlessChain, TheResolutionIsThePrintersOwn) {
    for (const auto& [queue, dpi] : {std::pair{kQueue203, 203}, std::pair{kQueue300, 300}}) {
        auto response = chain->get("/api/GetDpi?printerName=" + queue);
        EXPECT_EQ(response.json(), (json{{"status", 2000}, {"message", ""}, {"data", dpi}}))
            << response.body;
    }
}

}  // namespace
}  // namespace tessaly
