// PDFs through POST /print to queues made from the stock Linux label drivers:
// the service's own objects and route table in process, a private scheduler
// with capturing backends, the printer's bytes decoded and the printed label
// measured.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <vector>

#include "core/event-log.h"
#include "http/router.h"
#include "platform/cups/cups-print-queues.h"
#include "print/print-service.h"
#include "service.h"
#include "tests/support/label-stream-decoders.h"
#include "tests/support/main-loop-thread.h"
#include "tests/support/pdf-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/simulated-usb-printer.h"
#include "tests/support/temp-dir.h"
#include "text/base64.h"

namespace tessaly {
namespace {

using nlohmann::json;

constexpr double band = test::labelPDFBand;
using test::labelPDF;

enum class Stream { zpl, labelWriter };

struct PDFCase {
    const char* name;
    const char* queue;
    Stream stream;
    int dpi;
    /// The PDF's page, in points.
    double width;
    double height;
    /// The page the request asks for; none sends no page.
    std::optional<std::pair<double, double>> page;
    bool fitToPage = true;
    /// The printed label, in dots: the PDF's page at 100 %, or the page the
    /// queue fitted it to.
    int printedWidth;
    int printedHeight;
    /// Whether the PDF is rendered here (else the print system's chain prints it).
    bool renderedHere = true;
};

const PDFCase cases[] = {
    // A 4 x 6 in shipping label: a custom size of the 4XL, a stock size of
    // the ZPL queue left at its 4 x 5 in default.
    {"LabelWriter4XL_4x6",
     "LabelWriter4XL",
     Stream::labelWriter,
     300,
     288,
     432,
     {},
     true,
     1200,
     1800},
    {"LabelWriter4XL_4x6_PageOfThePDF", "LabelWriter4XL", Stream::labelWriter, 300, 288, 432,
     std::make_pair(288.0, 432.0), true, 1200, 1800},
    {"LabelWriter4XL_4x6_PageOfThePDF_NoFit", "LabelWriter4XL", Stream::labelWriter, 300, 288, 432,
     std::make_pair(288.0, 432.0), false, 1200, 1800},
    {"ZPL4x5_4x6", "ZPL", Stream::zpl, 203, 288, 432, {}, true, 812, 1218},
    {"ZPL4x5_4x6_PageOfThePDF", "ZPL", Stream::zpl, 203, 288, 432, std::make_pair(288.0, 432.0),
     true, 812, 1218},
    {"ZPL4x5_4x6_PageOfThePDF_NoFit", "ZPL", Stream::zpl, 203, 288, 432,
     std::make_pair(288.0, 432.0), false, 812, 1218},
    // 2.5 x 7 in: no stock size, one of the ZPL driver's custom sizes.
    {"ZPL4x5_Custom2_5x7in", "ZPL", Stream::zpl, 203, 180, 504, {}, true, 508, 1421},
    // A page the queue does not have (0.4 in square: smaller than the ZPL
    // driver's smallest custom size, no stock size): the print system fits
    // it to the queue's 4 x 5 in page, 4 in square.
    {"ZPL4x5_Tiny_NoSuchPage_Fitted",
     "ZPL",
     Stream::zpl,
     203,
     28.8,
     28.8,
     {},
     true,
     812,
     812,
     false},
};

class StockDriverPDFTest : public testing::TestWithParam<PDFCase> {
  protected:
    static void SetUpTestSuite() {
        driverDir_ = new test::TempDir("tessaly-drivers");
        sandbox_ = new test::SandboxScheduler();
        const std::pair<const char*, const char*> queues[] = {
            {"ZPL", "drv:///sample.drv/zebra.ppd"},
            {"LabelWriter4XL", "dymo:0/cups/model/lw4xl.ppd"},
        };
        for (const auto& [name, model] : queues) {
            sandbox_->runChecked({"/usr/sbin/lpadmin", "-p", name, "-v",
                                  std::string("capture://") + name, "-m", model, "-E"});
        }
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
        delete driverDir_;
        driverDir_ = nullptr;
    }

    void SetUp() override {
        environment_.set("TMPDIR", dir_.path());
        PrintService::Parts platform;
        platform.queues = std::make_unique<CupsPrintQueues>();
        platform.usbHost = std::make_unique<test::SimulatedUsbHost>();
        const Settings settings = Settings::fromEnvironment(
            {{"TESSALY_DRIVER_DIR", driverDir_->path()},
             {"TESSALY_PRINT_PARAMS_CACHE_PATH", dir_.file("print-params.json")}});
        service_ = std::make_unique<Service>(logger_, main_.loop, std::move(platform), settings);
        service_->addRoutes(router_);
    }
    void TearDown() override { service_.reset(); }

