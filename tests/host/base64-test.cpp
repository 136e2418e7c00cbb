/*
 * Checks the Base64 codec. Encode and decode are tested against the standard vectors plus three
 * raw bytes. Decode must tolerate line breaks, blanks and missing padding, and it must refuse
 * truncated symbols, data after padding and extra padding. decodedSize and decodeInPieces must
 * give the same answer as decode on each text, including one encoded from a 200000-byte payload
 * that is long enough to be split into several pieces.
 */
#include "host/base64.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct EncodeCase {
    std::string bytes;
    std::string text;
};

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    const EncodeCase cases[] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"},
                                {std::string("\0\xff\xfe", 3), "AP/+"}};
    // Each vector is checked in both directions, so an encoder that pads wrongly fails as surely
    // as a decoder that rejects standard text.
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::encode(c.bytes), c.text);
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << c.text;
    }
}

struct DecodeCase {
    const char* text;
    std::optional<std::string> bytes;
};

TEST(Base64Test, DecodeSkipsForeignCharactersAndRejectsWhatIsNotBase64) {
    // An expected value of nullopt means decode must refuse the text outright rather than return a
    // partial result.
    const DecodeCase cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},                       // line breaks
        {" Zm 9v Yg== ", "foob"},                         // blanks
        {"Zm9vYg", "foob"},                               // padding left out
        {"Zm9vYmE", "fooba"},       {"Z", std::nullopt},  // one symbol carries fewer than 8 bits
        {"Zm9vY", std::nullopt},    {"Zg==Zg==", std::nullopt},  // data after padding
        {"Zg===", std::nullopt},                                 // too much padding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << c.text;
    }
}

// The size check and the piecewise decoder agree with decode() on every text,
// including one long enough to take several pieces.
TEST(Base64Test, SizeAndPiecesAgreeWithDecode) {
    std::string large;
    // Since 7 shares no factor with 256, i * 7 % 256 runs through all 256 byte values, so the
    // payload holds every possible byte.
    for (int i = 0; i < 200000; ++i) {
        large += static_cast<char>(i * 7 % 256);
    }
    const std::string texts[] = {
        "",
        "Zm9v\r\nYmFy",
        " Zm 9v Yg== ",
        "Zm9vYmE",
        "Z",
        "Zg==Zg==",
        "Zg===",
        Base64::encode(large),
        Base64::encode(large) + "Zg==Zg",
        Base64::encode(large).insert(100000, "\r\n"),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        const auto decoded = Base64::decode(text);
        const auto size = Base64::decodedSize(text);
        EXPECT_EQ(size.has_value(), decoded.has_value());
        std::string joined;
        const bool ok = Base64::decodeInPieces(text, [&](std::string_view piece) {
            // decodeInPieces must never call back with an empty piece.
            EXPECT_FALSE(piece.empty());
            joined += piece;
        });
        EXPECT_EQ(ok, decoded.has_value());
        if (decoded) {
            EXPECT_EQ(*size, decoded->size());
            EXPECT_TRUE(joined == *decoded);
        }
    }
    // Counting the callbacks proves the long text really is split, so the agreement above covered
    // the multi-piece path and not just a single piece.
    std::size_t pieces = 0;
    Base64::decodeInPieces(Base64::encode(large), [&](std::string_view) { ++pieces; });
    EXPECT_GT(pieces, 1u);
}

}  // namespace
}  // namespace tessaly
