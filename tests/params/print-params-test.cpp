/*
 * Tests PrintParams, a set of ten integer label-print settings, through four conversions. It is
 * turned into a JSON object, into printer-driver option strings with driverSettings, read back
 * from a queue's PPD default choices with fromPPDDefaults, and changed from client JSON with
 * update. Distances are held in thousandths of a millimetre and become whole millimetres for the
 * driver, while code fields become named choices. Client updates are range-checked and throw a
 * ServiceError of kind badRequest, but decoding through get<PrintParams> checks no ranges. Most
 * checks are table-driven parameterized suites that compare against the default-constructed
 * builtIn.
 */
#include "params/print-params.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/service-error.h"

namespace tessaly {
namespace {

using json = nlohmann::json;
using Settings = std::map<std::string, std::string>;

// A default-constructed value. Rows whose input should change nothing expect exactly this.
const PrintParams builtIn{};

TEST(PrintParamsTest, BuiltInDefaultsAsJSONObject) {
    // These are the ten members and their defaults. A gapHeight of 3000 thousandths is 3 mm, which
    // the next test shows as GapHeight "3".
    EXPECT_EQ(builtIn.jsonObject(), json::parse(R"({
        "gapHeight": 3000, "gapOffset": 0, "gapType": 0, "grayType": 0, "horizontalOffset": 0,
        "isRound": 0, "postPrint": 1, "printDarkness": 8, "printSpeed": 5, "verticalOffset": 0})"));
}

TEST(PrintParamsTest, DriverSettingsOfBuiltInDefaults) {
    // There are ten entries and no RoundLabel, because isRound defaults to 0. postPrint 1 becomes
    // "tear", gapType 0 becomes "Gap" and grayType 0 becomes "None".
    EXPECT_EQ(builtIn.driverSettings(), (Settings{{"AdjustHoriaontal", "0"},
                                                  {"AdjustVertical", "0"},
                                                  {"AfterPrint", "tear"},
                                                  {"ColorOption", "None"},
                                                  {"Darkness", "8"},
                                                  {"GapHeight", "3"},
                                                  {"GapOffset", "0"},
                                                  {"TemplateMode", "0"},
                                                  {"zeMediaTracking", "Gap"},
                                                  {"zePrintRate", "5"}}));
}

// One row holds a distance in thousandths of a millimetre and the string the driver should receive
// for it.
struct ScaledCase {
    int64_t thousandths;
    std::string driverValue;
};

class ScaledConversionTest : public testing::TestWithParam<ScaledCase> {};

// Every scaled field rounds the same way: halves away from zero.
TEST_P(ScaledConversionTest, RoundsHalvesAwayFromZero) {
    PrintParams params;
    // All four distance fields get the same value, so each row checks that they share one rounding
    // rule.
    params.gapHeight = params.gapOffset = GetParam().thousandths;
    params.horizontalOffset = params.verticalOffset = GetParam().thousandths;
    auto settings = params.driverSettings();
    // Streaming the option name shows which of the four fields failed.
    for (const char* option : {"GapHeight", "GapOffset", "AdjustHoriaontal", "AdjustVertical"}) {
        EXPECT_EQ(settings.at(option), GetParam().driverValue) << option;
    }
}

// Worked rows: 2500 is 2.5 and gives "3", 1499 gives "1", and -1500 gives "-2". -400 gives "0",
// not "-0". The int64 maximum, 9223372036854775807, is 9223372036854775.807 mm and rounds up to
// ...776, so the conversion stays exact at both extremes.
INSTANTIATE_TEST_SUITE_P(
    Table, ScaledConversionTest,
    testing::Values(ScaledCase{2500, "3"}, ScaledCase{1499, "1"}, ScaledCase{1500, "2"},
                    ScaledCase{-1500, "-2"}, ScaledCase{-2500, "-3"}, ScaledCase{-400, "0"},
                    ScaledCase{0, "0"}, ScaledCase{3000, "3"}, ScaledCase{999499, "999"},
                    ScaledCase{std::numeric_limits<int64_t>::max(), "9223372036854776"},
                    ScaledCase{std::numeric_limits<int64_t>::min(), "-9223372036854776"}));

// One code value is written to all three code fields, each with its expected driver choice.
struct CodeCase {
    int64_t value;
    std::string tracking;  // zeMediaTracking from gapType
    std::string color;     // ColorOption from grayType
    std::string after;     // AfterPrint from postPrint
};

class CodeConversionTest : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeConversionTest, CodesBecomeChoices) {
    PrintParams params;
    // The chained assignment gives gapType, grayType and postPrint the same code.
    params.gapType = params.grayType = params.postPrint = GetParam().value;
    auto settings = params.driverSettings();
    EXPECT_EQ(settings.at("zeMediaTracking"), GetParam().tracking);
    EXPECT_EQ(settings.at("ColorOption"), GetParam().color);
    EXPECT_EQ(settings.at("AfterPrint"), GetParam().after);
}

// gapType has three choices, so 3 falls back to "Gap". grayType 1 and 2 both give "GrayScale".
// Codes outside every table, such as 7 and -1, fall back to each field's code-0 choice.
INSTANTIATE_TEST_SUITE_P(Table, CodeConversionTest,
                         testing::Values(CodeCase{0, "Gap", "None", "none"},
                                         CodeCase{1, "Continuous", "GrayScale", "tear"},
                                         CodeCase{2, "BLine", "GrayScale", "peel"},
                                         CodeCase{3, "Gap", "RedBlack", "cut"},
                                         CodeCase{7, "Gap", "None", "none"},
                                         CodeCase{-1, "Gap", "None", "none"}));

// RoundLabel appears only when isRound is exactly 1, and 2 and -1 act like 0. Darkness 15 and
// speed 0, the ends of their ranges, pass through as plain strings.
TEST(PrintParamsTest, RoundLabelOnlyWhenRound) {
    PrintParams params;
    params.printDarkness = 15;
    params.printSpeed = 0;
    for (int64_t isRound : {0, 2, -1}) {
        params.isRound = isRound;
        auto settings = params.driverSettings();
        // There are ten settings without RoundLabel, and 11 once it is added.
        EXPECT_EQ(settings.size(), 10u) << isRound;
        EXPECT_FALSE(settings.contains("RoundLabel")) << isRound;
    }
    params.isRound = 1;
    auto settings = params.driverSettings();
    EXPECT_EQ(settings.size(), 11u);
    EXPECT_EQ(settings.at("RoundLabel"), "Yes");
    EXPECT_EQ(settings.at("Darkness"), "15");
    EXPECT_EQ(settings.at("zePrintRate"), "0");
}

// The name becomes the test-name suffix, and defaults stands for a queue's default choice per PPD
// option.
struct PPDCase {
    const char* name;
    Settings defaults;
    PrintParams expected;
};

// Builds a default PrintParams and applies one change. Captureless lambdas convert to this
// function pointer, so each expected value differs from builtIn only where the lambda writes.
PrintParams with(void (*change)(PrintParams&)) {
    PrintParams params;
    change(params);
    return params;
}

class FromPPDDefaultsTest : public testing::TestWithParam<PPDCase> {};

// Compares both sides through jsonObject, so all ten members take part.
TEST_P(FromPPDDefaultsTest, ReadsDefaultChoices) {
    EXPECT_EQ(PrintParams::fromPPDDefaults(GetParam().defaults).jsonObject(),
              GetParam().expected.jsonObject());
}

// Every value the model cannot show is named, with what stands in for it.
TEST(FromPPDDefaultsNotesTest, NameWhatTheDefaultStandsFor) {
    // The optional notes vector gets one message per queue value that could not be shown.
    // GapHeight 4 is valid and adds none.
    std::vector<std::string> notes;
    auto params = PrintParams::fromPPDDefaults(
        {{"Darkness", "-1"}, {"zePrintRate", "Default"}, {"GapHeight", "4"}}, &notes);
    // Darkness -1 is outside 0-15 and "Default" is not a number, so both fall back to the defaults
    // 8 and 5.
    EXPECT_EQ(params.printDarkness, 8);
    EXPECT_EQ(params.printSpeed, 5);
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "printDarkness: the queue's Darkness -1 is outside 0-15; shown as the default 8",
                  "printSpeed: the queue's zePrintRate Default is outside 0-7; shown as the "
                  "default 5"}));

    // The ends of the ranges, darkness 0 and speed 7, are accepted and add no note.
    notes.clear();
    PrintParams::fromPPDDefaults({{"Darkness", "0"}, {"zePrintRate", "7"}}, &notes);
    EXPECT_TRUE(notes.empty());
}

