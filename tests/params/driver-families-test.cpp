// The driver-family table on PPDs described in code: which family a PPD is,
// and the conversions both ways.
#include "params/driver-families.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Builds a PickOne option whose default is defaultChoice. Each pair becomes one choice, value then
// text, in the given order, so the first pair is the first choice.
PPDInfo::Option option(const std::string& name, const std::string& defaultChoice,
                       const std::vector<std::pair<std::string, std::string>>& choices) {
    // Aggregate order matters here: the name, an unset second field, the UI type, the default,
    // then an empty choice list that the loop fills.
    PPDInfo::Option made{name, std::nullopt, "PickOne", defaultChoice, {}};
    for (const auto& [value, text] : choices) {
        made.choices.push_back({value, text});
    }
    return made;
}

// Inclusive at both ends, with value and text alike. numbered(1, 30) gives 30 choices, "1" to
// "30"; from greater than to gives none.
std::vector<std::pair<std::string, std::string>> numbered(int from, int to) {
    std::vector<std::pair<std::string, std::string>> choices;
    for (int n = from; n <= to; ++n) {
        choices.emplace_back(std::to_string(n), std::to_string(n));
    }
    return choices;
}

// The options of CUPS's sample ZPL driver that the table uses.
PPDInfo zplPPD() {
    PPDInfo ppd;
    ppd.metadata = {{"Manufacturer", "Zebra"},
                    {"ModelName", "Zebra ZPL Label Printer"},
                    {"DefaultResolution", "203dpi"}};
    // Darkness gets the printer-default choice "-1" in front of 1 to 30, and zePrintRate gets
    // "Default" in front of 1 to 12. So each option's first choice is the one that leaves the
    // setting to the printer.
    auto darkness = numbered(1, 30);
    darkness.insert(darkness.begin(), {"-1", "Printer Default"});
    auto rate = numbered(1, 12);
    rate.insert(rate.begin(), {"Default", "Printer Default"});
    // zeLabelTop's printer-default value "200" lies outside the numbered range. That range runs
    // from -120 to 120 dots in steps of 5, 49 choices in all.
    std::vector<std::pair<std::string, std::string>> top{{"200", "Printer Default"}};
    for (int dots = -120; dots <= 120; dots += 5) {
        top.emplace_back(std::to_string(dots), std::to_string(dots));
    }
    ppd.options = {option("Darkness", "-1", darkness), option("zePrintRate", "Default", rate),
                   option("zeMediaTracking", "Web",
                          {{"Continuous", "Continuous"}, {"Web", "Web"}, {"Mark", "Mark"}}),
                   option("zeLabelTop", "200", top)};
    // Each option here is made by option() with a default, so the dereference has a value. The
    // PPD's current defaults start as the printer-default choices.
    for (const auto& made : ppd.options) {
        ppd.defaults[made.name] = *made.defaultValue;
    }
    return ppd;
}

TEST(DriverFamiliesTest, RecognisesEachFamilyByItsPPD) {
    struct Case {
        std::map<std::string, std::string> metadata;
        std::string family;
    };
    const Case cases[] = {
        {{{"Manufacturer", "Zebra"}, {"ModelName", "Zebra ZPL Label Printer"}},
         "CUPS sample ZPL driver"},
        {{{"Manufacturer", "Zebra"}, {"ModelName", "Zebra EPL2 Label Printer"}},
         "CUPS sample EPL2 driver"},
        // The EPL1 and CPCL drivers are none of the table's.
        {{{"Manufacturer", "Zebra"}, {"ModelName", "Zebra EPL1 Label Printer"}},
         "print parameter driver"},
        {{{"Manufacturer", "DYMO"}, {"ModelName", "DYMO Label Printer"}},
         "CUPS sample DYMO driver"},
        {{{"Manufacturer", "DYMO"},
          {"ModelName", "DYMO LabelWriter 450"},
          {"cupsFilter", "application/vnd.cups-raster 0 raster2dymolw"}},
         "printer-driver-dymo LabelWriter driver"},
        {{{"Manufacturer", "Brother"},
          {"ModelName", "Brother QL-570"},
          {"NickName", "Brother QL-570 Foomatic/ptouch-ql (recommended)"},
          {"cupsFilter", "application/vnd.cups-pdf 0 foomatic-rip"}},
         "printer-driver-ptouch QL driver"},
        // The tape drivers: the LabelManager filter (also the DUO's tape side)
        // and the PT models of the ptouch driver.
        {{{"Manufacturer", "DYMO"},
          {"ModelName", "DYMO LabelManager PnP"},
          {"cupsFilter", "application/vnd.cups-raster 0 raster2dymolm"}},
         "printer-driver-dymo LabelManager driver"},
        {{{"Manufacturer", "DYMO"},
          {"ModelName", "DYMO LabelWriter 450 DUO Tape"},
          {"cupsFilter", "application/vnd.cups-raster 0 raster2dymolm"}},
         "printer-driver-dymo LabelManager driver"},
        {{{"Manufacturer", "Brother"},
          {"ModelName", "Brother PT-P700"},
          {"NickName", "Brother PT-P700 Foomatic/ptouch-pt (recommended)"},
          {"cupsFilter", "application/vnd.cups-pdf 0 foomatic-rip"}},
         "printer-driver-ptouch PT tape driver"},
        {{{"Manufacturer", "Mirelo"}, {"ModelName", "Mirelo LT-400"}}, "print parameter driver"},
        {{}, "print parameter driver"},
    };
    // Only the metadata is set and options stay empty, so recognition rests on Manufacturer,
    // ModelName, NickName and cupsFilter alone. An unknown maker or empty metadata falls back to
    // the generic print parameter driver.
    for (const Case& c : cases) {
        PPDInfo ppd;
        ppd.metadata = c.metadata;
        EXPECT_EQ(DriverFamilies::recognise(ppd).name, c.family) << c.family;
    }
}

