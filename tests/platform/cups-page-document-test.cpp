// The page a label travels on to a driver that takes only PostScript or PDF:
// which page is chosen, where the picture sits on it, and what is refused.
#include "platform/cups/cups-page-document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "labels/image-png-encoder.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

const char* const kHeader =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"T.PPD\"\n"
    "*Manufacturer: \"Test\"\n*Product: \"(T)\"\n*ModelName: \"T\"\n*ShortNickName: \"T\"\n"
    "*NickName: \"T\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n"
    "*Throughput: \"1\"\n";

/// Stock sizes only, 300 dpi, margins of 30 dots: "Wide" prints 591 x 295
/// dots, "Small" 236 x 354.
const char* const kStockSizes =
    "*DefaultResolution: 300dpi\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Wide\n"
    "*PageSize Wide: \"<</PageSize[160 90]>>setpagedevice\"\n"
    "*PageSize Small: \"<</PageSize[70 100]>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: Wide\n"
    "*PageRegion Wide: \"<</PageSize[160 90]>>setpagedevice\"\n"
    "*PageRegion Small: \"<</PageSize[70 100]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: Wide\n*ImageableArea Wide: \"7.2 7.2 149.04 78\"\n"
    "*ImageableArea Small: \"7.2 7.2 63.84 92.16\"\n"
    "*DefaultPaperDimension: Wide\n*PaperDimension Wide: \"160 90\"\n"
    "*PaperDimension Small: \"70 100\"\n";

/// Custom sizes with the QL's margins (18 dots across, 35 along), and the
/// resolution only on Ghostscript's command line, as Foomatic writes it.
const char* const kCustomSizes =
    "*HWMargins: 4.32 8.40 4.32 8.4\n*VariablePaperSize: True\n"
    "*MaxMediaWidth: \"100000\"\n*MaxMediaHeight: \"100000\"\n"
    "*CustomPageSize True: \"pop pop pop <</PageSize [5 -2 roll]>>setpagedevice\"\n"
    "*ParamCustomPageSize Width: 1 points 36 100000\n"
    "*ParamCustomPageSize Height: 2 points 36 100000\n"
    "*ParamCustomPageSize Orientation: 3 int 0 0\n"
    "*ParamCustomPageSize WidthOffset: 4 points 0 0\n"
    "*ParamCustomPageSize HeightOffset: 5 points 0 0\n"
    "*FoomaticRIPOptionSetting Resolution=300dpi: \" -r300x300\"\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: 62mm\n"
    "*PageSize 62mm: \"<</PageSize[176 284]>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: 62mm\n"
    "*PageRegion 62mm: \"<</PageSize[176 284]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: 62mm\n*ImageableArea 62mm: \"4.32 8.40 171.68 275.60\"\n"
    "*DefaultPaperDimension: 62mm\n*PaperDimension 62mm: \"176 284\"\n";

/// The same with a head of 80 bytes, 640 dots, as the ptouch PPDs say it.
const std::string kHeadOf640 = std::string(kCustomSizes) +
                               "*FoomaticRIPOptionSetting BytesPerLine=80: \" BytesPerLine=80 \"\n";

const char* const kPages =
    "*cupsFilter: \"application/vnd.cups-postscript 100 foomatic-rip\"\n"
    "*cupsFilter: \"application/vnd.cups-pdf 0 foomatic-rip\"\n";
const char* const kRaster = "*cupsFilter: \"application/vnd.cups-raster 100 rastertolabel\"\n";
const char* const kPictureAndPages =
    "*cupsFilter2: \"image/png image/png 0 -\"\n"
    "*cupsFilter2: \"application/pdf application/pdf 0 -\"\n";

struct PageCase {
    const char* name;
    const char* filters;
    const char* sizes;
    int width;
    int height;
    bool pageDriver;
    /// The page asked for; empty when the label is refused (or not a page driver).
    const char* pageSize;
    /// What the PostScript says, or the whole refusal.
    std::vector<const char*> says;
};

