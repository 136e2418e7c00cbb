// Small files whose headers ask the decoders for far more memory than their
// pixel count suggests: each is refused as undecodable before the memory is taken.
#include "labels/print-image-request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/service-error.h"
#include "labels/image-decoder.h"
#include "tests/labels/image-fixtures.h"
#include "text/base64.h"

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
        {256, longType, shape.width},
        {257, longType, shape.height},
        {258, shortType, shape.bitsPerSample},
        {259, shortType, shape.compression},
        {262, shortType, 1},
        {273, longType, 0},  // strip offset, below
        {277, shortType, shape.samplesPerPixel},
        {278, longType, shape.rowsPerStrip},
        {279, longType, shape.stripBytes},
        {284, shortType, 1},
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

ServiceError renderError(const std::string& picture) {
    nlohmann::json body = {{"printerName", "Label Printer"}, {"data", Base64::encode(picture)}};
    auto request = PrintImageRequest::parse(body.dump());
    try {
        request.renderCenteredPNG({100, 100, 72, 72});
    } catch (const ServiceError& error) {
        return error;
    }
    ADD_FAILURE() << "the picture was rendered";
    return ServiceError::internalError("(nothing thrown)");
}

TEST(HostileImages, HandMadeTIFFOfPlainShapeRenders) {
    nlohmann::json body = {{"printerName", "Label Printer"},
                           {"data", Base64::encode(handMadeTIFF({}))}};
    auto request = PrintImageRequest::parse(body.dump());
    EXPECT_FALSE(request.renderCenteredPNG({100, 100, 72, 72}).empty());
}

TEST(HostileImages, TIFFDeclaringHugeRowsIsRefusedAsUndecodable) {
    struct Case {
        const char* name;
        TiffShape shape;
        std::string message = "image data could not be decoded";
    };
    const Case cases[] = {
        // 8 × 1024 pixels, but each row 65,281 samples long: half a gigabyte of strip.
        {"thousands of samples per pixel",
         {1024, 8, 65281, 8, 8, 16, std::string(16, '\0'), 32773}},
        // One strip of 1.6 GB; its 100 megapixels are far more than a label needs anyway.
        {"one strip of gigabytes",
         {10000, 10000, 8, 16, 10000, 16, std::string(16, '\0'), 32773},
         "image has far more pixels than the label needs (10000 x 10000)"},
        {"samples of 32 bits", {2, 2, 1, 32, 2, 16, std::string(16, '\0')}},
        {"samples of 3 bits", {2, 2, 1, 3, 2, 4, std::string(4, '\0')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceError error = renderError(handMadeTIFF(c.shape));
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), c.message);
    }
}

/// A small progressive JPEG whose frame header then declares `width` × `height`.
std::string progressiveJPEGDeclaring(uint16_t width, uint16_t height) {
    std::string bytes = test::makeJPEG(
        16, 16, [](int, int) { return test::white; }, 95, true);
    // SOF2: marker, length (2), precision (1), height (2), width (2).
    auto frame = bytes.find("\xFF\xC2");
    EXPECT_NE(frame, std::string::npos);
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
    return bytes;
}

/// A colour progressive JPEG of `width` × `height` in `scans` scans (at most
/// 3 × 704): for each component its DC coefficients, then each AC
/// coefficient in a band of its own, each sent in eleven steps of one bit
/// (the most libjpeg writes for 8-bit samples), so that every scan walks the
/// whole picture again.
std::string jpegOfScans(int width, int height, int scans) {
    std::vector<jpeg_scan_info> script;
    auto full = [&] { return static_cast<int>(script.size()) >= scans; };
    for (int component = 0; component < 3 && !full(); ++component) {
        for (int coefficient = 0; coefficient < 64 && !full(); ++coefficient) {
            for (int bit = 10; bit >= 0 && !full(); --bit) {
                jpeg_scan_info scan{};
                scan.comps_in_scan = 1;
                scan.component_index[0] = component;
                scan.Ss = coefficient;
                scan.Se = coefficient;
                scan.Ah = bit == 10 ? 0 : bit + 1;
                scan.Al = bit;
                script.push_back(scan);
            }
        }
    }
    EXPECT_EQ(static_cast<int>(script.size()), scans);
    // Every component needs its first DC scan: those go first.
    for (int component = 1; component < 3; ++component) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = 1;
        dc.component_index[0] = component;
        dc.Al = 10;
        auto same = [&](const jpeg_scan_info& scan) {
            return scan.component_index[0] == component && scan.Se == 0 && scan.Ah == 0;
        };
        if (std::none_of(script.begin(), script.end(), same)) {
            script.insert(script.begin(), dc);
            script.pop_back();
        }
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<unsigned char>((i * 7 + info.next_scanline * 3) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

// Every scan of a progressive file walks the whole picture again: a file of
// hundreds of scans is refused as undecodable instead of costing seconds,
// while the scan counts encoders write still decode.
TEST(HostileImages, ProgressiveJPEGOfHundredsOfScansIsRefused) {
    struct Case {
        int scans;
        ImageDecoder::Status status;
    };
    const Case cases[] = {
        {6, ImageDecoder::Status::decoded},      {64, ImageDecoder::Status::decoded},
        {100, ImageDecoder::Status::decoded},    {101, ImageDecoder::Status::unreadable},
        {400, ImageDecoder::Status::unreadable}, {990, ImageDecoder::Status::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans);
        const std::string jpeg = jpegOfScans(256, 256, c.scans);
        auto result = ImageDecoder::decode(jpeg, 1'000'000);
        EXPECT_EQ(result.status, c.status);
        if (c.status == ImageDecoder::Status::decoded) {
            EXPECT_EQ(result.image.width, 256);
        }
    }
    // Through a label, as a page sends it.
    ServiceError error = renderError(jpegOfScans(256, 256, 990));
    EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
    EXPECT_EQ(error.message(), "image data could not be decoded");
}

TEST(HostileImages, ProgressiveJPEGNeedingHundredsOfMegabytesIsRefused) {
    // 100 megapixels fit the canvas, but their coefficients alone take 300 MB.
    ServiceError error = renderError(progressiveJPEGDeclaring(10000, 10000));
    EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
    EXPECT_EQ(error.message(), "image data could not be decoded");
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((data.size() >> shift) & 0xFF);
    }
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    out += body;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((crc >> shift) & 0xFF);
    }
    return out;
}

