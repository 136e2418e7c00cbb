/*
 * Checks CupsPrintQueues against one sandbox scheduler that is built once for the suite with four
 * queues: a label printer with a display name that is the default, a capture queue accepting PNG
 * and PDF, a queue that rejects jobs, and a disabled queue. The tests list and look up queues and
 * read their record attributes through the attribute helper. They also submit a file and compare
 * what the capture queue received, and check the statuses that failures carry. The capture queue
 * is shared by every test, so job counts on it are read relative to what was already there.
 */
#include "platform/cups/cups-print-queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/support/sandbox-scheduler.h"

namespace tessaly {
namespace {

using test::SandboxScheduler;

// IPP statuses the scheduler answers with.
constexpr PrintQueues::Status kNotAcceptingJobs = 0x0506;
constexpr PrintQueues::Status kServiceUnavailable = 0x0502;
constexpr PrintQueues::Status kDocumentAccess = 0x0412;

// Built with an explicit length of 8 so the leading bytes are taken exactly as written, then
// followed by text; the print tests compare the captured data against this whole string.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "label body";

class CupsPrintQueuesTest : public ::testing::Test {
  protected:
    // Runs once before the suite's first test, and every test shares these queues. Only
    // Office_Label is given a display name, which is why the other queues report their own name as
    // printer-info in the listing test.
    static void SetUpTestSuite() {
        sandbox_ = new SandboxScheduler();
        test::PPDFixture pdfAndPNG;
        pdfAndPNG.mimeTypes = {"image/png", "application/pdf"};
        sandbox_->addQueue("Office_Label", "usb://Mirelo/LT%20400?serial=A1B2",
                           test::labelPrinterPPD(), "Office Label");
        sandbox_->addQueue("capture", "capture://capture", test::labelPrinterPPD(pdfAndPNG));
        sandbox_->addQueue("Rejecting", "capture://rejecting", test::labelPrinterPPD());
        // A rejecting queue stays idle (state "3") but reports printer-is-accepting-jobs as
        // "false".
        sandbox_->rejectJobs("Rejecting");
        sandbox_->addQueue("Stopped", "capture://stopped", test::labelPrinterPPD());
        // A disabled queue reports state "5", reason "paused" and this text as its state message,
        // while still accepting jobs.
        sandbox_->disableQueue("Stopped", "paused for service");
        sandbox_->setDefault("Office_Label");
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    // Uses EXPECT rather than ASSERT, so a missing queue is reported but the test goes on; the
    // fallback carries only the name, so every attribute() read on it yields "(none)".
    QueueDescription queue(const std::string& name) {
        std::optional<QueueDescription> found;
        EXPECT_EQ(queues_.find(name, found), 0);
        EXPECT_TRUE(found.has_value()) << name;
        return found.value_or(QueueDescription{name, {}});
    }

    // "(none)" keeps an absent key distinguishable from a key whose value is empty.
    static std::string attribute(const QueueDescription& queue, const std::string& key) {
        const std::string* value = queue.attribute(key);
        return value != nullptr ? *value : "(none)";
    }

    static SandboxScheduler* sandbox_;
    // A fresh client for each test, since gtest builds a new fixture per test.
    CupsPrintQueues queues_;
};

SandboxScheduler* CupsPrintQueuesTest::sandbox_ = nullptr;

TEST_F(CupsPrintQueuesTest, ListsEveryQueueWithWhatTheRecordsRead) {
    std::vector<QueueDescription> listed;
    ASSERT_EQ(queues_.list(listed), 0);

    struct Expected {
        std::string name;
        std::string info;
        std::string deviceURI;
        std::string state;
        std::string reasons;
        std::string accepting;
    };
    // Rows follow case-insensitive name order: capture < Office_Label < Rejecting < Stopped,
    // although plain byte order would put "capture" last.
    const Expected expected[] = {
        {"capture", "capture", "capture://capture", "3", "none", "true"},
        {"Office_Label", "Office Label", "usb://Mirelo/LT%20400?serial=A1B2", "3", "none", "true"},
        {"Rejecting", "Rejecting", "capture://rejecting", "3", "none", "false"},
        {"Stopped", "Stopped", "capture://stopped", "5", "paused", "true"},
    };
    // ASSERT here so the indexed reads below never run past the end.
    ASSERT_EQ(listed.size(), std::size(expected));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(listed[i].name, expected[i].name);
        EXPECT_EQ(attribute(listed[i], "printer-info"), expected[i].info);
        EXPECT_EQ(attribute(listed[i], "device-uri"), expected[i].deviceURI);
        EXPECT_EQ(attribute(listed[i], "printer-state"), expected[i].state);
        EXPECT_EQ(attribute(listed[i], "printer-state-reasons"), expected[i].reasons);
        EXPECT_EQ(attribute(listed[i], "printer-is-accepting-jobs"), expected[i].accepting);
    }
    // Indices 1 and 3 rely on the sorted order above: Office_Label and Stopped.
    EXPECT_EQ(attribute(listed[1], "printer-make-and-model"), "Mirelo LT-400");
    EXPECT_EQ(attribute(listed[3], "printer-state-message"), "paused for service");
}

TEST_F(CupsPrintQueuesTest, AnEmptySchedulerListsNothingWithoutError) {
    // While this scheduler lives, the test expects queues_ to be talking to it rather than to the
    // suite's scheduler.
    SandboxScheduler empty;
    // Pre-filled so the test shows that list() replaces the contents instead of appending to them.
    std::vector<QueueDescription> listed{QueueDescription{"left over", {}}};
    EXPECT_EQ(queues_.list(listed), 0);
    EXPECT_TRUE(listed.empty());
}

TEST_F(CupsPrintQueuesTest, AnUnreachableSchedulerFailsTheListAndTheLookup) {
    SandboxScheduler gone;
    // Stopped so that nothing answers; both calls below must report the same unavailable status.
    gone.stop();
    std::vector<QueueDescription> listed;
    EXPECT_EQ(queues_.list(listed), kServiceUnavailable);
    std::optional<QueueDescription> found;
    EXPECT_EQ(queues_.find("Office_Label", found), kServiceUnavailable);
    EXPECT_FALSE(found.has_value());
}

TEST_F(CupsPrintQueuesTest, FindsAQueueAsTheSchedulerComparesNames) {
    // Matched without regard to case, and the result carries the queue's stored spelling.
    EXPECT_EQ(queue("office_label").name, "Office_Label");
    // Names that match nothing, are empty, have a slash or space, or are very long all give status
    // 0 with no value: not finding a queue is not an error.
    for (const std::string& name :
         std::vector<std::string>{"Missing", "", "a/b", "with space", std::string(200, 'x')}) {
        std::optional<QueueDescription> found;
        EXPECT_EQ(queues_.find(name, found), 0) << name;
        EXPECT_FALSE(found.has_value()) << name;
    }
}

TEST_F(CupsPrintQueuesTest, TellsTheFormatsAQueueAccepts) {
    // A substring search on the attribute text, so neither the order of the formats nor the
    // separator matters.
    const std::string formats = attribute(queue("capture"), "document-format-supported");
    EXPECT_NE(formats.find("image/png"), std::string::npos) << formats;
    EXPECT_NE(formats.find("application/pdf"), std::string::npos) << formats;
}

TEST_F(CupsPrintQueuesTest, PrintsTheFileWithItsPageCopiesAndOptions) {
    test::TempDir files;
    const std::string path = test::writeFile(files.file("label one.png"), kPNG);
    QueueJob job;
    job.queue = "capture";
    job.documentPath = path;
    job.documentType = "image/png";
    // "copies" becomes the job's copy count; the other two pass through as job options.
    job.options = {{"copies", "3"}, {"zeMediaTracking", "Gap"}, {"Darkness", "12"}};
    // 200.5 by 100 points is expected to reach the job as "Custom.200.5x100" in both media and
    // PageSize.
    job.page = PageSize{200.5, 100};

    const QueueSubmission submission = queues_.submit(queue("capture"), job);
    ASSERT_EQ(submission.status, 0) << submission.failure;
    EXPECT_GT(submission.jobID, 0);

    auto jobs = sandbox_->waitForCapturedJobs("capture", 1);
    ASSERT_EQ(jobs.size(), 1u) << sandbox_->errorLog();
    EXPECT_EQ(jobs[0].data, kPNG);
    EXPECT_EQ(jobs[0].contentType, "image/png");
    EXPECT_EQ(jobs[0].copies, 3);
    // The title is the file's own name, without its folder.
    EXPECT_EQ(jobs[0].title, "label one.png");
    EXPECT_EQ(jobs[0].options["media"], "Custom.200.5x100");
    EXPECT_EQ(jobs[0].options["PageSize"], "Custom.200.5x100");
    EXPECT_EQ(jobs[0].options["zeMediaTracking"], "Gap");
    EXPECT_EQ(jobs[0].options["Darkness"], "12");
}

TEST_F(CupsPrintQueuesTest, FailuresCarryTheSchedulersStatus) {
    test::TempDir files;
    const std::string path = test::writeFile(files.file("label.png"), kPNG);
    QueueJob job;
    job.documentPath = path;
    job.documentType = "image/png";

    // Snapshot, because other tests in the suite may already have printed to the shared capture
    // queue.
    const std::size_t captured = sandbox_->capturedJobs("capture").size();
    job.queue = "Rejecting";
    EXPECT_EQ(queues_.submit(queue("Rejecting"), job).status, kNotAcceptingJobs);
    job.queue = "capture";
    // A path with no file behind it: the submission fails with the document-access status and a
    // job ID of 0.
    job.documentPath = files.file("missing.png");
    const QueueSubmission missing = queues_.submit(queue("capture"), job);
    EXPECT_EQ(missing.status, kDocumentAccess);
    EXPECT_EQ(missing.jobID, 0);
    // Nothing reached the capturing queues.
    EXPECT_TRUE(sandbox_->capturedJobs("Rejecting").empty());
    EXPECT_EQ(sandbox_->capturedJobs("capture").size(), captured);
}

TEST(CupsMediaName, CustomSizesInPoints) {
    struct Case {
        double width, height;
        const char* expected;
    };
    // Sizes keep at most two decimals and drop trailing zeros, so 283.4645669 gives 283.46, and
    // 72.004 and 36.999 round to 72.00 and 37.00 and print as 72 and 37.
    const Case cases[] = {
        {288, 144, "Custom.288x144"},
        {283.4645669, 141.7322835, "Custom.283.46x141.73"},
        {200.5, 100.25, "Custom.200.5x100.25"},
        {72.004, 36.999, "Custom.72x37"},
        // Every digit of a very large size: a cut number would name another paper.
        {1e20, 36, "Custom.100000000000000000000x36"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CupsPrintQueues::customMediaName(c.width, c.height), c.expected);
    }
}

}  // namespace
}  // namespace tessaly
