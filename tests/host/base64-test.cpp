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

}  // namespace
}  // namespace tessaly
