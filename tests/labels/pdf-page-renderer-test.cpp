// PDF pages measured and rendered at a printer's dots with poppler.
#include "labels/pdf-page-renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "labels/image-decoder.h"
#include "tests/support/pdf-fixtures.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

// Each case's bytes go to their own file named after the case, because onlyPageSize takes a path.
// Sizes are in points, and a page turned by 90 reports its sides swapped (288 x 432 reads as 432 x
// 288). Anything but a single readable PDF page gives no size.
TEST(PdfPageRendererTest, TheOnlyPagesSizeAsShown) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<double, double>> size;
    };
    const Case cases[] = {
        {"Upright", test::labelPDF(288, 432), std::make_pair(288.0, 432.0)},
        {"Fractional", test::labelPDF(161.57, 90.71), std::make_pair(161.57, 90.71)},
        {"TurnedByRotate", test::labelPDF(288, 432, 90), std::make_pair(432.0, 288.0)},
        {"TwoPages", test::labelPDF(288, 432, 0, 2), std::nullopt},
        {"NotAPDF", "%!PS-Adobe-3.0\nshowpage\n", std::nullopt},
        {"Empty", "", std::nullopt},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::writeFile(dir.file(std::string(c.name) + ".pdf"), c.bytes);
        const auto size = PdfPageRenderer::onlyPageSize(path);
        // Presence is asserted first, so c.size is dereferenced only when both sides hold a value.
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_NEAR(size->widthPoints, c.size->first, 0.01);
            EXPECT_NEAR(size->heightPoints, c.size->second, 0.01);
        }
    }
}

// The page is 288 x 432 points, so at 203 dpi its sides are 4 x 203 = 812 and 6 x 203 = 1218 dots.
// Across and down are separate resolutions, so 300 x 600 doubles only the height.
TEST(PdfPageRendererTest, RendersAtThePrintersDots) {
    struct Case {
        double across;
        double down;
        int width;
        int height;
    };
    // 4 x 6 in at 203, 300 and 300 x 600 dpi: each side to the nearest dot.
    const Case cases[] = {{203, 203, 812, 1218}, {300, 300, 1200, 1800}, {300, 600, 1200, 3600}};
    test::TempDir dir;
    const std::string path = test::writeFile(dir.file("label.pdf"), test::labelPDF(288, 432));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.across) + " x " + std::to_string(c.down));
        const auto png = PdfPageRenderer::renderFirstPagePNG(path, c.across, c.down);
        ASSERT_TRUE(png.has_value());
        const ImageDecoder::Result decoded = ImageDecoder::decode(*png, 100000000);
        ASSERT_EQ(decoded.status, ImageDecoder::Status::decoded);
        ASSERT_EQ(decoded.image.width, c.width);
        ASSERT_EQ(decoded.image.height, c.height);
        // A dot counts as black when the low eight bits of its pixel word are below 128.
        auto black = [&](int x, int y) {
            return (decoded.image.pixels[static_cast<std::size_t>(y) * c.width + x] & 0xffu) < 128;
        };
        // The bands at all four edges, exactly as thick as drawn; white inside.
        const int bandAcross = static_cast<int>(std::lround(9 * c.across / 72));
        const int bandDown = static_cast<int>(std::lround(9 * c.down / 72));
        EXPECT_TRUE(black(c.width / 2, 0));
        EXPECT_TRUE(black(c.width / 2, bandDown - 1));
        EXPECT_FALSE(black(c.width / 2, bandDown + 1));
        EXPECT_TRUE(black(c.width / 2, c.height - 1));
        EXPECT_TRUE(black(0, c.height / 2));
        EXPECT_TRUE(black(c.width - 1, c.height / 2));
        EXPECT_FALSE(black(bandAcross + 1, c.height / 2));
        // The block near the top left corner: the page's way up.
        const int blockX = static_cast<int>(std::lround(36 * c.across / 72));
        const int blockY = static_cast<int>(std::lround(27 * c.down / 72));
        EXPECT_TRUE(black(blockX, blockY));
        EXPECT_FALSE(black(c.width - 1 - blockX, blockY));
    }
    // A zero resolution and a path with no file both give no PNG.
    EXPECT_FALSE(PdfPageRenderer::renderFirstPagePNG(path, 0, 203).has_value());
    EXPECT_FALSE(PdfPageRenderer::renderFirstPagePNG(dir.file("absent.pdf"), 203, 203));
}

}  // namespace
}  // namespace tessaly