const PageCase cases[] = {
    {"StockSizeUpright",
     kPages,
     kStockSizes,
     591,
     295,
     true,
     "Wide",
     {"7.2 7.2 translate\n141.84 70.8 scale\n591 295 1 [591 0 0 -295 0 295]"}},
    {"StockSizeADotSpare",
     kPages,
     kStockSizes,
     590,
     294,
     true,
     "Wide",
     {"7.2 7.2 translate\n141.6 70.56 scale\n590 294 1 ["}},
    // 354 x 236 stands on "Small" turned a quarter clockwise.
    {"StockSizeOnItsSide",
     kPages,
     kStockSizes,
     354,
     236,
     true,
     "Small",
     {"7.2 7.2 translate\n56.64 84.96 scale\n236 354 1 ["}},
    {"StockSizeADotShort",
     kPages,
     kStockSizes,
     592,
     296,
     true,
     "",
     {"The label (50.1 x 25.1 mm) fits none of this printer's sizes: the printer's driver (T) "
      "takes only its stock sizes: 50 x 25 mm, 20 x 30 mm."}},
    // 591 + 36 dots across; 295 + 70 is 87.6 points, so two white rows below
    // make 367 dots, 88.08 points, which rounds to 88 within half a dot.
    {"CustomPage",
     kPages,
     kCustomSizes,
     591,
     295,
     true,
     "Custom.150.48x88.08",
     {"%%BoundingBox: 0 0 151 89\n", "4.32 8.88 translate\n141.84 70.8 scale\n"}},
    {"CustomPageTall",
     kPages,
     kCustomSizes,
     295,
     591,
     true,
     "Custom.79.44x160.08",
     {"4.32 9.84 translate\n70.8 141.84 scale\n"}},
    // 697 dots print across the 62 mm page: a label one dot wider is refused.
    {"CustomPageWidest", kPages, kCustomSizes, 697, 100, true, "Custom.175.92x41.04", {}},
    {"CustomPageTooWide",
     kPages,
     kCustomSizes,
     698,
     100,
     true,
     "",
     {"The label (59.1 x 8.5 mm) fits none of this printer's sizes: the printer's driver (T) "
      "takes custom sizes 9.7 to 59 mm across, at least 6.8 mm long."}},
    // A head of 640 dots on the 62 mm tape: the head, not the tape, bounds the label.
    {"HeadWidest", kPages, kHeadOf640.c_str(), 640, 100, true, "Custom.162.24x41.04", {}},
    {"WiderThanTheHead",
     kPages,
     kHeadOf640.c_str(),
     641,
     100,
     true,
     "",
     {"The label (54.3 x 8.5 mm) is wider than this printer prints: the printer's driver (T) "
      "prints at most 54.2 mm (640 dots) across."}},
    {"RasterDriver", kRaster, kStockSizes, 591, 295, false, "", {}},
    {"PictureDriver", kPictureAndPages, kStockSizes, 591, 295, false, "", {}},
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PageDocumentTest : public testing::TestWithParam<PageCase> {
  protected:
    test::TempDir files_;
};

TEST_P(PageDocumentTest, ChoosesThePageAndPlacesTheLabelOnWholeDots) {
    const PageCase& c = GetParam();
    const std::string ppd =
        test::writeFile(files_.file("t.ppd"), std::string(kHeader) + c.filters + c.sizes);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(c.width) * c.height, 0xffffffffu);
    pixels[0] = 0xff000000u;
    auto png = ImagePNGEncoder::encode(reinterpret_cast<const unsigned char*>(pixels.data()),
                                       c.width, c.height, c.width * 4);
    const std::string picture = test::writeFile(files_.file("label.png"), *png);
    const std::string page = files_.file("label.ps");

    const auto result = CupsPageDocument::write(ppd, {}, c.width * 72.0 / 300,
                                                c.height * 72.0 / 300, picture, page);
    EXPECT_EQ(result.pageDriver, c.pageDriver);
    EXPECT_EQ(result.pageSize, c.pageSize);
    // Asked without the picture, the same page or the same refusal.
    int dpiX = 0;
    int dpiY = 0;
    const auto planned = CupsPageDocument::plan(ppd, {}, c.width, c.height, dpiX, dpiY);
    EXPECT_EQ(planned.pageDriver, c.pageDriver);
    EXPECT_EQ(planned.pageSize, result.pageSize);
    EXPECT_EQ(planned.status, result.status);
    EXPECT_EQ(planned.message, result.message);
    EXPECT_EQ(dpiX, c.pageDriver ? 300 : 0);
    EXPECT_EQ(dpiY, dpiX);
    const bool refused = c.pageDriver && std::string(c.pageSize).empty();
    EXPECT_EQ(result.refusal, refused) << result.message;
    EXPECT_EQ(result.status, refused ? 0x040B : 0) << result.message;
    const std::string written = readAll(page);
    EXPECT_EQ(written.empty(), !c.pageDriver || refused);
    if (refused) {
        ASSERT_EQ(c.says.size(), 1u);
        EXPECT_EQ(result.message, c.says.front());
    }
    for (const char* said : refused ? std::vector<const char*>{} : c.says) {
        EXPECT_NE(written.find(said), std::string::npos) << said << "\nin:\n"
                                                         << written.substr(0, 600);
    }
    if (!refused && c.pageDriver) {
        // The corner dot is black, and it is the first sample: top left (or,
        // turned, top right, the first byte's last bit of the first row).
        const auto data = written.find("image\n");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(written.substr(data + 6, 1), std::string(c.pageSize) == "Small" ? "f" : "7");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PageDocumentTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
