/*
 * Builds test pictures in PNG, JPEG and TIFF from a PixelFunction called once per pixel, and
 * builds a tiny PNG whose header declares any size over almost no data. It reads PNGs back as
 * straight 8-bit RGBA with libpng's simplified API, so results are checked independently of the
 * service's own decoder. near compares colours within a tolerance, and PrintTo lets gtest show an
 * RGBA as numbers. makeTIFF goes through a temporary file and removes it both after reading it
 * back and when libtiff cannot open it.
 */
#include "tests/labels/image-fixtures.h"

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include <jpeglib.h>
#include <unistd.h>

namespace tessaly::test {

RGBA Bitmap::at(int x, int y) const {
    // Pixels are row-major at four bytes each, with no row padding. For example, in a bitmap of
    // width 10, (3, 2) starts at byte (2 × 10 + 3) × 4 = 92. x and y must lie inside width and
    // height.
    const uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

RGBA quadrants(int x, int y, int width, int height) {
    // The split uses integer halves, so for width 5 the columns 0 and 1 are left and 2 to 4 are
    // right.
    bool right = x >= width / 2;
    bool bottom = y >= height / 2;
    if (!bottom) {
        return right ? green : red;
    }
    return right ? yellow : blue;
}

std::string makePNG(int width, int height, const PixelFunction& pixel, bool alpha) {
    // With alpha off, each pixel takes three packed bytes and its a value is dropped.
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            RGBA c = pixel(x, y);
            uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * channels;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
            if (alpha) {
                p[3] = c.a;
            }
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call only computes the encoded size; a row stride of 0 tells libpng the rows are
    // packed at width × channels. The second call writes into a buffer of that size.
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error("png size");
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error("png write");
    }
    // After writing, size holds the bytes actually written.
    bytes.resize(size);
    return bytes;
}

std::string makeJPEG(int width, int height, const PixelFunction& pixel, int quality,
                     bool progressive) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Passing TRUE keeps the quantization tables within baseline limits.
    jpeg_set_quality(&info, quality, TRUE);
    // No chroma subsampling, so that colour edges stay where they are.
    for (int i = 0; i < info.num_components; ++i) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    if (progressive) {
        // The progressive scan script is built from the components already configured, so it must
        // come after the defaults and sampling changes.
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            RGBA c = pixel(x, y);
            row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are this function's own variables, filled by jpeg_finish_compress. They stay
    // valid after the compressor is destroyed, and the malloc'd buffer is freed here.
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

std::string makeTIFF(int width, int height, const PixelFunction& pixel,
                     const std::string& byteOrder) {
    // libtiff writes files; a private temporary one keeps this free of test helpers.
    const char* folder = std::getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty.
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/tessaly-fixture-XXXXXX";
    // mkstemp replaces the XXXXXX in path and creates the file. The descriptor is closed at once
    // because TIFFOpen reopens the file by name.
    int descriptor = mkstemp(path.data());
    if (descriptor < 0) {
        throw std::runtime_error("tiff temporary file");
    }
    close(descriptor);
    // The mode is "w" followed by the byte order, so "l" gives little endian and "b" big endian.
    TIFF* tiff = TIFFOpen(path.c_str(), ("w" + byteOrder).c_str());
    if (!tiff) {
        unlink(path.c_str());
        throw std::runtime_error("tiff open");
    }
    // The fourth sample is declared as unassociated alpha, which matches the straight alpha of
    // RGBA.
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // With one row per strip, each TIFFWriteScanline call fills exactly one strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            RGBA c = pixel(x, y);
            row[4 * x] = c.r, row[4 * x + 1] = c.g, row[4 * x + 2] = c.b, row[4 * x + 3] = c.a;
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // TIFFClose writes out the directory, so the file is complete before it is read back.
    TIFFClose(tiff);
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    return bytes;
}

std::string makePNGDeclaring(uint32_t width, uint32_t height) {
    auto bigEndian = [](uint32_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
        }
        return bytes;
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        return bigEndian(static_cast<uint32_t>(data.size())) + body +
               bigEndian(static_cast<uint32_t>(crc));
    };
    // 8-bit RGBA, deflate, adaptive filtering, not interlaced.
    std::string header =
        bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // The first row's worth of compressed zeros is all the picture data there is.
    Bytef compressed[64];
    // Sixteen zero bytes compress to well under 64, so the buffer passed to compress is large
    // enough.
    uLongf compressedSize = sizeof compressed;
    const Bytef zeros[16] = {};
    compress(compressed, &compressedSize, zeros, sizeof zeros);
    std::string data(reinterpret_cast<const char*>(compressed), compressedSize);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) +
           chunk("IEND", "");
}

// If either libpng step fails, a default Bitmap is returned, with width 0 and no pixels.
Bitmap decodePNG(const std::string& bytes) {
    Bitmap bitmap;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return bitmap;
    }
    // The output format is set after the header is read, so any PNG is converted to 8-bit straight
    // RGBA.
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE is computed from the width, the height and the format just chosen.
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        return bitmap;
    }
    bitmap.width = static_cast<int>(image.width);
    bitmap.height = static_cast<int>(image.height);
    bitmap.rgba = std::move(rgba);
    return bitmap;
}

bool near(const RGBA& actual, const RGBA& expected, int tolerance) {
    // Each uint8_t channel is promoted to int, so a difference can be negative before abs. For
    // example, 250 against 255 differs by 5 and fails a tolerance of 4.
    return std::abs(actual.r - expected.r) <= tolerance &&
           std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance &&
           std::abs(actual.a - expected.a) <= tolerance;
}

void PrintTo(const RGBA& c, std::ostream* os) {
    *os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

}  // namespace tessaly::test
