#include "text/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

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
            EXPECT_FALSE(piece.empty());
            joined += piece;
        });
        EXPECT_EQ(ok, decoded.has_value());
        if (decoded) {
            EXPECT_EQ(*size, decoded->size());
            EXPECT_TRUE(joined == *decoded);
        }
    }
    std::size_t pieces = 0;
    Base64::decodeInPieces(Base64::encode(large), [&](std::string_view) { ++pieces; });
    EXPECT_GT(pieces, 1u);
}

/// The plain bit-at-a-time rule, one character after another: what the
/// eight-at-a-time decoder must agree with on every text.
std::optional<std::string> referenceDecode(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const auto value = alphabet.find(c);
        if (c == '\0' || value == std::string::npos) {
            continue;
        }
        if (padding > 0) {
            return std::nullopt;
        }
        ++symbols;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (symbols % 4 == 1 || padding > 2 || (padding > 0 && (symbols + padding) % 4 != 0)) {
        return std::nullopt;
    }
    return bytes;
}

struct EscapedCase {
    const char* written;
    std::optional<std::string> bytes;
};

// Inside a JSON string "\/" is a slash; the other one-character escapes
// stand for characters the decoder skips, wherever they fall in a quad.
TEST(Base64Test, DecodesTheInsideOfAJSONString) {
    const EscapedCase cases[] = {
        {R"(Pz8\/)", "???"},
        {R"(\/+\/+\/+\/+\/+\/+)", "\xff\xef\xfe\xff\xef\xfe\xff\xef\xfe"},
        {R"(Pz8\/Pz8\/)", "??????"},
        {R"(Pz\n8\/P\r\nz8\/)", "??????"},  // escaped line breaks, even inside a quad
        {R"(Pz8\/\tPw==)", "????"},
        {R"(Pz8\/Pw=\"=)", "????"},
        {R"(Pz8\/P\\w)", "????"},          // "\\" is a backslash, skipped
        {R"(Pz8\/P)", std::nullopt},       // one symbol left over
        {R"(Pz8\/Pw==Pw)", std::nullopt},  // data after padding
        {R"(Pz8\/\)", "???"},              // a lone backslash at the end is skipped
        {R"(Pz8/)", "???"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::decode(c.written, Base64::Escapes::json), c.bytes) << c.written;
    }
    // Written as it is, the backslash is one more foreign character.
    EXPECT_EQ(Base64::decode(R"(Pz8\/)"), "???");
    EXPECT_EQ(Base64::decode(R"(P\z8/)"), "???");
}

// Every padding case, at every offset from a quad boundary and with the
// foreign characters that break up the eight-character runs, decodes as the
// one-character-at-a-time rule does.
TEST(Base64Test, AgreesWithTheBitwiseRuleAtEveryPosition) {
    const std::string tails[] = {
        "",   "Q",    "QQ",    "QQ=", "QQ==", "QQ===", "QUI",          "QUI=", "QUI==",   "=",
        "==", "QUJD", "QUJD=", "Q=Q", "QQ=Q", "QQ= =", "QQ\r\n=\r\n=", "!",    "QU\x80JD"};
    const std::string breaks[] = {"", " ", "\r\n", "\t", "-", std::string("\0", 1), "\xff"};
    for (std::size_t lead = 0; lead <= 17; ++lead) {
        for (const std::string& gap : breaks) {
            for (const std::string& tail : tails) {
                std::string text;
                for (std::size_t i = 0; i < lead; ++i) {
                    text += static_cast<char>('A' + i % 26);
                    if (i == lead / 2) {
                        text += gap;
                    }
                }
                text += tail;
                SCOPED_TRACE(testing::PrintToString(text));
                const auto expected = referenceDecode(text);
                EXPECT_EQ(Base64::decode(text), expected);
                EXPECT_EQ(Base64::decodedSize(text),
                          expected ? std::optional<std::size_t>(expected->size()) : std::nullopt);
            }
        }
    }
}

TEST(Base64Test, PiecesOfAnEscapedTextJoinToItsBytes) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>(i * 131 % 256);
    }
    std::string written;
    int line = 0;
    for (char c : Base64::encode(bytes)) {
        written += c == '/' ? std::string(R"(\/)") : std::string(1, c);
        if (++line % 76 == 0) {
            written += R"(\n)";
        }
    }
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(Base64::decodeInPieces(
        written,
        [&](std::string_view piece) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(piece.size(), 65536u);
            joined += piece;
            ++pieces;
        },
        Base64::Escapes::json));
    EXPECT_TRUE(joined == bytes);
    EXPECT_GT(pieces, 1u);
    // Bad text shows only at its end, after the good pieces went out.
    EXPECT_FALSE(Base64::decodeInPieces(
        written + "Q", [](std::string_view) {}, Base64::Escapes::json));
}

TEST(Base64Test, ATextViewedOrHeldComparesByItsValue) {
    const std::string body = R"(xxPz8\/Pw==xx)";
    const auto viewed =
        Base64::Text::viewing(std::string_view(body).substr(2, 9), Base64::Escapes::json);
    EXPECT_EQ(viewed.written(), R"(Pz8\/Pw==)");
    EXPECT_EQ(viewed.value(), "Pz8/Pw==");
    EXPECT_TRUE(viewed == "Pz8/Pw==");
    EXPECT_FALSE(viewed == R"(Pz8\/Pw==)");
    EXPECT_EQ(Base64::Text::viewing(R"(a\"\\\b\f\n\r\t)", Base64::Escapes::json).value(),
              "a\"\\\b\f\n\r\t");
    const Base64::Text held = std::string("QUJD");
    const Base64::Text copied = held;
    EXPECT_EQ(copied.written(), "QUJD");
    EXPECT_EQ(copied.escapes(), Base64::Escapes::none);
}

}  // namespace
}  // namespace tessaly
