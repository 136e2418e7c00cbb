/*
 * Tests the mapping between print parameters and a driverless printer's IPP attributes, in both
 * directions, and the writer that sends them through a PrinterAttributes interface. toAttributes
 * scales each parameter onto the range the printer reports and refuses what the printer lacks.
 * fromAttributes reads reported values back onto a base set and keeps whatever is not reported. A
 * scripted printer answers in place of a real one, so writeParams and readParams can be driven
 * into refusal, rejection and unreachable cases. The last test checks which device URIs count as
 * IPP.
 */
#include "params/ipp-print-params-defaults.h"

#include <gtest/gtest.h>

#include "core/service-error.h"

namespace tessaly {
namespace {

using nlohmann::json;

/// What LPrint 1.1's ZPL driver reports: base darkness in 30 levels, speeds
/// of 1 to 12 inches per second, top offset ±15 mm, no left offset, a label
/// mode without the list of modes.
const json kLabelPrinter = json::parse(R"({
  "printer-darkness-supported": [30],
  "printer-darkness-configured": [50],
  "print-darkness-supported": [60],
  "print-speed-supported": [{"lower": 2540, "upper": 30480}],
  "media-col-supported": ["media-size", "media-top-offset", "media-tracking"],
  "media-tracking-supported": ["continuous", "mark", "web"],
  "media-top-offset-supported": [{"lower": -1500, "upper": 1500}],
  "media-col-default": [{"media-tracking": ["mark"], "media-top-offset": [0]}],
  "label-mode-configured": [""]
})");

/// A printer with gap sensing, a left offset, its list of label modes and
/// only the job darkness.
const json kGapPrinter = json::parse(R"({
  "print-darkness-supported": [16],
  "print-speed-supported": [{"lower": 5080, "upper": 15240}],
  "media-col-supported": ["media-left-offset", "media-top-offset", "media-tracking"],
  "media-tracking-supported": ["continuous", "gap", "mark"],
  "media-top-offset-supported": [{"lower": -500, "upper": 500}],
  "media-left-offset-supported": [{"lower": -300, "upper": 300}],
  "label-mode-supported": ["tear-off", "cutter"]
})");

// Starts from the built-in set and applies the JSON members through update, so omitted members
// keep their built-in values.
PrintParams with(const json& members) {
    PrintParams params;
    params.update(members);
    return params;
}

// name labels the case in the trace, and refused is compared in full, order included.
struct MappingCase {
    const char* name;
    json printer;
    json members;
    json attributes;
    std::vector<std::string> refused;
};

