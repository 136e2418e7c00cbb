/*
 * Checks the general text helpers against tables of inputs and expected outputs: UTF-8 validity,
 * trimming at both ends, ASCII lowercasing, splitting on a whole separator and Unicode case
 * folding. Each test walks its table and prints a failing input with PrintToString, so bytes that
 * are not text show escaped rather than raw.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// One input for isValidUTF8: raw bytes, which need not be text, and whether they must be accepted.
struct UTF8Case {
    std::string bytes;
    bool valid;
};

// Valid input covers empty, ASCII and a mix of two-, three- and four-byte sequences. Each invalid
// case breaks a different rule of the encoding, from a stray lead byte to a code point past the
// Unicode range.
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
        EXPECT_EQ(UnicodeText::isValidUTF8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

// trimmed() strips Unicode white space and line separators as well as ASCII blanks: the no-break
// space in front and the line separator at the end both go, while a blank inside the value stays.
// Input that is all white space trims to empty.
TEST(TextTest, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  value  ", "value"}, {"\t\r\n value \r\n", "value"},
        {"in side", "in side"}, {"\xC2\xA0nbsp\xE2\x80\xA8", "nbsp"},
        {" \n ", ""},           {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trimmed(text), expected) << testing::PrintToString(text);
    }
    // asciiLowercased is checked on an HTTP header name, where only ASCII letters need changing.
    EXPECT_EQ(asciiLowercased("Content-LENGTH"), "content-length");
}

// split() cuts at each full occurrence of the separator and keeps empty pieces, so in these cases
// n separators give n + 1 pieces: a trailing separator yields a final empty piece, and the empty
// text yields one empty piece.
TEST(TextTest, SplitsAtEveryWholeSeparatorOnly) {
    struct Case {
        std::string text;
        std::string separator;
        // Held as views; comparing the vectors compares the pieces' contents.
        std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", "\r\n", {"GET / HTTP/1.1", "Host: a", ""}},
        {"one\ntwo\rthree", "\r\n", {"one\ntwo\rthree"}},  // half a separator splits nothing
        {"\r\n\r\n", "\r\n", {"", "", ""}},
        {"a=1&&b=2", "&", {"a=1", "", "b=2"}},
        {"", "&", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, c.separator), c.pieces) << testing::PrintToString(c.text);
    }
}

// caseFolded applies full Unicode folding, which can change the length (one sharp s becomes two
// letters). Characters without case pass through, and bytes that are not valid UTF-8 come back
// unchanged instead of failing.
TEST(TextTest, CaseFoldsByUnicodeRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"STRASSE", "strasse"},
        {"Stra\u00DFe", "strasse"},                                // sharp s folds to ss
        {"\xCE\xA3\xCE\xA4\xCE\x91", "\xCF\x83\xcf\x84\xCE\xB1"},  // Greek capitals
        {"\xE6\xA0\x87\xE7\xAD\xBE LX", "\xE6\xA0\x87\xE7\xAD\xBE lx"},
        {"", ""},
        {"A\xFF"
         "B",
         "A\xFF"
         "B"},  // not UTF-8: unchanged
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(caseFolded(text), expected) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tessaly
