#include <gtest/gtest.h>

#include <string>

#include "ppd/ppd-reader.h"
#include "status/printer-media-endpoint.h"

namespace tessaly {
namespace {

// A label printer of 300 × 600 dpi with two sizes, one of them with 1/4 in margins,
// a size without a paper dimension, and custom sizes up to 4.09 in wide.
constexpr const char* kMediaPPD = R"(*PPD-Adobe: "4.3"
*DefaultResolution: 300x600dpi
*OpenUI *PageSize/Media Size: PickOne
*DefaultPageSize: w144h72
*PageSize w144h72/2 x 1 in: "<</PageSize[144 72]>>setpagedevice"
*PageSize Letterish/Odd: "<</PageSize[612 792]>>setpagedevice"
*PageSize w142h85/50 x 30 mm: "<</PageSize[141.73 85.04]>>setpagedevice"
*CloseUI: *PageSize
*ImageableArea w144h72/2 x 1 in: "18 18 126 54"
*PaperDimension w144h72/2 x 1 in: "144 72"
*PaperDimension w142h85/50 x 30 mm: "141.73 85.04"
*CustomPageSize True: "pop pop pop pop pop"
*ParamCustomPageSize Width: 1 points 36 295
*ParamCustomPageSize Height: 2 points 18 2880
)";

TEST(PrinterMedia, SizesMarginsLimitsAndResolutionFromThePPD) {
    PrinterRecord printer;
    printer.id = "Office_Label";
    const auto media = printerMediaJSON(printer, PPDReader::parse(kMediaPPD, "media.ppd"));

    EXPECT_EQ(media["printerID"], "Office_Label");
    EXPECT_EQ(media["resolution"], (nlohmann::json{{"xDpi", 300}, {"yDpi", 600}}));
    EXPECT_EQ(media["defaultSize"], "w144h72");
    // "Letterish" has neither a paper dimension nor a measuring keyword: left out.
    ASSERT_EQ(media["sizes"].size(), 2U);
    const auto& small = media["sizes"][0];
    EXPECT_EQ(small["keyword"], "w144h72");
    EXPECT_EQ(small["name"], "2 x 1 in");
    EXPECT_EQ(small["widthMm"], 50.8);
    EXPECT_EQ(small["heightMm"], 25.4);
    EXPECT_EQ(small["printableWidthMm"], 38.1);   // 108 points
    EXPECT_EQ(small["printableHeightMm"], 12.7);  // 36 points
    EXPECT_EQ(small["marginsMm"],
              (nlohmann::json{{"left", 6.35}, {"bottom", 6.35}, {"right", 6.35}, {"top", 6.35}}));
    EXPECT_EQ(small["printableWidthDots"], 450);   // 108 / 72 × 300
    EXPECT_EQ(small["printableHeightDots"], 300);  // 36 / 72 × 600
    // Without an imageable area the whole page prints.
    const auto& metric = media["sizes"][1];
    EXPECT_EQ(metric["widthMm"], 50.0);
    EXPECT_EQ(metric["printableHeightMm"], 30.0);
    EXPECT_EQ(media["custom"], (nlohmann::json{{"minWidthMm", 12.7},
                                               {"maxWidthMm", 104.07},
                                               {"minHeightMm", 6.35},
                                               {"maxHeightMm", 1016.0}}));
    EXPECT_EQ(media["maxPrintableWidthMm"], 104.07);
}

// A tape printer whose head prints 128 dots at 180 dpi (18.1 mm) on 24 mm
// tape that the PPD calls printable edge to edge.
constexpr const char* kTapePPD = R"(*PPD-Adobe: "4.3"
*FoomaticRIPOptionSetting Resolution=180dpi: " "
*FoomaticRIPOptionSetting BytesPerLine=16: " "
*OpenUI *PageSize/Tape: PickOne
*DefaultPageSize: tz-24
*PageSize tz-24/24 mm tape: "<</PageSize[68 284]>>setpagedevice"
*PageSize tz-12/12 mm tape: "<</PageSize[34 284]>>setpagedevice"
*CloseUI: *PageSize
*ImageableArea tz-24/24 mm tape: "0 0 68 284"
*ImageableArea tz-12/12 mm tape: "0 0 34 284"
*PaperDimension tz-24/24 mm tape: "68 284"
*PaperDimension tz-12/12 mm tape: "34 284"
)";

TEST(PrinterMedia, TapeWiderThanTheHeadPrintsOnlyWhatTheHeadReaches) {
    PrinterRecord printer;
    printer.id = "Tape";
    const auto media = printerMediaJSON(printer, PPDReader::parse(kTapePPD, "tape.ppd"));
    EXPECT_EQ(media["resolution"], (nlohmann::json{{"xDpi", 180}, {"yDpi", 180}}));
    ASSERT_EQ(media["sizes"].size(), 2U);
    const auto& wide = media["sizes"][0];
    EXPECT_EQ(wide["widthMm"], 23.99);
    EXPECT_EQ(wide["printableWidthDots"], 128);  // the head, not the tape
    EXPECT_EQ(wide["printableWidthMm"], 18.06);  // 128 / 180 in
    // The head sits in the middle of the tape.
    EXPECT_EQ(wide["marginsMm"]["left"], wide["marginsMm"]["right"]);
    EXPECT_GT(wide["marginsMm"]["left"].get<double>(), 2.9);
    // A tape narrower than the head prints edge to edge.
    EXPECT_EQ(media["sizes"][1]["printableWidthMm"], 11.99);
    EXPECT_EQ(media["maxPrintableWidthMm"], 18.06);
}

TEST(PrinterMedia, WithoutAPPDOnlyTheFallbackResolution) {
    PrinterRecord printer;
    printer.id = "Plain";
    const auto media = printerMediaJSON(printer, std::nullopt);
    EXPECT_EQ(media["resolution"], (nlohmann::json{{"xDpi", 203}, {"yDpi", 203}}));
    EXPECT_TRUE(media["sizes"].empty());
    EXPECT_TRUE(media["custom"].is_null());
    EXPECT_TRUE(media["maxPrintableWidthMm"].is_null());
    EXPECT_TRUE(media["defaultSize"].is_null());
}

}  // namespace
}  // namespace tessaly