std::string deflated(const std::string& bytes) {
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    out.resize(size);
    return out;
}

/// A grey PNG of `width` × `height` with a chunk of compressed text before its pixels.
std::string pngWithText(uint32_t width, uint32_t height, const std::string& text) {
    std::string header;
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    header += std::string("\x08\x00\x00\x00\x00", 5);
    std::string rows;
    for (uint32_t y = 0; y < std::min<uint32_t>(height, 4); ++y) {
        rows += '\0' + std::string(std::min<uint32_t>(width, 4), '\x80');
    }
    std::string out = "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header);
    if (!text.empty()) {
        out += pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated(text));
    }
    return out + pngChunk("IDAT", deflated(rows)) + pngChunk("IEND", "");
}

// A label of 100 × 100 dots needs nothing like 100 megapixels: refused from
// the header, before any pixel memory is taken.
TEST(HostileImages, PicturesFarLargerThanTheLabelAreRefused) {
    struct Case {
        const char* name;
        std::string picture;
        std::string message;
    };
    const Case cases[] = {
        {"png", test::makePNGDeclaring(10000, 10000),
         "image has far more pixels than the label needs (10000 x 10000)"},
        {"pngJustOverTheCeiling", test::makePNGDeclaring(4097, 4097),
         "image has far more pixels than the label needs (4097 x 4097)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceError error = renderError(c.picture);
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), c.message);
    }
}

TEST(PictureBudget, FourTimesTheDotsEachWayWithinFourAndSixteenMegapixels) {
    const int64_t ceiling = PrintImageRequest::maxPictureBytes / 4;
    EXPECT_EQ(PrintImageRequest::pictureBudget(100 * 100), 4'000'000);
    EXPECT_EQ(PrintImageRequest::pictureBudget(812 * 400), 812 * 400 * 16);
    EXPECT_EQ(PrintImageRequest::pictureBudget(812 * 1218), 812 * 1218 * 16);
    EXPECT_EQ(PrintImageRequest::pictureBudget(2000 * 2000), ceiling);
    EXPECT_EQ(PrintImageRequest::pictureBudget(std::numeric_limits<int64_t>::max()), ceiling);
}

// A JPEG is decoded at 1/2, 1/4 or 1/8 of its size when that still covers
// the dots wanted, and refused only when even 1/8 is too large.
TEST(PictureBudget, JPEGIsDecodedScaledDown) {
    const std::string jpeg = test::makeJPEG(
        800, 600, [](int, int) { return test::black; }, 90);
    struct Case {
        int64_t wanted;
        int64_t maxPixels;
        ImageDecoder::Status status;
        int width;
        int height;
    };
    const Case cases[] = {
        {0, 1'000'000, ImageDecoder::Status::decoded, 800, 600},
        {400 * 300, 1'000'000, ImageDecoder::Status::decoded, 400, 300},
        {150 * 100, 1'000'000, ImageDecoder::Status::decoded, 200, 150},
        {10, 1'000'000, ImageDecoder::Status::decoded, 100, 75},
        {10, 100 * 75, ImageDecoder::Status::decoded, 100, 75},
        {10, 100 * 75 - 1, ImageDecoder::Status::tooLarge, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        auto result = ImageDecoder::decode(jpeg, c.maxPixels, c.wanted);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.image.width, c.width);
        EXPECT_EQ(result.image.height, c.height);
    }
}

TEST(HostileImages, PNGLimitsHold) {
    // Two million pixels fit the canvas; a side of two million exceeds libpng's limit.
    ServiceError error = renderError(pngWithText(2'000'000, 1, ""));
    EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
    EXPECT_EQ(error.message(), "image data could not be decoded");

    // 16 MB of text in 16 KB: dropped unread past 8 MB, the picture still prints.
    nlohmann::json body = {{"printerName", "Label Printer"},
                           {"data", Base64::encode(pngWithText(4, 4, std::string(16 << 20, 'a')))}};
    auto request = PrintImageRequest::parse(body.dump());
    EXPECT_FALSE(request.renderCenteredPNG({100, 100, 72, 72}).empty());
}

}  // namespace
}  // namespace tessaly
