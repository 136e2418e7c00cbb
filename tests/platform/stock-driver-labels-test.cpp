// Labels dot for dot through the stock Linux label drivers: the label is laid
// out as the printImage route lays it out (the driver's resolution both ways,
// the size to the nearest dot, the driver asked first whether it has a page
// for it), a picture of exactly those dots goes to a queue made from a real
// driver, the bytes the driver sends to the printer are decoded, and every
// dot is compared with the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "labels/image-png-encoder.h"
#include "labels/print-image-request.h"
#include "platform/cups/cups-print-queues.h"
#include "tests/support/label-stream-decoders.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

enum class Family { zpl, epl, labelWriter, ql };

struct LabelCase {
    const char* name;
    const char* queue;
    Family family;
    /// The driver's resolution across; down too unless `dpiDown` says otherwise.
    int dpi;
    double widthMM;
    double heightMM;
    /// Whether the printer refuses the label (wider than its media, no size fits).
    bool refused = false;
    /// Whether the label goes onto a stock size standing upright, turned a
    /// quarter clockwise.
    bool turned = false;
    /// What a refusal names besides the label, when it matters.
    const char* refusalSays = "";
    /// Labels asked for; each is a page of the printer's stream.
    int copies = 1;
    /// The driver's resolution down, when it differs from across.
    int dpiDown = 0;
    /// A driver option the job carries ("DymoPrintQuality=Graphics").
    const char* option = "";
    /// The dots the label must come to, when the table says.
    int dotsWide = 0;
    int dotsHigh = 0;
};

const LabelCase cases[] = {
    {"ZPL_50x25", "ZPL", Family::zpl, 203, 50, 25},
    {"ZPL_60x40", "ZPL", Family::zpl, 203, 60, 40},
    // Orientation 90: the picture arrives turned, taller than wide.
    {"ZPL_25x50_Turned", "ZPL", Family::zpl, 203, 25, 50},
    {"EPL2_50x25", "EPL2", Family::epl, 203, 50, 25},
    {"EPL2_60x40", "EPL2", Family::epl, 203, 60, 40},
    {"EPL2_25x50_Turned", "EPL2", Family::epl, 203, 25, 50},
    {"LabelWriter450_50x25", "LabelWriter450", Family::labelWriter, 300, 50, 25},
    {"LabelWriter4XL_50x25", "LabelWriter4XL", Family::labelWriter, 300, 50, 25},
    {"LabelWriter4XL_60x40", "LabelWriter4XL", Family::labelWriter, 300, 60, 40},
    {"LabelWriter4XL_25x50_Turned", "LabelWriter4XL", Family::labelWriter, 300, 25, 50},
    // Wider than the 450's media, and a driver without custom sizes whose
    // stock sizes are none of these: refused, never scaled.
    {"LabelWriter450_60x40_TooWide", "LabelWriter450", Family::labelWriter, 300, 60, 40, true},
    {"DymoSample_50x25", "DymoSample", Family::labelWriter, 300, 50, 25, true},
    // The sample DYMO driver's sizes only: its 28.6 x 88.9 mm address label,
    // upright and lying on its side.
    {"DymoSample_Address", "DymoSample", Family::labelWriter, 300, 28.575, 88.9},
    {"DymoSample_AddressOnItsSide", "DymoSample", Family::labelWriter, 300, 88.9, 28.575, false,
     true},
    // The QL's custom pages: the label plus the driver's margins, as wide
    // as its widest tape at most (62 mm, of which 59 mm print).
    {"QL570_50x25", "QL570", Family::ql, 300, 50, 25},
    {"QL570_25x50_Turned", "QL570", Family::ql, 300, 25, 50},
    {"QL570_50x25_ThreeCopies", "QL570", Family::ql, 300, 50, 25, false, false, "", 3},
    {"QL570_60x40_TooWide", "QL570", Family::ql, 300, 60, 40, true, false,
     "The label (60 x 40 mm) fits none of this printer's sizes: the printer-driver-ptouch QL "
     "driver takes custom sizes 9.7 to 59 mm across"},
    // Fractional millimetres: a 4 x 6 in shipping label is exactly
    // 812 x 1218 dots at 203 dpi, 2.25 x 1.25 in 456.75 x 253.75 dots.
    {"ZPL_4x6in", "ZPL", Family::zpl, 203, 101.6, 152.4, false, false, "", 1, 0, "", 812, 1218},
    {"ZPL_2_25x1_25in", "ZPL", Family::zpl, 203, 57.15, 31.75, false, false, "", 1, 0, "", 457,
     254},
    {"LabelWriter4XL_4x6in", "LabelWriter4XL", Family::labelWriter, 300, 101.6, 152.4, false, false,
     "", 1, 0, "", 1200, 1800},
    // "Barcodes and Graphics": 300 dots across, 600 down; the label is as
    // long as asked, in twice the rows.
    {"LabelWriter450_50x25_300x600", "LabelWriter450", Family::labelWriter, 300, 50, 25, false,
     false, "", 1, 600, "DymoPrintQuality=Graphics", 591, 591},
    {"QL800_50x25_300x600", "QL800", Family::ql, 300, 50, 25, false, false, "", 1, 600,
     "Resolution=300x600dpi", 591, 591},
    // The LabelWriter 400's line is 672 dots (its custom width limit): its own
    // 2.25 x 1.25 in stock is 675 dots, and 57 mm let in as a custom size
    // within half a point is 673; both refused rather than cut. 56.9 mm fits.
    {"LabelWriter400_2_25x1_25in_TooWide", "LabelWriter400", Family::labelWriter, 300, 57.15, 31.75,
     true, false,
     "The label (57.2 x 31.8 mm) is wider than this printer prints: the printer-driver-dymo "
     "LabelWriter driver prints at most 56.9 mm (672 dots) across."},
    {"LabelWriter400_57x32_TooWide", "LabelWriter400", Family::labelWriter, 300, 57, 32, true,
     false, "The label (57 x 32 mm) is wider than this printer prints"},
    {"LabelWriter400_56_9x31_75", "LabelWriter400", Family::labelWriter, 300, 56.9, 31.75, false,
     false, "", 1, 0, "", 672, 375},
    // The PT-P700's head prints 128 dots (18 mm) of a 24 mm tape.
    {"PTP700_24x50_TooWide", "PTP700", Family::ql, 180, 24, 50, true, false,
     "The label (24 x 50 mm) is wider than this printer prints: the printer-driver-ptouch PT "
     "driver prints at most 18.1 mm (128 dots) across."},
};

