/*
 * Checks PPDReader::parse, which turns PPD text into a PPDInfo record holding metadata keywords,
 * defaults, UI options with their choices, custom media limits and filter lines. One full
 * label-printer PPD fixes the overall result, and a CRLF copy of it must give the same record. A
 * table of small texts, each run by the parameterized PPDLines suite, pins one rule of the line
 * grammar per case. Further tables check how defaultResolutionDPI chooses a resolution from
 * several sources, and how PPDInfo::firstInteger reads digits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ppd/ppd-reader.h"

namespace tessaly {
namespace {

using Choice = PPDInfo::Option::Choice;

// Returns a pointer into info.options, valid only while info lives, or nullptr when no option has
// that name.
const PPDInfo::Option* option(const PPDInfo& info, const std::string& name) {
    for (const auto& candidate : info.options) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

// Keeps the parser's option order, so tests can compare that order directly.
std::vector<std::string> optionNames(const PPDInfo& info) {
    std::vector<std::string> names;
    for (const auto& candidate : info.options) {
        names.push_back(candidate.name);
    }
    return names;
}

std::vector<std::string> choiceValues(const PPDInfo::Option& option) {
    std::vector<std::string> values;
    for (const auto& choice : option.choices) {
        values.push_back(choice.value);
    }
    return values;
}

// A label printer's PPD as the driver package writes it, LF line ends.
const std::string kLabelPPD =
    "*PPD-Adobe: \"4.3\"\n"
    "*%  A comment line: never metadata\n"
    "*FileVersion: \"1.4.2\"\n"
    "*ModelName: \"Corvina LX 200\"\n"
    "*ShortNickName: \"LX 200\"\n"
    "*MaxMediaWidth: \"288\"\n"
    "*MaxMediaHeight: \"3600\"\n"
    "*cupsFilter2: \"image/png image/png 0 -\"\n"
    "*OpenUI *PageSize/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*PageSize w288h432/4.00\" x 6.00\": \"<</PageSize[288 432]>>setpagedevice\"\n"
    "*PageSize w144h72/2.00\" x 1.00\": \"<</PageSize[144 72]>>setpagedevice\"\n"
    "*PageSize Custom: \"pop pop pop\"\n"
    "*CloseUI: *PageSize\n"
    "*DefaultPageSize: w288h432\n"
    "*OpenUI *Resolution/Resolution: PickOne\n"
    "*DefaultResolution: 203dpi\n"
    "*Resolution 203dpi/203 DPI: \"<</HWResolution[203 203]>>setpagedevice\"\n"
    "*Resolution 300dpi/300 DPI: \"<</HWResolution[300 300]>>setpagedevice\"\n"
    "*CloseUI: *Resolution\n"
    "*OpenUI *zeMediaTracking/Media Tracking: PickOne\n"
    "*DefaultzeMediaTracking: Web\n"
    "*zeMediaTracking Continuous/Continuous: \"\"\n"
    "*zeMediaTracking Web/Non-continuous (Web sensing): \"\"\n"
    "*CloseUI: *zeMediaTracking\n"
    "*OpenUI *Darkness/Darkness: PickOne\n"
    "*DefaultDarkness: 10\n"
    "*Darkness 5/5: \"\"\n"
    "*Darkness 10/10: \"\"\n"
    "*CloseUI: *Darkness\n"
    "*ParamCustomPageSize Width: 1 points 36 288\n"
    "*ParamCustomPageSize Height: 2 points 36 3600\n"
    "*ParamCustomPageSize WidthOffset: 3 points 0 0\n";

TEST(PPDParser, ReadsALabelPrinterPPD) {
    // The second argument is only copied into info.path. parse reads no file.
    const PPDInfo info = PPDReader::parse(kLabelPPD, "/fixtures/label.ppd");

    EXPECT_EQ(info.path, "/fixtures/label.ppd");
    EXPECT_EQ(info.lineCount, 34);  // 33 lines and the empty piece after the last line end
    EXPECT_EQ(info.metadata.at("FileVersion"), "1.4.2");
    EXPECT_EQ(info.metadata.at("ModelName"), "Corvina LX 200");
    // OrderDependency sits inside an OpenUI group yet is kept as plain metadata.
    EXPECT_EQ(info.metadata.at("OrderDependency"), "10 AnySetup *PageSize");
    // Default lines go to defaults and ParamCustomPageSize lines go to mediaLimits, so neither
    // shows up as metadata.
    EXPECT_EQ(info.metadata.count("DefaultPageSize"), 0u);
    EXPECT_EQ(info.metadata.count("ParamCustomPageSize Width"), 0u);
    // One default each for PageSize, Resolution, zeMediaTracking and Darkness, keyed by the name
    // after "Default".
    EXPECT_EQ(info.defaults.size(), 4u);
    EXPECT_EQ(info.defaults.at("zeMediaTracking"), "Web");

    // Code point order: upper-case names first.
    EXPECT_EQ(optionNames(info),
              (std::vector<std::string>{"Darkness", "PageSize", "Resolution", "zeMediaTracking"}));
    const auto* pageSize = option(info, "PageSize");
    ASSERT_NE(pageSize, nullptr);
    EXPECT_EQ(pageSize->displayName, "Media Size");
    EXPECT_EQ(pageSize->kind, "PickOne");
    EXPECT_EQ(choiceValues(*pageSize), (std::vector<std::string>{"w288h432", "w144h72", "Custom"}));
    EXPECT_EQ(pageSize->choices[0].displayName, "4.00\" x 6.00\"");
    // A choice with no '/' after its keyword has no display name, rather than an empty one.
    EXPECT_EQ(pageSize->choices[2].displayName, std::nullopt);
    // The default line stands after the group and still counts.
    EXPECT_EQ(pageSize->defaultValue, "w288h432");
    EXPECT_EQ(info.defaultPageSize(), "w288h432");
    // 203 comes from the "203dpi" default line.
    EXPECT_EQ(info.defaultResolutionDPI(), 203);

    ASSERT_TRUE(info.mediaLimits.has_value());
    // The ParamCustomPageSize Width and Height lines give 36 to 288 and 36 to 3600. The
    // WidthOffset line changes neither.
    EXPECT_EQ(info.mediaLimits->minWidthPoints, 36.0);
    EXPECT_EQ(info.mediaLimits->maxWidthPoints, 288.0);
    EXPECT_EQ(info.mediaLimits->minHeightPoints, 36.0);
    EXPECT_EQ(info.mediaLimits->maxHeightPoints, 3600.0);
}

TEST(PPDParser, CRLFLineEndsOnlyChangeTheLineCount) {
    std::string crlf;
    // Turns every LF into CRLF, leaving all other bytes as they are.
    for (char c : kLabelPPD) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const PPDInfo lf = PPDReader::parse(kLabelPPD, "p");
    const PPDInfo info = PPDReader::parse(crlf, "p");

    // CR and LF each end a piece, so 33 line ends give 66 separators and 67 pieces. The empty
    // pieces between them are skipped, which is why everything else matches the LF parse.
    EXPECT_EQ(info.lineCount, 2 * 33 + 1);
    EXPECT_EQ(info.metadata, lf.metadata);
    EXPECT_EQ(info.defaults, lf.defaults);
    ASSERT_EQ(optionNames(info), optionNames(lf));
    for (std::size_t i = 0; i < info.options.size(); ++i) {
        EXPECT_EQ(choiceValues(info.options[i]), choiceValues(lf.options[i]));
        EXPECT_EQ(info.options[i].defaultValue, lf.options[i].defaultValue);
    }
    EXPECT_EQ(info.mediaLimits->maxHeightPoints, lf.mediaLimits->maxHeightPoints);
}

TEST(PPDParser, EmptyTextGivesAnEmptyRecord) {
    const PPDInfo info = PPDReader::parse("", "empty.ppd");
    // Splitting empty text still gives one empty piece.
    EXPECT_EQ(info.lineCount, 1);
    EXPECT_TRUE(info.metadata.empty());
    EXPECT_TRUE(info.defaults.empty());
    EXPECT_TRUE(info.options.empty());
    // mediaLimits is set even with no limit lines; only its four members are empty.
    ASSERT_TRUE(info.mediaLimits.has_value());
    EXPECT_FALSE(info.mediaLimits->minWidthPoints || info.mediaLimits->maxWidthPoints ||
                 info.mediaLimits->minHeightPoints || info.mediaLimits->maxHeightPoints);
    EXPECT_EQ(info.defaultPageSize(), std::nullopt);
    EXPECT_EQ(info.defaultResolutionDPI(), std::nullopt);
}

// Small files that each show one rule of the line grammar.
struct LineCase {
    const char* name;
    std::string text;
    // Runs that case's assertions on the parsed record.
    std::function<void(const PPDInfo&)> check;
};

class PPDLines : public testing::TestWithParam<LineCase> {};

TEST_P(PPDLines, Parse) {
    // Every case is parsed under the same path, so no check depends on the path.
    GetParam().check(PPDReader::parse(GetParam().text, "case.ppd"));
}

const LineCase kLineCases[] = {
    {"QuotedValueLosesItsQuotes", "*NickName: \"  Label Printer \"\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.metadata.at("NickName"), "  Label Printer "); }},
    {"SingleQuoteStays", "*Odd: \"\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.metadata.at("Odd"), "\""); }},
    {"TwoQuotesGiveEmpty", "*Empty: \"\"\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.metadata.at("Empty"), ""); }},
    {"LaterKeywordReplacesEarlier", "*FileVersion: 1\n*FileVersion: 2\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.metadata.at("FileVersion"), "2"); }},
    {"IndentedLineIsTrimmed", "  \t*FileVersion: \"3.0\"  \n",
     [](const PPDInfo& i) { EXPECT_EQ(i.metadata.at("FileVersion"), "3.0"); }},
    {"MultiLineValueKeepsItsFirstLine", "*Manual: \"first line\nsecond line\nthird\"\n*After: x\n",
     [](const PPDInfo& i) {
         // The quote opens but does not close on this line, so it stays, as in SingleQuoteStays.
         // The following lines are read on their own; they lack a leading '*', so only Manual and
         // After become keys.
         EXPECT_EQ(i.metadata.at("Manual"), "\"first line");
         EXPECT_EQ(i.metadata.at("After"), "x");
         EXPECT_EQ(i.metadata.size(), 2u);
     }},
    {"CommentsAndPlainLinesAreSkipped", "*% *Fake: 1\nFake: 2\n\n",
     [](const PPDInfo& i) { EXPECT_TRUE(i.metadata.empty()); }},
    {"KeysWithSlashOrBlankAreNotMetadata", "*Foo/Bar: 1\n*Foo Bar: 2\n*: 3\n",
     [](const PPDInfo& i) { EXPECT_TRUE(i.metadata.empty()); }},
    {"LineWithoutColonIsIgnored", "*End\n",
     [](const PPDInfo& i) { EXPECT_TRUE(i.metadata.empty()); }},
    {"DefaultWithoutKeywordIsMetadata", "*Default: x\n",
     [](const PPDInfo& i) {
         // "Default" with nothing after it names no option, so it stays an ordinary metadata key.
         EXPECT_TRUE(i.defaults.empty());
         EXPECT_EQ(i.metadata.at("Default"), "x");
     }},
    {"LaterDefaultReplacesEarlier", "*DefaultDarkness: 5\n*DefaultDarkness: \"12\"\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.defaults.at("Darkness"), "12"); }},
    {"OpenUIWithoutDisplayName",
     "*OpenUI *Darkness: PickOne\n*Darkness 5: \"\"\n*CloseUI: *Darkness\n",
     [](const PPDInfo& i) {
         // With no '/' after the option keyword, the option has no display name. With no Default
         // line, it also has no default.
         ASSERT_EQ(i.options.size(), 1u);
         EXPECT_EQ(i.options[0].name, "Darkness");
         EXPECT_EQ(i.options[0].displayName, std::nullopt);
         EXPECT_EQ(i.options[0].kind, "PickOne");
         EXPECT_EQ(i.options[0].defaultValue, std::nullopt);
         EXPECT_EQ(choiceValues(i.options[0]), std::vector<std::string>{"5"});
     }},
    {"OpenUIWithEmptyDisplayName", "*OpenUI *Cut/: Boolean\n",
     [](const PPDInfo& i) {
         // A '/' followed by nothing counts as no display name.
         ASSERT_EQ(i.options.size(), 1u);
         EXPECT_EQ(i.options[0].displayName, std::nullopt);
         EXPECT_EQ(i.options[0].kind, "Boolean");
     }},
    {"OpenUIWithEmptyNameIsIgnored",
     "*OpenUI */: PickOne\n*OpenUI : PickOne\n*OpenUI * \t: PickOne\n",
     [](const PPDInfo& i) { EXPECT_TRUE(i.options.empty()); }},
    {"DisplayNameKeepsFurtherSlashes", "*OpenUI *Media/In/Out: PickOne\n*Media a/b/c: \"\"\n",
     [](const PPDInfo& i) {
         // Only the first '/' splits keyword from translation. The rest belongs to the display
         // name, for options and choices alike.
         ASSERT_EQ(i.options.size(), 1u);
         EXPECT_EQ(i.options[0].displayName, "In/Out");
         ASSERT_EQ(i.options[0].choices.size(), 1u);
         EXPECT_EQ(i.options[0].choices[0].displayName, "b/c");
     }},
    {"SecondOpenUIStartsOver",
     "*OpenUI *Speed/Speed: PickOne\n*Speed 2/2: \"\"\n*Speed 4/4: \"\"\n*CloseUI: *Speed\n"
     "*OpenUI *Speed/Print Speed: PickOne\n*Speed 6/6: \"\"\n*CloseUI: *Speed\n",
     [](const PPDInfo& i) {
         // A second OpenUI for the same name replaces the first option: choices 2 and 4 are gone,
         // and the display name is the later one.
         ASSERT_EQ(i.options.size(), 1u);
         EXPECT_EQ(i.options[0].displayName, "Print Speed");
         EXPECT_EQ(choiceValues(i.options[0]), std::vector<std::string>{"6"});
     }},
    {"ChoiceAfterCloseUIIsIgnored",
     "*OpenUI *Speed: PickOne\n*Speed 2: \"\"\n*CloseUI: *Speed\n*Speed 4: \"\"\n",
     [](const PPDInfo& i) {
         // Choices attach only between an OpenUI and its CloseUI.
         EXPECT_EQ(choiceValues(i.options.at(0)), std::vector<std::string>{"2"});
     }},
    {"ChoiceOfAnotherOptionIsIgnored",
     "*OpenUI *Speed: PickOne\n*Darkness 4: \"\"\n*SpeedX 3: \"\"\n*Speed /: \"\"\n",
     [](const PPDInfo& i) { EXPECT_TRUE(i.options.at(0).choices.empty()); }},
    {"DefaultBeforeOpenUICounts", "*DefaultPageSize: w144h72\n*OpenUI *PageSize: PickOne\n",
     [](const PPDInfo& i) {
         // A Default line counts whether it comes before or after the OpenUI, and it fills both
         // the option's default and defaultPageSize.
         EXPECT_EQ(i.options.at(0).defaultValue, "w144h72");
         EXPECT_EQ(i.defaultPageSize(), "w144h72");
     }},
    {"DefaultPageSizeWithoutTheOptionStillCounts", "*DefaultPageSize: w100h50\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.defaultPageSize(), "w100h50"); }},
    {"CustomWidthLimits", "*ParamCustomPageSize Width: 1 points 36 288\n",
     [](const PPDInfo& i) {
         // A Width line sets only the width limits. Height stays empty because there is neither a
         // Height line nor a MaxMediaHeight line.
         EXPECT_EQ(i.mediaLimits->minWidthPoints, 36.0);
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, 288.0);
         EXPECT_EQ(i.mediaLimits->minHeightPoints, std::nullopt);
     }},
    {"CustomLimitWithTabsAndExponent",
     "*ParamCustomPageSize Height:\t2\tpoints\t3.6e1\t+1E3\textra\n",
     [](const PPDInfo& i) {
         // Fields may be separated by tabs, and numbers may use an exponent and a leading plus:
         // 3.6e1 gives 36 and +1E3 gives 1000. Fields after the fourth are ignored.
         EXPECT_EQ(i.mediaLimits->minHeightPoints, 36.0);
         EXPECT_EQ(i.mediaLimits->maxHeightPoints, 1000.0);
     }},
    {"CustomLimitWithThreeValuesSetsNothing", "*ParamCustomPageSize Width: 1 points 36\n",
     [](const PPDInfo& i) {
         // Fewer than four fields set neither limit, and the line still does not become metadata.
         EXPECT_EQ(i.mediaLimits->minWidthPoints, std::nullopt);
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, std::nullopt);
         EXPECT_TRUE(i.metadata.empty());
     }},
    {"CustomLimitThatDoesNotConvertIsAbsent",
     "*ParamCustomPageSize Width: 1 points 36mm 0x10\n*MaxMediaWidth: 300\n",
     [](const PPDInfo& i) {
         // Each number must convert in full. Neither "36mm" nor "0x10" is read, so the minimum
         // stays empty.
         EXPECT_EQ(i.mediaLimits->minWidthPoints, std::nullopt);
         // An absent maximum falls back to the keyword.
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, 300.0);
     }},
    {"LaterLimitLineReplacesBothMembers",
     "*ParamCustomPageSize Width: 1 points 36 288\n*ParamCustomPageSize Width: 1 points x 400\n",
     [](const PPDInfo& i) {
         // The later line replaces both members. Its minimum "x" fails, so the minimum becomes
         // empty rather than keeping 36.
         EXPECT_EQ(i.mediaLimits->minWidthPoints, std::nullopt);
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, 400.0);
     }},
    {"OtherDimensionsAndCaseAreIgnored",
     "*ParamCustomPageSize Orientation: 5 int 0 3\n*ParamCustomPageSize width: 1 points 1 2\n",
     [](const PPDInfo& i) {
         // Only Width and Height spelled in that case are read. Orientation and "width" become
         // neither limits nor metadata.
         EXPECT_EQ(i.mediaLimits->minWidthPoints, std::nullopt);
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, std::nullopt);
         EXPECT_TRUE(i.metadata.empty());
     }},
    {"CustomLimitKeywordWithTranslation",
     "*ParamCustomPageSize Width/Largeur: 1 points 36 288\n"
     "*ParamCustomPageSize Height / Hauteur: 2 points 18 900\n",
     [](const PPDInfo& i) {
         // A translation after '/' is dropped from the dimension keyword, with or without blanks
         // around the '/'.
         EXPECT_EQ(i.mediaLimits->minWidthPoints, 36.0);
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, 288.0);
         EXPECT_EQ(i.mediaLimits->minHeightPoints, 18.0);
         EXPECT_EQ(i.mediaLimits->maxHeightPoints, 900.0);
     }},
    {"DefaultChoiceLosesItsTranslation",
     "*DefaultResolution: 300dpi/300 DPI\n*DefaultPageSize: w288h144 / 4 x 2 in\n"
     "*OpenUI *PageSize: PickOne\n*PageSize w288h144/4 x 2 in: \"\"\n",
     [](const PPDInfo& i) {
         // A default value loses everything from its '/' on, and the blanks before it: "w288h144 /
         // 4 x 2 in" becomes "w288h144".
         EXPECT_EQ(i.defaults.at("Resolution"), "300dpi");
         EXPECT_EQ(i.defaultPageSize(), "w288h144");
         EXPECT_EQ(i.options.at(0).defaultValue, "w288h144");
     }},
    {"DefaultKeywordInAnotherCase",
     "*OpenUI *ColorModel: PickOne\n*DefaultColorMODEL: CMYK\n*ColorModel CMYK: \"\"\n"
     "*OpenUI *Duplex: PickOne\n*DefaultDUPLEX: None\n*DefaultDuplex: Long\n",
     [](const PPDInfo& i) {
         // An option's default is matched to its Default line without regard to case, so
         // DefaultColorMODEL sets ColorModel's default.
         EXPECT_EQ(i.options.at(0).defaultValue, "CMYK");
         // An exact match wins.
         EXPECT_EQ(i.options.at(1).defaultValue, "Long");
         // The defaults map keeps the key as spelled in the Default line.
         EXPECT_EQ(i.defaults.at("ColorMODEL"), "CMYK");
     }},
    {"QuotedDefaultIsAStringNotAKeyword", "*DefaultNote: \"a/b\"\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.defaults.at("Note"), "a/b"); }},
    {"MaxMediaHeightIsTheFallback", "*MaxMediaHeight: \"3600\"\n",
     [](const PPDInfo& i) {
         // MaxMediaHeight supplies only a maximum and never a minimum.
         EXPECT_EQ(i.mediaLimits->maxHeightPoints, 3600.0);
         EXPECT_EQ(i.mediaLimits->minHeightPoints, std::nullopt);
     }},
    {"ExplicitLimitWinsOverMaxMedia",
     "*MaxMediaWidth: 500\n*ParamCustomPageSize Width: 1 points 10 200\n",
     [](const PPDInfo& i) { EXPECT_EQ(i.mediaLimits->maxWidthPoints, 200.0); }},
    {"MaxMediaThatIsNotANumber", "*MaxMediaWidth: \"wide\"\n*MaxMediaHeight: \" 100\"\n",
     [](const PPDInfo& i) {
         // The quoted value must be a plain number: "wide" fails, and so does " 100", whose blank
         // inside the quotes is not trimmed.
         EXPECT_EQ(i.mediaLimits->maxWidthPoints, std::nullopt);
         EXPECT_EQ(i.mediaLimits->maxHeightPoints, std::nullopt);
     }},
    {"UnicodeLineSeparatorsSplitLines", "*A: 1\xE2\x80\xA8*B: 2\xC2\x85*C: 3\x0B*D: 4\x0C*E: 5",
     [](const PPDInfo& i) {
         // Each of the four separators between entries ends a line, so five entries give five
         // pieces and five keys. The last entry has no line end at all.
         EXPECT_EQ(i.lineCount, 5);
         EXPECT_EQ(i.metadata.size(), 5u);
         EXPECT_EQ(i.metadata.at("E"), "5");
     }},
    {"NoBreakSpaceIsTrimmedAndIsWhitespace",
     "\xC2\xA0*Note: \xE3\x80\x80value\xC2\xA0\n*Not\xC2\xA0Key: 1\n",
     [](const PPDInfo& i) {
         // These Unicode blanks are trimmed from the line and from the value. A key containing one
         // is rejected like a key with a plain blank, so only Note remains.
         EXPECT_EQ(i.metadata.at("Note"), "value");
         EXPECT_EQ(i.metadata.size(), 1u);
     }},
    {"UTF8TranslationStrings",
     "*OpenUI *Darkness/Noirceur \xC3\xA9lev\xC3\xA9\x65: PickOne\n*Darkness 5/Tr\xC3\xA8s clair: "
     "\"\"\n",
     [](const PPDInfo& i) {
         // Translations already in UTF-8 are kept byte for byte.
         EXPECT_EQ(i.options.at(0).displayName, "Noirceur \xC3\xA9lev\xC3\xA9\x65");
         EXPECT_EQ(i.options.at(0).choices.at(0).displayName, "Tr\xC3\xA8s clair");
     }},
    // Every filter line is kept, whichever comes last: the raster one may be
    // any of them.
    {"RasterFilterAmongOthers",
     "*cupsFilter: \"application/vnd.cups-raster 50 rastertolabel\"\n"
     "*cupsFilter: \"application/vnd.cups-command 0 commandtolabel\"\n",
     [](const PPDInfo& i) {
         // Filter lines are kept in file order, and takesCupsRaster looks at all of them, not only
         // the last.
         EXPECT_EQ(i.filters,
                   (std::vector<std::string>{"application/vnd.cups-raster 50 rastertolabel",
                                             "application/vnd.cups-command 0 commandtolabel"}));
         // The first line's input is the raster type, so the result is true even though the last
         // line names another input.
         EXPECT_TRUE(i.takesCupsRaster());
     }},
    {"RasterAsFilter2Input",
     "*cupsFilter2: \"application/vnd.cups-raster application/vnd.x-label 0 lw\"\n",
     [](const PPDInfo& i) { EXPECT_TRUE(i.takesCupsRaster()); }},
    {"PassThroughFiltersTakeNoRaster",
     "*cupsFilter2: \"image/png image/png 0 -\"\n"
     "*cupsFilter2: \"application/pdf application/pdf 0 -\"\n",
     [](const PPDInfo& i) {
         // Pass-through filter lines are still recorded, but none of them takes raster input.
         EXPECT_EQ(i.filters.size(), 2u);
         EXPECT_FALSE(i.takesCupsRaster());
     }},
    {"RasterNamedOnlyAsOutputTakesNoRaster",
     "*cupsFilter2: \"application/pdf application/vnd.cups-raster 0 pdftoraster\"\n",
     [](const PPDInfo& i) {
         // Only the input type of a cupsFilter2 line counts. Raster as output does not make the
         // driver take raster, and a PDF input means it takes only pages.
         EXPECT_FALSE(i.takesCupsRaster());
         EXPECT_TRUE(i.takesOnlyPages());
     }},
    {"PostScriptDriverTakesOnlyPages",
     "*cupsFilter: \"application/vnd.cups-postscript 100 foomatic-rip\"\n"
     "*cupsFilter: \"application/vnd.cups-pdf 0 foomatic-rip\"\n",
     [](const PPDInfo& i) {
         // Both filter inputs are page formats like these, so takesOnlyPages holds. The next case
         // shows that one other input type turns it false.
         EXPECT_TRUE(i.takesOnlyPages());
         EXPECT_FALSE(i.takesCupsRaster());
     }},
    {"AnyOtherFilterLineTakesMoreThanPages",
     "*cupsFilter: \"application/vnd.cups-postscript 100 foomatic-rip\"\n"
     "*cupsFilter: \"image/png 0 -\"\n",
     [](const PPDInfo& i) { EXPECT_FALSE(i.takesOnlyPages()); }},
    {"IllFormedBytesNeverFail", "*Bad\xFF: \xC3\n*OpenUI *\xE9t\xE9: PickOne\n*\xE9t\xE9 a: \"\"\n",
     [](const PPDInfo& i) {
         // Bytes that are not valid UTF-8 are kept as they are in keys and values, and never stop
         // parsing. The option with such a name still collects its choice.
         EXPECT_EQ(i.metadata.at("Bad\xFF"), "\xC3");
         ASSERT_EQ(i.options.size(), 1u);
         EXPECT_EQ(choiceValues(i.options[0]), std::vector<std::string>{"a"});
     }},
};