// In "Everything", PageSize is not a known option and is ignored. PrintParams aggregate order
// matches the JSON key order: gapHeight, gapOffset, gapType, grayType, horizontalOffset, isRound,
// postPrint, printDarkness, printSpeed, verticalOffset. So BLine is 2, RedBlack is 3, cut is 3,
// and "+4" is 4000. Strings that are not whole signed integers ("2.5", " 3", "", "-") leave the
// default.
INSTANTIATE_TEST_SUITE_P(
    Table, FromPPDDefaultsTest,
    testing::Values(PPDCase{"Empty", {}, builtIn},
                    PPDCase{"Everything",
                            {{"GapHeight", "2"},
                             {"GapOffset", "-1"},
                             {"zeMediaTracking", "BLine"},
                             {"ColorOption", "RedBlack"},
                             {"AdjustHoriaontal", "+4"},
                             {"RoundLabel", "Yes"},
                             {"AfterPrint", "cut"},
                             {"Darkness", "12"},
                             {"zePrintRate", "3"},
                             {"AdjustVertical", "-7"},
                             {"PageSize", "w100h150"}},
                            PrintParams{2000, -1000, 2, 3, 4000, 1, 3, 12, 3, -7000}},
                    PPDCase{"GapHeightFraction", {{"GapHeight", "2.5"}}, builtIn},
                    PPDCase{"GapHeightLeadingSpace", {{"GapHeight", " 3"}}, builtIn},
                    PPDCase{"GapHeightEmpty", {{"GapHeight", ""}}, builtIn},
                    PPDCase{"GapHeightSignOnly", {{"GapHeight", "-"}}, builtIn},
                    PPDCase{"GapHeightPlus", {{"GapHeight", "+4"}}, with([](PrintParams& p) {
                                // A leading plus sign is accepted: "+4" mm becomes 4000
                                // thousandths.
                                p.gapHeight = 4000;
                            })},
                    PPDCase{"GapHeightNegative", {{"GapHeight", "-1"}}, with([](PrintParams& p) {
                                // A negative gap height from the queue is kept as -1000, whereas
                                // update rejects any negative gapHeight.
                                p.gapHeight = -1000;
                            })},
                    // Its thousandfold does not fit in 64 bits.
                    PPDCase{"GapOffsetTooLarge", {{"GapOffset", "9223372036854776"}}, builtIn},
                    PPDCase{"GapOffsetLargestFitting",
                            {{"GapOffset", "9223372036854775"}},
                            with([](PrintParams& p) { p.gapOffset = 9223372036854775000; })},
                    // Outside the model's ranges: the model's default stands in.
                    PPDCase{"DarknessBeyondTheRange", {{"Darkness", "40"}}, builtIn},
                    PPDCase{"DarknessLeftToThePrinter", {{"Darkness", "-1"}}, builtIn},
                    PPDCase{"SpeedBeyondTheRange", {{"zePrintRate", "12"}}, builtIn},
                    PPDCase{"DarknessAtTheTop", {{"Darkness", "15"}}, with([](PrintParams& p) {
                                // 15 is the top of 0-15 and is kept, while 40 and -1 fall back to
                                // 8.
                                p.printDarkness = 15;
                            })},
                    PPDCase{
                        "DarknessBeyond64Bits", {{"Darkness", "99999999999999999999"}}, builtIn},
                    PPDCase{"SpeedUnreadable", {{"zePrintRate", "fast"}}, builtIn},
                    PPDCase{"GrayScale", {{"ColorOption", "GrayScale"}}, with([](PrintParams& p) {
                                // The choice name "GrayScale" reads back as code 1.
                                p.grayType = 1;
                            })},
                    PPDCase{"ContinuousTracking",
                            {{"zeMediaTracking", "Continuous"}},
                            with([](PrintParams& p) { p.gapType = 1; })},
                    PPDCase{"TrackingOtherCase", {{"zeMediaTracking", "continuous"}}, builtIn},
                    PPDCase{"RoundLabelLowerCase", {{"RoundLabel", "yes"}}, builtIn},
                    PPDCase{"AfterPrintNone", {{"AfterPrint", "none"}}, with([](PrintParams& p) {
                                // Choice names must match exactly, case included. "none" gives 0,
                                // but "None" leaves the default 1, just as "continuous" and "yes"
                                // are ignored.
                                p.postPrint = 0;
                            })},
                    PPDCase{"AfterPrintCapitalNone", {{"AfterPrint", "None"}}, builtIn},
                    PPDCase{"AfterPrintPeel", {{"AfterPrint", "peel"}}, with([](PrintParams& p) {
                                // "peel" reads back as code 2, the same code driverSettings maps
                                // to "peel".
                                p.postPrint = 2;
                            })}),
    [](const auto& info) { return std::string(info.param.name); });

