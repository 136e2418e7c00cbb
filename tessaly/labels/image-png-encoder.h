#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::ImagePNGEncoder {

/// Encodes premultiplied native-endian ARGB words (a Cairo ARGB32 surface) as
/// an 8-bit PNG with straight alpha, converting one row at a time: grey when
/// every pixel is an opaque grey, RGB when every pixel is opaque, else RGBA. The
/// file only travels to the local print queue, so speed beats size. Nothing
/// when the encoder fails.
std::optional<std::string> encode(const unsigned char* pixels, int width, int height,
                                  int strideBytes);

}  // namespace tessaly::ImagePNGEncoder
