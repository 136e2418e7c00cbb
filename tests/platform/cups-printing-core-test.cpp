/*
 * Checks CupsPrintingCore's printer, session, settings, paper and printing calls against one
 * sandbox scheduler that is set up once per suite with four queues. Printers come from
 * serverCreatePrinterList, which also fills the destination snapshot whose options carry state and
 * acceptance, or from printerCreateFromPrinterID. createPrintInfo supplies the session and
 * settings that the later calls take. A print is built in the order paper, then page format, then
 * settings, then printerPrintWithFile, and the job the capture queue received is compared with
 * what was set. Failing calls are checked for the scheduler's IPP status.
 */
#include "platform/cups/cups-printing-core.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/sandbox-scheduler.h"

namespace tessaly {
namespace {

using test::SandboxScheduler;

// IPP statuses the scheduler answers with.
constexpr PrintingCore::Status kNotAcceptingJobs = 0x0506;
constexpr PrintingCore::Status kServiceUnavailable = 0x0502;
constexpr PrintingCore::Status kAttributesOrValues = 0x040B;
constexpr PrintingCore::Status kDocumentAccess = 0x0412;

// Leading bytes given with an explicit length of 8, then text; the captured job data must equal
// the whole string.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "label body";

class CupsPrintingCoreTest : public ::testing::Test {
  protected:
    // Shared by every test in the suite. Only Office_Label has a display name and is the default,
    // which gives the name and default index that the list and session tests expect.
    static void SetUpTestSuite() {
        sandbox_ = new SandboxScheduler();
        test::PPDFixture pdfAndPNG;
        pdfAndPNG.mimeTypes = {"image/png", "application/pdf"};
        sandbox_->addQueue("Office_Label", "usb://Mirelo/LT%20400?serial=A1B2",
                           test::labelPrinterPPD(), "Office Label");
        sandbox_->addQueue("capture", "capture://capture", test::labelPrinterPPD(pdfAndPNG));
        sandbox_->addQueue("Rejecting", "capture://rejecting", test::labelPrinterPPD());
        sandbox_->rejectJobs("Rejecting");
        sandbox_->addQueue("Stopped", "capture://stopped", test::labelPrinterPPD());
        sandbox_->disableQueue("Stopped", "paused for service");
        sandbox_->setDefault("Office_Label");
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    // Lists printers and, when dests is given, copies the snapshot out to it; a failed list is
    // reported and yields an empty vector so callers can still index-check sizes.
    std::vector<PrintingCore::PrinterRef> listed(PrintingCore::CupsDestinations* dests = nullptr) {
        std::optional<std::vector<PrintingCore::PrinterRef>> printers;
        PrintingCore::CupsDestinations destinations;
        EXPECT_EQ(core_.serverCreatePrinterList(printers, destinations), 0);
        if (dests != nullptr) {
            *dests = destinations;
        }
        return printers.value_or(std::vector<PrintingCore::PrinterRef>{});
    }

    // Reports a lookup that finds nothing but still returns the null result, so later calls
    // receive it as is.
    PrintingCore::PrinterRef printer(const std::string& id) {
        auto made = core_.printerCreateFromPrinterID(id);
        EXPECT_NE(made, nullptr) << id;
        return made;
    }

    static SandboxScheduler* sandbox_;
    CupsPrintingCore core_;
};

SandboxScheduler* CupsPrintingCoreTest::sandbox_ = nullptr;

TEST_F(CupsPrintingCoreTest, ListsEachQueueFromOneSnapshot) {
    PrintingCore::CupsDestinations destinations;
    auto printers = listed(&destinations);

    struct Expected {
        std::string id;
        std::string name;
        std::string deviceURI;
        PrinterState state;
    };
    // Case-insensitive name order; printerGetName gives the display name when there is one, or
    // else the queue name.
    const Expected expected[] = {
        {"capture", "capture", "capture://capture", PrinterState::idle},
        {"Office_Label", "Office Label", "usb://Mirelo/LT%20400?serial=A1B2", PrinterState::idle},
        {"Rejecting", "Rejecting", "capture://rejecting", PrinterState::idle},
        {"Stopped", "Stopped", "capture://stopped", PrinterState::stopped},
    };
    // ASSERT so the indexed loop stays in range.
    ASSERT_EQ(printers.size(), std::size(expected));
    for (std::size_t i = 0; i < printers.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(core_.printerGetID(printers[i]), expected[i].id);
        EXPECT_EQ(core_.printerGetName(printers[i]), expected[i].name);
        std::optional<std::string> uri;
        EXPECT_EQ(core_.printerCopyDeviceURI(printers[i], uri), 0);
        EXPECT_EQ(uri, expected[i].deviceURI);
        PrinterState state{};
        EXPECT_EQ(core_.printerGetState(printers[i], state), 0);
        EXPECT_EQ(state, expected[i].state);
    }

    // The snapshot holds the options the online rule reads.
    ASSERT_EQ(destinations.size(), 4u);
    // Looked up in lower case, so the snapshot search ignores case the way the scheduler does.
    const auto* stopped = findCupsDestination(destinations, "stopped");
    ASSERT_NE(stopped, nullptr);
    // Raw option text: "5" is the stopped state that printerGetState maps to PrinterState::stopped
    // above.
    EXPECT_EQ(stopped->options.at("printer-state"), "5");
    EXPECT_EQ(stopped->options.at("printer-state-reasons"), "paused");
    EXPECT_EQ(stopped->options.at("printer-state-message"), "paused for service");
    EXPECT_EQ(
        findCupsDestination(destinations, "Rejecting")->options.at("printer-is-accepting-jobs"),
        "false");
    EXPECT_EQ(
        findCupsDestination(destinations, "Office_Label")->options.at("printer-make-and-model"),
        "Mirelo LT-400");
}

TEST_F(CupsPrintingCoreTest, AnEmptySchedulerListsNothingWithoutError) {
    // While this empty scheduler lives, the core is expected to list from it instead of the
    // suite's scheduler.
    SandboxScheduler empty;
    std::optional<std::vector<PrintingCore::PrinterRef>> printers;
    PrintingCore::CupsDestinations destinations;
    EXPECT_EQ(core_.serverCreatePrinterList(printers, destinations), 0);
    // An empty scheduler still yields a present, empty list, which differs from the unreachable
    // case below where the optional stays unset.
    ASSERT_TRUE(printers.has_value());
    EXPECT_TRUE(printers->empty());
    EXPECT_TRUE(destinations.empty());
}

TEST_F(CupsPrintingCoreTest, AnUnreachableSchedulerFailsTheList) {
    SandboxScheduler gone;
    // Stopped so that nothing answers the request.
    gone.stop();
    std::optional<std::vector<PrintingCore::PrinterRef>> printers;
    PrintingCore::CupsDestinations destinations;
    EXPECT_EQ(core_.serverCreatePrinterList(printers, destinations), kServiceUnavailable);
    EXPECT_FALSE(printers.has_value());
}

TEST_F(CupsPrintingCoreTest, FindsPrintersByIDAsTheSchedulerDoes) {
    // The ID matches without regard to case and reads back in the queue's stored spelling.
    auto found = core_.printerCreateFromPrinterID("office_label");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(core_.printerGetID(found), "Office_Label");
    EXPECT_EQ(core_.printerCreateFromPrinterID("Missing"), nullptr);
    EXPECT_EQ(core_.printerCreateFromPrinterID(""), nullptr);
}

TEST_F(CupsPrintingCoreTest, SessionPrintsToTheDefaultQueue) {
    auto info = core_.createPrintInfo();
    uint16_t destination = 0;
    // A new session's destination defaults to the printer type.
    EXPECT_EQ(core_.sessionGetDestinationType(info.session, destination), 0);
    EXPECT_EQ(destination, PrintingCore::kDestinationPrinter);

    std::optional<std::vector<PrintingCore::PrinterRef>> printers;
    int64_t index = -1;
    PrintingCore::PrinterRef current;
    EXPECT_EQ(core_.sessionCreatePrinterList(info.session, printers, index, current), 0);
    ASSERT_TRUE(printers.has_value());
    EXPECT_EQ(printers->size(), 4u);
    // Index 1 is Office_Label's position in the sorted list (capture, Office_Label, Rejecting,
    // Stopped), and current is that same printer.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(core_.printerGetID(current), "Office_Label");
}

TEST_F(CupsPrintingCoreTest, ReportsTheFormatsAQueueAccepts) {
    auto info = core_.createPrintInfo();
    std::optional<std::vector<std::string>> types;
    ASSERT_EQ(core_.printerGetMimeTypes(printer("capture"), info.settings, types), 0);
    ASSERT_TRUE(types.has_value());
    auto has = [&types](const std::string& type) {
        return std::find(types->begin(), types->end(), type) != types->end();
    };
    EXPECT_TRUE(has("image/png"));
    EXPECT_TRUE(has("application/pdf"));
    // The types are compared as exact strings, so a different case does not count as a match.
    EXPECT_FALSE(has("image/PNG"));
}

TEST_F(CupsPrintingCoreTest, SettingsReadBackAsWritten) {
    auto info = core_.createPrintInfo();
    EXPECT_EQ(core_.printSettingsSetValue(info.settings, "Darkness", "12", false), 0);
    // A second write to the same key replaces the first, so the read gives "14".
    EXPECT_EQ(core_.printSettingsSetValue(info.settings, "Darkness", "14", false), 0);
    std::optional<nlohmann::json> value;
    EXPECT_EQ(core_.printSettingsGetValue(info.settings, "Darkness", value), 0);
    EXPECT_EQ(value, nlohmann::json("14"));
    // A key that was never set gives a nonzero status and clears value, which held "14" before
    // this call.
    EXPECT_NE(core_.printSettingsGetValue(info.settings, "Speed", value), 0);
    EXPECT_FALSE(value.has_value());
}

TEST_F(CupsPrintingCoreTest, PrintsTheFileWithPaperCopiesAndSettings) {
    test::TempDir files;
    const std::string path = test::writeFile(files.file("label one.png"), kPNG);
    auto target = printer("capture");
    auto info = core_.createPrintInfo();
    PrintingCore::PaperRef paper;
    PrintingCore::PageFormatRef format;
    // A custom paper of 200.5 by 100 points; its width and height carry through to the page format
    // rect below.
    ASSERT_EQ(core_.paperCreateCustom(target, "createPaper", "sizePaper", 200.5, 100, {}, paper),
              0);
    ASSERT_EQ(core_.createPageFormatWithPMPaper(paper, format), 0);
    PrintingCore::Rect rect;
    ASSERT_EQ(core_.getUnadjustedPaperRect(format, rect), 0);
    // The unadjusted rect spans the full paper, so right minus left and bottom minus top equal the
    // sizes given.
    EXPECT_DOUBLE_EQ(rect.right - rect.left, 200.5);
    EXPECT_DOUBLE_EQ(rect.bottom - rect.top, 100);
    // The third argument is false in every settings call in this document.
    ASSERT_EQ(core_.setCopies(info.settings, 3, false), 0);
    ASSERT_EQ(core_.printSettingsSetValue(info.settings, "zeMediaTracking", "Gap", false), 0);
    ASSERT_EQ(core_.printSettingsSetValue(info.settings, "Darkness", "12", false), 0);

    // The page format carries the paper size, and it is expected to arrive as "Custom.200.5x100"
    // in both media and PageSize.
    ASSERT_EQ(core_.printerPrintWithFile(target, info.settings, format, "image/png", path), 0);

    auto jobs = sandbox_->waitForCapturedJobs("capture", 1);
    ASSERT_EQ(jobs.size(), 1u) << sandbox_->errorLog();
    EXPECT_EQ(jobs[0].data, kPNG);
    EXPECT_EQ(jobs[0].contentType, "image/png");
    EXPECT_EQ(jobs[0].copies, 3);
    // The job title is the file's name, without its folder.
    EXPECT_EQ(jobs[0].title, "label one.png");
    EXPECT_EQ(jobs[0].options["media"], "Custom.200.5x100");
    EXPECT_EQ(jobs[0].options["PageSize"], "Custom.200.5x100");
    EXPECT_EQ(jobs[0].options["zeMediaTracking"], "Gap");
    EXPECT_EQ(jobs[0].options["Darkness"], "12");
}

TEST_F(CupsPrintingCoreTest, FailuresCarryTheSchedulersStatus) {
    test::TempDir files;
    const std::string path = test::writeFile(files.file("label.png"), kPNG);
    auto info = core_.createPrintInfo();
    PrintingCore::PaperRef paper;

    // A null page format is accepted, so these failures come from the queue and the file, not from
    // the paper.
    EXPECT_EQ(
        core_.printerPrintWithFile(printer("Rejecting"), info.settings, nullptr, "image/png", path),
        kNotAcceptingJobs);
    EXPECT_EQ(core_.printerPrintWithFile(printer("capture"), info.settings, nullptr, "image/png",
                                         files.file("missing.png")),
              kDocumentAccess);
    // Zero copies is rejected with the attributes-or-values status.
    EXPECT_EQ(core_.setCopies(info.settings, 0, false), kAttributesOrValues);
    // Setting keys containing a space or an '=' are rejected.
    EXPECT_EQ(core_.printSettingsSetValue(info.settings, "Dark ness", "1", false),
              kAttributesOrValues);
    EXPECT_EQ(core_.printSettingsSetValue(info.settings, "a=b", "1", false), kAttributesOrValues);
    // A negative width is rejected, and the output paper stays null.
    EXPECT_EQ(
        core_.paperCreateCustom(printer("capture"), "createPaper", "sizePaper", -1, 100, {}, paper),
        kAttributesOrValues);
    EXPECT_EQ(paper, nullptr);
    // Nothing reached the capturing queues.
    EXPECT_TRUE(sandbox_->capturedJobs("Rejecting").empty());
}

TEST(CupsMediaName, CustomSizesInPoints) {
    struct Case {
        double width, height;
        const char* expected;
    };
    // Sizes round to two decimals with trailing zeros dropped: 141.7322835 gives 141.73, and
    // 36.999 gives 37.00, which prints as 37.
    const Case cases[] = {
        {288, 144, "Custom.288x144"},
        {283.4645669, 141.7322835, "Custom.283.46x141.73"},
        {200.5, 100.25, "Custom.200.5x100.25"},
        {72.004, 36.999, "Custom.72x37"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CupsPrintingCore::customMediaName(c.width, c.height), c.expected);
    }
}

}  // namespace
}  // namespace tessaly