TEST(DriverFamiliesTest, DarknessAndSpeedSpreadEndToEndAndReadBack) {
    const PPDInfo ppd = zplPPD();
    const DriverFamily& zpl = DriverFamilies::recognise(ppd);
    struct Case {
        int64_t darkness;
        std::string darknessChoice;
        int64_t speed;
        std::string speedChoice;
    };
    // The expected choices fit spreading 0-15 across 1-30 and 0-7 across 1-12, with both ends
    // fixed and rounding to nearest. Darkness 7 gives 1 + 7·29/15 ≈ 14.53, choice 15; speed 4
    // gives 1 + 4·11/7 ≈ 7.29, choice 7.
    const Case cases[] = {
        {0, "1", 0, "1"},  {1, "3", 1, "3"},    {7, "15", 3, "6"},
        {8, "16", 4, "7"}, {14, "28", 6, "10"}, {15, "30", 7, "12"},
    };
    for (const Case& c : cases) {
        PrintParams params;
        params.printDarkness = c.darkness;
        params.printSpeed = c.speed;
        // The last argument names the parameters to convert; any refusals come back in
        // options.refused, beside the options map.
        auto options = DriverFamilies::toOptions(zpl, ppd, params, {"printDarkness", "printSpeed"});
        EXPECT_TRUE(options.refused.empty());
        EXPECT_EQ(options.options.at("Darkness"), c.darknessChoice) << c.darkness;
        EXPECT_EQ(options.options.at("zePrintRate"), c.speedChoice) << c.speed;

        // Setting the converted choices as the queue's defaults and reading them back must give
        // the starting values. This keeps the two directions inverse at every case, both ends
        // included.
        PPDInfo set = ppd;
        set.defaults["Darkness"] = c.darknessChoice;
        set.defaults["zePrintRate"] = c.speedChoice;
        auto reading = DriverFamilies::fromDefaults(zpl, set);
        EXPECT_EQ(reading.params.printDarkness, c.darkness);
        EXPECT_EQ(reading.params.printSpeed, c.speed);
    }
}

TEST(DriverFamiliesTest, RefusesWhatTheDriverCannotTakeUnlessAtTheBuiltInValue) {
    const PPDInfo ppd = zplPPD();
    const DriverFamily& zpl = DriverFamilies::recognise(ppd);
    PrintParams params;
    params.isRound = 1;
    params.verticalOffset = 16000;  // 127.9 dots, beyond 120 by more than half a step
    // gapType at its built-in 0 still becomes zeMediaTracking Web. grayType at its built-in value
    // is neither refused nor turned into an option.
    auto options = DriverFamilies::toOptions(
        zpl, ppd, params, {"isRound", "grayType", "verticalOffset", "postPrint", "gapType"});
    // A refused parameter leaves no option behind, so no zeLabelTop appears in the options below.
    EXPECT_EQ(options.refused,
              (std::vector<std::string>{
                  "isRound 1 (no such option)",
                  // zePrintMode is not in this PPD; tear is the built-in value, so it asks nothing.
                  "verticalOffset 16000 (beyond zeLabelTop's -120 to 120 dots)"}));
    EXPECT_EQ(options.options, (std::map<std::string, std::string>{{"zeMediaTracking", "Web"}}));
    // The message names the family and joins the refusals with a comma and a space.
    EXPECT_EQ(DriverFamilies::refusalMessage(zpl, options.refused),
              "the CUPS sample ZPL driver cannot take these print parameters: isRound 1 (no such "
              "option), verticalOffset 16000 (beyond zeLabelTop's -120 to 120 dots)");
}

