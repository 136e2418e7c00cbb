#include "labels/image-decoder.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>

namespace tessaly::ImageDecoder {

namespace {

constexpr bool littleEndian = std::endian::native == std::endian::little;

/// Round(value × alpha ÷ 255) without a division.
inline uint32_t multiplyAlpha(uint32_t value, uint32_t alpha) {
    uint32_t t = value * alpha + 128;
    return (t + (t >> 8)) >> 8;
}

inline uint32_t premultiplied(uint32_t argb) {
    uint32_t a = argb >> 24;
    if (a == 255) {
        return argb;
    }
    if (a == 0) {
        return 0;
    }
    uint32_t r = multiplyAlpha((argb >> 16) & 0xFF, a);
    uint32_t g = multiplyAlpha((argb >> 8) & 0xFF, a);
    uint32_t b = multiplyAlpha(argb & 0xFF, a);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

bool fits(int64_t width, int64_t height, int64_t maxPixels) {
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max()) {
        return false;
    }
    return width <= maxPixels / height;
}

/// Pixel memory for a picture, left uninitialised (the decoder writes every word).
std::unique_ptr<uint32_t[]> allocatePixels(int64_t width, int64_t height) {
    try {
        return std::make_unique_for_overwrite<uint32_t[]>(static_cast<std::size_t>(width) *
                                                          static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// ---- PNG: libpng's simplified reading interface, which reports errors by result.
// It keeps libpng's built-in limits (1,000,000 pixels a side, 1000 ancillary
// chunks, 8 MB for one decompressed chunk), so a text or profile bomb is dropped.

std::optional<Dimensions> pngDimensions(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    Dimensions dimensions{image.width, image.height};
    png_image_free(&image);
    return dimensions;
}

Result decodePNG(std::string_view bytes, int64_t maxPixels) {
    Result result;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return result;
    }
    if (!fits(image.width, image.height, maxPixels)) {
        png_image_free(&image);
        result.status = Status::tooLarge;
        return result;
    }
    // Byte order of a native ARGB word, straight alpha; premultiplied below.
    image.format = littleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    auto pixels = allocatePixels(image.width, image.height);
    if (!pixels) {
        png_image_free(&image);
        result.status = Status::tooLarge;
        return result;
    }
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
        return result;
    }
    std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i] = premultiplied(pixels[i]);
    }
    result.status = Status::decoded;
    result.image = {static_cast<int>(image.width), static_cast<int>(image.height),
                    std::move(pixels)};
    return result;
}

// ---- JPEG: libjpeg reports fatal errors through a longjmp. The functions that
// call setjmp hold no objects with destructors, and own nothing themselves.

struct JpegErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

/// Each scan of a progressive file walks the coefficients of the whole
/// picture again, so a few kilobytes of scans cost seconds of work. Encoders
/// write about ten (libjpeg's script: 10 in colour, 6 in grey) and optimisers
/// a few dozen at most; past this bound the file is refused, which bounds its
/// decoding time to this many passes over a picture the memory bound admits.
constexpr int maxJpegScans = 100;

/// libjpeg's own memory for one picture. Baseline files need a few rows at a
/// time; a progressive one keeps every coefficient (two bytes per sample), so
/// this admits progressive pictures of about 10 megapixels in colour.
constexpr long maxJpegMemory = 64L << 20;

void jpegProgress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxJpegScans) {
        jpegFail(info);
    }
}

struct JpegSession {
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    jpeg_progress_mgr progress{};