// grayType 2 is written as "GrayScale", which reads back as 1, so codes 1 and 2 become the same
// value on a round trip.
TEST(PrintParamsTest, GrayScaleRoundTripsToOne) {
    PrintParams params;
    params.grayType = 2;
    auto back = PrintParams::fromPPDDefaults(params.driverSettings());
    EXPECT_EQ(back.grayType, 1);
}

TEST(PrintParamsTest, DriverSettingsReadBackAsPPDDefaults) {
    // Every field is a value that survives a round trip: distances are whole millimetres, grayType
    // is 3 rather than 2, and isRound is 1. It compares with operator== on the whole value.
    PrintParams params{5000, -2000, 2, 3, 1000, 1, 2, 14, 6, -3000};
    EXPECT_EQ(PrintParams::fromPPDDefaults(params.driverSettings()), params);
}

struct UpdateCase {
    const char* name;
    const char* object;
    PrintParams expected;
};

class UpdateTest : public testing::TestWithParam<UpdateCase> {};

// update sets only the members it knows and leaves the rest at their current values.
TEST_P(UpdateTest, AppliesKnownMembers) {
    PrintParams params;
    params.update(json::parse(GetParam().object));
    EXPECT_EQ(params.jsonObject(), GetParam().expected.jsonObject());
}