/// A black and white picture whose every row and column differs from its
/// neighbours': a one-dot frame, a diagonal, and blocks of stripes.
test::Dots picture(int width, int height) {
    test::Dots dots;
    dots.width = width;
    dots.height = height;
    dots.black.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            const bool diagonal = x == y * width / height;
            const bool stripes = x > width / 4 && x < width / 2 && y > height / 4 &&
                                 y < 3 * height / 4 && (x + 2 * y) % 7 < 3;
            dots.black[static_cast<std::size_t>(y) * width + x] =
                frame || diagonal || stripes ? 1 : 0;
        }
    }
    return dots;
}

std::string writePNG(const test::Dots& dots, const std::string& path) {
    std::vector<uint32_t> pixels(dots.black.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = dots.black[i] != 0 ? 0xff000000u : 0xffffffffu;
    }
    auto png = ImagePNGEncoder::encode(reinterpret_cast<const unsigned char*>(pixels.data()),
                                       dots.width, dots.height, dots.width * 4);
    return test::writeFile(path, *png);
}

class StockDriverLabelsTest : public testing::TestWithParam<LabelCase> {
  protected:
    static void SetUpTestSuite() {
        scheduler_ = new test::SandboxScheduler();
        const std::pair<const char*, const char*> queues[] = {
            {"ZPL", "drv:///sample.drv/zebra.ppd"},
            {"EPL2", "drv:///sample.drv/zebraep2.ppd"},
            {"LabelWriter450", "dymo:0/cups/model/lw450.ppd"},
            {"LabelWriter4XL", "dymo:0/cups/model/lw4xl.ppd"},
            {"DymoSample", "drv:///sample.drv/dymo.ppd"},
            {"QL570", "ptouch:0/ppd/ptouch-driver/Brother-QL-570-ptouch-ql.ppd"},
            {"QL800", "ptouch:0/ppd/ptouch-driver/Brother-QL-800-ptouch-ql.ppd"},
            {"LabelWriter400", "dymo:0/cups/model/lw400.ppd"},
            {"PTP700", "ptouch:0/ppd/ptouch-driver/Brother-PT-P700-ptouch-pt.ppd"},
        };
        for (const auto& [name, model] : queues) {
            scheduler_->runChecked({"/usr/sbin/lpadmin", "-p", name, "-v",
                                    std::string("capture://") + name, "-m", model, "-E"});
        }
    }
    static void TearDownTestSuite() {
        delete scheduler_;
        scheduler_ = nullptr;
    }

