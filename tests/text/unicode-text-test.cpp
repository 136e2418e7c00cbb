/*
 * Covers the UnicodeText helpers with one table each: trimming by Unicode white space, lowercasing
 * across scripts, UTF-8 validation, percent decoding into UTF-8 text, and the alphanumeric and
 * decimal-digit classes of single code points. Each assertion message carries the failing input,
 * and the comments beside the byte strings name what they spell.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace tessaly {
namespace {

// trim removes white space as Unicode classes it, including no-break, ideographic and thin spaces,
// the line separator and the next-line control. It keeps format characters such as the zero-width
// space. A byte that is not UTF-8 is not white space, so it survives with only its blanks removed.
TEST(UnicodeText, Trim) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8",
         "name"},                            // no-break, ideographic space, line separator
        {"\xC2\x85x\xE2\x80\x89", "x"},      // next line, thin space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is a format character
        {" \xFF ", "\xFF"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::trim(c.text), c.expected) << c.text;
    }
}

TEST(UnicodeText, Lowercased) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Office_Label LX", "office_label lx"},
        {"\xC3\x89TIQUETTE", "\xC3\xA9tiquette"},  // ÉTIQUETTE
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9D\xD0\xA2\xD0\x95\xD0\xA0",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80"},  // ПРИНТЕР
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82"},      // full-width AB
        {"\xE2\x84\xAA", "k"},                                         // Kelvin sign
        {"I", "i"},                                                    // not the Turkish rule
        {"\xE6\x89\x93\xE5\x8D\xB0\xE6\x9C\xBA",
         "\xE6\x89\x93\xE5\x8D\xB0\xE6\x9C\xBA"},  // no case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::lowercased(c.text), c.expected) << c.text;
    }
}

// A properly encoded replacement character is valid input. Only malformed sequences fail: Latin-1
// bytes, overlong or surrogate forms, values above the Unicode range and a sequence cut short at
// the end.
TEST(UnicodeText, ValidUTF8) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\xA8", true},
        {"\xE9t\xE9", false},         // Latin-1
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\xEF\xBF\xBD", true},       // a real replacement character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::isValidUTF8(c.text), c.valid) << c.text;
    }
}

// removingPercentEncoding fails on a percent sign not followed by two hex digits, whether at the
// end, before other letters or with only one digit. It also fails when the decoded bytes are not
// valid UTF-8. Text without escapes comes back as it is.
TEST(UnicodeText, PercentDecoding) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"LX%20200", "LX 200"}, {"%C3%A9", "\xC3\xA9"},
        {"100%", std::nullopt}, {"50%zz", std::nullopt},
        {"%4", std::nullopt},   {"%E9", std::nullopt},  // a Latin-1 byte: not UTF-8 text
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::removingPercentEncoding(c.text), c.expected) << c.text;
    }
}

// The classes follow Unicode general categories. Letters, combining marks and digits of any script
// count as alphanumeric; punctuation, spaces and the line separator do not. Only Nd digits are
// decimal.
TEST(UnicodeText, CharacterClasses) {
    EXPECT_TRUE(UnicodeText::isAlphanumeric(U'a'));
    EXPECT_TRUE(UnicodeText::isAlphanumeric(U'\u00E9'));
    EXPECT_TRUE(UnicodeText::isAlphanumeric(U'\u6253'));
    EXPECT_TRUE(UnicodeText::isAlphanumeric(U'\u0301'));  // combining acute accent
    EXPECT_TRUE(UnicodeText::isAlphanumeric(U'\u0663'));  // Arabic-Indic three
    EXPECT_FALSE(UnicodeText::isAlphanumeric(U'!'));
    EXPECT_FALSE(UnicodeText::isAlphanumeric(U' '));
    EXPECT_FALSE(UnicodeText::isAlphanumeric(U'\u2028'));
    EXPECT_TRUE(UnicodeText::isDecimalDigit(U'\u0663'));
    EXPECT_FALSE(UnicodeText::isDecimalDigit(U'\u00B2'));  // superscript two is No, not Nd
}

}  // namespace
}  // namespace tessaly
