// The adapter's rules for answers a real scheduler cannot be made to give:
// odd option values, queues unknown to CUPS, and calls that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/usb-host.h"
#include "print/ts-print-core-adapter.h"
#include "tests/print/fake-printing-core.h"
#include "tests/print/recording-logger.h"

namespace tessaly {
namespace {

using nlohmann::json;
using test::FakePrintingCore;

// Builds an adapter around a fresh FakePrintingCore and RecordingLogger with no USB host. It keeps
// a raw pointer to the fake after ownership moves into the adapter, so tests can script the core
// and read its calls.
struct Harness {
    Harness() {
        auto owned = std::make_unique<FakePrintingCore>();
        core = owned.get();
        logger = std::make_shared<test::RecordingLogger>();
        adapter = std::make_unique<TSPrintCoreAdapter>(logger, std::move(owned),
                                                       std::unique_ptr<UsbHost>());
    }
    FakePrintingCore* core;
    std::shared_ptr<test::RecordingLogger> logger;
    std::unique_ptr<TSPrintCoreAdapter> adapter;
};

TEST(AdapterOnlineRule, RecordsFromOddDestinations) {
    struct Case {
        const char* name;
        uint16_t coreState;
        int32_t stateStatus;
        /// Options of the CUPS destination named "Q"; none: CUPS does not know it.
        std::optional<std::map<std::string, std::string>> options;
        json expected;
    };
    // state always follows the core, while cupsState, reasons and the online rule follow the CUPS
    // options when a destination is found. Without one, the core's state 5 alone makes the queue
    // offline. A failing stateStatus drops state and stays online even with core state 5.
    const Case cases[] = {
        {"printer-state 5 while the core says idle",
         3,
         0,
         std::map<std::string, std::string>{{"printer-state", "5"}},
         {{"cupsState", 5}, {"isOnline", false}, {"model", "Desk"}, {"state", 3}}},
        {"printer-state 50 is not stopped",
         3,
         0,
         std::map<std::string, std::string>{{"printer-state", "50"}},
         {{"cupsState", 50}, {"isOnline", true}, {"model", "Desk"}, {"state", 3}}},
        {"offline reason in any case, kept as it came",
         3,
         0,
         std::map<std::string, std::string>{
             {"printer-state-reasons", "media-empty-error,Offline-report"}},
         {{"isOnline", false},
          {"model", "Desk"},
          {"state", 3},
          {"stateReasons", "media-empty-error,Offline-report"}}},
        {"connecting to the device",
         3,
         0,
         std::map<std::string, std::string>{{"printer-state-reasons", "connecting-to-device"},
                                            {"printer-state-message", "waiting"}},
         {{"isOnline", false},
          {"model", "Desk"},
          {"state", 3},
          {"stateReasons", "connecting-to-device"},
          {"stateMessage", "waiting"}}},
        {"FALSE in capitals still accepts",
         3,
         0,
         std::map<std::string, std::string>{{"printer-is-accepting-jobs", "FALSE"}},
         {{"isOnline", true}, {"model", "Desk"}, {"state", 3}}},
        {"not accepting jobs",
         3,
         0,
         std::map<std::string, std::string>{{"printer-is-accepting-jobs", "false"}},
         {{"isOnline", false}, {"model", "Desk"}, {"state", 3}}},
        {"unknown to CUPS",
         3,
         0,
         std::nullopt,
         {{"isOnline", true}, {"model", "Desk"}, {"state", 3}}},
        {"unknown to CUPS and stopped",
         5,
         0,
         std::nullopt,
         {{"isOnline", false}, {"model", "Desk"}, {"state", 5}}},
        {"state unknown: no state, still online",
         5,
         -9,
         std::nullopt,
         {{"isOnline", true}, {"model", "Desk"}}},
        {"empty make and model falls back to the info",
         3,
         0,
         std::map<std::string, std::string>{{"printer-make-and-model", ""},
                                            {"printer-info", "Front Desk"},
                                            {"printer-state-message", ""},
                                            {"printer-state-reasons", ""}},
         {{"isOnline", true}, {"model", "Front Desk"}, {"state", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto printer = FakePrintingCore::printer("Q", "Desk");
        // The raw number is cast straight into the enum, so 5 is treated as stopped.
        printer->state = static_cast<PrinterState>(c.coreState);
        printer->stateStatus = c.stateStatus;
        h.core->printers = {printer};
        // Another queue is always there, so "unknown" means the lookup failed.
        h.core->destinations = {{"Other", std::nullopt, {{"printer-state", "5"}}}};
        if (c.options) {
            // Added under lowercase "q" while the printer id is "Q"; the expected cupsState values
            // rely on the adapter finding it for Q anyway.
            h.core->destinations.push_back({"q", std::nullopt, *c.options});
        }
        PrintCoreError error;
        auto printers = h.adapter->listPrinters(&error);
        ASSERT_TRUE(printers.has_value());
        ASSERT_EQ(printers->size(), 1u);
        // id and name are the same in every case, so they are added here rather than in each row.
        json expected = c.expected;
        expected["id"] = "Q";
        expected["name"] = "Desk";
        EXPECT_EQ((*printers)[0].toJSON(), expected);
    }
}

// Q_ID matches no destination, so the lookup falls back to the display name Desk. The first Desk
// destination has an instance and is skipped, so cupsState 4 and the model come from the second
// while state 3 stays the core's own.
TEST(AdapterOnlineRule, FallsBackToTheDisplayNameAndSkipsInstances) {
    Harness h;
    auto printer = FakePrintingCore::printer("Q_ID", "Desk");
    printer->deviceURI = "usb://Maker/X?serial=1";
    h.core->printers = {printer};
    h.core->destinations = {
        {"Desk", std::string("Big"), {{"printer-state", "3"}}},
        {"Desk", std::nullopt, {{"printer-state", "4"}, {"printer-make-and-model", "Maker X"}}}};
    PrintCoreError error;
    auto printers = h.adapter->listPrinters(&error);
    ASSERT_TRUE(printers.has_value());
    EXPECT_EQ((*printers)[0].toJSON(), json({{"id", "Q_ID"},
                                             {"name", "Desk"},
                                             {"model", "Maker X"},
                                             {"deviceURI", "usb://Maker/X?serial=1"},
                                             {"state", 3},
                                             {"cupsState", 4},
                                             {"isOnline", true}}));
    // The keys in the expected line appear in alphabetical order, and empty values such as
    // stateReasons are still written.
    EXPECT_TRUE(
        h.logger->has("info: printer described deviceURI=usb://Maker/X?serial=1 id=Q_ID "
                      "index=0 isOnline=true model=Maker X name=Desk state=3 "
                      "stateReasons= stateStatus=0 uriStatus=0"));
}

TEST(AdapterListing, UnreadableEntriesAreLeftOut) {
    Harness h;
    auto noID = std::make_shared<FakePrintingCore::FakePrinter>();
    auto noName = FakePrintingCore::printer("NoName", "x");
    noName->name.reset();
    auto uriFails = FakePrintingCore::printer("Fine", "Fine");
    uriFails->uriStatus = -1;
    uriFails->deviceURI = "ignored://";
    // A null entry, a default FakePrinter with no id, one whose name is removed, and one whose URI
    // lookup fails. Only the last is kept.
    h.core->printers = {nullptr, noID, noName, uriFails};
    PrintCoreError error;
    auto printers = h.adapter->listPrinters(&error);
    ASSERT_TRUE(printers.has_value());
    ASSERT_EQ(printers->size(), 1u);
    // Set on the fake but dropped, because the URI call reported -1.
    EXPECT_FALSE((*printers)[0].deviceURI.has_value());
    // Each skipped entry gets one warning naming its raw index, and the final count counts only
    // the kept records.
    EXPECT_EQ(h.logger->lines,
              (std::vector<std::string>{
                  "info: starting printer list",
                  "info: running on thread thread=background",
                  "info: PMServerCreatePrinterList returned status=0",
                  "info: raw printer list received rawCount=4",
                  "warning: printer list item was nil index=0",
                  "warning: PMPrinterGetID returned nil index=1",
                  "warning: PMPrinterGetName returned nil id=NoName index=2",
                  "info: printer described deviceURI= id=Fine index=3 isOnline=true model=Fine "
                  "name=Fine state=3 stateReasons= stateStatus=0 uriStatus=-1",
                  "info: printer list completed count=1",
              }));
}

TEST(AdapterListing, ListFailuresAndEmptyLists) {
    {
        Harness h;
        h.core->listStatus = -9;
        PrintCoreError error;
        // A failing status gives no list and a 502 that keeps the raw status; a nil list instead
        // gives an empty list and a warning.
        EXPECT_FALSE(h.adapter->listPrinters(&error).has_value());
        EXPECT_EQ(error.code, 502);
        EXPECT_EQ(error.description, "PMServerCreatePrinterList failed (OSStatus -9)");
        EXPECT_EQ(error.osStatus, -9);
    }
    {
        Harness h;
        h.core->listIsNil = true;
        PrintCoreError error;
        auto printers = h.adapter->listPrinters(&error);
        ASSERT_TRUE(printers.has_value());
        EXPECT_TRUE(printers->empty());
        EXPECT_TRUE(h.logger->has("warning: PMServerCreatePrinterList returned nil list"));
    }
    {
        Harness h;
        PrintCoreError error;
        auto printers = h.adapter->listPrinters(&error);
        ASSERT_TRUE(printers.has_value());
        EXPECT_TRUE(printers->empty());
        EXPECT_TRUE(h.logger->has("info: raw printer list received rawCount=0"));
        EXPECT_TRUE(h.logger->has("info: printer list completed count=0"));
    }
}

TEST(AdapterSubmit, EachFailingCallStopsTheJob) {
    struct Case {
        const char* name;
        std::function<void(FakePrintingCore&)> arrange;
        int64_t code;
        std::string description;
        std::optional<int32_t> osStatus;
    };
    // Each case breaks one platform step. All are 502 except the refusal with driver text, which
    // is 400. " (OSStatus n)" is appended only when a status exists, so the not-a-printer case has
    // none. Darkness is sent as 12, so reading back 13 or nothing is a mismatch.
    const Case cases[] = {
        {"destination is not a printer", [](auto& c) { c.destinationType = 2; }, 502,
         "PMSessionGetDestinationType failed or destination was not printer", std::nullopt},
        {"destination type fails", [](auto& c) { c.destinationStatus = -30; }, 502,
         "PMSessionGetDestinationType failed or destination was not printer (OSStatus -30)", -30},
        {"current printer cannot be set", [](auto& c) { c.setCurrentStatus = -9; }, 502,
         "PMSessionSetCurrentPMPrinter failed (OSStatus -9)", -9},
        {"custom paper fails", [](auto& c) { c.paperStatus = -50; }, 502,
         "PMPaperCreateCustom failed (OSStatus -50)", -50},
        {"custom paper missing", [](auto& c) { c.paperIsNil = true; }, 502,
         "PMPaperCreateCustom failed", std::nullopt},
        {"page format fails", [](auto& c) { c.pageFormatStatus = -108; }, 502,
         "PMCreatePageFormatWithPMPaper failed (OSStatus -108)", -108},
        {"copies fail", [](auto& c) { c.copiesStatus = -50; }, 502,
         "PMSetCopies failed (OSStatus -50)", -50},
        {"setting cannot be read back", [](auto& c) { c.getValueFailures["Darkness"] = -1; }, 502,
         "PMPrintSettingsGetValue failed for Darkness (OSStatus -1)", -1},
        {"setting reads back another value", [](auto& c) { c.readBackOverrides["Darkness"] = 13; },
         502, "PMPrintSettings value mismatch for Darkness: expected 12, got 13", std::nullopt},
        {"setting reads back nothing", [](auto& c) { c.readBackOverrides["Darkness"] = nullptr; },
         502, "PMPrintSettings value mismatch for Darkness: expected 12, got ", std::nullopt},
        {"MIME types fail", [](auto& c) { c.mimeStatus = -5; }, 502,
         "PMPrinterGetMimeTypes failed (OSStatus -5)", -5},
        {"MIME type list missing", [](auto& c) { c.mimeTypes.reset(); }, 502,
         "PMPrinterGetMimeTypes failed", std::nullopt},
        {"print fails", [](auto& c) { c.printStatus = -1; }, 502,
         "PMPrinterPrintWithFile failed (OSStatus -1)", -1},
        // The printing core says why: the client asked for a label no media holds.
        {"print refused",
         [](auto& c) {
             // A status together with refusal text makes the adapter answer 400 and keep that text
             // as the description.
             c.printStatus = 1035;
             c.refusal =
                 "the label (60.0 x 40.0 mm) fits none of the printer's sizes: 54.0 x "
                 "25.0 mm";
         },
         400,
         "the label (60.0 x 40.0 mm) fits none of the printer's sizes: 54.0 x 25.0 mm (OSStatus "
         "1035)",
         1035},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.core->printers = {FakePrintingCore::printer("Q", "Q")};
        c.arrange(*h.core);
        PrintCoreError error;
        auto result = h.adapter->submit(
            "Q", "/tmp/label.png", "image/png", 1, 288, 144,
            {{"TemplateMode", "0"}, {"Darkness", "12"}, {"Rotate", "0"}}, false, &error);
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.osStatus, c.osStatus);
        // Only the print call itself reaches the queue.
        const bool printAttempted =
            std::string(c.name) == "print fails" || std::string(c.name) == "print refused";
        EXPECT_EQ(std::count(h.core->calls.begin(), h.core->calls.end(), "printerPrintWithFile"),
                  printAttempted ? 1 : 0);
    }
}

TEST(AdapterSubmit, SettingsStopAtTheFirstFailingKey) {
    Harness h;
    h.core->printers = {FakePrintingCore::printer("Q", "Q")};
    // A string read back that differs from "12" stops the settings at Darkness, so Rotate is never
    // set.
    h.core->readBackOverrides["Darkness"] = "11";
    PrintCoreError error;
    EXPECT_FALSE(h.adapter
                     ->submit("Q", "/tmp/label.png", "image/png", 1, std::nullopt, std::nullopt,
                              {{"TemplateMode", "0"}, {"Darkness", "12"}, {"Rotate", "0"}}, true,
                              &error)
                     .has_value());
    // No paper or page-format calls, because both sizes are nullopt. fit-to-page is set before the
    // printer is even checked.
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"set fit-to-page", "printerGetState",
                                                       "sessionSetCurrentPMPrinter", "setCopies",
                                                       "set TemplateMode", "set Darkness"}));
    EXPECT_TRUE(h.logger->has(
        "info: PMPrintSettingsGetValue returned actual=11 expected=12 key=Darkness status=0"));
}

TEST(AdapterSubmit, EmptyPrinterIDUsesTheSessionsCurrentPrinter) {
    Harness h;
    h.core->printers = {FakePrintingCore::printer("A", "A"), FakePrintingCore::printer("B", "B")};
    // Makes B the session's current printer; an empty id must resolve to it.
    h.core->currentIndex = 1;
    PrintCoreError error;
    auto result = h.adapter->submit("", "/tmp/label.png", "image/png", 1, std::nullopt,
                                    std::nullopt, {}, false, &error);
    ASSERT_TRUE(result.has_value()) << error.description;
    // The result keeps the id as given, empty, rather than B's id.
    EXPECT_EQ((*result)["printerID"], "");
    EXPECT_TRUE(
        h.logger->has("info: PMSessionCreatePrinterList returned count=2 currentIndex=1 "
                      "currentPrinterID=B currentPrinterName=B status=0"));

    Harness none;
    // A harness with no printers has no current printer, so the empty id ends in 404. The error
    // object is reused and overwritten.
    EXPECT_FALSE(none.adapter
                     ->submit("", "/tmp/label.png", "image/png", 1, std::nullopt, std::nullopt, {},
                              false, &error)
                     .has_value());
    EXPECT_EQ(error.code, 404);
    EXPECT_EQ(error.description, "printer not found for printerID: ");
}

}  // namespace
}  // namespace tessaly
