/*
 * Tests PrintImageRequest along the path a print request takes. parse reads a JSON body into the
 * printer name, the decoded picture with its Base64 text, a MIME type, a pixel size read from the
 * picture's header, and the numeric fields. printLayout turns that pixel size and the sizes in
 * millimetres into points and dot counts at the printer's resolution and media limits.
 * renderCenteredPNG decodes, turns and scales the picture onto a white canvas of those dots, and
 * pagePoints fits the page size to the dots. Layout needs the pixel size that parse fills in, and
 * rendering takes a layout, so most tests run the three in that order, with failures caught as
 * ServiceError by errorOf.
 */
#include "labels/print-image-request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "core/service-error.h"
#include "tests/labels/image-fixtures.h"
#include "text/base64.h"

namespace tessaly {
namespace {

using test::RGBA;

// Fields in extra go in first, and printerName and data are then set over them, so a caller can
// add fields but not change those two.
std::string body(const std::string& data, nlohmann::json extra = nlohmann::json::object()) {
    extra["printerName"] = "Label Printer";
    extra["data"] = data;
    return extra.dump();
}

// The header is passed without its comma, as in data:image/png;base64, and the comma is added
// here.
std::string dataURL(const std::string& header, const std::string& bytes) {
    return header + "," + Base64::encode(bytes);
}

// Returns the ServiceError the action throws. When nothing is thrown, it records a test failure
// and returns an internal error, so the caller's kind and message checks fail as well. Exceptions
// of any other type pass straight through.
template <class Action>
ServiceError errorOf(Action action) {
    try {
        action();
    } catch (const ServiceError& error) {
        return error;
    }
    ADD_FAILURE() << "no ServiceError was thrown";
    return ServiceError::internalError("(nothing thrown)");
}

// Built once and kept in a function-local static. Its 40 x 20 pixels form four quadrants: red,
// green, blue and yellow from top left to bottom right, as the unturned orientation case expects.
const std::string& quadrantPNG() {
    static const std::string bytes =
        test::makePNG(40, 20, [](int x, int y) { return test::quadrants(x, y, 40, 20); });
    return bytes;
}

const std::string& gifBytes() {
    // The length is given because the bytes hold NULs, where a constructor from a plain C string
    // would stop.
    static const std::string bytes("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    return bytes;
}

// ---- Parsing

struct PictureCase {
    const char* name;
    std::string data;
    std::string mimeType;
    // The size parse should read from the picture's header, or none when the bytes are not a
    // picture it reads.
    std::optional<std::pair<double, double>> pixels;
};

// A recognised data URL header decides the MIME type even when the bytes are of another kind, and
// image/jpg reads as image/jpeg. A GIF header, an unknown picture or a header lacking its comma
// leave image/png and no pixel size. Plain Base64 is recognised by its bytes, including TIFF in
// both byte orders. Blanks, line breaks and Unicode spaces around or within the text are dropped
// before decoding.
TEST(PrintImageRequestParse, TypeComesFromTheHeaderElseFromTheBytes) {
    const std::string png = quadrantPNG();
    const std::string jpeg =
        test::makeJPEG(30, 10, [](int x, int y) { return test::quadrants(x, y, 30, 10); });
    const std::string tiffLittle = test::makeTIFF(
        12, 7, [](int x, int y) { return test::quadrants(x, y, 12, 7); }, "l");
    const std::string tiffBig = test::makeTIFF(
        5, 9, [](int x, int y) { return test::quadrants(x, y, 5, 9); }, "b");
    const PictureCase cases[] = {
        {"jpeg header, png bytes", dataURL("data:image/jpeg;base64", png), "image/jpeg",
         std::pair{40.0, 20.0}},
        {"jpg header", dataURL("data:image/jpg;base64", jpeg), "image/jpeg", std::pair{30.0, 10.0}},
        {"png header, jpeg bytes", dataURL("data:image/png;base64", jpeg), "image/png",
         std::pair{30.0, 10.0}},
        {"tiff header", dataURL("data:image/tiff;base64", tiffLittle), "image/tiff",
         std::pair{12.0, 7.0}},
        {"gif header", dataURL("data:image/gif;base64", gifBytes()), "image/png", std::nullopt},
        {"header without comma is payload", "data:image/jpeg;base64" + Base64::encode(png),
         "image/png", std::nullopt},
        {"plain png", Base64::encode(png), "image/png", std::pair{40.0, 20.0}},
        {"plain jpeg", Base64::encode(jpeg), "image/jpeg", std::pair{30.0, 10.0}},
        {"plain little-endian tiff", Base64::encode(tiffLittle), "image/tiff",
         std::pair{12.0, 7.0}},
        {"plain big-endian tiff", Base64::encode(tiffBig), "image/tiff", std::pair{5.0, 9.0}},
        {"plain gif", Base64::encode(gifBytes()), "image/png", std::nullopt},
        {"blanks around and line breaks inside",
         " \n\t" + Base64::encode(png).insert(8, "\r\n") + "\n ", "image/png",
         std::pair{40.0, 20.0}},
        {"data URL behind a no-break space and a line separator",
         "\xC2\xA0" + dataURL("data:image/jpeg;base64", png) + "\xE2\x80\xA8", "image/jpeg",
         std::pair{40.0, 20.0}},
        {"plain Base64 within ideographic spaces",
         "\xE3\x80\x80" + Base64::encode(jpeg) + "\xE3\x80\x80\xC2\x85", "image/jpeg",
         std::pair{30.0, 10.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = PrintImageRequest::parse(body(c.data));
        EXPECT_EQ(request.printerName, "Label Printer");
        EXPECT_EQ(request.mimeType, c.mimeType);
        ASSERT_EQ(request.imageSizePixels.has_value(), c.pixels.has_value());
        if (c.pixels) {
            EXPECT_EQ(request.imageSizePixels->width, c.pixels->first);
            EXPECT_EQ(request.imageSizePixels->height, c.pixels->second);
        }
    }
}

// A body whose writer escapes every slash (as some JSON writers do) gives
// the picture the same as one that does not.
TEST(PrintImageRequestParse, EscapedSlashesAndLineBreaksInTheData) {
    const std::string payload = Base64::encode(quadrantPNG());
    const std::string plainBody = body(" data:image/png;base64," + payload + "\n");
    std::string escapedBody;
    // Escapes every slash in the whole body, header included, so the JSON text differs while its
    // parsed value stays the same.
    for (char c : plainBody) {
        escapedBody += c == '/' ? std::string(R"(\/)") : std::string(1, c);
    }
    // The header's image/png always holds a slash, so the two bodies are sure to differ.
    ASSERT_NE(escapedBody, plainBody);
    for (const std::string& text : {plainBody, escapedBody}) {
        SCOPED_TRACE(text.substr(0, 80));
        const auto request = PrintImageRequest::parse(text);
        EXPECT_EQ(request.imageData, quadrantPNG());
        EXPECT_EQ(request.fileBase64, payload);
        EXPECT_EQ(request.mimeType, "image/png");
        ASSERT_TRUE(request.imageSizePixels.has_value());
        EXPECT_EQ(request.imageSizePixels->width, 40);
    }
    // Here the escape sits inside the data value itself, so once unescaped the value is five
    // characters ending in a slash, and it is refused as Base64.
    EXPECT_EQ(errorOf([&] {
                  PrintImageRequest::parse(R"({"printerName":"L","data":"QUJD\/"})");
              }).message(),
              "`data` is not valid base64");
    // A data URL whose payload is only a line break decodes to nothing and is refused as empty,
    // not as bad Base64.
    EXPECT_EQ(errorOf([&] {
                  PrintImageRequest::parse(R"({"printerName":"L","data":"data:,\n"})");
              }).message(),
              "image data is empty");
}

// fileBase64 keeps only the payload, without the header or the blanks and line break around it.
// Absent numeric fields default to one copy, zero sizes and orientation 0.
TEST(PrintImageRequestParse, KeepsTheBytesAndTheBase64TextWithoutHeader) {
    const std::string payload = Base64::encode(quadrantPNG());
    auto request = PrintImageRequest::parse(body("  data:image/png;base64," + payload + "\n"));
    EXPECT_EQ(request.imageData, quadrantPNG());
    EXPECT_EQ(request.fileBase64, payload);
    EXPECT_EQ(request.copies, 1);
    EXPECT_EQ(request.printWidth, 0);
    EXPECT_EQ(request.printHeight, 0);
    EXPECT_EQ(request.orientation, 0);
}

// Numbers are taken as JSON numbers or numeric strings, and true reads as 1. Sizes keep their
// fractions and may be negative, and 1000 mm is still accepted. Orientation keeps only 0, 90, 180
// and 270, with 270.0 read as 270; any other angle, such as 45, -90 or 360, becomes 0 without an
// error.
TEST(PrintImageRequestParse, ReadsNumbersInTheirLooseForms) {
    struct Case {
        nlohmann::json fields;
        int64_t copies;
        double printWidth, printHeight;
        int64_t orientation;
    };
    const Case cases[] = {
        // Sizes keep their fractions: 4 x 6 in is 101.6 x 152.4 mm.
        {{{"copies", "3"}, {"printWidth", "50"}, {"printHeight", 30.9}}, 3, 50, 30.9, 0},
        {{{"printWidth", 101.6}, {"printHeight", "152.4"}}, 1, 101.6, 152.4, 0},
        {{{"printWidth", 1000}, {"printHeight", true}}, 1, 1000, 1, 0},
        {{{"copies", 999}, {"printWidth", -10}, {"orientation", 90}}, 999, -10, 0, 90},
        {{{"orientation", "180"}}, 1, 0, 0, 180},
        {{{"orientation", 270.0}}, 1, 0, 0, 270},
        {{{"orientation", 45}}, 1, 0, 0, 0},
        {{{"orientation", -90}}, 1, 0, 0, 0},
        {{{"orientation", 360}}, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        auto request = PrintImageRequest::parse(body(Base64::encode(quadrantPNG()), c.fields));
        EXPECT_EQ(request.copies, c.copies);
        EXPECT_EQ(request.printWidth, c.printWidth);
        EXPECT_EQ(request.printHeight, c.printHeight);
        EXPECT_EQ(request.orientation, c.orientation);
    }
}

TEST(PrintImageRequestParse, RefusesBadFieldsInOrder) {
    const std::string png = Base64::encode(quadrantPNG());
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"{printerName", "invalid JSON body: syntax error at line 1, column 2"},
        {"{\"printerName\": \"P\",\n \"data\": \"x\",\n}",
         "invalid JSON body: syntax error at line 3, column 1"},
        {"", "invalid JSON body: the body is empty"},
        {"[1, 2]", "request body must be a JSON object"},
        {R"({"data": "x"})", "missing required field: printerName"},
        {R"({"printerName": "", "data": "x"})", "`printerName` must be a non-empty string"},
        {R"({"printerName": "P"})", "missing required field: data"},
        {R"({"printerName": "P", "data": null})", "`data` must be a non-empty string"},
        {body("QUJDRA=A"), "`data` is not valid base64"},
        {body("A"), "`data` is not valid base64"},
        {body("data:image/png;base64,"), "image data is empty"},
        {body(" \n "), "image data is empty"},
        {body(png, {{"copies", 0}}), "`copies` must be between 1 and 999"},
        {body(png, {{"copies", 1000}}), "`copies` must be between 1 and 999"},
        {body(png, {{"copies", "two"}}), "`copies` must be an integer"},
        {body(png, {{"printWidth", "50mm"}}), "`printWidth` must be a number"},
        {body(png, {{"printHeight", nullptr}}), "`printHeight` must be a number"},
        // No label is a metre across: nothing that large is drawn.
        {body(png, {{"printWidth", 1000.5}}),
         "`printWidth` must be at most 1000 mm (0 or less: the picture's own size)"},
        {body(png, {{"printHeight", "4000"}}),
         "`printHeight` must be at most 1000 mm (0 or less: the picture's own size)"},
        {body(png, {{"printWidth", "1e999"}}),
         "`printWidth` must be at most 1000 mm (0 or less: the picture's own size)"},
        {body(png, {{"orientation", "left"}}), "`orientation` must be an integer"},
        // Copies are read before the sizes.
        {body(png, {{"copies", 0}, {"printWidth", "x"}}), "`copies` must be between 1 and 999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ServiceError error = errorOf([&] { PrintImageRequest::parse(c.body); });
        // Every one of these refusals is a bad request, not an internal error.
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), c.message);
    }
}

// ---- Layout

PrintImageRequest sized(double width, double height, double printWidth, double printHeight,
                        int64_t orientation) {
    // Sets only the fields printLayout reads and skips parse and its checks, so tests can give
    // sizes that parse would refuse.
    PrintImageRequest request;
    request.imageSizePixels = PrintImageRequest::PixelSize{width, height};
    request.printWidth = printWidth;
    request.printHeight = printHeight;
    request.orientation = orientation;
    return request;
}

// The limits are in points, in the order minimum width, maximum width, minimum height, maximum
// height. At 72 dpi a point is a dot, which keeps the expected numbers equal.
PPDInfo::MediaLimits limits(std::optional<double> minWidth, std::optional<double> maxWidth,
                            std::optional<double> minHeight, std::optional<double> maxHeight) {
    return PPDInfo::MediaLimits{minWidth, maxWidth, minHeight, maxHeight};
}

struct LayoutCase {
    const char* name;
    PrintImageRequest request;
    double dpi;
    std::optional<PPDInfo::MediaLimits> limits;
    double widthPoints, heightPoints;
    int64_t pixelWidth, pixelHeight;
};

// With one size given, the other follows the picture's aspect, which a quarter turn inverts. With
// both sizes given, the picture's shape is ignored, and with neither, each pixel is one dot. Media
// limits then clamp each side on its own, without keeping the aspect.
TEST(PrintImageRequestLayout, ComputesPointsAndDots) {
    const double mm50 = 50 / 25.4 * 72;  // 141.73...
    // Worked: 50 mm at 203 dpi is 50 / 25.4 x 203 = 399.6 dots, so 400, and 25 mm gives 199.8, so
    // 200. Turned, the height is 100 mm, 799.2 dots, so 799. At 300 dpi, 600 pixels are 2 in, or
    // 144 points. At 1 dpi the limits fix 180 x 252 points, which is 2.5 x 3.5 dots and rounds to
    // 3 x 4. 1 mm at 10 dpi is 0.39 dots, raised to 1.
    const LayoutCase cases[] = {
        {"width only, height follows the picture", sized(400, 200, 50, 0, 0), 203, std::nullopt,
         mm50, mm50 / 2, 400, 200},
        {"turned a quarter, the aspect turns too", sized(400, 200, 50, 0, 90), 203, std::nullopt,
         mm50, mm50 * 2, 400, 799},
        {"turned three quarters", sized(400, 200, 50, 0, 270), 203, std::nullopt, mm50, mm50 * 2,
         400, 799},
        {"turned half, as unturned", sized(400, 200, 50, 0, 180), 203, std::nullopt, mm50, mm50 / 2,
         400, 200},
        {"height only, width follows the picture", sized(400, 200, 0, 25, 0), 203, std::nullopt,
         mm50, mm50 / 2, 400, 200},
        {"both sizes, the picture's proportions ignored", sized(400, 200, 100, 150, 0), 203,
         std::nullopt, 100 / 25.4 * 72, 150 / 25.4 * 72, 799, 1199},
        {"no size: one pixel per dot", sized(600, 300, 0, 0, 0), 300, std::nullopt, 144, 72, 600,
         300},
        {"negative width counts as absent", sized(600, 300, -10, 0, 0), 300, std::nullopt, 144, 72,
         600, 300},
        {"negative height counts as absent", sized(600, 300, 0, -5, 0), 300, std::nullopt, 144, 72,
         600, 300},
        {"minimum width raises the width only", sized(50, 100, 0, 0, 0), 72,
         limits(72, std::nullopt, std::nullopt, std::nullopt), 72, 100, 72, 100},
        {"a width equal to the minimum stays", sized(72, 100, 0, 0, 0), 72,
         limits(72, 80, std::nullopt, std::nullopt), 72, 100, 72, 100},
        {"maximum width and height lower both", sized(600, 300, 0, 0, 0), 72,
         limits(std::nullopt, 400, std::nullopt, 200), 400, 200, 400, 200},
        {"minimum height raises the height only", sized(600, 30, 0, 0, 0), 72,
         limits(std::nullopt, std::nullopt, 50, std::nullopt), 600, 50, 600, 50},
        {"a maximum below the minimum wins", sized(50, 50, 0, 0, 0), 72, limits(100, 80, 90, 60),
         80, 60, 80, 60},
        {"limits that are all unknown change nothing", sized(600, 300, 0, 0, 0), 300,
         limits(std::nullopt, std::nullopt, std::nullopt, std::nullopt), 144, 72, 600, 300},
        {"halves round away from zero", sized(10, 10, 0, 0, 0), 1, limits(180, 180, 252, 252), 180,
         252, 3, 4},
        {"fewer than one dot gives one", sized(10, 10, 1, 1, 0), 10, std::nullopt, 72 / 25.4,
         72 / 25.4, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = c.request.printLayout(c.dpi, c.limits);
        EXPECT_NEAR(layout.widthPoints, c.widthPoints, 1e-9);
        EXPECT_NEAR(layout.heightPoints, c.heightPoints, 1e-9);
        EXPECT_EQ(layout.pixelWidth, c.pixelWidth);
        EXPECT_EQ(layout.pixelHeight, c.pixelHeight);
    }
}

// The two-resolution form counts dots on each side at its own dpi. 101.6 x 152.4 mm is exactly 4 x
// 6 in, so 812 x 1218 dots at 203 dpi, while 25 mm at 138 dpi down is 135.8 dots, so 136. With no
// size, 600 x 300 pixels at 300 dpi are 2 x 1 in, so 600 dots at 600 dpi down.
TEST(PrintImageRequestLayout, SizesComeToTheNearestDotAtEachSidesResolution) {
    struct Case {
        const char* name;
        PrintImageRequest request;
        double dpiX, dpiY;
        int64_t pixelWidth, pixelHeight;
    };
    const Case cases[] = {
        // 4 x 6 in: exactly 812 x 1218 dots at 203 dpi, no whole millimetres are.
        {"4 x 6 in at 203 dpi", sized(812, 1218, 101.6, 152.4, 0), 203, 203, 812, 1218},
        {"4 x 6 in at 300 dpi", sized(812, 1218, 101.6, 152.4, 0), 300, 300, 1200, 1800},
        // 456.75 and 253.75 dots: to the nearest.
        {"2.25 x 1.25 in at 203 dpi", sized(400, 200, 57.15, 31.75, 0), 203, 203, 457, 254},
        {"2.25 x 1.25 in at 300 dpi", sized(400, 200, 57.15, 31.75, 0), 300, 300, 675, 375},
        {"whole millimetres as before", sized(400, 200, 50, 25, 0), 203, 203, 400, 200},
        {"twice the dots down", sized(812, 1218, 101.6, 152.4, 0), 300, 600, 1200, 3600},
        {"fewer dots down", sized(400, 200, 50, 25, 0), 203, 138, 400, 136},
        // Without a size the picture's pixels are dots across, and as many
        // dots down as make it as tall as it is wide per pixel.
        {"no size, twice the dots down", sized(600, 300, 0, 0, 0), 300, 600, 600, 600},
        {"width only, twice the dots down", sized(400, 200, 50, 0, 0), 203, 406, 400, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = c.request.printLayout(c.dpiX, c.dpiY, std::nullopt);
        EXPECT_EQ(layout.pixelWidth, c.pixelWidth);
        EXPECT_EQ(layout.pixelHeight, c.pixelHeight);
        // The layout carries both resolutions on as given.
        EXPECT_EQ(layout.dpiX, c.dpiX);
        EXPECT_EQ(layout.dpiY, c.dpiY);
    }
}

// The resolution is checked before the picture's size, so a request with no pixel size and zero
// dpi reports the dpi. NaN, zero and negative dpi are refused, as are a missing, zero or negative
// side.
TEST(PrintImageRequestLayout, RefusesABadResolutionOrPictureSize) {
    struct Case {
        const char* name;
        PrintImageRequest request;
        double dpi;
        std::string message;
    };
    // Default-constructed, so it has no pixel size.
    PrintImageRequest unreadable;
    const Case cases[] = {
        {"zero dpi", sized(400, 200, 0, 0, 0), 0, "printer dpi is invalid"},
        {"negative dpi", sized(400, 200, 0, 0, 0), -203, "printer dpi is invalid"},
        {"dpi not a number", sized(400, 200, 0, 0, 0), std::nan(""), "printer dpi is invalid"},
        {"dpi first", unreadable, 0, "printer dpi is invalid"},
        {"no pixel size", unreadable, 203, "image size is invalid"},
        {"zero width", sized(0, 200, 50, 0, 0), 203, "image size is invalid"},
        {"negative height", sized(400, -1, 50, 0, 0), 203, "image size is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceError error = errorOf([&] { c.request.printLayout(c.dpi, std::nullopt); });
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), c.message);
    }
}

// sized skips parse's 1000 mm cap, so the width in dots, far beyond int64_t, is clamped to its
// maximum. The 1 mm height still comes to 1 / 25.4 x 203 = 7.99 dots, so 8.
TEST(PrintImageRequestLayout, DotCountsBeyondRangeSaturateInsteadOfOverflowing) {
    const double huge = static_cast<double>(std::numeric_limits<int64_t>::max());
    auto layout = sized(400, 200, huge, 1, 0).printLayout(203, {});
    EXPECT_EQ(layout.pixelWidth, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(layout.pixelHeight, 8);
}

// ---- Rendering

test::Bitmap render(const PrintImageRequest& request, const PrintImageRequest::Layout& layout) {
    // Checks the canvas against the layout's dots with EXPECT rather than ASSERT, so each caller's
    // own checks still run.
    test::Bitmap bitmap = test::decodePNG(request.renderCenteredPNG(layout));
    EXPECT_EQ(bitmap.width, layout.pixelWidth);
    EXPECT_EQ(bitmap.height, layout.pixelHeight);
    return bitmap;
}

PrintImageRequest::Layout square100() {
    // A 100 x 100 dot canvas, onto which the 40 x 20 quadrant picture scales by 2.5.
    return {100, 100, 72, 72};
}

struct Rect {
    int x0, y0, x1, y1;  // half-open
};

struct OrientationCase {
    int64_t orientation;
    /// Where the 40 × 20 picture lands on a 100 × 100 canvas (scaled 2.5).
    Rect drawn;
    /// The colours at the drawn area's top-left, top-right, bottom-left and bottom-right.
    RGBA topLeft, topRight, bottomLeft, bottomRight;
};

// Unturned, the picture scales to 100 x 50 and sits in rows 25 to 75, while a quarter turn makes
// it 50 x 100 in columns 25 to 75. Turning by 90 moves the bottom-left blue to the top left, and
// 180 swaps each corner with its opposite.
const OrientationCase orientationCases[] = {
    {0, {0, 25, 100, 75}, test::red, test::green, test::blue, test::yellow},
    {90, {25, 0, 75, 100}, test::blue, test::red, test::yellow, test::green},
    {180, {0, 25, 100, 75}, test::yellow, test::blue, test::green, test::red},
    {270, {25, 0, 75, 100}, test::green, test::yellow, test::red, test::blue},
};

// Corners are sampled inset dots inward, so the blend that scaling leaves at the picture's edges
// stays out of the check. The tolerance is passed to test::near for each comparison.
void expectCorners(const test::Bitmap& bitmap, const OrientationCase& c, int inset, int tolerance) {
    const Rect& r = c.drawn;
    EXPECT_PRED3(test::near, bitmap.at(r.x0 + inset, r.y0 + inset), c.topLeft, tolerance);
    EXPECT_PRED3(test::near, bitmap.at(r.x1 - 1 - inset, r.y0 + inset), c.topRight, tolerance);
    EXPECT_PRED3(test::near, bitmap.at(r.x0 + inset, r.y1 - 1 - inset), c.bottomLeft, tolerance);
    EXPECT_PRED3(test::near, bitmap.at(r.x1 - 1 - inset, r.y1 - 1 - inset), c.bottomRight,
                 tolerance);
}

/// Every pixel outside the drawn area is opaque white.
void expectWhiteOutside(const test::Bitmap& bitmap, const Rect& r) {
    // Strays are counted so that a bad area fails once, not once per pixel.
    int stray = 0;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
            if (!inside && !(bitmap.at(x, y) == test::white)) {
                ++stray;
            }
        }
    }
    EXPECT_EQ(stray, 0);
}

TEST(PrintImageRequestRender, TurnsScalesAndCentresThePictureOnWhite) {
    for (const auto& c : orientationCases) {
        SCOPED_TRACE(c.orientation);
        auto request = PrintImageRequest::parse(
            body(Base64::encode(quadrantPNG()), {{"orientation", c.orientation}}));
        auto bitmap = render(request, square100());
        ASSERT_EQ(bitmap.width, 100);
        // Two dots in and with no tolerance, the scaled corners must be the exact quadrant
        // colours.
        expectCorners(bitmap, c, 2, 0);
        expectWhiteOutside(bitmap, c.drawn);
    }
}

TEST(PrintImageRequestRender, OnePixelPerDotCopiesThePictureExactly) {
    for (const auto& c : orientationCases) {
        SCOPED_TRACE(c.orientation);
        auto request = PrintImageRequest::parse(
            body(Base64::encode(quadrantPNG()), {{"orientation", c.orientation}}));
        // No size at 203 dpi makes one dot per pixel, so the canvas is the turned picture's own 40
        // x 20 or 20 x 40.
        auto layout = request.printLayout(203, std::nullopt);
        bool quarterTurn = c.orientation == 90 || c.orientation == 270;
        EXPECT_EQ(layout.pixelWidth, quarterTurn ? 20 : 40);
        EXPECT_EQ(layout.pixelHeight, quarterTurn ? 40 : 20);
        auto bitmap = render(request, layout);
        ASSERT_GT(bitmap.width, 0);
        OrientationCase whole = c;
        // The whole canvas is the drawn area, so inset 0 checks the outermost dots themselves.
        whole.drawn = {0, 0, bitmap.width, bitmap.height};
        expectCorners(bitmap, whole, 0, 0);
    }
}

struct PlacementCase {
    const char* name;
    int pictureWidth, pictureHeight;
    nlohmann::json fields;
    int canvasWidth, canvasHeight;
    /// The first and last columns the picture covers entirely.
    int firstBlack, lastBlack;
    /// The column beyond each end: white, or partly covered when the picture's
    /// scaled width is not a whole number of dots.
    RGBA beforeFirst, afterLast;
};

// A wholly black picture makes each column's coverage readable: a white neighbour shows a clean
// edge and a grey one a partly covered column. The turned case's 399.5 dots come from 200 columns
// scaled by 799 / 400, the factor that fits the turned 200 x 400 picture to the canvas height.
TEST(PrintImageRequestRender, CentredPicturesStartOnWholeDots) {
    const RGBA half{128, 128, 128, 255};
    const PlacementCase cases[] = {
        // 810 dots on 815: centred at 2.5 dots, placed at 3 (halves away from zero).
        {"letter-boxed picture", 810, 100, {}, 815, 100, 3, 812, test::white, test::white},
        // 400 × 200 turned, 50 mm at 203 dpi: 400 × 799 dots, the picture
        // 399.5 dots wide from column 0 on; the last column half covered.
        {"quarter turn",
         400,
         200,
         {{"printWidth", 50}, {"orientation", 90}},
         400,
         799,
         0,
         398,
         test::white,
         half},
        // A picture of the canvas's own size is copied dot for dot.
        {"own size", 300, 120, {}, 300, 120, 0, 299, test::white, test::white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string black =
            test::makePNG(c.pictureWidth, c.pictureHeight, [](int, int) { return test::black; });
        auto request = PrintImageRequest::parse(body(Base64::encode(black), c.fields));
        auto bitmap = render(request, {c.canvasWidth, c.canvasHeight, 0, 0});
        ASSERT_EQ(bitmap.width, c.canvasWidth);
        ASSERT_EQ(bitmap.height, c.canvasHeight);
        // Top, middle and bottom rows are all checked, so the edges must hold down the whole
        // height.
        for (int y : {0, c.canvasHeight / 2, c.canvasHeight - 1}) {
            SCOPED_TRACE(y);
            if (c.firstBlack > 0) {
                EXPECT_EQ(bitmap.at(c.firstBlack - 1, y), c.beforeFirst);
            }
            EXPECT_EQ(bitmap.at(c.firstBlack, y), test::black);
            EXPECT_EQ(bitmap.at(c.lastBlack, y), test::black);
            if (c.lastBlack + 1 < c.canvasWidth) {
                // Compared within 2, because the grey of a half-covered column depends on
                // blending.
                EXPECT_PRED3(test::near, bitmap.at(c.lastBlack + 1, y), c.afterLast, 2);
            }
        }
    }
}

// With no size at 203 dpi, the layout is the picture's own 203 x 97, and every dot must equal its
// pixel exactly.
TEST(PrintImageRequestRender, APictureOfTheCanvasSizeIsCopiedPixelForPixel) {
    // Every dot differs from its neighbours: any resampling would show.
    const auto checker = [](int x, int y) {
        return (x * 7 + y * 3) % 5 == 0 ? test::black : ((x + y) % 2 ? test::red : test::white);
    };
    std::string picture = test::makePNG(203, 97, checker);
    auto request = PrintImageRequest::parse(body(Base64::encode(picture)));
    auto bitmap = render(request, request.printLayout(203, std::nullopt));
    ASSERT_EQ(bitmap.width, 203);
    ASSERT_EQ(bitmap.height, 97);
    int differing = 0;
    for (int y = 0; y < 97; ++y) {
        for (int x = 0; x < 203; ++x) {
            differing += bitmap.at(x, y) == checker(x, y) ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0);
}

// Each size converts exactly. 101.6 x 152.4 mm is 4 x 6 in, so 812 x 1218 dots at 203 dpi, and
// 57.15 x 31.75 mm is 2.25 x 1.25 in, so 675 x 375 at 300 dpi. 25.4 x 12.7 mm is 1 x 0.5 in, so
// 300 dots each way at 300 x 600. The canvas therefore equals the picture, and nothing is
// resampled.
TEST(PrintImageRequestRender, APictureWithTheLabelsDotsGoesThroughUntouched) {
    // A 4 x 6 in shipping label drawn by a page at 203 dpi, sent with its
    // size in millimetres: every dot as sent.
    const auto checker = [](int x, int y) {
        return (x * 7 + y * 3) % 5 == 0 ? test::black : ((x + y) % 2 ? test::red : test::white);
    };
    struct Case {
        const char* name;
        int width, height;
        double printWidth, printHeight, dpiX, dpiY;
    };
    const Case cases[] = {
        {"4 x 6 in at 203 dpi", 812, 1218, 101.6, 152.4, 203, 203},
        {"2.25 x 1.25 in at 300 dpi", 675, 375, 57.15, 31.75, 300, 300},
        {"1 x 0.5 in at 300 x 600 dpi", 300, 300, 25.4, 12.7, 300, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = PrintImageRequest::parse(
            body(Base64::encode(test::makePNG(c.width, c.height, checker)),
                 {{"printWidth", c.printWidth}, {"printHeight", c.printHeight}}));
        auto bitmap = render(request, request.printLayout(c.dpiX, c.dpiY, std::nullopt));
        ASSERT_EQ(bitmap.width, c.width);
        ASSERT_EQ(bitmap.height, c.height);
        int differing = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                differing += bitmap.at(x, y) == checker(x, y) ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// 60 x 30 pixels at 300 dpi across are 0.2 x 0.1 in, so 60 x 60 dots at 600 dpi down. Turned, the
// 30 x 60 picture becomes 30 x 120 dots.
TEST(PrintImageRequestRender, TwiceTheDotsDownRepeatEveryRowExactly) {
    // A picture laid out at the horizontal resolution on a 300 x 600 dpi
    // printer: each of its rows becomes two, nothing blurred.
    const auto checker = [](int x, int y) {
        return (x * 7 + y * 3) % 5 == 0 ? test::black : ((x + y) % 2 ? test::red : test::white);
    };
    for (int64_t orientation : {0, 90}) {
        SCOPED_TRACE(orientation);
        auto request = PrintImageRequest::parse(
            body(Base64::encode(test::makePNG(60, 30, checker)), {{"orientation", orientation}}));
        auto layout = request.printLayout(300, 600, std::nullopt);
        const bool turned = orientation == 90;
        ASSERT_EQ(layout.pixelWidth, turned ? 30 : 60);
        ASSERT_EQ(layout.pixelHeight, turned ? 120 : 60);
        auto bitmap = render(request, layout);
        int differing = 0;
        for (int y = 0; y < bitmap.height; ++y) {
            for (int x = 0; x < bitmap.width; ++x) {
                // Turned a quarter clockwise: the picture's column y/2 from
                // the left is the canvas's row, its row from the bottom the column.
                const RGBA expected = turned ? checker(y / 2, 29 - x) : checker(x, y / 2);
                differing += bitmap.at(x, y) == expected ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// pagePoints gives a page size in points that yields exactly the wanted dot count once converted
// to hundredths of a millimetre, truncated or rounded, and then to dots. Worked: 141.88 points are
// 5005.2 hundredths, and 5005 x 203 / 2540 = 400.006, so 400 dots. 54 points are exactly 1905
// hundredths, or 152.25 dots, cut to 152.
TEST(PrintImageRequestPage, HoldsExactlyTheDotsWhateverReadsItInHundredthsOfAMillimetre) {
    struct Case {
        double labelPoints;
        int64_t dots;
        double dpi;
        double points;
    };
    const Case cases[] = {
        // 50 × 25 mm at 203 dpi: 141.73 points would reach the printer as 399 dots.
        {141.7322835, 400, 203, 141.88},
        {70.8661417, 200, 203, 70.96},
        {283.4645669, 799, 203, 283.47},
        {170.0787402, 480, 203, 170.25},
        // 4 × 6 inches: whole hundredths of a millimetre, one hundredth of a point above.
        {288, 812, 203, 288.01},
        {432, 1800, 300, 432.01},
        // A label at the printer's smallest width (54 points, 152.25 dots)
        // keeps its length: 152 dots fit, and a page of 152 dots would be too small.
        {54, 152, 203, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dots);
        const double points = PrintImageRequest::pagePoints(c.labelPoints, c.dots, c.dpi);
        EXPECT_DOUBLE_EQ(points, c.points);
        // The page is never more than half a hundredth of a point smaller than the label.
        EXPECT_GE(points, c.labelPoints - 0.005);
        // The scheduler cuts (or rounds) to hundredths of a millimetre, the printer cuts to dots.
        const auto cut = static_cast<int64_t>(points * 2540 / 72);
        EXPECT_EQ(cut * static_cast<int64_t>(c.dpi) / 2540, c.dots);
        EXPECT_EQ(std::llround(points * 2540 / 72) * static_cast<int64_t>(c.dpi) / 2540, c.dots);
    }
}

// A minimum width of 72 points at 72 dpi widens the canvas to 72 dots without stretching the
// 50-dot picture. The picture is centred at (72 - 50) / 2 = 11, covering columns 11 to 60.
TEST(PrintImageRequestRender, MinimumWidthLetterBoxesThePicture) {
    std::string picture = test::makePNG(50, 100, [](int, int) { return test::blue; });
    auto request = PrintImageRequest::parse(body(Base64::encode(picture)));
    auto layout = request.printLayout(72, limits(72, std::nullopt, std::nullopt, std::nullopt));
    auto bitmap = render(request, layout);
    ASSERT_EQ(bitmap.width, 72);
    expectWhiteOutside(bitmap, {11, 0, 61, 100});
    EXPECT_EQ(bitmap.at(11, 0), test::blue);
    EXPECT_EQ(bitmap.at(60, 99), test::blue);
}

// Scaled 2.5 into rows 25 to 75, the transparent half covers columns 0 to 49 and keeps alpha 0
// rather than turning white, while the canvas outside stays opaque white.
TEST(PrintImageRequestRender, KeepsTransparencyInsideTheDrawnArea) {
    // Left half fully transparent, right half half-transparent red.
    std::string png = test::makePNG(40, 20, [](int x, int) {
        return x < 20 ? RGBA{0, 0, 0, 0} : RGBA{255, 0, 0, 128};
    });
    auto request = PrintImageRequest::parse(body(dataURL("data:image/png;base64", png)));
    auto bitmap = render(request, square100());
    ASSERT_EQ(bitmap.width, 100);
    expectWhiteOutside(bitmap, {0, 25, 100, 75});
    EXPECT_EQ(bitmap.at(2, 27).a, 0);
    EXPECT_EQ(bitmap.at(45, 50).a, 0);
    EXPECT_PRED3(test::near, bitmap.at(55, 50), (RGBA{255, 0, 0, 128}), 1);
    EXPECT_PRED3(test::near, bitmap.at(97, 72), (RGBA{255, 0, 0, 128}), 1);
}

// All pictures are drawn turned a quarter, so the expected corners are those of orientation 90.
// JPEG is lossy, hence its tolerance of 12, while TIFF must match exactly; every case samples 4
// dots in.
TEST(PrintImageRequestRender, DecodesJPEGAndTIFFPictures) {
    auto quadrant = [](int x, int y) { return test::quadrants(x, y, 40, 20); };
    auto halfTransparentTIFF = test::makeTIFF(40, 20, [](int x, int y) {
        RGBA c = test::quadrants(x, y, 40, 20);
        c.a = y < 10 ? 255 : 0;
        return c;
    });
    struct Case {
        const char* name;
        std::string bytes;
        int tolerance;
        bool bottomTransparent;
    };
    const Case cases[] = {
        {"jpeg", test::makeJPEG(40, 20, quadrant), 12, false},
        {"little-endian tiff", test::makeTIFF(40, 20, quadrant, "l"), 0, false},
        {"big-endian tiff", test::makeTIFF(40, 20, quadrant, "b"), 0, false},
        {"tiff with alpha", halfTransparentTIFF, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request =
            PrintImageRequest::parse(body(Base64::encode(c.bytes), {{"orientation", 90}}));
        auto bitmap = render(request, square100());
        ASSERT_EQ(bitmap.width, 100);
        OrientationCase expected = orientationCases[1];
        if (c.bottomTransparent) {
            // Turned a quarter, the picture's bottom half is the left half.
            expected.topLeft = expected.bottomLeft = RGBA{0, 0, 0, 0};
        }
        expectCorners(bitmap, expected, 4, c.tolerance);
        expectWhiteOutside(bitmap, expected.drawn);
    }
}

// The header sets the MIME type, but decoding follows the bytes: PNG bytes under any header, GIF
// and an empty type included, render the same picture.
TEST(PrintImageRequestRender, EveryDataURLHeaderRendersTheSamePicture) {
    const std::pair<const char*, std::string> cases[] = {
        {"data:image/png;base64", "image/png"},  {"data:image/jpeg;base64", "image/jpeg"},
        {"data:image/jpg;base64", "image/jpeg"}, {"data:image/tiff;base64", "image/tiff"},
        {"data:image/gif;base64", "image/png"},  {"data:;base64", "image/png"},
    };
    for (const auto& [header, mimeType] : cases) {
        SCOPED_TRACE(header);
        auto request = PrintImageRequest::parse(body(dataURL(header, quadrantPNG())));
        EXPECT_EQ(request.mimeType, mimeType);
        auto bitmap = render(request, request.printLayout(203, std::nullopt));
        ASSERT_EQ(bitmap.width, 40);
        EXPECT_EQ(bitmap.at(0, 0), test::red);
        EXPECT_EQ(bitmap.at(39, 19), test::yellow);
    }
}

TEST(PrintImageRequestRender, RefusesPicturesThatDoNotDecode) {
    std::string png = quadrantPNG();
    std::string badCRC = png;
    // The last byte of the IDAT chunk's checksum (IEND's 12 bytes follow it).
    badCRC[badCRC.size() - 13] ^= 0x55;
    std::string tiff = test::makeTIFF(40, 20, [](int, int) { return test::red; });
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not a picture", "hello, printer"},
        {"gif", gifBytes()},
        {"truncated png", png.substr(0, png.size() - 30)},
        {"png with a damaged checksum", badCRC},
        {"tiff cut short", tiff.substr(0, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = PrintImageRequest::parse(body(Base64::encode(c.bytes)));
        ServiceError error = errorOf([&] { request.renderCenteredPNG(square100()); });
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), "image data could not be decoded");
    }
    // Bytes without a readable header already fail at the layout.
    auto request = PrintImageRequest::parse(body(Base64::encode("hello, printer")));
    EXPECT_FALSE(request.imageSizePixels);
    EXPECT_EQ(errorOf([&] { request.printLayout(203, std::nullopt); }).message(),
              "image size is invalid");
}

// Canvas sizes are refused as internal errors, not bad requests. 10001 x 10000 is 100,010,000
// dots, widths at the int64_t maximum exceed any such count, and a zero width gives no canvas.
TEST(PrintImageRequestRender, RefusesCanvasesAndPicturesTooLargeBeforeAllocating) {
    auto request = PrintImageRequest::parse(body(Base64::encode(quadrantPNG())));
    const int64_t huge = std::numeric_limits<int64_t>::max();
    const PrintImageRequest::Layout layouts[] = {
        {10001, 10000, 0, 0},  // just over 100,000,000 dots
        {huge, 8, 0, 0},      {huge, huge, 0, 0},
        {40000, 1, 0, 0},  // a side beyond what the canvas library takes
        {0, 10, 0, 0},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.pixelWidth) + " x " +
                     std::to_string(layout.pixelHeight));
        ServiceError error = errorOf([&] { request.renderCenteredPNG(layout); });
        EXPECT_EQ(error.kind(), ServiceError::Kind::internalError);
        EXPECT_EQ(error.message(), "failed to create print image canvas");
    }

    // A few dozen bytes declaring a picture too large to take in: refused from
    // the header, whether by its pixel count or by a side the canvas library
    // cannot hold.
    const std::pair<uint32_t, uint32_t> declared[] = {{20000, 20000}, {40000, 10}};
    for (const auto& [width, height] : declared) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // The declared size is read from the header at parse, so the refusal comes when rendering.
        // 20000 x 20000 is 400,000,000 pixels.
        auto bomb =
            PrintImageRequest::parse(body(Base64::encode(test::makePNGDeclaring(width, height))));
        ASSERT_TRUE(bomb.imageSizePixels);
        EXPECT_EQ(bomb.imageSizePixels->width, width);
        EXPECT_EQ(bomb.imageSizePixels->height, height);
        ServiceError error = errorOf([&] { bomb.renderCenteredPNG(square100()); });
        EXPECT_EQ(error.kind(), ServiceError::Kind::internalError);
        EXPECT_EQ(error.message(), "failed to create print image canvas");
    }
}

}  // namespace
}  // namespace tessaly