    JpegSession() = default;
    // Safe on a session whose decompressor was never created (no memory manager yet).
    ~JpegSession() { jpeg_destroy_decompress(&info); }
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

bool jpegReadHeader(JpegSession& session, std::string_view bytes) {
    jpeg_decompress_struct& info = session.info;
    info.err = jpeg_std_error(&session.errors.base);
    session.errors.base.error_exit = jpegFail;
    session.errors.base.output_message = jpegQuiet;
    if (setjmp(session.errors.jump)) {
        return false;
    }
    jpeg_create_decompress(&info);
    // Whole-image buffers (a progressive file's coefficients) beyond this fail
    // the decode instead of being taken: there is no backing store.
    info.mem->max_memory_to_use = maxJpegMemory;
    session.progress.progress_monitor = jpegProgress;
    info.progress = &session.progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
}

/// Turns a row of CMYK samples (as written by the decoder) into ARGB words in place.
void cmykRowToARGB(uint32_t* row, JDIMENSION width, bool inverted) {
    auto* samples = reinterpret_cast<const unsigned char*>(row);
    for (JDIMENSION x = 0; x < width; ++x) {
        uint32_t c = samples[4 * x], m = samples[4 * x + 1], y = samples[4 * x + 2],
                 k = samples[4 * x + 3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        // Reading the four bytes above happens before this word is written.
        row[x] = 0xFF000000u | (multiplyAlpha(c, k) << 16) | (multiplyAlpha(m, k) << 8) |
                 multiplyAlpha(y, k);
    }
}

bool jpegReadPixels(JpegSession& session, uint32_t* pixels) {
    if (setjmp(session.errors.jump)) {
        return false;
    }
    jpeg_decompress_struct& info = session.info;
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : (littleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB);
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        uint32_t* row = pixels + static_cast<std::size_t>(info.output_scanline) * info.output_width;
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(row)};
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk) {
            cmykRowToARGB(row, info.output_width, info.saw_Adobe_marker);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

/// Whether the whole-image coefficient buffers of a progressive file fit
/// maxJpegMemory (Debian's libjpeg does not enforce max_memory_to_use itself).
bool jpegBuffersFit(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode && !info.buffered_image) {
        return true;
    }
    uint64_t bytes = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        auto roundUp = [](uint64_t value, uint64_t step) {
            return (value + step - 1) / step * step;
        };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
    }
    return bytes <= static_cast<uint64_t>(maxJpegMemory);
}

std::optional<Dimensions> jpegDimensions(std::string_view bytes) {
    JpegSession session;
    if (!jpegReadHeader(session, bytes)) {
        return std::nullopt;
    }
    return Dimensions{session.info.image_width, session.info.image_height};
}

Result decodeJPEG(std::string_view bytes, int64_t maxPixels, int64_t wantedPixels) {
    Result result;
    JpegSession session;
    if (!jpegReadHeader(session, bytes)) {
        return result;
    }
    // libjpeg scales down while it decodes, for a fraction of the work and
    // memory: the largest factor that still leaves the pixels wanted.
    auto scaled = [&](int64_t side, unsigned factor) {
        return (side + factor - 1) / static_cast<int64_t>(factor);
    };
    const int64_t fullWidth = session.info.image_width, fullHeight = session.info.image_height;
    unsigned factor = 1;
    while (wantedPixels > 0 && factor < 8 &&
           scaled(fullWidth, factor * 2) * scaled(fullHeight, factor * 2) >= wantedPixels) {
        factor *= 2;
    }
    session.info.scale_num = 1;
    session.info.scale_denom = factor;
    jpeg_calc_output_dimensions(&session.info);
    int64_t width = session.info.output_width, height = session.info.output_height;
    if (!fits(width, height, maxPixels)) {
        result.status = Status::tooLarge;
        return result;
    }
    if (!jpegBuffersFit(session.info)) {
        return result;
    }
    auto pixels = allocatePixels(width, height);
    if (!pixels) {
        result.status = Status::tooLarge;
        return result;
    }
    if (!jpegReadPixels(session, pixels.get())) {
        return result;
    }
    result.status = Status::decoded;
    result.image = {static_cast<int>(width), static_cast<int>(height), std::move(pixels)};
    return result;
}

// ---- TIFF: libtiff over the bytes in memory, messages kept out of the log.

struct MemoryFile {
    std::string_view bytes;
    toff_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size()) {
        return 0;
    }
    toff_t count = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->position;
    } else if (whence == SEEK_END) {
        base = file->bytes.size();
    }
    // libtiff passes negative relative offsets as wrapped unsigned values.
    file->position = base + offset;
    return file->position;
}

int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

/// The most libtiff may ask for at once (a strip or tile buffer). A header of
/// a few hundred bytes can otherwise declare a strip of gigabytes, which libtiff
/// allocates and zeroes before it finds the data missing.
constexpr tmsize_t maxTiffAllocation = tmsize_t{256} << 20;