    /// Whether a line with this message has details holding every one of `parts`.
    bool logged(const std::string& message, const std::vector<std::string>& parts) const {
        for (const auto& entry : logger_.entries()) {
            // The entry's message carries its details after the words.
            const std::string line = entry.message + " " + entry.detailsText;
            bool all = line.rfind(message, 0) == 0;
            for (const auto& part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }

    static test::SandboxScheduler* sandbox_;
    static test::TempDir* driverDir_;
    test::TempDir dir_;
    test::ScopedEnvironment environment_;
    EventLog logger_{100000, dir_.file("recovered.log")};
    test::MainLoopThread main_;
    Router router_{logger_, std::nullopt};
    std::unique_ptr<Service> service_;
};

test::SandboxScheduler* StockDriverPDFTest::sandbox_ = nullptr;
test::TempDir* StockDriverPDFTest::driverDir_ = nullptr;

/// The smallest box around the black dots.
struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

std::optional<Box> blackBox(const test::Dots& dots) {
    int left = dots.width;
    int right = -1;
    int top = dots.height;
    int bottom = -1;
    for (int y = 0; y < dots.height; ++y) {
        for (int x = 0; x < dots.width; ++x) {
            if (dots.at(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    return Box{left, top, right - left + 1, bottom - top + 1};
}

TEST_P(StockDriverPDFTest, PrintsAtItsOwnSize) {
    const PDFCase& c = GetParam();
    json body = {{"printerID", c.queue},
                 {"fileName", std::string(c.name) + ".pdf"},
                 {"fileBase64", Base64::encode(labelPDF(c.width, c.height))},
                 {"fitToPage", c.fitToPage}};
    if (c.page) {
        body["pageWidth"] = c.page->first;
        body["pageHeight"] = c.page->second;
    }
    HTTPRequest request;
    request.method = "POST";
    request.path = "/print";
    request.body = body.dump();
    const std::size_t before = sandbox_->capturedJobs(c.queue).size();
    const HTTPResponse response = router_.route(request);
    ASSERT_EQ(response.status, 202) << response.body;
    EXPECT_EQ(json::parse(response.body)["mimeType"], "application/pdf");
    EXPECT_EQ(logged("PMPrinterPrintWithFile returned",
                     {"mimeType=image/png", "printerID=" + std::string(c.queue), "status=0"}),
              c.renderedHere);
    EXPECT_EQ(logged("no page of the PDF's size; sending the PDF itself", {}), !c.renderedHere);

    auto jobs = sandbox_->waitForCapturedJobs(c.queue, before + 1, std::chrono::seconds(120));
    ASSERT_EQ(jobs.size(), before + 1) << sandbox_->errorLog();
    const std::string& bytes = jobs.back().data;
    const std::optional<test::Dots> printed = c.stream == Stream::zpl
                                                  ? test::LabelStream::zpl(bytes)
                                                  : test::LabelStream::labelWriter(bytes, 1344);
    ASSERT_TRUE(printed.has_value()) << bytes.substr(0, 200);
    const std::optional<Box> box = blackBox(*printed);
    ASSERT_TRUE(box.has_value());
    std::cout << c.name << ": printed " << box->width << " x " << box->height << " dots ("
              << box->width * 25.4 / c.dpi << " x " << box->height * 25.4 / c.dpi << " mm) at dot "
              << box->left << "," << box->top << " of " << printed->width << " x "
              << printed->height << "\n";
    EXPECT_NEAR(box->width, c.printedWidth, 1);
    EXPECT_NEAR(box->height, c.printedHeight, 1);
    if (!c.renderedHere) {
        return;
    }
    // Whole: the four bands are there, each as thick as drawn; the way up
    // kept (the block near the top left corner).
    const int bandDots = static_cast<int>(std::lround(band * c.dpi / 72.0));
    const int middleX = box->left + box->width / 2;
    const int middleY = box->top + box->height / 2;
    for (int inset = 0; inset < bandDots - 1; ++inset) {
        EXPECT_TRUE(printed->at(middleX, box->top + inset)) << "top band, row " << inset;
        EXPECT_TRUE(printed->at(middleX, box->top + box->height - 1 - inset)) << "bottom band";
        EXPECT_TRUE(printed->at(box->left + inset, middleY)) << "left band";
        EXPECT_TRUE(printed->at(box->left + box->width - 1 - inset, middleY)) << "right band";
    }
    EXPECT_FALSE(printed->at(middleX, box->top + bandDots + 1)) << "top band too thick";
    const int markX = box->left + static_cast<int>(std::lround(36 * c.dpi / 72.0));
    const int markY = box->top + static_cast<int>(std::lround(27 * c.dpi / 72.0));
    EXPECT_TRUE(printed->at(markX, markY)) << "the block near the top left corner";
    EXPECT_FALSE(printed->at(box->left + box->width - 1 - (markX - box->left), markY))
        << "the block at the top right: the label is mirrored";
}

INSTANTIATE_TEST_SUITE_P(Table, StockDriverPDFTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
