/*
 * Checks two text helpers. UnicodeText::isValidUTF8 must accept ASCII and well-formed multi-byte
 * sequences, and reject stray, truncated, overlong, surrogate and out-of-range bytes. trimmed must
 * strip blanks and line breaks only at the ends, including UTF-8 encoded non-ASCII blanks, while
 * inner blanks stay. asciiLowercased must fold a mixed-case header name.
 */
#include "host/text.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct UTF8Case {
    std::string bytes;
    bool valid;
};

TEST(TextTest, RecognisesWellFormedUTF8) {
    const UTF8Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"caf\xC3\xA9 \xE6\xA0\x87\xE7\xAD\xBE \xF0\x9F\x8F\xB7", true},
        {"\xFF", false},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // lone continuation byte
    };
    for (const auto& c : cases) {
        // PrintToString shows the failing bytes escaped, since many cases are not printable.
        EXPECT_EQ(UnicodeText::isValidUTF8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(TextTest, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  value  ", "value"}, {"\t\r\n value \r\n", "value"},
        {"in side", "in side"}, {"\xC2\xA0nbsp\xE2\x80\xA8", "nbsp"},
        {" \n ", ""},           {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trimmed(text), expected) << testing::PrintToString(text);
    }
    EXPECT_EQ(asciiLowercased("Content-LENGTH"), "content-length");
}

}  // namespace
}  // namespace tessaly