TEST(IPPPrintParamsDefaults, MapsParametersOntoThePrintersAttributes) {
    const json& labelPrinter = kLabelPrinter;
    // Built-in darkness 8 and speed 5 land at 8/15·100 ≈ 53 and 2540 + 5/7·(30480-2540) = 22497.
    // gapType 0 becomes web because this printer lists web but not gap, and postPrint 1 becomes
    // tear-off. verticalOffset 16000 thousandths would be 1600 hundredths, past the top offset
    // limit of 1500, so it is refused.
    const MappingCase cases[] = {
        {"built-in defaults",
         labelPrinter,
         json::object(),
         {{"printer-darkness-configured", 53},
          {"print-speed-default", 22497},
          {"media-col-default", {{"media-tracking", "web"}, {"media-top-offset", 0}}},
          {"label-mode-configured", "tear-off"}},
         {}},
        {"darkest, fastest, continuous, 2 mm down, peel",
         labelPrinter,
         {{"printDarkness", 15},
          {"printSpeed", 7},
          {"gapType", 1},
          {"verticalOffset", 2000},
          {"postPrint", 2}},
         {{"printer-darkness-configured", 100},
          {"print-speed-default", 30480},
          {"media-col-default", {{"media-tracking", "continuous"}, {"media-top-offset", 200}}},
          {"label-mode-configured", "peel-off"}},
         {}},
        {"what the printer lacks is refused, defaults are not",
         labelPrinter,
         {{"horizontalOffset", -1500},
          {"verticalOffset", 16000},
          {"gapHeight", 4000},
          {"grayType", 1},
          {"postPrint", 0}},
         {{"printer-darkness-configured", 53},
          {"print-speed-default", 22497},
          {"media-col-default", {{"media-tracking", "web"}}}},
         {"verticalOffset 16000 (the printer takes -15000 to 15000)",
          "horizontalOffset -1500 (the printer has no media-left-offset)",
          "postPrint 0 (the printer does not offer that label mode)",
          "gapHeight 4000 (no IPP attribute)", "grayType 1 (no IPP attribute)"}},
        {"gap sensing, job darkness, left offset, listed modes",
         kGapPrinter,
         {{"printDarkness", 0}, {"printSpeed", 0}, {"horizontalOffset", 3000}, {"postPrint", 3}},
         {{"print-darkness-default", -100},
          {"print-speed-default", 5080},
          {"media-col-default",
           {{"media-tracking", "gap"}, {"media-top-offset", 0}, {"media-left-offset", 300}}},
          {"label-mode-configured", "cutter"}},
         {}},
        {"a mode the printer does not list",
         kGapPrinter,
         {{"postPrint", 2}},
         {{"print-darkness-default", 7},
          {"print-speed-default", 12337},
          {"media-col-default",
           {{"media-tracking", "gap"}, {"media-top-offset", 0}, {"media-left-offset", 0}}}},
         {"postPrint 2 (the printer does not offer that label mode)"}},
        {"a printer with none of the attributes takes only the defaults",
         json::object(),
         {{"printDarkness", 9}},
         json::object(),
         {"printDarkness 9 (the printer has no darkness setting)"}},
    };
    // The darkest case gives 100 and 30480, and verticalOffset 2000 thousandths of a millimetre
    // becomes media-top-offset 200 hundredths. On the gap printer, darkness runs over
    // print-darkness-default from -100 to 100, so the built-in 8 gives -100 + 8/15·200 ≈ 7. There
    // horizontalOffset 3000 gives media-left-offset 300, the top of its range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Attributes and refusals come back side by side: a refused parameter is left out of
        // attributes. In these cases only non-default values are refused, and a printer with no
        // attributes yields an empty object.
        auto mapping = IPPPrintParamsDefaults::toAttributes(with(c.members), c.printer);
        EXPECT_EQ(mapping.attributes, c.attributes);
        EXPECT_EQ(mapping.refused, c.refused);
    }
}

TEST(IPPPrintParamsDefaults, ReadsBackWhatThePrinterReports) {
    const json reported = json::parse(R"({
      "printer-darkness-configured": [100],
      "print-speed-supported": [{"lower": 2540, "upper": 30480}],
      "print-speed-default": [2540],
      "media-col-default": [{"media-tracking": ["continuous"], "media-top-offset": [-250],
                             "media-left-offset": [120]}],
      "label-mode-configured": ["peel-off"]
    })");
    // The base supplies gapHeight 5000 and printSpeed 6. The report overrides speed with 2540, the
    // bottom of its range, so 0; darkness 100 is the top, so 15.
    PrintParams base = with({{"gapHeight", 5000}, {"printSpeed", 6}});
    PrintParams read = IPPPrintParamsDefaults::fromAttributes(base, reported);
    EXPECT_EQ(read.printDarkness, 15);
    EXPECT_EQ(read.printSpeed, 0);
    // continuous media-tracking reads as gapType 1, and peel-off reads as postPrint 2.
    EXPECT_EQ(read.gapType, 1);
    // Offsets come in hundredths of a millimetre and go out in thousandths, so -250 reads as -2500
    // and 120 as 1200.
    EXPECT_EQ(read.verticalOffset, -2500);
    EXPECT_EQ(read.horizontalOffset, 1200);
    EXPECT_EQ(read.postPrint, 2);
    // What the printer does not report stays as it was.
    EXPECT_EQ(read.gapHeight, 5000);
    // An empty report changes nothing at all.
    EXPECT_EQ(IPPPrintParamsDefaults::fromAttributes(base, json::object()), base);

    // Every darkness and speed survives the way there and back.
    const json& labelPrinter = kLabelPrinter;
    // For each level and three speeds, the values sent are put back as one-element arrays, the
    // shape the printer reports in. They must read back exactly, so rounding one way does not
    // shift a value by a step the other way.
    for (int level = 0; level <= 15; ++level) {
        for (int speed : {0, 3, 7}) {
            PrintParams params = with({{"printDarkness", level}, {"printSpeed", speed}});
            json attributes = IPPPrintParamsDefaults::toAttributes(params, labelPrinter).attributes;
            json back = labelPrinter;
            back["printer-darkness-configured"] =
                json::array({attributes["printer-darkness-configured"]});
            back["print-speed-default"] = json::array({attributes["print-speed-default"]});
            EXPECT_EQ(IPPPrintParamsDefaults::fromAttributes({}, back).printDarkness, level);
            EXPECT_EQ(IPPPrintParamsDefaults::fromAttributes({}, back).printSpeed, speed);
        }
    }
}