// Unknown members such as printerName and darkness are ignored. Decimal-digit strings with an
// optional plus sign are read as integers.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateTest,
    testing::Values(
        UpdateCase{"Empty", "{}", builtIn},
        UpdateCase{"OnlyPrinterName", R"({"printerName": "Desk", "darkness": 2})", builtIn},
        UpdateCase{"SpeedAsDecimalString", R"({"printSpeed": "6"})",
                   with([](PrintParams& p) { p.printSpeed = 6; })},
        UpdateCase{"SpeedWithPlusSign", R"({"printSpeed": "+7"})",
                   with([](PrintParams& p) { p.printSpeed = 7; })},
        UpdateCase{"DistancesAtTheirBounds",
                   R"({"gapHeight": 100000, "gapOffset": -100000, "horizontalOffset": "100000",
                       "verticalOffset": -100000.9})",
                   with([](PrintParams& p) {
                       // The bounds themselves are accepted. The string "100000" is read as an
                       // integer, and -100000.9 is truncated to -100000 before the range check, so
                       // it passes.
                       p.gapHeight = 100000;
                       p.gapOffset = -100000;
                       p.horizontalOffset = 100000;
                       p.verticalOffset = -100000;
                   })},
        UpdateCase{"NoGapAtAll", R"({"gapHeight": 0})",
                   with([](PrintParams& p) { p.gapHeight = 0; })},
        UpdateCase{"FloatTruncated", R"({"printDarkness": 3.9, "gapOffset": -2.9})",
                   with([](PrintParams& p) {
                       // Floats are truncated toward zero: 3.9 gives 3 and -2.9 gives -2.
                       p.printDarkness = 3;
                       p.gapOffset = -2;
                   })},
        UpdateCase{"BooleansAreOneAndZero", R"({"isRound": true, "postPrint": false})",
                   with([](PrintParams& p) {
                       // Booleans are taken as the integers 1 and 0.
                       p.isRound = 1;
                       p.postPrint = 0;
                   })},
        UpdateCase{"Bounds",
                   R"({"gapType": 2, "grayType": 3, "printDarkness": 15, "printSpeed": 0})",
                   with([](PrintParams& p) {
                       // These are the top of the gapType and grayType code ranges and both ends
                       // of darkness and speed.
                       p.gapType = 2;
                       p.grayType = 3;
                       p.printDarkness = 15;
                       p.printSpeed = 0;
                   })}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    const char* object;
    const char* message;
};