// A tape is always continuous: that reads back and is taken, a gap or mark
// is refused unless it is the built-in value, which asks nothing.
TEST(DriverFamiliesTest, AValueTheDriverAlwaysHasReadsBackAndIsTaken) {
    // There is no Manufacturer or ModelName: NickName and cupsFilter alone pick the ptouch PT tape
    // family.
    PPDInfo ppd;
    ppd.metadata = {{"NickName", "Brother PT-P700 Foomatic/ptouch-pt (recommended)"},
                    {"cupsFilter", "application/vnd.cups-pdf 0 foomatic-rip"}};
    ppd.options = {option("AutoCut", "True", {{"True", "AutoCut"}, {"False", "Continuous"}})};
    ppd.defaults["AutoCut"] = "True";
    const DriverFamily& tape = DriverFamilies::recognise(ppd);
    // AutoCut True reads back as postPrint 3, and gapType reads as 1 although the PPD has no
    // option for it.
    auto reading = DriverFamilies::fromDefaults(tape, ppd);
    EXPECT_EQ(reading.params.gapType, 1);
    EXPECT_EQ(reading.params.postPrint, 3);

    struct Case {
        int64_t gapType;
        std::vector<std::string> refused;
    };
    // gapType 0 is the built-in default and so is passed over, 1 matches what the driver always
    // prints, and only 2 is refused.
    const Case cases[] = {
        {1, {}},
        {0, {}},
        {2, {"gapType 2 (the driver always prints 1)"}},
    };
    for (const Case& c : cases) {
        PrintParams params;
        params.gapType = c.gapType;
        // postPrint 0 maps to AutoCut False, the Continuous choice, in every case, so the options
        // are the same whether or not gapType is refused.
        params.postPrint = 0;
        auto options = DriverFamilies::toOptions(tape, ppd, params, {"gapType", "postPrint"});
        EXPECT_EQ(options.refused, c.refused) << c.gapType;
        EXPECT_EQ(options.options, (std::map<std::string, std::string>{{"AutoCut", "False"}}));
    }
}

// A driver value shown on the model's scale says which value it stands for.
TEST(DriverFamiliesTest, ScaledDefaultsSayWhatTheQueueHas) {
    // Reading back inverts the spreads. Darkness 30 is the top of 1-30, so 15; zePrintRate 2 gives
    // (2-1)·7/11 ≈ 0.64, so 1; zeLabelTop 80 dots at 203 dpi is 80/203·25.4 ≈ 10.0099 mm, so 10010
    // thousandths.
    PPDInfo ppd = zplPPD();
    ppd.defaults["Darkness"] = "30";
    ppd.defaults["zePrintRate"] = "2";
    ppd.defaults["zeLabelTop"] = "80";
    ppd.defaults["zeMediaTracking"] = "Continuous";
    auto reading = DriverFamilies::fromDefaults(DriverFamilies::recognise(ppd), ppd);
    EXPECT_EQ(reading.params.printDarkness, 15);
    EXPECT_EQ(reading.params.printSpeed, 1);
    // Continuous reads as gapType 1 and adds no note, since it is not a rescaled value.
    EXPECT_EQ(reading.params.gapType, 1);
    EXPECT_EQ(reading.params.verticalOffset, 10010);
    EXPECT_EQ(reading.notes,
              (std::vector<std::string>{
                  "printDarkness: the queue's Darkness 30 is shown as 15 on the model's 0-15 scale",
                  "printSpeed: the queue's zePrintRate 2 is shown as 1 on the model's 0-7 scale",
                  "verticalOffset: the queue's zeLabelTop 80 dots is shown as 10010 thousandths "
                  "of a millimetre"}));
}

// Each option is at its printer-default choice, so each scaled parameter reads as the model
// default, giving PrintParams{} with one note apiece. zeMediaTracking Web is a real value for
// gapType 0 and adds no note.
TEST(DriverFamiliesTest, PrinterDefaultsReadAsTheModelDefaultsWithANote) {
    const PPDInfo ppd = zplPPD();
    auto reading = DriverFamilies::fromDefaults(DriverFamilies::recognise(ppd), ppd);
    EXPECT_EQ(reading.params, PrintParams{});
    EXPECT_EQ(reading.notes,
              (std::vector<std::string>{
                  "printDarkness: the queue leaves Darkness to the printer; shown as the default 8",
                  "printSpeed: the queue leaves zePrintRate to the printer; shown as the default 5",
                  "verticalOffset: the queue leaves zeLabelTop to the printer; shown as the "
                  "default 0"}));
}

}  // namespace
}  // namespace tessaly
