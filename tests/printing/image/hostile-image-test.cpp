// Small files whose headers ask the decoders for far more memory than their
// pixel count suggests: each is refused as undecodable before the memory is taken.
#include "printing/plugin-print-image-request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "host/base64.h"
#include "host/bridge-error.h"

namespace tessaly {
namespace {

struct TiffShape {
    uint32_t width = 2;
    uint32_t height = 2;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 8;
    uint32_t rowsPerStrip = 2;
    uint32_t stripBytes = 4;  // what the header declares
    std::string data = std::string(4, '\x80');
    uint16_t compression = 1;  // 32773: PackBits, decoded into a buffer of the declared size
};

void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

/// A grey TIFF in one strip, written by hand so the header can say
/// things no TIFF writer would.
std::string handMadeTIFF(const TiffShape& shape) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    constexpr uint16_t shortType = 3, longType = 4;
    std::vector<Entry> entries = {
        {256, longType, shape.width},          {257, longType, shape.height},
        {258, shortType, shape.bitsPerSample}, {259, shortType, shape.compression},
        {262, shortType, 1},                   {273, longType, 0},  // strip offset, below
        {277, shortType, shape.samplesPerPixel}, {278, longType, shape.rowsPerStrip},
        {279, longType, shape.stripBytes},     {284, shortType, 1},
    };
    const uint32_t dataOffset = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    entries[5].value = dataOffset;
    std::string out = std::string("II*\0", 4);
    put32(out, 8);
    put16(out, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, 1);
        if (e.type == shortType) {
            put16(out, static_cast<uint16_t>(e.value));
            put16(out, 0);
        } else {
            put32(out, e.value);
        }
    }
    put32(out, 0);
    return out + shape.data;
}

BridgeError renderError(const std::string& picture) {
    nlohmann::json body = {{"printerName", "Label Printer"}, {"data", Base64::encode(picture)}};
    auto request = PluginPrintImageRequest::parse(body.dump());
    try {
        request.renderCenteredPNG({100, 100, 72, 72});
    } catch (const BridgeError& error) {
        return error;
    }
    ADD_FAILURE() << "the picture was rendered";
    return BridgeError::internalError("(nothing thrown)");
}

TEST(HostileImages, HandMadeTIFFOfPlainShapeRenders) {
    nlohmann::json body = {{"printerName", "Label Printer"},
                           {"data", Base64::encode(handMadeTIFF({}))}};
    auto request = PluginPrintImageRequest::parse(body.dump());
    EXPECT_FALSE(request.renderCenteredPNG({100, 100, 72, 72}).empty());
}

TEST(HostileImages, TIFFDeclaringHugeRowsIsRefusedAsUndecodable) {
    struct Case {
        const char* name;
        TiffShape shape;
    };
    const Case cases[] = {
        // 8 × 1024 pixels, but each row 65,281 samples long: half a gigabyte of strip.
        {"thousands of samples per pixel",
         {1024, 8, 65281, 8, 8, 16, std::string(16, '\0'), 32773}},
        // Eight 16-bit samples per pixel is within reason; one strip of 1.6 GB is not.
        {"one strip of gigabytes",
         {10000, 10000, 8, 16, 10000, 16, std::string(16, '\0'), 32773}},
        {"samples of 32 bits", {2, 2, 1, 32, 2, 16, std::string(16, '\0')}},
        {"samples of 3 bits", {2, 2, 1, 3, 2, 4, std::string(4, '\0')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeError error = renderError(handMadeTIFF(c.shape));
        EXPECT_EQ(error.kind(), BridgeError::Kind::badRequest);
        EXPECT_EQ(error.message(), "image data could not be decoded");
    }
}

}  // namespace
}  // namespace tessaly
