/*
 * Tests PrinterDirectory, which turns a loosely written printer name into one queue from a listing
 * function, derives the lookup keys each record answers to, lists printers for the plugin envelope
 * with readiness and driver version, and finds PPD files and driver versions. Each test fills
 * printers_, which the fixture's listing lambda returns on every call, then builds a fresh
 * directory() so each lookup sees the current list. PPD and driver lookups read a temporary
 * CUPS_SERVERROOT and driver folder. Their outcomes are checked through the event log entries in
 * the "ppd" area.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/event-log.h"
#include "core/service-error.h"
#include "status/printer-directory.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using test::ScopedEnvironment;
using test::TempDir;
using test::writeFile;
using Keys = std::set<std::string>;

// A record in which the name, id, model, whole device URI, the URI's serial query value and its
// decoded last path part all yield distinct keys.
PrinterRecord officeLabel() {
    return {.id = "Office_Label",
            .name = "Office Label",
            .model = "Maker LX 200",
            .deviceURI = "usb://Maker/LX%20200?serial=A1B2",
            .state = PrinterState::idle,
            .isOnline = true};
}

// Surrounding blanks are trimmed, leading underscores and plus signs are stripped and the rest is
// lower-cased. Inner blanks and underscores are kept, and text made only of those characters
// becomes empty.
TEST(PrinterLookup, CanonicalKey) {
    const std::pair<std::string, std::string> cases[] = {
        {" _Office Label", "office label"},
        {"__++Office_Label ", "office_label"},
        {"+ _Office", "_office"},  // the blank stops the stripping; the underscore after it stays
        {"  __++  ", ""},
        {"_ _", "_"},
        {"\xC2\xA0\xC3\x89TIQUETTE\xE3\x80\x80", "\xC3\xA9tiquette"},
        {"\t_\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9D\xD0\xA2\xD0\x95\xD0\xA0",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80"},
        {"", ""},
    };
    // The raw text is streamed on failure, so a failing escaped case still shows which input
    // broke.
    for (const auto& [text, key] : cases) {
        EXPECT_EQ(canonicalPrinterLookupKey(text), key) << text;
    }
}

// From officeLabel the set holds the lower-cased name and id, the model, the whole URI
// lower-cased, the serial value "a1b2", and "lx 200", the URI's last path part with %20 decoded.
// Duplicates such as the canonical name fold into the set.
TEST(PrinterLookup, KeysOfARecord) {
    EXPECT_EQ(PrinterDirectory::printerLookupKeys(officeLabel()),
              (Keys{"office label", "office_label", "maker lx 200",
                    "usb://maker/lx%20200?serial=a1b2", "a1b2", "lx 200"}));

    // Empty fields give no key; the lower-cased value keeps its underscore,
    // the canonical form drops it.
    const PrinterRecord odd = {.name = "_Queue", .deviceURI = ""};
    // The name "_Queue" gives both "_queue" from lower-casing and "queue" from the canonical form.
    // The empty URI adds nothing.
    EXPECT_EQ(PrinterDirectory::printerLookupKeys(odd), (Keys{"_queue", "queue"}));
    EXPECT_TRUE(PrinterDirectory::printerLookupKeys(PrinterRecord{}).empty());

    // Text that is only blank adds nothing. "+_" still enters in lower-cased form even though its
    // canonical form is empty, and that empty form is not inserted.
    Keys keys;
    PrinterDirectory::insertPrinterLookupKey("  ", keys);
    PrinterDirectory::insertPrinterLookupKey("+_", keys);
    EXPECT_EQ(keys, Keys{"+_"});
}

class PrinterDirectoryTest : public testing::Test {
  protected:
    PrinterDirectory directory() {
        // The lambda captures this and returns printers_ at call time, so a test can change
        // printers_ between lookups.
        return PrinterDirectory([this] { return printers_; }, logger_, driverDir_);
    }
    // Both PPD parse results and driver-version warnings are logged in the "ppd" area. The index
    // given to expectLog counts only those entries.
    std::vector<EventLog::Entry> ppdLog() const {
        std::vector<EventLog::Entry> entries;
        for (auto& entry : logger_.entries()) {
            if (entry.area == "ppd") {
                entries.push_back(entry);
            }
        }
        return entries;
    }
    // Details are compared through EventLog::detailsText, so the expected pairs must use the same
    // keys and the same order as the code logs them.
    void expectLog(std::size_t index, EventLog::Level level, const std::string& message,
                   const LogDetails& details) const {
        const auto entries = ppdLog();
        ASSERT_LT(index, entries.size());
        EXPECT_EQ(entries[index].level, level);
        EXPECT_EQ(entries[index].message, message);
        EXPECT_EQ(entries[index].detailsText, EventLog::detailsText(details));
    }

    // Members are initialised in declaration order, so dir_ must come before every member built
    // from dir_.path().
    TempDir dir_{"tessaly-directory"};
    // Pointing CUPS_SERVERROOT into the temporary folder makes queue PPDs resolve to
    // dir_/cups/ppd/<id>.ppd.
    ScopedEnvironment serverRoot_{"CUPS_SERVERROOT", dir_.path() + "/cups"};
    const std::string driverDir_ = dir_.path() + "/driver";
    EventLog logger_{100, dir_.file("recovered.log")};
    std::vector<PrinterRecord> printers_;
};

// Every key kind from officeLabel resolves, including the canonical "+office label". printerID
// returns only the chosen record's id.
TEST_F(PrinterDirectoryTest, FindsByLooseNames) {
    printers_ = {{.id = "Other", .name = "Other", .state = PrinterState::idle}, officeLabel()};
    for (const std::string name :
         {"Office_Label", " _Office Label", "+office label", "A1B2", "a1b2", "LX 200",
          "maker lx 200", "usb://Maker/LX%20200?serial=A1B2"}) {
        EXPECT_EQ(directory().printer(name).id, "Office_Label") << name;
    }
    EXPECT_EQ(directory().printerID("lx 200"), "Office_Label");
}

// "  _+_ " and "" canonicalise to empty and match nothing, even with a record named "_". "Office"
// and "LX" show that a prefix of a key is no match. The message repeats the name exactly as given.
TEST_F(PrinterDirectoryTest, NameThatMatchesNothing) {
    printers_ = {officeLabel(), {.name = "_"}};
    for (const std::string name : {"  _+_ ", "", "Office", "LX"}) {
        try {
            directory().printer(name);
            FAIL() << name;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
            EXPECT_EQ(error.message(), "printer not found: " + name);
        }
    }
}

// With several queues sharing a serial, an online one wins wherever it sits in the list. With none
// online, the first in list order wins, whatever its state.
TEST_F(PrinterDirectoryTest, OnlineQueueWinsForASharedSerial) {
    const PrinterRecord offline = {.id = "LX_Disabled",
                                   .deviceURI = "usb://Maker/LX?serial=S1",
                                   .state = PrinterState::idle,
                                   .isOnline = false};
    const PrinterRecord stopped = {.id = "LX_Stopped",
                                   .deviceURI = "usb://Maker/LX?serial=S1",
                                   .state = PrinterState::stopped,
                                   .isOnline = false};
    const PrinterRecord online = {.id = "LX_Online",
                                  .deviceURI = "usb://Maker/LX?serial=S1",
                                  .state = PrinterState::idle,
                                  .isOnline = true};
    printers_ = {offline, stopped, online};
    EXPECT_EQ(directory().printerID("S1"), "LX_Online");
    printers_ = {online, offline};
    EXPECT_EQ(directory().printerID("S1"), "LX_Online");
    printers_ = {stopped, offline};
    EXPECT_EQ(directory().printerID("S1"), "LX_Stopped");  // none online: the first
}

// A print names its queue: the queue source answers it alone, so the cost
// does not grow with the list, and whatever its state; other names still go
// through the list.
TEST_F(PrinterDirectoryTest, AnOnlineQueueByItsOwnNameIsAskedForAlone) {
    const auto queue = [](const char* id, const char* name, bool isOnline) {
        PrinterRecord record;
        record.id = id;
        record.name = name;
        record.deviceURI = "usb://Maker/LX?serial=S1";
        record.state = PrinterState::idle;
        record.isOnline = isOnline;
        return record;
    };
    const PrinterRecord offline = queue("LX_Old", "Old labels", false);
    const PrinterRecord online = queue("LX_New", "Front labels", true);
    printers_ = {offline, online};
    int listings = 0;
    std::vector<std::string> asked;
    // The fourth argument looks up a single queue by its exact id. When it answers, no listing is
    // made.
    PrinterDirectory counted(
        [&] {
            ++listings;
            return printers_;
        },
        logger_, driverDir_,
        [&](const std::string& name) -> std::optional<PrinterRecord> {
            asked.push_back(name);
            for (const auto& printer : printers_) {
                if (printer.id == name) {
                    return printer;
                }
            }
            return std::nullopt;
        });
    struct Case {
        std::string name;
        std::string chosen;
        int listings;
    };
    const Case cases[] = {
        {"LX_New", "LX_New", 0},
        {"LX_Old", "LX_Old", 0},  // its own name: that queue, offline or not
        {"S1", "LX_New", 1},
        {"front labels", "LX_New", 1},
    };
    // Each case calls printer and ppdPrinterNameCandidates once each. That is why the queue source
    // is asked the name twice and the expected listing count is doubled: an exact id costs 0
    // listings, and any other name costs 1 listing per call after the source returns nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listings = 0;
        asked.clear();
        EXPECT_EQ(counted.printer(c.name).id, c.chosen);
        EXPECT_EQ(counted.ppdPrinterNameCandidates(c.name).front(), c.name);
        EXPECT_EQ(listings, 2 * c.listings);
        EXPECT_EQ(asked, (std::vector<std::string>{c.name, c.name}));
    }
    // An unknown name is first asked of the queue source and then resolved against one listing,
    // which fails and throws.
    listings = 0;
    EXPECT_THROW(counted.printer("Nope"), ServiceError);
    EXPECT_EQ(listings, 1);
}

// Four queues share a model; a page that names the model gets the first
// ready one, and a page that names a queue gets that queue.
TEST_F(PrinterDirectoryTest, AnExactQueueWinsAndAmongLooseMatchesTheReadyOne) {
    const auto queue = [](const char* id, const char* name, std::optional<PrinterState> state,
                          bool isOnline, const char* reasons) {
        PrinterRecord record;
        record.id = id;
        record.name = name;
        record.model = "Maker LX 300";
        record.deviceURI = std::string("usb://Maker/LX%20300?serial=") + id;
        record.state = state;
        record.isOnline = isOnline;
        // An empty reasons argument leaves stateReasons unset rather than set to an empty string.
        if (*reasons != '\0') {
            record.stateReasons = reasons;
        }
        return record;
    };
    const PrinterRecord empty =
        queue("A_Empty", "Front", PrinterState::idle, true, "media-empty-error");
    const PrinterRecord offline =
        queue("B_Offline", "Back", PrinterState::idle, false, "offline-report");
    const PrinterRecord low = queue("C_Low", "Side", PrinterState::idle, true, "toner-low-warning");
    const PrinterRecord ready = queue("D_Ready", "Desk", PrinterState::idle, true, "");
    // A queue whose display name is another queue's name.
    const PrinterRecord impostor = queue("E_Other", "A_Empty", PrinterState::idle, true, "");
    struct Case {
        std::string name;
        std::vector<PrinterRecord> printers;
        std::string chosen;
    };
    const Case cases[] = {
        {"Maker LX 300", {empty, offline, low, ready}, "C_Low"},  // a warning still prints
        {"Maker LX 300", {empty, offline, ready}, "D_Ready"},
        {"maker lx 300", {offline, empty}, "A_Empty"},  // none ready: the first online
        {"Maker LX 300", {offline}, "B_Offline"},       // none online: the first
        {"A_Empty", {empty, impostor}, "A_Empty"},      // the queue's name, not a display name
        {"a_empty", {impostor, empty}, "A_Empty"},      // as the scheduler compares names
        {"B_Offline", {offline, ready}, "B_Offline"},   // its own name, though offline
        {"Desk", {empty, ready}, "D_Ready"},            // a display name
        {"D_Ready", {empty, offline, low, ready}, "D_Ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " -> " + c.chosen);
        printers_ = c.printers;
        EXPECT_EQ(directory().printerID(c.name), c.chosen);
    }
}

// The listing throws on every call. printer, envelopePrinters and ppdPrinterNameCandidates let the
// ServiceError through.
TEST_F(PrinterDirectoryTest, ListingFailurePropagates) {
    PrinterDirectory failing(
        []() -> std::vector<PrinterRecord> {
            throw ServiceError::printSystem("PMServerCreatePrinterList failed", -9704);
        },
        logger_, driverDir_);
    EXPECT_THROW(failing.printer("x"), ServiceError);
    EXPECT_THROW(failing.envelopePrinters(false, std::nullopt), ServiceError);
    EXPECT_THROW(failing.ppdPrinterNameCandidates("x"), ServiceError);

    // ppdInfoIfAvailable alone absorbs the failure: it returns nullopt and logs a warning that
    // carries the error's description.
    EXPECT_EQ(failing.ppdInfoIfAvailable("x"), std::nullopt);
    expectLog(
        0, EventLog::Level::warning, "failed to read PPD, using fallback values",
        {{"printerName", "x"},
         {"error",
          ServiceError::printSystem("PMServerCreatePrinterList failed", -9704).description()}});
}

// Candidates are the name as given, then the matched record's name, id and model. Repeats are
// dropped by exact text, so "dup" and "Dup" both stay while the second "Dup" and the empty model
// are left out. An unmatched name yields only itself.
TEST_F(PrinterDirectoryTest, PPDNameCandidates) {
    printers_ = {officeLabel(), {.id = "Dup", .name = "Dup", .model = ""}};
    EXPECT_EQ(directory().ppdPrinterNameCandidates("A1B2"),
              (std::vector<std::string>{"A1B2", "Office Label", "Office_Label", "Maker LX 200"}));
    EXPECT_EQ(directory().ppdPrinterNameCandidates("Office_Label"),
              (std::vector<std::string>{"Office_Label", "Office Label", "Maker LX 200"}));
    EXPECT_EQ(directory().ppdPrinterNameCandidates("dup"),
              (std::vector<std::string>{"dup", "Dup"}));
    EXPECT_EQ(directory().ppdPrinterNameCandidates("nobody"), std::vector<std::string>{"nobody"});
    EXPECT_EQ(directory().ppdPrinterNameCandidates("__"), std::vector<std::string>{"__"});
}

// "A1B2" resolves to Office_Label, whose id names the PPD file. The log counts two Default lines
// (resolution and page size) and one OpenUI option. The resolution is logged as "203" with its
// "dpi" removed.
TEST_F(PrinterDirectoryTest, PPDInfoIfAvailable) {
    printers_ = {officeLabel()};
    writeFile(dir_.path() + "/cups/ppd/Office_Label.ppd",
              "*FileVersion: \"1.4.2\"\n*DefaultResolution: 203dpi\n*DefaultPageSize: w288h432\n"
              "*OpenUI *PageSize: PickOne\n*PageSize w288h432: \"\"\n*CloseUI: *PageSize\n");

    const auto info = directory().ppdInfoIfAvailable("A1B2");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, dir_.path() + "/cups/ppd/Office_Label.ppd");
    expectLog(0, EventLog::Level::info, "parsed PPD",
              {{"printerName", "A1B2"},
               {"path", info->path},
               {"fileVersion", "1.4.2"},
               {"defaultResolutionDPI", "203"},
               {"defaultPageSize", "w288h432"},
               {"defaultCount", "2"},
               {"optionCount", "1"}});

    // "Elsewhere" matches no queue, so the fixed PPD in the driver folder is used. A PPD without
    // these keywords logs empty values and zero counts.
    writeFile(dir_.path() + "/driver/Corvina.ppd", "*PPD-Adobe: \"4.3\"\n");
    ASSERT_TRUE(directory().ppdInfoIfAvailable("Elsewhere").has_value());
    expectLog(1, EventLog::Level::info, "parsed PPD",
              {{"printerName", "Elsewhere"},
               {"path", dir_.path() + "/driver/Corvina.ppd"},
               {"fileVersion", ""},
               {"defaultResolutionDPI", ""},
               {"defaultPageSize", ""},
               {"defaultCount", "0"},
               {"optionCount", "0"}});
}

// The not-found error lists each path tried with the system's reason, joined by "; ", in the order
// queue PPD and then driver-folder PPD.
TEST_F(PrinterDirectoryTest, PPDNotAvailable) {
    printers_ = {};
    EXPECT_EQ(directory().ppdInfoIfAvailable("Gone"), std::nullopt);
    expectLog(0, EventLog::Level::warning, "failed to read PPD, using fallback values",
              {{"printerName", "Gone"},
               {"error", ServiceError::notFound(
                             "PPD file not found or not readable: " + dir_.path() +
                             "/cups/ppd/Gone.ppd: No such file or directory; " + dir_.path() +
                             "/driver/Corvina.ppd: No such file or directory")
                             .description()}});
}

// driverVersion searches the name candidates. When nothing is found it returns "" and logs one
// warning that joins the candidates with commas.
TEST_F(PrinterDirectoryTest, DriverVersion) {
    const PrinterRecord record = officeLabel();
    // No marker and no PPD: "" and a warning naming every candidate.
    EXPECT_EQ(directory().driverVersion("A1B2", record), "");
    expectLog(
        0, EventLog::Level::warning, "driver version not found",
        {{"printerName", "A1B2"}, {"candidates", "A1B2,Office Label,Office_Label,Maker LX 200"}});

    // The PPD's FileVersion when there is no marker.
    writeFile(dir_.path() + "/cups/ppd/Office_Label.ppd", "*FileVersion: \"1.4.2\"\n");
    EXPECT_EQ(directory().driverVersion("A1B2", record), "1.4.2");

    // The installed package's marker wins over the PPD.
    writeFile(dir_.path() + "/driver/1.6.0_Label_version", "");
    writeFile(dir_.path() + "/driver/1.10.1_Label_version", "");
    EXPECT_EQ(directory().driverVersion("A1B2", record), "1.10.1");
    // The later successful lookups add no log entries, so the single warning is still the only
    // one.
    EXPECT_EQ(ppdLog().size(), 1u);
}

// Each entry reports the id as printerName and the model as driverName. The one marker in the
// driver folder gives every entry version 2.0. Records with missing fields still appear, with
// empty strings.
TEST_F(PrinterDirectoryTest, PluginPrinters) {
    printers_ = {
        officeLabel(),
        {.id = "Other",
         .model = "Other 100",
         .deviceURI = "file:///dev/null",
         .state = PrinterState::stopped,
         .isOnline = false},
        {.id = "Named Only",
         .name = "Named Only",
         .model = "Named Only",
         .deviceURI = "USB://Maker/X",
         .state = PrinterState::idle,
         .isOnline = false,
         .stateReasons = "media-empty-error",
         .stateMessage = "Load labels"},
        {.deviceURI = "ipp://host/printers/q", .stateReasons = "media-low-warning"},
        {},
    };
    writeFile(dir_.path() + "/driver/2.0_Label_version", "");

    const auto all = directory().envelopePrinters(false, std::nullopt);
    EXPECT_EQ(all, nlohmann::json::parse(R"([
        {"driverName": "Maker LX 200", "driverVersion": "2.0", "portName": "USB", "printerName": "Office_Label",
         "reasons": [], "ready": true, "message": ""},
        {"driverName": "Other 100", "driverVersion": "2.0", "portName": "FILE:", "printerName": "Other",
         "reasons": [], "ready": false, "message": ""},
        {"driverName": "Named Only", "driverVersion": "2.0", "portName": "USB://Maker/X", "printerName": "Named Only",
         "reasons": [{"keyword": "media-empty", "severity": "error"}], "ready": false, "message": "Load labels"},
        {"driverName": "", "driverVersion": "2.0", "portName": "ipp://host/printers/q", "printerName": "",
         "reasons": [{"keyword": "media-low", "severity": "warning"}], "ready": true, "message": ""},
        {"driverName": "", "driverVersion": "2.0", "portName": "", "printerName": "",
         "reasons": [], "ready": true, "message": ""}
    ])"));

    auto names = [](const nlohmann::json& list) {
        std::vector<std::string> result;
        for (const auto& entry : list) {
            result.push_back(entry.at("printerName"));
        }
        return result;
    };
    // The model filter is a case-insensitive substring test: "lx" hits only "Maker LX 200", and
    // "OTHER" only "Other 100". An empty filter keeps all five entries.
    EXPECT_EQ(names(directory().envelopePrinters(false, "lx")),
              std::vector<std::string>{"Office_Label"});
    EXPECT_EQ(names(directory().envelopePrinters(false, "OTHER")),
              std::vector<std::string>{"Other"});
    EXPECT_EQ(names(directory().envelopePrinters(false, "")).size(), 5u);
    // Passing true as the first argument drops the two records marked offline and keeps the three
    // others in list order.
    EXPECT_EQ(names(directory().envelopePrinters(true, std::nullopt)),
              (std::vector<std::string>{"Office_Label", "", ""}));
}

// Filters and models are case-folded before the substring test. So the model of the record with id
// Strasse matches both "STRASSE" and the short form with the folded letter, while the
// one-letter-short "strase" finds nothing.
TEST_F(PrinterDirectoryTest, ModelFilterComparesCaseFolded) {
    printers_ = {
        {.id = "Strasse", .model = "Stra\u00DFe Etikett 40"},
        {.id = "Greek", .model = "\u03A3\u03A4\u0391 Label"},
        {.id = "Plain", .model = "Maker LX 200"},
    };
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"STRASSE", {"Strasse"}}, {"stra\u00DF", {"Strasse"}},
        {"Etikett", {"Strasse"}}, {"\u03C3\u03C4\u03B1", {"Greek"}},
        {"lx 2", {"Plain"}},      {"LABEL", {"Greek"}},
        {"strase", {}},
    };
    for (const auto& [filter, expected] : cases) {
        std::vector<std::string> names;
        for (const auto& entry : directory().envelopePrinters(false, filter)) {
            names.push_back(entry.at("printerName"));
        }
        EXPECT_EQ(names, expected) << filter;
    }
}

TEST_F(PrinterDirectoryTest, PluginPrinterWithoutVersionLogsOncePerPrinter) {
    printers_ = {officeLabel()};
    // The set of printers already warned about lives in this instance, so the same listing object
    // is reused. A fresh directory() would warn again.
    PrinterDirectory listing = directory();
    const auto list = listing.envelopePrinters(false, std::nullopt);
    EXPECT_EQ(list.at(0).at("driverVersion"), "");
    expectLog(0, EventLog::Level::warning, "driver version not found",
              {{"printerName", "Office_Label"},
               {"candidates", "Office_Label,Office Label,Maker LX 200"}});

    // Later listings say nothing more about it; a new printer is named once.
    PrinterRecord other = officeLabel();
    other.id = "Other_Label";
    printers_.push_back(other);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listing.envelopePrinters(false, std::nullopt).size(), 2u);
    }
    // After three more listings there are exactly two entries: the first warning for Office_Label
    // and one for the newly added Other_Label.
    const auto entries = ppdLog();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[1].detailsText.find("printerName=Other_Label"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