/// A printer that answers from a script.
class ScriptedPrinter : public PrinterAttributes {
  public:
    // The statuses are returned as given, and a nonzero one also fills the message. lastSet
    // records what setAttributes received and stays null until it is called.
    Status getStatus = 0;
    Status setStatus = 0;
    json reported;
    json lastSet;

    Status getAttributes(const std::string&, const std::vector<std::string>&, json& attributes,
                         std::string& message) override {
        attributes = reported;
        message = getStatus ? "no answer" : "";
        return getStatus;
    }
    Status setAttributes(const std::string&, const json& attributes,
                         std::string& message) override {
        lastSet = attributes;
        message = setStatus ? "bad value" : "";
        return setStatus;
    }
};

// Returns the ServiceError the action throws. A normal return records a test failure and yields an
// empty internal error, so the caller's checks still run.
ServiceError errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ServiceError& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return ServiceError::internalError("");
}

TEST(IPPPrintParamsDefaults, ReportsRefusalsAndPrinterFailuresWithoutSendingHalfASet) {
    ScriptedPrinter printer;
    printer.reported = kGapPrinter;
    IPPPrintParamsDefaults defaults(printer);
    const std::string uri = "ipp://127.0.0.1:1/ipp/print/x";

    // The refusal is a bad request raised before anything is sent, as lastSet still being null
    // shows.
    ServiceError refused = errorOf([&] { defaults.writeParams(uri, with({{"isRound", 1}})); });
    EXPECT_EQ(refused.kind(), ServiceError::Kind::badRequest);
    EXPECT_EQ(refused.message(),
              "the printer cannot take these print parameters: isRound 1 (no IPP attribute)");
    EXPECT_TRUE(printer.lastSet.is_null());

    // Once set fails, writeParams reports a print-system error carrying the printer's status code
    // and message.
    printer.setStatus = 1035;
    ServiceError rejected = errorOf([&] { defaults.writeParams(uri, PrintParams{}); });
    EXPECT_EQ(rejected.kind(), ServiceError::Kind::printSystem);
    EXPECT_EQ(rejected.code(), 1035);
    EXPECT_EQ(rejected.message(), "the printer refused its print settings: bad value");

    // With both failing, the error carries the get code 1282, so writeParams reads the printer's
    // attributes before it sets them.
    printer.getStatus = 1282;
    ServiceError unreachable = errorOf([&] { defaults.writeParams(uri, PrintParams{}); });
    EXPECT_EQ(unreachable.kind(), ServiceError::Kind::printSystem);
    EXPECT_EQ(unreachable.code(), 1282);
    // Reading falls back on what is known.
    PrintParams known = with({{"printDarkness", 4}});
    // readParams does not throw here; it returns the given set unchanged.
    EXPECT_EQ(defaults.readParams(uri, known), known);
}

TEST(IPPPrintParamsDefaults, OnlyIPPDevicesAreDriverlessPrinters) {
    EXPECT_TRUE(IPPPrintParamsDefaults::isIPPDevice("ipp://127.0.0.1:8000/ipp/print/a"));
    EXPECT_TRUE(IPPPrintParamsDefaults::isIPPDevice("ipps://printer.local/ipp/print"));
    EXPECT_FALSE(IPPPrintParamsDefaults::isIPPDevice("usb://Maker/Model?serial=1"));
    EXPECT_FALSE(IPPPrintParamsDefaults::isIPPDevice("socket://10.0.0.2"));
    // The scheme match is case-sensitive: only lowercase ipp and ipps count.
    EXPECT_FALSE(IPPPrintParamsDefaults::isIPPDevice("IPP://upper/case"));
}

}  // namespace
}  // namespace tessaly
