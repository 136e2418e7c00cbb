// Labels dot for dot through the stock Linux label drivers: a picture the
// service would submit goes through the print service to a queue made from a
// real driver, the bytes the driver sends to the printer are decoded, and
// every dot is compared with the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "labels/image-png-encoder.h"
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
    {"QL570_60x40_TooWide", "QL570", Family::ql, 300, 60, 40, true, false, "up to 59.0 mm across"},
};

int dots(double mm, int dpi) {
    return static_cast<int>(std::lround(mm / 25.4 * dpi));
}

double points(double mm) {
    return mm / 25.4 * 72.0;
}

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
    const test::Dots rendered = picture(dots(c.widthMM, c.dpi), dots(c.heightMM, c.dpi));
    const std::string path = writePNG(rendered, files_.file(std::string(c.name) + ".png"));

    std::optional<QueueDescription> queue;
    ASSERT_EQ(queues_.find(c.queue, queue), 0);
    ASSERT_TRUE(queue.has_value());
    QueueJob job;
    job.queue = c.queue;
    job.documentPath = path;
    job.documentType = "image/png";
    job.options = {{"copies", std::to_string(c.copies)}};
    job.page = PageSize{points(c.widthMM), points(c.heightMM)};
    const std::size_t before = scheduler_->capturedJobs(c.queue).size();
    const QueueSubmission submission = queues_.submit(*queue, job);
    const auto status = submission.status;
    if (c.refused) {
        EXPECT_EQ(status, 0x040B) << "client-error-attributes-or-values-not-supported";
        EXPECT_EQ(scheduler_->capturedJobs(c.queue).size(), before);
        const std::string& refusal = submission.refusal;
        EXPECT_EQ(refusal.rfind("the label (" + std::to_string(static_cast<int>(c.widthMM)) +
                                    ".0 x " + std::to_string(static_cast<int>(c.heightMM)) +
                                    ".0 mm) fits none of the printer's sizes: ",
                                0),
                  0u)
            << refusal;
        EXPECT_NE(refusal.find(c.refusalSays), std::string::npos) << refusal;
        return;
    }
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
        whiteBelow = c.dpi / 24;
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
    std::cout << c.name << ": " << expected.width << " x " << expected.height << " dots, "
              << differing << " differ; " << printed->width << " x " << printed->height
              << " printed, the label from dot " << left << "\n";
}

INSTANTIATE_TEST_SUITE_P(Table, StockDriverLabelsTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
