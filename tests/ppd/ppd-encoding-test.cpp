/*
 * Checks how PPD text has its encoding read and is turned into UTF-8. declaredEncoding reads the
 * *LanguageEncoding keyword, and toUTF8 converts the raw bytes. The last test passes converted
 * fixture files through PPDReader::parse, to show that defaults and translated option names
 * survive the whole path. Each table test runs its cases in a loop and tags any failure with the
 * case's name.
 */
#include <gtest/gtest.h>

#include <string>

#include "ppd/ppd-encoding.h"
#include "ppd/ppd-reader.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

// The cases pin down the rules: the first *LanguageEncoding line wins, and only one that starts
// its line and is not a comment. CR endings, extra blanks and quotes are stripped from the value.
// An empty value or a missing keyword gives nullopt.
TEST(PPDEncoding, DeclaredEncoding) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "*PPD-Adobe: \"4.3\"\n*LanguageEncoding: ISOLatin1\n", "ISOLatin1"},
        {"crlfAndBlanks", "*A: 1\r\n*LanguageEncoding:  JIS83-RKSJ \r\n", "JIS83-RKSJ"},
        {"quoted", "*LanguageEncoding: \"WindowsANSI\"\n", "WindowsANSI"},
        {"firstLineWins", "*LanguageEncoding: ISOLatin2\n*LanguageEncoding: ISOLatin1\n",
         "ISOLatin2"},
        {"commentDoesNotCount", "*% *LanguageEncoding: ISOLatin1\n", std::nullopt},
        {"indentedIsNotAKeyword", " *LanguageEncoding: ISOLatin1\n", std::nullopt},
        {"empty", "*LanguageEncoding:\n", std::nullopt},
        {"none", "*FileVersion: 1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PPDEncoding::declaredEncoding(c.text), c.expected) << c.name;
    }
}

// The cases set the order of choices. Valid UTF-8 is kept as it stands. Otherwise the declared
// encoding is used when it is known and decodes the bytes. Otherwise windows-1252 is tried, and
// ISO-8859-1 is the last resort. Unknown names and "None" fall through to the guess.
TEST(PPDEncoding, ToUTF8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"declaredLatin1", "*LanguageEncoding: ISOLatin1\n*A/Fonc\xE9: \"\"\n",
         "*LanguageEncoding: ISOLatin1\n*A/Fonc\xC3\xA9: \"\"\n"},
        {"declaredWindowsANSI", "*LanguageEncoding: WindowsANSI\n*A/\x80 5: \"\"\n",
         "*LanguageEncoding: WindowsANSI\n*A/\xE2\x82\xAC 5: \"\"\n"},
        // "Label" in Shift-JIS (ラベル).
        {"declaredShiftJIS", "*LanguageEncoding: JIS83-RKSJ\n*A/\x83\x89\x83\x78\x83\x8B: \"\"\n",
         "*LanguageEncoding: JIS83-RKSJ\n*A/\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB: \"\"\n"},
        {"declaredLatin5IsCyrillic", "*LanguageEncoding: ISOLatin5\n*A/\xBF: \"\"\n",
         "*LanguageEncoding: ISOLatin5\n*A/\xD0\x9F: \"\"\n"},
        {"converterNameAsDeclared", "*LanguageEncoding: ISO-8859-7\n*A/\xE1: \"\"\n",
         "*LanguageEncoding: ISO-8859-7\n*A/\xCE\xB1: \"\"\n"},
        // Valid UTF-8 wins over a declaration it contradicts.
        {"utf8DespiteLatin1", "*LanguageEncoding: ISOLatin1\n*A/Fonc\xC3\xA9: \"\"\n",
         "*LanguageEncoding: ISOLatin1\n*A/Fonc\xC3\xA9: \"\"\n"},
        {"undeclaredIsWindows1252", "*A/\x93x\x94 \xE9: \"\"\n",
         "*A/\xE2\x80\x9Cx\xE2\x80\x9D \xC3\xA9: \"\"\n"},
        {"unknownDeclarationIsGuessed", "*LanguageEncoding: Klingon\n*A/\xE9: \"\"\n",
         "*LanguageEncoding: Klingon\n*A/\xC3\xA9: \"\"\n"},
        {"noneDeclaresNothing", "*LanguageEncoding: None\n*A/\xE9: \"\"\n",
         "*LanguageEncoding: None\n*A/\xC3\xA9: \"\"\n"},
        // Bytes that windows-1252 lacks (0x81) leave ISO-8859-1, which has them all.
        {"lastResortLatin1", "*A/\x81\xE9", "*A/\xC2\x81\xC3\xA9"},
        // Invalid in the declared encoding: guessed instead.
        {"invalidInDeclared", "*LanguageEncoding: JIS83-RKSJ\n*A/\xE9\n",
         "*LanguageEncoding: JIS83-RKSJ\n*A/\xC3\xA9\n"},
        {"byteOrderMarkDropped", "\xEF\xBB\xBF*A: 1\n", "*A: 1\n"},
        {"empty", "", ""},
    };
    // Empty input must stay empty, and a leading byte order mark must be dropped without touching
    // what follows.
    for (const auto& c : cases) {
        EXPECT_EQ(PPDEncoding::toUTF8(c.bytes), c.expected) << c.name;
    }
}

// The path is built from TESSALY_SOURCE_DIR, so the fixtures are found whatever the working
// directory.
std::string fixture(const std::string& name) {
    return test::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/ppd/fixtures/" + name);
}

// The fixtures in their real encodings, read as the locator reads them.
TEST(PPDEncoding, FixturesReadInTheirOwnEncoding) {
    const PPDInfo latin = PPDReader::parse(PPDEncoding::toUTF8(fixture("latin1-label.ppd")), "l");
    EXPECT_EQ(latin.defaultResolutionDPI(), 300);
    EXPECT_EQ(latin.defaultPageSize(), "w288h432");
    EXPECT_EQ(latin.mediaLimits->minWidthPoints, 36.0);
    EXPECT_EQ(latin.mediaLimits->maxHeightPoints, 2880.0);
    ASSERT_NE(latin.options.size(), 0u);
    EXPECT_EQ(latin.options.front().name, "Darkness");
    // The display name shows that the Latin-1 accents arrived as two-byte UTF-8 sequences, not raw
    // bytes.
    EXPECT_EQ(latin.options.front().displayName, "Noirceur \xC3\xA9lev\xC3\xA9\x65");
    EXPECT_EQ(latin.options.front().defaultValue, "14");

    const PPDInfo japanese =
        PPDReader::parse(PPDEncoding::toUTF8(fixture("shift-jis-label.ppd")), "j");
    EXPECT_EQ(japanese.defaultResolutionDPI(), 203);
    EXPECT_EQ(japanese.options.at(0).name, "Darkness");
    // 印字濃度, "print density".
    EXPECT_EQ(japanese.options.at(0).displayName,
              "\xE5\x8D\xB0\xE5\xAD\x97\xE6\xBF\x83\xE5\xBA\xA6");

    const PPDInfo filter =
        PPDReader::parse(PPDEncoding::toUTF8(fixture("filter-resolution-label.ppd")), "f");
    // The defaults map has no Resolution entry, yet defaultResolutionDPI still gives 300. So the
    // DPI is found from more than that entry.
    EXPECT_EQ(filter.defaults.count("Resolution"), 0u);
    EXPECT_EQ(filter.defaultResolutionDPI(), 300);
}

}  // namespace
}  // namespace tessaly
