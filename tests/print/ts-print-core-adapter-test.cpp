// The printing adapter against a private scheduler: records, the online
// choice inputs and submissions as the print queue receives them.
#include "print/ts-print-core-adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/cups/cups-printing-core.h"
#include "platform/usb-host.h"
#include "tests/print/recording-logger.h"
#include "tests/support/sandbox-scheduler.h"

namespace tessaly {
namespace {

using nlohmann::json;
using test::SandboxScheduler;

// A small file body that starts with fixed header bytes; the explicit length 8 makes the
// std::string constructor take exactly those bytes. The captured job's data must match this byte
// for byte.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "label";
// Shared by two queues so both point at one device: the listing reports the same deviceURI for
// each, and only the enabled one may count as online.
constexpr const char* kSharedURI = "usb://Mirelo/LT%20400?serial=A1B2";

// One sandbox scheduler serves the whole suite, while the adapter, logger and file are rebuilt for
// each test. Jobs captured on a queue therefore pile up across tests, which is why later tests
// count jobs before they submit.
class AdapterTest : public ::testing::Test {
  protected:
    // Five queues in all: two sharing one USB URI (one disabled), one that rejects jobs, one made
    // without a PPD, and the default queue "capture" that empty printer IDs fall back to.
    static void SetUpTestSuite() {
        sandbox_ = new SandboxScheduler();
        const std::string ppd = test::labelPrinterPPD();
        sandbox_->addQueue("Office_Label", kSharedURI, ppd, "Office Label");
        // The same printer's older queue, stopped: the online choice must pass it over.
        sandbox_->addQueue("Office_Label_Old", kSharedURI, ppd, "Office Label (old)");
        sandbox_->disableQueue("Office_Label_Old", "replaced by Office_Label");
        // Rejecting still reports state 3 (IPP idle) but is listed as offline with the message
        // "Rejecting Jobs".
        sandbox_->addQueue("Rejecting", "capture://rejecting", ppd);
        sandbox_->rejectJobs("Rejecting");
        // Made with no PPD, so the listing reports its model as "Local Raw Printer".
        sandbox_->addQueue("Raw", "file:///dev/null");
        sandbox_->addQueue("capture", "capture://capture", ppd);
        sandbox_->setDefault("capture");
    }
    // The sandbox is a raw pointer created with new in SetUpTestSuite, so it is deleted here and
    // reset to avoid a dangling value.
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    // The adapter receives the recording logger, a CUPS printing core and an empty UsbHost
    // pointer, so these tests run with no USB host.
    void SetUp() override {
        logger_ = std::make_shared<test::RecordingLogger>();
        adapter_ = std::make_unique<TSPrintCoreAdapter>(
            logger_, std::make_unique<CupsPrintingCore>(), std::unique_ptr<UsbHost>());
        file_ = test::writeFile(files_.file("label.png"), kPNG);
    }

    // Defaults give a 288 x 144 custom size, a PNG file and 2 copies, and pass true as the boolean
    // argument; RefusedSubmissions calls the adapter directly with false.
    std::optional<json> submit(const std::string& printerID,
                               std::vector<PrintSettingEntry> settings, PrintCoreError* error,
                               std::optional<double> width = 288,
                               std::optional<double> height = 144,
                               const std::string& mimeType = "image/png", int64_t copies = 2) {
        return adapter_->submit(printerID, file_, mimeType, copies, width, height, settings, true,
                                error);
    }

