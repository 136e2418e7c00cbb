#include "labels/image-png-encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/labels/image-fixtures.h"

namespace tessaly {
namespace {

using test::RGBA;

/// A premultiplied ARGB word, as Cairo holds a pixel.
uint32_t premultiplied(const RGBA& c) {
    auto times = [&](uint8_t v) { return static_cast<uint32_t>((v * c.a + 127) / 255); };
    return (uint32_t{c.a} << 24) | (times(c.r) << 16) | (times(c.g) << 8) | times(c.b);
}

struct EncodeCase {
    const char* name;
    std::vector<RGBA> pixels;  // 3 x 2
    /// The PNG colour type byte: 0 grey, 2 RGB, 6 RGBA.
    int colourType;
};

// The file takes the fewest channels that hold the picture exactly, and
// reads back as the very pixels it was given.
TEST(ImagePNGEncoderTest, NarrowestExactColourType) {
    const RGBA grey{128, 128, 128, 255};
    const RGBA half{255, 0, 0, 128};
    const EncodeCase cases[] = {
        {"black and white",
         {test::white, test::black, test::white, test::black, test::black, test::white},
         0},
        {"greys", {test::white, grey, test::black, {1, 1, 1, 255}, {254, 254, 254, 255}, grey}, 0},
        {"one coloured pixel",
         {test::white, grey, test::black, grey, {128, 128, 129, 255}, grey},
         2},
        {"colours",
         {test::red, test::green, test::blue, test::yellow, test::white, test::black},
         2},
        {"one translucent pixel", {test::white, grey, test::black, grey, half, grey}, 6},
        {"transparent", {{0, 0, 0, 0}, test::white, test::black, grey, grey, grey}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words;
        for (const RGBA& pixel : c.pixels) {
            words.push_back(premultiplied(pixel));
        }
        // A stride wider than the row, as a surface may have.
        std::vector<uint32_t> surface(2 * 5, 0x12345678);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                surface[y * 5 + x] = words[y * 3 + x];
            }
        }
        const auto png = ImagePNGEncoder::encode(
            reinterpret_cast<const unsigned char*>(surface.data()), 3, 2, 5 * 4);
        ASSERT_TRUE(png.has_value());
        ASSERT_GT(png->size(), 25u);
        EXPECT_EQ(static_cast<int>((*png)[25]), c.colourType);
        const auto bitmap = test::decodePNG(*png);
        ASSERT_EQ(bitmap.width, 3);
        ASSERT_EQ(bitmap.height, 2);
        for (int i = 0; i < 6; ++i) {
            const RGBA& expected = c.pixels[i];
            if (expected.a == 0 || expected.a == 255) {
                EXPECT_EQ(bitmap.at(i % 3, i / 3), expected) << i;
            } else {
                // Premultiplying loses a little of a translucent colour.
                EXPECT_TRUE(test::near(bitmap.at(i % 3, i / 3), expected, 2)) << i;
            }
        }
    }
}

}  // namespace
}  // namespace tessaly