class UpdateRejectTest : public testing::TestWithParam<RejectCase> {};

// Only ServiceError is caught, so any other exception escapes and fails the test.
TEST_P(UpdateRejectTest, ThrowsBadRequest) {
    PrintParams params;
    try {
        params.update(json::parse(GetParam().object));
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

// Two messages occur: a range message naming the inclusive bounds, and "must be an integer" for
// values that cannot be read. The number 4.5 truncates to 4 and fails the range. -100000.5e3 is
// -100000500. A huge number gives a range error, but the same size as a string gives an integer
// error. 9007199254740993 is still refused even though a double cannot hold it exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateRejectTest,
    testing::Values(
        RejectCase{"DarknessAboveRange", R"({"printDarkness": 16})",
                   "`printDarkness` must be between 0 and 15"},
        RejectCase{"DarknessTwenty", R"({"printDarkness": 20})",
                   "`printDarkness` must be between 0 and 15"},
        RejectCase{"SpeedNegative", R"({"printSpeed": -1})",
                   "`printSpeed` must be between 0 and 7"},
        RejectCase{"GapTypeThree", R"({"gapType": 3})", "`gapType` must be between 0 and 2"},
        RejectCase{"GrayTypeFour", R"({"grayType": "4"})", "`grayType` must be between 0 and 3"},
        RejectCase{"IsRoundTwo", R"({"isRound": 2})", "`isRound` must be between 0 and 1"},
        RejectCase{"PostPrintFour", R"({"postPrint": 4.5})", "`postPrint` must be between 0 and 3"},
        RejectCase{"HugeDarkness", R"({"printDarkness": 99999999999999999999999})",
                   "`printDarkness` must be between 0 and 15"},
        // A distance outside what a label printer can act on, in any loose form.
        RejectCase{"NegativeGapHeight", R"({"gapHeight": -5000})",
                   "`gapHeight` must be between 0 and 100000 (thousandths of a millimetre)"},
        RejectCase{"GapHeightBeyondExactDoubles", R"({"gapHeight": 9007199254740993})",
                   "`gapHeight` must be between 0 and 100000 (thousandths of a millimetre)"},
        RejectCase{"GapOffsetAsString", R"({"gapOffset": "100001"})",
                   "`gapOffset` must be between -100000 and 100000 (thousandths of a millimetre)"},
        RejectCase{"HorizontalOffsetInExponentForm", R"({"horizontalOffset": -100000.5e3})",
                   "`horizontalOffset` must be between -100000 and 100000 (thousandths of a "
                   "millimetre)"},
        RejectCase{"HugeVerticalOffsetSaturatesAndIsRefused",
                   R"({"verticalOffset": 18446744073709551615})",
                   "`verticalOffset` must be between -100000 and 100000 (thousandths of a "
                   "millimetre)"},
        RejectCase{"WordString", R"({"printSpeed": "fast"})", "`printSpeed` must be an integer"},
        RejectCase{"DecimalString", R"({"gapHeight": "7.0"})", "`gapHeight` must be an integer"},
        RejectCase{"BlankedString", R"({"gapOffset": " 7"})", "`gapOffset` must be an integer"},
        RejectCase{"StringBeyond64Bits", R"({"gapHeight": "9223372036854775808"})",
                   "`gapHeight` must be an integer"},
        RejectCase{"Null", R"({"verticalOffset": null})", "`verticalOffset` must be an integer"},
        RejectCase{"Array", R"({"horizontalOffset": [1]})",
                   "`horizontalOffset` must be an integer"},
        RejectCase{"Object", R"({"isRound": {}})", "`isRound` must be an integer"},
        // Members are checked in field order, whatever order the client wrote.
        RejectCase{"FirstFailingFieldWins", R"({"printSpeed": 9, "gapType": "x"})",
                   "`gapType` must be an integer"}),
    [](const auto& info) { return std::string(info.param.name); });

// update is not all-or-nothing. gapType 1 is applied before printSpeed 9 throws, so only a copy
// that is thrown away keeps the stored value unchanged.
TEST(PrintParamsTest, FailedUpdateHasAppliedEarlierFieldsToItsCopyOnly) {
    const PrintParams stored;
    PrintParams copy = stored;
    EXPECT_THROW(copy.update(json::parse(R"({"gapType": 1, "printSpeed": 9})")), ServiceError);
    EXPECT_EQ(copy.gapType, 1);
    EXPECT_EQ(stored.gapType, 0);
}

// Bounds are inclusive: 0 and 15 come back unchanged and 16 throws. The error's description
// carries the field name and range.
TEST(PrintParamsTest, ValidateRangeReturnsValueOrThrows) {
    EXPECT_EQ(PrintParams::validateRange(0, "printDarkness", 0, 15), 0);
    EXPECT_EQ(PrintParams::validateRange(15, "printDarkness", 0, 15), 15);
    try {
        PrintParams::validateRange(16, "printDarkness", 0, 15);
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.description(), "`printDarkness` must be between 0 and 15");
    }
}