class TiffFile {
  public:
    explicit TiffFile(std::string_view bytes) : file_{bytes} {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxTiffAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
        // "m": read through our procedures, never map the caller's bytes.
        tiff_ = TIFFClientOpenExt("memory", "rm", &file_, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                  tiffSize, tiffMap, tiffUnmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~TiffFile() {
        if (tiff_) {
            TIFFClose(tiff_);
        }
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tiff_; }

    std::optional<Dimensions> dimensions() const {
        uint32_t width = 0, height = 0;
        if (!tiff_ || !TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height)) {
            return std::nullopt;
        }
        return Dimensions{width, height};
    }

  private:
    MemoryFile file_;
    TIFF* tiff_ = nullptr;
};

/// Gray, RGB or CMYK with a few extra samples, of the depths libtiff converts.
/// Thousands of samples per pixel make each row thousands of times longer than
/// the pixel count suggests.
bool plausibleSamples(TIFF* tiff) {
    uint16_t samples = 0, bits = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    constexpr uint16_t maxSamples = 8;
    if (samples < 1 || samples > maxSamples) {
        return false;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return false;
    }
    uint64_t chunk = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    return chunk > 0 && chunk <= static_cast<uint64_t>(maxTiffAllocation);
}

Result decodeTIFF(std::string_view bytes, int64_t maxPixels) {
    Result result;
    TiffFile file(bytes);
    auto dimensions = file.dimensions();
    if (!dimensions) {
        return result;
    }
    if (!fits(dimensions->width, dimensions->height, maxPixels)) {
        result.status = Status::tooLarge;
        return result;
    }
    char message[1024];
    if (!plausibleSamples(file.get()) || !TIFFRGBAImageOK(file.get(), message)) {
        return result;
    }
    auto pixels = allocatePixels(dimensions->width, dimensions->height);
    if (!pixels) {
        result.status = Status::tooLarge;
        return result;
    }
    auto width = static_cast<uint32_t>(dimensions->width);
    auto height = static_cast<uint32_t>(dimensions->height);
    if (!TIFFReadRGBAImageOriented(file.get(), width, height, pixels.get(), ORIENTATION_TOPLEFT,
                                   0)) {
        return result;
    }
    // libtiff gives premultiplied words with red in the low byte; ours have blue there.
    std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t abgr = pixels[i];
        pixels[i] = (abgr & 0xFF00FF00u) | ((abgr & 0xFF) << 16) | ((abgr >> 16) & 0xFF);
    }
    result.status = Status::decoded;
    result.image = {static_cast<int>(width), static_cast<int>(height), std::move(pixels)};
    return result;
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<Format> formatOf(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n"sv)) {
        return Format::png;
    }
    if (startsWith(bytes, "\xFF\xD8\xFF"sv)) {
        return Format::jpeg;
    }
    if (startsWith(bytes, "II*\0"sv) || startsWith(bytes, "MM\0*"sv)) {
        return Format::tiff;
    }
    return std::nullopt;
}

std::string_view mimeType(Format format) {
    switch (format) {
        case Format::png:
            return "image/png";
        case Format::jpeg:
            return "image/jpeg";
        case Format::tiff:
            return "image/tiff";
    }
    return "image/png";
}

std::optional<Dimensions> readDimensions(std::string_view bytes) {
    auto format = formatOf(bytes);
    if (!format) {
        return std::nullopt;
    }
    std::optional<Dimensions> dimensions;
    switch (*format) {
        case Format::png:
            dimensions = pngDimensions(bytes);
            break;
        case Format::jpeg:
            dimensions = jpegDimensions(bytes);
            break;
        case Format::tiff:
            dimensions = TiffFile(bytes).dimensions();
            break;
    }
    if (dimensions && (dimensions->width <= 0 || dimensions->height <= 0)) {
        return std::nullopt;
    }
    return dimensions;
}

Result decode(std::string_view bytes, int64_t maxPixels, int64_t wantedPixels) {
    auto format = formatOf(bytes);
    if (!format) {
        return {};
    }
    switch (*format) {
        case Format::png:
            return decodePNG(bytes, maxPixels);
        case Format::jpeg:
            return decodeJPEG(bytes, maxPixels, wantedPixels);
        case Format::tiff:
            return decodeTIFF(bytes, maxPixels);
    }
    return {};
}

}  // namespace tessaly::ImageDecoder
