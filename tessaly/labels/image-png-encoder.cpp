#include "labels/image-png-encoder.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace tessaly::ImagePNGEncoder {

namespace {

/// Room for the bytes of the file; the encoder's failures longjmp back into
/// writeImage, so the callback never lets an exception through libpng.
struct Output {
    std::string bytes;
    bool failed = false;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    try {
        output->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        output->failed = true;
    }
    if (output->failed) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

void quietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void quietWarning(png_structp, png_const_charp) {}

/// The fewest channels that hold every pixel exactly. A label is drawn on
/// white, so it is opaque, and most labels are grey: one byte a pixel then
/// leaves a quarter of the bytes to filter and compress.
enum class Channels { gray = 1, rgb = 3, rgba = 4 };

Channels narrowest(const unsigned char* pixels, int width, int height, int strideBytes) {
    bool gray = true;
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(pixels + static_cast<std::size_t>(y) * strideBytes);
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = row[x];
            if ((argb >> 24) != 0xFF) {
                return Channels::rgba;
            }
            // Equal channels: (argb >> 8) matches argb in its two low bytes.
            gray = gray && ((argb ^ (argb >> 8)) & 0xFFFF) == 0;
        }
    }
    return gray ? Channels::gray : Channels::rgb;
}

/// One premultiplied ARGB row to straight bytes of `channels` channels.
void straightRow(const uint32_t* source, int width, Channels channels, unsigned char* target) {
    if (channels == Channels::gray) {
        for (int x = 0; x < width; ++x) {
            target[x] = static_cast<unsigned char>(source[x] & 0xFF);
        }
        return;
    }
    if (channels == Channels::rgb) {
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = source[x];
            unsigned char* pixel = target + 3 * x;
            pixel[0] = static_cast<unsigned char>(argb >> 16);
            pixel[1] = static_cast<unsigned char>(argb >> 8);
            pixel[2] = static_cast<unsigned char>(argb);
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        uint32_t argb = source[x];
        uint32_t a = argb >> 24;
        uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        if (a == 0) {
            r = g = b = 0;
        } else if (a != 255) {
            r = (r * 255 + a / 2) / a;
            g = (g * 255 + a / 2) / a;
            b = (b * 255 + a / 2) / a;
        }
        unsigned char* pixel = target + 4 * x;
        pixel[0] = static_cast<unsigned char>(r > 255 ? 255 : r);
        pixel[1] = static_cast<unsigned char>(g > 255 ? 255 : g);
        pixel[2] = static_cast<unsigned char>(b > 255 ? 255 : b);
        pixel[3] = static_cast<unsigned char>(a);
    }
}

/// Everything that may longjmp; holds no objects with destructors.
bool writeImage(png_structp png, png_infop info, const unsigned char* pixels, int width, int height,
                int strideBytes, Channels channels, unsigned char* row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    const int colorType = channels == Channels::gray  ? PNG_COLOR_TYPE_GRAY
                          : channels == Channels::rgb ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    // Labels are mostly flat areas: the "sub" filter alone compresses them about
    // as well as trying every filter per row, at a fraction of the time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        straightRow(
            reinterpret_cast<const uint32_t*>(pixels + static_cast<std::size_t>(y) * strideBytes),
            width, channels, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::optional<std::string> encode(const unsigned char* pixels, int width, int height,
                                  int strideBytes) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    Output output;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &output, appendBytes, flushNothing);
    const Channels channels = narrowest(pixels, width, height, strideBytes);
    bool written = writeImage(png, info, pixels, width, height, strideBytes, channels, row.data());
    png_destroy_write_struct(&png, &info);
    if (!written) {
        return std::nullopt;
    }
    return std::move(output.bytes);
}

}  // namespace tessaly::ImagePNGEncoder