struct DecodeCase {
    const char* name;
    const char* object;
    PrintParams expected;
};

class CacheDecodeTest : public testing::TestWithParam<DecodeCase> {};

// get<PrintParams> goes through the nlohmann decoding for PrintParams, not through update.
TEST_P(CacheDecodeTest, MissingMembersTakeDefaults) {
    EXPECT_EQ(json::parse(GetParam().object).get<PrintParams>().jsonObject(),
              GetParam().expected.jsonObject());
}

// Missing and null members keep their defaults, and unknown keys are ignored. Ranges are not
// checked, so gapType 7 is kept. A float with no fractional part, 4000.0, is accepted as 4000.
INSTANTIATE_TEST_SUITE_P(
    Table, CacheDecodeTest,
    testing::Values(DecodeCase{"Empty", "{}", builtIn},
                    DecodeCase{"OnlySpeed", R"({"printSpeed": 3})",
                               with([](PrintParams& p) { p.printSpeed = 3; })},
                    DecodeCase{"NoRangeCheck", R"({"gapType": 7, "printerName": "x"})",
                               with([](PrintParams& p) { p.gapType = 7; })},
                    DecodeCase{"NullIsMissing", R"({"printDarkness": null})", builtIn},
                    DecodeCase{"IntegralFloat", R"({"gapHeight": 4000.0})",
                               with([](PrintParams& p) { p.gapHeight = 4000; })}),
    [](const auto& info) { return std::string(info.param.name); });

// An out-of-range code that decoding let through still gives the code-0 driver choice.
TEST(PrintParamsTest, DecodedOutOfRangeTrackingIsGap) {
    auto params = json::parse(R"({"gapType": 7})").get<PrintParams>();
    EXPECT_EQ(params.driverSettings().at("zeMediaTracking"), "Gap");
}

// Decoding is stricter than update: numeric strings, fractional floats, booleans, numbers beyond
// int64 and non-objects all throw. Only std::exception is expected, so the exact type is not
// pinned.
TEST(PrintParamsTest, DecodingRejectsNonIntegers) {
    for (const char* object :
         {R"({"printSpeed": "3"})", R"({"printSpeed": 3.5})", R"({"printSpeed": true})",
          R"({"gapHeight": 9223372036854775808})", R"([])", R"(3)"}) {
        EXPECT_THROW(json::parse(object).get<PrintParams>(), std::exception) << object;
    }
}

// The int64 extremes survive a trip through dumped text, and size 10 shows that exactly ten
// members are written.
TEST(PrintParamsTest, EncodingRoundTrips) {
    PrintParams params{std::numeric_limits<int64_t>::min(), -2, 2, 3, 4, 1, 0, 15, 7,
                       std::numeric_limits<int64_t>::max()};
    json encoded = params;
    EXPECT_EQ(encoded.size(), 10u);
    EXPECT_EQ(json::parse(encoded.dump()).get<PrintParams>(), params);
}

}  // namespace
}  // namespace tessaly