    // Static because the suite hooks are static; it is owned through the new/delete pair in
    // SetUpTestSuite and TearDownTestSuite.
    static SandboxScheduler* sandbox_;
    std::shared_ptr<test::RecordingLogger> logger_;
    std::unique_ptr<TSPrintCoreAdapter> adapter_;
    test::TempDir files_;
    std::string file_;
};

SandboxScheduler* AdapterTest::sandbox_ = nullptr;

// States follow IPP: 3 is idle and 5 is stopped. The expected array lists lowercase "capture"
// before "Office_Label", so it does not follow plain byte order, and EXPECT_EQ on JSON arrays is
// order sensitive.
TEST_F(AdapterTest, ListsEveryQueueAsARecord) {
    PrintCoreError error;
    auto printers = adapter_->listPrinters(&error);
    ASSERT_TRUE(printers.has_value()) << error.description;

    const json expected = json::parse(R"json([
      {"id": "capture", "name": "capture", "model": "Mirelo LT-400",
       "deviceURI": "capture://capture", "state": 3, "cupsState": 3, "isOnline": true,
       "stateReasons": "none"},
      {"id": "Office_Label", "name": "Office Label", "model": "Mirelo LT-400",
       "deviceURI": "usb://Mirelo/LT%20400?serial=A1B2", "state": 3, "cupsState": 3,
       "isOnline": true, "stateReasons": "none"},
      {"id": "Office_Label_Old", "name": "Office Label (old)", "model": "Mirelo LT-400",
       "deviceURI": "usb://Mirelo/LT%20400?serial=A1B2", "state": 5, "cupsState": 5,
       "isOnline": false, "stateReasons": "paused", "stateMessage": "replaced by Office_Label"},
      {"id": "Raw", "name": "Raw", "model": "Local Raw Printer", "deviceURI": "file:///dev/null",
       "state": 3, "cupsState": 3, "isOnline": true, "stateReasons": "none"},
      {"id": "Rejecting", "name": "Rejecting", "model": "Mirelo LT-400",
       "deviceURI": "capture://rejecting", "state": 3, "cupsState": 3, "isOnline": false,
       "stateReasons": "none", "stateMessage": "Rejecting Jobs"}
    ])json");
    json listed = json::array();
    for (const PrinterRecord& printer : *printers) {
        listed.push_back(printer.toJSON());
    }
    // Records are compared as JSON, so a missing stateMessage key and an empty one count as
    // different.
    EXPECT_EQ(listed, expected);

