#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tessaly {

/// A picture in memory as 32-bit native-endian ARGB words with premultiplied
/// alpha, rows packed without padding: the layout of a Cairo ARGB32 surface,
/// so the canvas draws from it without another copy.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::unique_ptr<uint32_t[]> pixels;
};

/// Reads PNG, JPEG and TIFF pictures (chosen by their leading bytes, never by
/// a declared type) with their libraries' whole-image interfaces.
namespace ImageDecoder {

enum class Format { png, jpeg, tiff };

/// The picture's pixel width and height as its header declares them.
struct Dimensions {
    int64_t width = 0;
    int64_t height = 0;
};

enum class Status {
    decoded,
    /// Not a picture of a known format, or broken.
    unreadable,
    /// The header declares more pixels than the caller allows; nothing was decoded.
    tooLarge,
};

struct Result {
    Status status = Status::unreadable;
    DecodedImage image;
};

/// The format named by the leading bytes (the PNG signature, a JPEG's start
/// of image, a TIFF's byte order and 42), if it is one of ours. The one place
/// that knows these bytes: uploads are told apart by them as well.
std::optional<Format> formatOf(std::string_view bytes);

/// The MIME type of a format ("image/png", "image/jpeg", "image/tiff").
std::string_view mimeType(Format format);

/// The size from the header alone (the first picture of a TIFF); nothing when
/// the bytes are not a readable picture header.
std::optional<Dimensions> readDimensions(std::string_view bytes);

/// Decodes the first picture when its declared size is at most `maxPixels`
/// pixels; the size is checked before any pixel memory is allocated. A JPEG
/// is decoded scaled down (by 2, 4 or 8) while it keeps at least
/// `wantedPixels` pixels, and fits `maxPixels` once scaled.
Result decode(std::string_view bytes, int64_t maxPixels, int64_t wantedPixels = 0);

}  // namespace ImageDecoder

}  // namespace tessaly