// Each instance is named from the case's name, so names must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, PPDLines, testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The default resolution: the default line, then the option's default, then its first choice.
struct ResolutionCase {
    const char* name;
    std::string text;
    std::optional<int64_t> dpi;
};

class DefaultResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(DefaultResolution, Derive) {
    // Each text is parsed, and only the derived resolution is compared.
    EXPECT_EQ(PPDReader::parse(GetParam().text, "r.ppd").defaultResolutionDPI(), GetParam().dpi);
}

// No Default line and two choices, so a case that relies on this option alone gets 203 from the
// first choice.
const std::string kResolutionOption =
    "*OpenUI *Resolution: PickOne\n*Resolution 203dpi: \"\"\n*Resolution 300dpi: \"\"\n";

// The order shown: a usable Default line, then the option's first choice with digits, then the
// first filter setting. "high" has no digits and falls through to 203. For "300x600dpi", the first
// integer gives 300.
const ResolutionCase kResolutionCases[] = {
    {"DefaultLine", "*DefaultResolution: 300dpi\n" + kResolutionOption, 300},
    {"FirstChoiceWithoutDefault", kResolutionOption, 203},
    {"DefaultLineWithoutOption", "*DefaultResolution: 600dpi\n", 600},
    {"NoOptionNoDefault", "*FileVersion: 1\n", std::nullopt},
    {"UnusableDefaultFallsToChoices", "*DefaultResolution: high\n" + kResolutionOption, 203},
    {"ChoiceWithoutDigitsIsPassedOver",
     "*OpenUI *Resolution: PickOne\n*Resolution best: \"\"\n*Resolution 300x600dpi: \"\"\n", 300},
    {"OptionWithoutUsableChoice", "*OpenUI *Resolution: PickOne\n*Resolution best: \"\"\n",
     std::nullopt},
    // Foomatic hides an option with a single choice; its filter setting is
    // the resolution the driver renders at.
    {"FilterSettingWithoutOption",
     "*FoomaticRIPOption Resolution: enum CmdLine A 100\n"
     "*FoomaticRIPOptionSetting Resolution=180dpi: \" -r180x180\"\n",
     180},
    {"FirstFilterSettingWins",
     "*FoomaticRIPOptionSetting Resolution=360dpi: \" -r360x360\"\n"
     "*FoomaticRIPOptionSetting Resolution=720dpi: \" -r720x720\"\n",
     360},
    {"OptionWinsOverFilterSetting",
     "*FoomaticRIPOptionSetting Resolution=180dpi: \" -r180x180\"\n" + kResolutionOption, 203},
    {"DefaultLineWinsOverFilterSetting",
     "*DefaultResolution: 600dpi\n*FoomaticRIPOptionSetting Resolution=180dpi: \"\"\n", 600},
};

INSTANTIATE_TEST_SUITE_P(Cases, DefaultResolution, testing::ValuesIn(kResolutionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FirstIntegerCase {
    std::string text;
    std::optional<int64_t> value;
};

// Reads the first run of digits anywhere in the text, so "v007" gives 7. A run past INT64_MAX
// gives nullopt rather than wrapping. When the first run of digits cannot be read, a later ASCII
// digit such as the "5" is not used instead.
TEST(PPDInfo, FirstInteger) {
    const FirstIntegerCase cases[] = {
        {"203dpi", 203},
        {"300x600dpi", 300},
        {"dpi", std::nullopt},
        {"", std::nullopt},
        {"v007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808dpi", std::nullopt},
        // Arabic-Indic 300: digits, but not ones an integer can be read from.
        {"\xD9\xA3\xD9\xA0\xD9\xA0"
         "dpi",
         std::nullopt},
        {"x\xD9\xA3"
         "5",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PPDInfo::firstInteger(c.text), c.value) << c.text;
    }
}

}  // namespace
}  // namespace tessaly