    EXPECT_TRUE(logger_->has("info: PMServerCreatePrinterList returned status=0"));
    EXPECT_TRUE(logger_->has("info: raw printer list received rawCount=5"));
    EXPECT_TRUE(logger_->has("info: printer list completed count=5"));
    // Keys appear in alphabetical order. index=2 is the record's zero-based place in the listing:
    // capture is 0, Office_Label is 1, Office_Label_Old is 2.
    EXPECT_TRUE(logger_->has(
        "info: printer described deviceURI=usb://Mirelo/LT%20400?serial=A1B2 id=Office_Label_Old "
        "index=2 isOnline=false model=Mirelo LT-400 name=Office Label (old) state=5 "
        "stateReasons=paused stateStatus=0 uriStatus=0"));
    EXPECT_TRUE(logger_->detailsWereEmpty);
}

// Counts are taken as differences because the sandbox is shared and earlier tests have already
// sent requests.
TEST_F(AdapterTest, AsksTheSchedulerForTheListOncePerListing) {
    const std::size_t printersBefore = sandbox_->requestCount("CUPS-Get-Printers");
    const std::size_t defaultBefore = sandbox_->requestCount("CUPS-Get-Default");
    PrintCoreError error;
    auto printers = adapter_->listPrinters(&error);
    ASSERT_TRUE(printers.has_value());
    // The queues with their state messages in one request for all five
    // (the marker request requestCount() sends itself is CUPS-Get-Classes).
    EXPECT_EQ(sandbox_->requestCount("CUPS-Get-Printers") - printersBefore, 1u);
    // Listing must not ask for the default queue separately.
    EXPECT_EQ(sandbox_->requestCount("CUPS-Get-Default") - defaultBefore, 0u);
    EXPECT_EQ(printers->size(), 5u);
}

// Submitting resolves only the named queue: neither the list nor the default is fetched, whether
// the queue exists or not.
TEST_F(AdapterTest, APrintAsksForItsQueueAloneNeverForTheList) {
    const char* const kListing[] = {"CUPS-Get-Printers", "CUPS-Get-Default"};
    std::map<std::string, std::size_t> before;
    for (const char* operation : kListing) {
        before[operation] = sandbox_->requestCount(operation);
    }
    const std::size_t attributesBefore = sandbox_->requestCount("Get-Printer-Attributes");
    PrintCoreError error;
    // Named in another case, as web pages may name it; the queue refuses the
    // job only at the end, when it is created (and the other tests' queues
    // keep their captured jobs to themselves).
    ASSERT_FALSE(submit("REJECTING", {{"Darkness", "12"}}, &error).has_value());
    EXPECT_EQ(error.description, "PMPrinterPrintWithFile failed (OSStatus 1286)");
    ASSERT_FALSE(submit("Nope", {}, &error).has_value());
    EXPECT_EQ(error.description, "printer not found for printerID: Nope");
    for (const char* operation : kListing) {
        EXPECT_EQ(sandbox_->requestCount(operation) - before[operation], 0u) << operation;
    }
    // The queue itself is asked for (and its capabilities), a few requests in all.
    const std::size_t attributes =
        sandbox_->requestCount("Get-Printer-Attributes") - attributesBefore;
    // A range rather than an exact count, so the test does not fix how many attribute requests the
    // capability lookup takes.
    EXPECT_GE(attributes, 2u);
    EXPECT_LE(attributes, 4u);
    EXPECT_TRUE(logger_->has("info: PMPrinterCreateFromPrinterID succeeded printerID=REJECTING"));
    // No printer list is built on the print path.
    EXPECT_TRUE(logger_->starting("info: PMSessionCreatePrinterList").empty());
}

// printer() returns an outer optional that is empty on error and an inner optional that is empty
// when no queue matches. A display name, a path-like or query-like name, and the empty string all
// give an empty inner value, never an error.
TEST_F(AdapterTest, OneQueueIsDescribedAsTheListingDescribesIt) {
    PrintCoreError error;
    auto listed = adapter_->listPrinters(&error);
    ASSERT_TRUE(listed.has_value()) << error.description;
    struct Case {
        std::string asked;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"Office_Label", "Office_Label"}, {"office_label_old", "Office_Label_Old"},
        {"Rejecting", "Rejecting"},       {"Raw", "Raw"},
        {"Office Label", std::nullopt},  // a display name is not a queue name
        {"Nope", std::nullopt},           {"capture/../Raw", std::nullopt},
        {"capture?x", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const std::size_t listingsBefore = sandbox_->requestCount("CUPS-Get-Printers");
        // Each lookup must leave the CUPS-Get-Printers count unchanged, so a single queue is
        // described without fetching the whole list.
        auto found = adapter_->printer(c.asked, &error);
        ASSERT_TRUE(found.has_value()) << error.description;
        EXPECT_EQ(sandbox_->requestCount("CUPS-Get-Printers"), listingsBefore);
        ASSERT_EQ(found->has_value(), c.id.has_value());
        if (!c.id) {
            continue;
        }
        const auto same = std::find_if(listed->begin(), listed->end(),
                                       [&](const PrinterRecord& r) { return r.id == *c.id; });
        ASSERT_NE(same, listed->end());
        // The single-queue record must match its listing entry in every field, including state and
        // message.
        EXPECT_EQ((*found)->toJSON(), same->toJSON());
    }
}

// The logger describes a printer only when something about it has changed: the first listing
// describes all 5, a repeat describes none, and adding Extra describes only Extra.
TEST_F(AdapterTest, AnUnchangedPrinterIsDescribedInTheLogOnlyOnce) {
    PrintCoreError error;
    ASSERT_TRUE(adapter_->listPrinters(&error).has_value());
    EXPECT_EQ(logger_->starting("info: printer described").size(), 5u);

    // Lines are cleared so the checks that follow see only the next listing's output.
    logger_->lines.clear();
    ASSERT_TRUE(adapter_->listPrinters(&error).has_value());
    EXPECT_TRUE(logger_->starting("info: printer described").empty());
    EXPECT_TRUE(logger_->has("info: printer list completed count=5"));

    sandbox_->addQueue("Extra", "file:///dev/null");
    logger_->lines.clear();
    ASSERT_TRUE(adapter_->listPrinters(&error).has_value());
    // Extra is removed right after listing, before any assertion can abort the test, so later
    // tests still see five queues.
    sandbox_->removeQueue("Extra");
    const auto described = logger_->starting("info: printer described");
    ASSERT_EQ(described.size(), 1u);
    EXPECT_NE(described[0].find(" id=Extra "), std::string::npos) << described[0];
}

// The entry with an empty name and the entry with no value are both skipped: neither logs a set
// call and NoValue never reaches the job. The others are set in the order given.
TEST_F(AdapterTest, SubmitsWithCustomPaperCopiesAndSettings) {
    PrintCoreError error;
    auto result = submit("capture",
                         {{"zeMediaTracking", "Gap"},
                          {"TemplateMode", "0"},
                          {"", "ignored"},
                          {"NoValue", std::nullopt},
                          {"Darkness", "12"}},
                         &error);
    ASSERT_TRUE(result.has_value()) << error.description;
    // The scheduler handles jobs asynchronously, so the test waits until the queue has captured
    // the expected count.
    auto jobs = sandbox_->waitForCapturedJobs("capture", 1);
    ASSERT_EQ(jobs.size(), 1u) << sandbox_->errorLog();
    // The jobID in the result must be the one the scheduler gave the captured job.
    EXPECT_EQ(*result, json({{"accepted", true},
                             {"printerID", "capture"},
                             {"filePath", file_},
                             {"mimeType", "image/png"},
                             {"status", 0},
                             {"message", "submitted to system print queue"},
                             {"jobID", jobs[0].jobID}}));

    EXPECT_EQ(jobs[0].data, kPNG);
    EXPECT_EQ(jobs[0].copies, 2);
    // 288 x 144 from the helper's defaults becomes the custom media name "Custom.288x144", and the
    // job is also asked to fit to page.
    EXPECT_EQ(jobs[0].options["media"], "Custom.288x144");
    EXPECT_EQ(jobs[0].options["fit-to-page"], "true");
    EXPECT_EQ(jobs[0].options["zeMediaTracking"], "Gap");
    EXPECT_EQ(jobs[0].options["Darkness"], "12");
    EXPECT_EQ(jobs[0].options.count("NoValue"), 0u);

    EXPECT_EQ(logger_->starting("info: PMPrintSettingsSetValue returned"),
              (std::vector<std::string>{
                  "info: PMPrintSettingsSetValue returned key=zeMediaTracking status=0 value=Gap",
                  "info: PMPrintSettingsSetValue returned key=TemplateMode status=0 value=0",
                  "info: PMPrintSettingsSetValue returned key=Darkness status=0 value=12"}));
    EXPECT_TRUE(logger_->has(
        "info: PMPrintSettingsGetValue returned actual=12 expected=12 key=Darkness status=0"));
    // The custom paper is made with all four margins at zero, and the paper rect is read back at
    // the same 288 x 144.
    EXPECT_TRUE(
        logger_->has("info: PMPaperCreateCustom returned "
                     "margins=top=0,left=0,bottom=0,right=0 pageHeight=144 pageWidth=288 "
                     "status=0"));
    EXPECT_TRUE(
        logger_->has("info: PMGetUnadjustedPaperRect returned height=144.00 status=0 "
                     "width=288.00"));
    EXPECT_TRUE(logger_->has("info: print job submitted filePath=" + file_ + " printerID=capture"));
}

// Giving only a width (height is nullopt) counts as no custom size, so the queue's default paper
// is used.
TEST_F(AdapterTest, EmptyPrinterIDPrintsToTheDefaultQueueWithItsPaper) {
    const std::size_t before = sandbox_->capturedJobs("capture").size();
    PrintCoreError error;
    auto result = submit("", {}, &error, 288, std::nullopt);
    ASSERT_TRUE(result.has_value()) << error.description;
    // The result echoes the printerID exactly as given, here empty, not the name of the default
    // queue.
    EXPECT_EQ((*result)["printerID"], "");
    EXPECT_TRUE(logger_->has("info: using printer default paper"));

    // The count is taken before submitting because earlier tests' jobs stay captured on "capture".
    auto jobs = sandbox_->waitForCapturedJobs("capture", before + 1);
    ASSERT_EQ(jobs.size(), before + 1);
    // rfind with position 0 only matches at the start, so this asserts the media name does not
    // begin with "Custom.".
    EXPECT_EQ(jobs.back().options["media"].rfind("Custom.", 0), std::string::npos);
}

// Refusals map to 400 for bad input or a stopped queue, 404 for an unknown queue, and 502 for
// failed print-system calls. Only the 502 cases carry an osStatus. Matching MIME types is case
// sensitive, zero copies fails at PMSetCopies, and a setting name with a blank fails on its own
// entry after the valid Darkness entry.
TEST_F(AdapterTest, RefusedSubmissions) {
    struct Case {
        const char* name;
        std::string printerID;
        std::string mimeType;
        int64_t copies;
        std::vector<PrintSettingEntry> settings;
        int64_t code;
        std::string description;
        std::optional<int32_t> osStatus;
    };
    const Case cases[] = {
        {"stopped queue",
         "Office_Label_Old",
         "image/png",
         1,
         {{"Darkness", "12"}},
         400,
         "printer queue is stopped",
         std::nullopt},
        {"unknown queue",
         "Nope",
         "image/png",
         1,
         {},
         404,
         "printer not found for printerID: Nope",
         std::nullopt},
        {"MIME type in other case",
         "capture",
         "image/PNG",
         1,
         {},
         400,
         "MIME type image/PNG is not supported by the printer",
         std::nullopt},
        {"not accepting jobs",
         "Rejecting",
         "image/png",
         1,
         {},
         502,
         "PMPrinterPrintWithFile failed (OSStatus 1286)",
         1286},
        {"no copies",
         "capture",
         "image/png",
         0,
         {},
         502,
         "PMSetCopies failed (OSStatus 1035)",
         1035},
        {"setting name a job option cannot carry",
         "capture",
         "image/png",
         1,
         {{"Darkness", "3"}, {"Dark ness", "3"}},
         502,
         "PMPrintSettingsSetValue failed for Dark ness (OSStatus 1035)",
         1035},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger_->lines.clear();
        PrintCoreError error;
        // A 100 x 50 size and false for the boolean argument, unlike the helper.
        auto result = adapter_->submit(c.printerID, file_, c.mimeType, c.copies, 100, 50,
                                       c.settings, false, &error);
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(error.domain, TSPrintCoreBridgeErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.osStatus, c.osStatus);
    }
    // A stopped queue fails before any setting is applied.
    logger_->lines.clear();
    PrintCoreError error;
    ASSERT_FALSE(submit("Office_Label_Old", {{"Darkness", "12"}}, &error).has_value());
    EXPECT_TRUE(logger_->has("info: PMPrinterGetState returned state=5 status=0"));
    EXPECT_TRUE(logger_->starting("info: PMPrintSettingsSetValue").empty());
    // The print call's failure is also logged as an error.
    logger_->lines.clear();
    ASSERT_FALSE(submit("Rejecting", {}, &error).has_value());
    EXPECT_TRUE(
        logger_->has("error: PMPrinterPrintWithFile failed printerID=Rejecting status=1286"));
    // Neither refused queue ever captured a job.
    EXPECT_TRUE(sandbox_->capturedJobs("Rejecting").empty());
    EXPECT_TRUE(sandbox_->capturedJobs("Office_Label_Old").empty());
}

// An empty path cannot be turned into a file URL and is reported as 400.
TEST_F(AdapterTest, AFilePathThatNamesNoFileIsABadRequest) {
    PrintCoreError error;
    EXPECT_FALSE(
        adapter_
            ->submit("capture", "", "image/png", 1, std::nullopt, std::nullopt, {}, true, &error)
            .has_value());
    EXPECT_EQ(error.code, 400);
    EXPECT_EQ(error.description, "filePath could not be converted to file URL");

    // A path with blanks and other characters becomes a proper file URL.
    const std::string odd = test::writeFile(files_.file("a b#?%.png"), kPNG);
    auto result = adapter_->submit("capture", odd, "image/png", 1, std::nullopt, std::nullopt, {},
                                   true, &error);
    ASSERT_TRUE(result.has_value()) << error.description;
    EXPECT_TRUE(logger_->has("info: created print file URL absoluteString=file://" + files_.path() +
                             "/a%20b%23%3F%25.png isFileURL=true"));
}

}  // namespace
}  // namespace tessaly
