// Typed printer reasons and readiness, the job answer, the registry of the
// service's own jobs and the job id reader: pure functions, no scheduler.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/service-error.h"
#include "status/job-access.h"
#include "status/job-registry.h"
#include "status/job-status.h"
#include "status/printer-reasons.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using nlohmann::json;
// Short aliases that keep the expected rows of the case tables on one line each.
constexpr auto kError = ReasonSeverity::error;
constexpr auto kWarning = ReasonSeverity::warning;
constexpr auto kReport = ReasonSeverity::report;

// name labels the generated test, text is the raw state-reasons string, and reasons is the
// expected typed list in input order.
struct ReasonsCase {
    const char* name;
    std::string text;
    std::vector<PrinterReason> reasons;
};

class TypedReasonsTest : public testing::TestWithParam<ReasonsCase> {};

TEST_P(TypedReasonsTest, SplitsAndTypesEveryKeyword) {
    EXPECT_EQ(typedReasons(GetParam().text), GetParam().reasons);
}

// The cases show the rules. An empty string or "none" yields nothing. The suffixes -error,
// -warning and -report are cut off and set the severity. A keyword without a suffix is an error,
// except the scheduler's waiting keyword, which is a report. "-error" alone stays whole. Commas
// and runs of blanks both separate keywords, and empty pieces and "none" are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedReasonsTest,
    testing::Values(
        ReasonsCase{"empty", "", {}}, ReasonsCase{"none", "none", {}},
        ReasonsCase{"errorSuffix", "media-empty-error", {{"media-empty", kError}}},
        ReasonsCase{
            "warningSuffix", "marker-supply-low-warning", {{"marker-supply-low", kWarning}}},
        ReasonsCase{"reportSuffix", "offline-report", {{"offline", kReport}}},
        ReasonsCase{"noSuffixIsAnError", "paused", {{"paused", kError}}},
        ReasonsCase{"schedulerWaitingIsAReport",
                    "cups-waiting-for-job-completed",
                    {{"cups-waiting-for-job-completed", kReport}}},
        ReasonsCase{"suffixAloneIsAKeyword", "-error", {{"-error", kError}}},
        ReasonsCase{"commasAndBlanks",
                    "paused, door-open-error,,cover-open-warning  none",
                    {{"paused", kError}, {"door-open", kError}, {"cover-open", kWarning}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A state of nullopt stands for a printer whose state is unknown.
struct ReadyCase {
    const char* name;
    std::optional<PrinterState> state;
    std::string reasons;
    bool ready;
};

class PrinterReadyTest : public testing::TestWithParam<ReadyCase> {};

// Ready unless the state is stopped or any reason has error severity. Warnings and reports never
// block, but the unsuffixed "media-needed" counts as an error and does.
TEST_P(PrinterReadyTest, StoppedOrAnyErrorIsNotReady) {
    EXPECT_EQ(printerReady(GetParam().state, typedReasons(GetParam().reasons)), GetParam().ready);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterReadyTest,
    testing::Values(ReadyCase{"idle", PrinterState::idle, "none", true},
                    ReadyCase{"unknownState", std::nullopt, "", true},
                    ReadyCase{"processingWithWarning", PrinterState::processing,
                              "media-low-warning,offline-report", true},
                    ReadyCase{"stopped", PrinterState::stopped, "", false},
                    ReadyCase{"idleWithError", PrinterState::idle, "media-jam-error", false},
                    ReadyCase{"idleWithUnsuffixed", PrinterState::idle, "media-needed", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrinterReadinessTest, AddsReasonsReadyAndMessage) {
    json printer = {{"id", "Q"}};
    // The bool is false in the offline case below, which makes it not ready even when idle. Here
    // it is true, and the stopped state alone makes the printer not ready. Existing keys such as
    // "id" are kept.
    addReadiness(printer, true, PrinterState::stopped, "paused,media-empty-warning",
                 std::string("Out of labels"));
    EXPECT_EQ(printer, json::parse(R"({"id": "Q", "ready": false, "message": "Out of labels",
        "reasons": [{"keyword": "paused", "severity": "error"},
                    {"keyword": "media-empty", "severity": "warning"}]})"));

    json offline = json::object();
    // Absent reasons and message become an empty list and an empty string, not nulls.
    addReadiness(offline, false, PrinterState::idle, std::nullopt, std::nullopt);
    EXPECT_EQ(offline, json::parse(R"({"ready": false, "message": "", "reasons": []})"));
}

TEST(JobJSONTest, NamesTheStateAndDropsNone) {
    JobStatus job;
    job.id = 42;
    job.printer = "Shelf";
    job.state = JobState::aborted;
    // "none" is dropped from the reasons while the other keywords keep their order.
    job.reasons = {"none", "aborted-by-system", "job-completed-with-errors"};
    job.message = "backend failed";
    // The two stamps are 61 seconds apart, and the answer shows them one minute and one second
    // apart as UTC ISO-8601 strings.
    job.createdAt = 1'800'000'000;
    job.completedAt = 1'800'000'061;
    job.impressionsCompleted = 3;
    EXPECT_EQ(jobJSON(job), json::parse(R"({"jobID": 42, "printerID": "Shelf",
        "state": "aborted", "reasons": ["aborted-by-system", "job-completed-with-errors"],
        "message": "backend failed", "createdAt": "2027-01-15T08:00:00Z",
        "completedAt": "2027-01-15T08:01:01Z", "impressionsCompleted": 3, "finished": true})"));

    // On a default JobStatus the state is pending, a zero or default time becomes null, the
    // message becomes "" and finished is false.
    JobStatus pending;
    pending.id = 7;
    pending.completedAt = 0;
    const json answer = jobJSON(pending);
    EXPECT_EQ(answer["state"], "pending");
    EXPECT_TRUE(answer["createdAt"].is_null());
    EXPECT_TRUE(answer["completedAt"].is_null());
    EXPECT_EQ(answer["message"], "");
    EXPECT_EQ(answer["finished"], false);
}

TEST(JobJSONTest, EveryStateHasItsName) {
    const std::vector<std::pair<JobState, std::string>> names = {
        {JobState::pending, "pending"},       {JobState::held, "held"},
        {JobState::processing, "processing"}, {JobState::stopped, "stopped"},
        {JobState::canceled, "canceled"},     {JobState::aborted, "aborted"},
        {JobState::completed, "completed"}};
    for (const auto& [state, name] : names) {
        EXPECT_EQ(jobStateName(state), name);
        // finished is true for exactly the three terminal states: canceled, aborted and completed.
        EXPECT_EQ(jobFinished(state),
                  name == "canceled" || name == "aborted" || name == "completed")
            << name;
    }
}

// add takes the job id, printer and sending origin. A nullopt origin marks a job sent by a program
// rather than a page.
TEST(JobRegistryTest, PagesSeeTheirOwnOriginsJobsProgramsSeeAll) {
    JobRegistry registry;
    registry.add(1, "Shelf", std::string("https://shop.example"));
    registry.add(2, "Shelf", std::string("https://other.example:443"));
    registry.add(3, "Office", std::nullopt);

    struct Case {
        int32_t jobID;
        std::optional<std::string> origin;
        bool visible;
    };
    // Origins compare with the scheme and host case-insensitive and with the default https port
    // equal to none. A nullopt caller sees every known job. An unknown id is never visible. The
    // literal "null" origin matches no job.
    const std::vector<Case> cases = {
        {1, "https://shop.example", true},
        {1, "HTTPS://SHOP.example:443", true},
        {1, "https://other.example", false},
        {2, "https://other.example", true},
        {3, "https://shop.example", false},
        {1, std::nullopt, true},
        {3, std::nullopt, true},
        {4, std::nullopt, false},
        {1, "null", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry.visible(c.jobID, c.origin), c.visible)
            << c.jobID << " " << c.origin.value_or("(program)");
    }

    // recent takes an origin filter, a printer filter and a limit, and returns ids newest first.
    // The printer filter ignores case, so "shelf" finds the Shelf jobs.
    EXPECT_EQ(registry.recent(std::nullopt, std::nullopt, 10), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(registry.recent(std::nullopt, std::string("shelf"), 10),
              (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(registry.recent(std::nullopt, std::nullopt, 2), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(registry.recent(std::string("https://shop.example"), std::nullopt, 10),
              (std::vector<int32_t>{1}));
}

TEST(JobRegistryTest, KeepsOnlyTheLatestJobs) {
    // With room for 3 jobs, adding ids 1 to 5 drops 1 and 2, the oldest.
    JobRegistry registry(3);
    for (int32_t id = 1; id <= 5; ++id) {
        registry.add(id, "Shelf", std::nullopt);
    }
    EXPECT_FALSE(registry.visible(2, std::nullopt));
    EXPECT_TRUE(registry.visible(3, std::nullopt));
    EXPECT_EQ(registry.recent(std::nullopt, std::nullopt, 10), (std::vector<int32_t>{5, 4, 3}));
}

// The service restarted: the jobs and who sent them are read back, a line
// cut short by a crash costs that job only, and the file stays bounded.
TEST(JobRegistryTest, ItsFileCarriesTheJobsAcrossARestart) {
    test::TempDir folder("tessaly-registry");
    const std::string path = folder.file("state/jobs.jsonl");
    {
        // The block ends this registry's life before the file is appended to below.
        JobRegistry before(3, path);
        before.add(1, "Shelf", std::string("https://shop.example"));
        before.add(2, "Office", std::nullopt);
    }
    {
        // An unterminated record appended at the end stands for a write cut off by a crash.
        std::ofstream cut(path, std::ios::app);
        cut << R"({"jobID": 9, "printerID": "Sh)";
    }
    // Reloading keeps the origins of jobs 1 and 2 and skips the broken line, so job 9 stays
    // unknown.
    JobRegistry after(3, path);
    EXPECT_TRUE(after.visible(1, std::string("https://shop.example")));
    EXPECT_FALSE(after.visible(1, std::string("https://other.example")));
    EXPECT_FALSE(after.visible(2, std::string("https://shop.example")));
    EXPECT_TRUE(after.visible(2, std::nullopt));
    EXPECT_FALSE(after.visible(9, std::nullopt));
    EXPECT_EQ(after.recent(std::nullopt, std::string("office"), 10), (std::vector<int32_t>{2}));

    // Adding 20 more jobs with room for 3 leaves the newest three, 29, 28 and 27.
    for (int32_t id = 10; id < 30; ++id) {
        after.add(id, "Shelf", std::nullopt);
    }
    JobRegistry again(3, path);
    EXPECT_EQ(again.recent(std::nullopt, std::nullopt, 10), (std::vector<int32_t>{29, 28, 27}));
    std::ifstream file(path);
    const auto lines =
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n');
    // The file holds at most 6 lines after 22 adds, so the file is cut back rather than left to
    // grow.
    EXPECT_LE(lines, 6);
}

TEST(JobRegistryTest, AnUnknownJobIsAwaitedOnlyWhileASubmissionIsUnderWay) {
    using namespace std::chrono_literals;
    JobRegistry registry;
    // Nothing is being sent: an unknown job is someone else's at once.
    auto started = std::chrono::steady_clock::now();
    // With no Submission alive, the call returns at once despite the 5 second limit.
    registry.awaitKnown(7, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    // A submission under way: the wait ends when its job is added.
    std::thread sender;
    {
        // A live Submission marks a send under way. Moving it into the thread keeps it alive until
        // reset ends it.
        auto sending = std::make_unique<JobRegistry::Submission>(&registry);
        sender = std::thread([&registry, sending = std::move(sending)]() mutable {
            std::this_thread::sleep_for(50ms);
            // The job is added before the Submission ends, so the waiter is woken by the add
            // itself.
            registry.add(7, "Desk", std::nullopt);
            sending.reset();
        });
    }
    registry.awaitKnown(7, 30s);
    EXPECT_TRUE(registry.visible(7, std::nullopt));
    sender.join();

    // A submission that ends without a job also ends the wait.
    std::thread failed;
    {
        // This Submission ends without adding job 8. Its end alone must wake the waiter long
        // before the 30 second limit.
        auto sending = std::make_unique<JobRegistry::Submission>(&registry);
        failed = std::thread([sending = std::move(sending)]() mutable {
            std::this_thread::sleep_for(50ms);
            sending.reset();
        });
    }
    started = std::chrono::steady_clock::now();
    registry.awaitKnown(8, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(registry.visible(8, std::nullopt));
    failed.join();

    // A Submission built with a null registry is created and destroyed without a registry to
    // report to.
    JobRegistry::Submission nothing(nullptr);
}

TEST(ParseJobIDTest, TakesOnlyPositiveDecimalIntegers) {
    EXPECT_EQ(parseJobID("17"), 17);
    EXPECT_EQ(parseJobID("2147483647"), 2147483647);
    // Only unsigned decimal digits in the range 1 to 2147483647 are accepted. Zero, signs,
    // fractions, trailing letters, a leading blank and 2147483648, one past the int32 maximum, all
    // throw ServiceError.
    for (const std::string bad : {"", "0", "-3", "+4", "1.5", "12a", "2147483648", " 7"}) {
        EXPECT_THROW(parseJobID(bad), ServiceError) << bad;
    }
}

}  // namespace
}  // namespace tessaly