    static test::SandboxScheduler* scheduler_;
    test::TempDir files_;
    CupsPrintQueues queues_;
};

test::SandboxScheduler* StockDriverLabelsTest::scheduler_ = nullptr;

TEST_P(StockDriverLabelsTest, PrinterGetsTheRenderedDots) {
    const LabelCase& c = GetParam();
    std::optional<QueueDescription> queue;
    ASSERT_EQ(queues_.find(c.queue, queue), 0);
    ASSERT_TRUE(queue.has_value());
    QueueJob job;
    job.queue = c.queue;
    job.documentType = "image/png";
    job.options = {{"copies", std::to_string(c.copies)}};
    if (*c.option != '\0') {
        const std::string option = c.option;
        const auto equals = option.find('=');
        job.options.emplace_back(option.substr(0, equals), option.substr(equals + 1));
    }

    // The driver's resolution with the job's options, asked as the route asks it.
    job.page = PageSize{72, 72};
    const LabelFit driver = queues_.fitLabel(*queue, job, 0, 0);
    EXPECT_EQ(driver.dpiX, c.dpi);
    EXPECT_EQ(driver.dpiY, c.dpiDown != 0 ? c.dpiDown : c.dpi);
    ASSERT_GT(driver.dpiX, 0);
    ASSERT_GT(driver.dpiY, 0);

    // The label laid out as the route lays it out, from millimetres.
    PrintImageRequest request;
    request.imageSizePixels = PrintImageRequest::PixelSize{1000, 1000};
    request.printWidth = c.widthMM;
    request.printHeight = c.heightMM;
    const PrintImageRequest::Layout layout =
        request.printLayout(driver.dpiX, driver.dpiY, std::nullopt);
    if (c.dotsWide != 0) {
        EXPECT_EQ(layout.pixelWidth, c.dotsWide);
        EXPECT_EQ(layout.pixelHeight, c.dotsHigh);
    }
    const test::Dots rendered =
        picture(static_cast<int>(layout.pixelWidth), static_cast<int>(layout.pixelHeight));
    const std::string path = writePNG(rendered, files_.file(std::string(c.name) + ".png"));
    job.page = PageSize{layout.widthPoints, layout.heightPoints};
    const LabelFit fit = queues_.fitLabel(*queue, job, layout.pixelWidth, layout.pixelHeight);

    job.documentPath = path;
    job.page = PageSize{
        PrintImageRequest::pagePoints(layout.widthPoints, layout.pixelWidth, driver.dpiX),
        PrintImageRequest::pagePoints(layout.heightPoints, layout.pixelHeight, driver.dpiY)};
    const std::size_t before = scheduler_->capturedJobs(c.queue).size();
    const QueueSubmission submission = queues_.submit(*queue, job);
    const auto status = submission.status;
    if (c.refused) {
        EXPECT_EQ(status, 0x040B) << "client-error-attributes-or-values-not-supported";
        EXPECT_EQ(scheduler_->capturedJobs(c.queue).size(), before);
        const std::string& refusal = submission.refusal;
        EXPECT_EQ(refusal.rfind("The label (", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(c.refusalSays), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("OSStatus"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.back(), '.') << refusal;
        // Asked before the picture is drawn, the driver refuses it in the same words.
        EXPECT_EQ(fit.status, status);
        EXPECT_EQ(fit.refusal, refusal);
        std::cout << c.name << ": " << refusal << "\n";
        return;
    }
    EXPECT_EQ(fit.status, 0) << fit.refusal;
    EXPECT_EQ(fit.refusal, "");
    ASSERT_EQ(status, 0);
    auto jobs = scheduler_->waitForCapturedJobs(c.queue, before + 1, std::chrono::seconds(60));
    ASSERT_EQ(jobs.size(), before + 1) << scheduler_->errorLog();
    const std::string& bytes = jobs.back().data;
    // For a look at what a driver sent: TESSALY_TEST_KEEP_STREAMS=FOLDER.
    if (const char* keep = std::getenv("TESSALY_TEST_KEEP_STREAMS")) {
        test::writeFile(std::string(keep) + "/" + c.name + ".prn", bytes);
    }

    // What the printer should get: the picture, or the picture turned.
    test::Dots expected = rendered;
    if (c.turned) {
        expected.width = rendered.height;
        expected.height = rendered.width;
        for (int y = 0; y < expected.height; ++y) {
            for (int x = 0; x < expected.width; ++x) {
                expected.black[static_cast<std::size_t>(y) * expected.width + x] =
                    rendered.at(y, rendered.height - 1 - x) ? 1 : 0;
            }
        }
    }
    std::optional<test::Dots> printed;
    int pages = 0;
    switch (c.family) {
        case Family::zpl:
            printed = test::LabelStream::zpl(bytes);
            break;
        case Family::epl:
            printed = test::LabelStream::epl(bytes, expected.height);
            break;
        case Family::labelWriter:
            printed = test::LabelStream::labelWriter(bytes, expected.width);
            break;
        case Family::ql:
            printed = test::LabelStream::ql(bytes, &pages);
            break;
    }
    ASSERT_TRUE(printed.has_value()) << bytes.substr(0, 200);
    if (c.family == Family::ql) {
        EXPECT_EQ(pages, c.copies);
    }
    // Whole bytes travel: the dots beyond the picture's width are white
    // padding. A QL head line is wider than the label, which the driver puts
    // where its tape runs: the picture's frame says where it landed.
    int left = 0;
    // Rows of white below the label that make a page of whole points for
    // Ghostscript (see the page document): at most a millimetre.
    int whiteBelow = 0;
    if (c.family == Family::ql) {
        left = printed->width;
        for (int y = 0; y < printed->height; ++y) {
            for (int x = 0; x < left; ++x) {
                left = printed->at(x, y) ? x : left;
            }
        }
        whiteBelow = static_cast<int>(driver.dpiY) / 24;
    }
    test::Dots cropped = expected;
    for (int y = 0; y < std::min(printed->height, expected.height); ++y) {
        for (int x = 0; x < expected.width; ++x) {
            cropped.black[static_cast<std::size_t>(y) * expected.width + x] =
                left + x < printed->width && printed->at(left + x, y) ? 1 : 0;
        }
    }
    long outside = 0;
    for (int y = 0; y < printed->height; ++y) {
        for (int x = 0; x < printed->width; ++x) {
            const bool inLabel = y < expected.height && x >= left && x < left + expected.width;
            outside += !inLabel && printed->at(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(outside, 0) << "black dots outside the label";
    EXPECT_GE(printed->height, expected.height);
    EXPECT_LE(printed->height, expected.height + whiteBelow);
    const long differing = expected.differingDots(cropped);
    EXPECT_EQ(differing, 0) << expected.describeDifference(cropped);
    // On paper, the label is as long as asked, whatever the dots down.
    if (!c.turned) {
        EXPECT_NEAR(printed->height / driver.dpiY * 25.4, c.heightMM,
                    (whiteBelow + 1) * 25.4 / driver.dpiY);
        EXPECT_NEAR(expected.width / driver.dpiX * 25.4, c.widthMM, 25.4 / driver.dpiX);
    }
    std::cout << c.name << ": " << expected.width << " x " << expected.height << " dots, "
              << differing << " differ; " << printed->width << " x " << printed->height
              << " printed, the label from dot " << left << "\n";
}

INSTANTIATE_TEST_SUITE_P(Table, StockDriverLabelsTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
