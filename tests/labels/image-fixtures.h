#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tessaly::test {

/// One straight-alpha pixel.
struct RGBA {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const RGBA&) const = default;
};
void PrintTo(const RGBA& colour, std::ostream* os);

using PixelFunction = std::function<RGBA(int x, int y)>;

/// A decoded picture with straight alpha, read back independently of the
/// service's own decoder.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    RGBA at(int x, int y) const;
};

inline const RGBA red{255, 0, 0, 255};
inline const RGBA green{0, 255, 0, 255};
inline const RGBA blue{0, 0, 255, 255};
inline const RGBA yellow{255, 255, 0, 255};
inline const RGBA white{255, 255, 255, 255};
inline const RGBA black{0, 0, 0, 255};

/// Four coloured quadrants: red top left, green top right, blue bottom left,
/// yellow bottom right.
RGBA quadrants(int x, int y, int width, int height);

/// An RGBA PNG, or an RGB one (alpha ignored) when `alpha` is false.
std::string makePNG(int width, int height, const PixelFunction& pixel, bool alpha = true);
/// Baseline JPEG at high quality (alpha is ignored); progressive when asked.
std::string makeJPEG(int width, int height, const PixelFunction& pixel, int quality = 95,
                     bool progressive = false);
/// Uncompressed RGBA TIFF in the given byte order ("l" little, "b" big endian).
std::string makeTIFF(int width, int height, const PixelFunction& pixel,
                     const std::string& byteOrder = "l");
/// A PNG file of a few dozen bytes whose header declares width × height.
std::string makePNGDeclaring(uint32_t width, uint32_t height);

/// The picture of a PNG file as straight RGBA; empty (width 0) on failure.
Bitmap decodePNG(const std::string& bytes);

/// Whether two colours differ by at most `tolerance` in every channel.
bool near(const RGBA& actual, const RGBA& expected, int tolerance);

}  // namespace tessaly::test
