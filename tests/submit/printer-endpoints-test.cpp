// The printer, print and server-info routes of the built service, spoken to
// over HTTPS, against a private scheduler whose queues and PPDs the tests make.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"
#include "text/base64.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::ParsedResponse;
using test::ProcessEnvironment;
using test::RunningService;

// The queues, in the order the print system lists them (by name).
// Backroom_Label and Office_Label are two queues for one USB printer (serial
// A1B2); the first is stopped, so lookups by serial or model must pick the second.
const std::string kBackroom = "Backroom_Label";
const std::string kClosed = "Closed_Label";  // enabled but refusing jobs
const std::string kOdd = "Odd_Escapes";      // device URI escapes that decode to no text
const std::string kOffice = "Office_Label";
const std::string kPlain = "Plain_Raw";  // no PPD at all
const std::string kShelf = "Shelf_Capture";
// kOnlineQueues is kAllQueues without Backroom_Label, which is stopped, and Closed_Label, which
// refuses jobs. It is the list GetPrinters must answer when no filter turns the online check off.
const std::vector<std::string> kAllQueues = {kBackroom, kClosed, kOdd, kOffice, kPlain, kShelf};
const std::vector<std::string> kOnlineQueues = {kOdd, kOffice, kPlain, kShelf};

// The same serial appears in kUsbURI, which both Backroom_Label and Office_Label use. GetDpi
// accepts it as a printer name, while /print must answer 404 for it.
const std::string kSerial = "A1B2";
const std::string kUsbURI = "usb://Mirelo/LT-400?serial=A1B2";
// The DPI cases send this serial and model with the percent sign itself escaped (%25FF), so the
// service compares them against the URI text exactly as written here.
const std::string kOddURI = "usb://Mirelo/LT%FF9?serial=Q%FF7";
// disableQueue stores this text on Backroom_Label, and the listing test expects it back as both
// "stateMessage" and "message" for that queue.
const std::string kStopReason = "Paused for maintenance";

// Tests append " delayMillis=<n> queueName=<queue>\n" to find the exact scheduling line, and the
// error cases require that this prefix never appears after a refused print.
const std::string kScheduledDrain = "[info] plugin: scheduled post-print residual clear line";
// The drain test waits for this line, because in the sandbox the clear attempt is expected to
// fail; the failing line is therefore the proof that the drain ran.
const std::string kDrainLine = "[warning] plugin: residual clear line failed attempt=1 error=";

/// A document no filter could have produced: binary bytes with NUL and 0xFF,
/// whose content names no type (the file name or mimeType does).
std::string documentBytes(const std::string& tag) {
    // The length 6 is required because the literal starts with NUL: without it the string
    // constructor would stop at the first byte and yield an empty prefix. For the tag "settings"
    // the result is 6 + 8 + 1 + 256 = 271 bytes. Each test uses its own tag, so captured jobs can
    // be told apart by their data.
    std::string bytes = std::string("\0DOC\r\n", 6) + tag + '\0';
    // Every byte value from 0 to 255 is appended, so the upload contains both NUL and 0xFF however
    // the tag reads.
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

/// Text broken into lines of 60 characters, as mail and some browsers send Base64.
std::string wrappedLines(const std::string& text) {
    std::string wrapped;
    // Each chunk, including the shorter last one, is followed by CRLF. For example, 100 characters
    // become 60 + CRLF + 40 + CRLF, which is 104 characters.
    for (std::size_t at = 0; at < text.size(); at += 60) {
        wrapped += text.substr(at, 60) + "\r\n";
    }
    return wrapped;
}

std::string hostName() {
    // The buffer has HOST_NAME_MAX + 1 zero bytes, and gethostname is told one byte less. The last
    // byte therefore stays NUL even if the name is truncated, so name.data() is always terminated.
    // On failure the expected hostname is "".
    std::vector<char> name(HOST_NAME_MAX + 1, '\0');
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return "";
    }
    return name.data();
}

/// The job folder of the file store of a service.
std::string jobFolder(const RunningService& service) {
    // Uploads accepted by /print are stored here, and isStoredUpload and folderEntries compare
    // against this exact path.
    return service.folder() + "/tmp/tessaly/jobs";
}

/// The scheduler, its queues and the service most tests talk to; made once
/// for the whole binary.
class Sandbox : public testing::Environment {
  public:
    // The order matters. The scheduler must exist before start() reads its environment, the
    // identity and the empty driver folder must exist before any service points at them, and the
    // queues are added before the shared service starts so that it sees all six.
    void SetUp() override {
        scheduler_ = std::make_unique<test::SandboxScheduler>();
        shared_ = std::make_unique<test::TempDir>("tessaly-endpoints");
        identity_ = test::writePKCS12(shared_->file("id.p12"));
        emptyDriverFolder_ = shared_->file("drivers");
        fs::create_directories(emptyDriverFolder_);
        addQueues();
        service_ = start({});
    }
    // Teardown runs in reverse: the service stops while its scheduler is still up, and the
    // temporary folder holding the identity goes last.
    void TearDown() override {
        service_.reset();
        scheduler_.reset();
        shared_.reset();
    }

    test::SandboxScheduler& scheduler() { return *scheduler_; }
    RunningService& service() { return *service_; }

    /// A further service on the same scheduler; `changes` are set, empty
    /// values remove a variable.
    std::unique_ptr<RunningService> start(const ProcessEnvironment& changes) {
        // Each service gets its own temporary folder, which is moved into the RunningService so it
        // lives exactly as long as that service and its job folder.
        auto folder = std::make_unique<test::TempDir>("tessaly-endpoints-service");
        ProcessEnvironment environment =
            test::serviceEnvironment(folder->path(), identity_, scheduler_->environment());
        // No driver package: versions come from the queue PPDs, and a queue
        // without one has no PPD at all.
        environment["TESSALY_DRIVER_DIR"] = emptyDriverFolder_;
        // The shared service schedules its drain with no delay; the print test expects
        // "delayMillis=0" for that reason, and the drain test overrides this value with 400.
        environment["TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS"] = "0";
        environment["TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS"] = "100";
        // Changes are applied after the defaults, so a test can override any of them. An empty
        // value erases the variable; for example, ServerInfo's "unset" case leaves
        // TESSALY_PRINT_PARAMS_MODE out entirely.
        for (const auto& [name, value] : changes) {
            if (value.empty()) {
                environment.erase(name);
            } else {
                environment[name] = value;
            }
        }
        return std::make_unique<RunningService>(environment, std::move(folder));
    }

  private:
    // Office is the base fixture: 300 dpi, version 3.1.4, PNG and PDF. Backroom copies it with
    // version 1.0.0 and 600 dpi, Closed changes only the model, and Shelf changes maker, model and
    // version. Odd_Escapes and Plain_Raw get no PPD.
    void addQueues() {
        test::PPDFixture office;
        office.modelName = "Mirelo LT-400";
        office.fileVersion = "3.1.4";
        office.defaultResolution = 300;
        office.mimeTypes = {"image/png", "application/pdf"};

        test::PPDFixture backroom = office;
        backroom.fileVersion = "1.0.0";
        backroom.defaultResolution = 600;

        test::PPDFixture closed = office;
        closed.modelName = "Mirelo LT-200";

        test::PPDFixture shelf = office;
        shelf.manufacturer = "Other";
        shelf.modelName = "Other Tag 100";
        shelf.fileVersion = "7.0";

        // The order of the addQueue calls does not set the listing order; the print system lists
        // the queues by name, which is the order kAllQueues uses.
        auto& s = *scheduler_;
        s.addQueue(kBackroom, kUsbURI, test::labelPrinterPPD(backroom), "Backroom Label");
        // Backroom_Label is stopped right after it is added. That is why it is offline, has state
        // 5, and loses every serial or model lookup to Office_Label.
        s.disableQueue(kBackroom, kStopReason);
        s.addQueue(kClosed, "capture://" + kClosed, test::labelPrinterPPD(closed));
        // Closed_Label stays enabled but refuses jobs. It lists with state 3 yet is not online,
        // and a print to it fails at submission with 502.
        s.rejectJobs(kClosed);
        s.addQueue(kOdd, kOddURI);
        s.addQueue(kOffice, kUsbURI, test::labelPrinterPPD(office), "Office Label");
        s.addQueue(kPlain, "file:///dev/null");
        s.addQueue(kShelf, "capture://" + kShelf, test::labelPrinterPPD(shelf), "Shelf Capture");
    }

    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TempDir> shared_;
    test::PKCS12Fixture identity_;
    std::string emptyDriverFolder_;
    std::unique_ptr<RunningService> service_;
};

// gtest takes ownership of the environment and runs its SetUp before any test. The returned
// pointer is cast back so tests can reach the scheduler and the shared service.
Sandbox* const sandbox = static_cast<Sandbox*>(testing::AddGlobalTestEnvironment(new Sandbox));

/// The body of a generic answer, or of a plugin envelope.
json body(const ParsedResponse& response) {
    return response.json();
}

// nlohmann::json objects keep their keys sorted by default, so every expected member list in this
// file is written in alphabetical order.
std::vector<std::string> members(const json& object) {
    std::vector<std::string> names;
    for (const auto& item : object.items()) {
        names.push_back(item.key());
    }
    return names;
}

/// The captured job of `queue` whose document is `data`; waits for it.
std::optional<test::CapturedJob> capturedJobWithData(const std::string& queue,
                                                     const std::string& data) {
    // The scheduler is polled every 25 ms for up to 20 s, and the first job whose data matches is
    // returned. If none appears in time, the result is nullopt; the return value of waitUntil is
    // not used.
    std::optional<test::CapturedJob> found;
    test::waitUntil(
        [&] {
            for (auto& job : sandbox->scheduler().capturedJobs(queue)) {
                if (job.data == data) {
                    found = job;
                    return true;
                }
            }
            return false;
        },
        20s, 25ms);
    return found;
}

/// How many captured jobs of `queue` hold `data`; waits until there are `expected`.
std::size_t capturedCount(const std::string& queue, const std::string& data, std::size_t expected) {
    std::size_t count = 0;
    test::waitUntil(
        [&] {
            // The count is reset on each poll so jobs are not counted twice. The returned number
            // may exceed `expected`, or fall short of it if the 20 s run out.
            count = 0;
            for (const auto& job : sandbox->scheduler().capturedJobs(queue)) {
                count += job.data == data ? 1 : 0;
            }
            return count >= expected;
        },
        20s, 25ms);
    return count;
}

/// The keys of the settings lines the print service logged, in order.
std::vector<std::string> settingKeysApplied(const std::string& output) {
    std::vector<std::string> keys;
    // The regex is compiled once. Only lines with status=0 match, so settings the print system
    // rejected do not appear in the returned order.
    static const std::regex line(
        R"(\[info\] printcore: PMPrintSettingsSetValue returned key=(\S+) status=0 value=)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1].str());
    }
    return keys;
}

// ---- GET /printers ---------------------------------------------------------

struct RecordExpectation {
    std::string id;
    std::string name;
    std::string deviceURI;
    bool isOnline;
    int state;
    /// "" when the record must have no "stateMessage".
    std::string stateMessage;
};

TEST(PrintersRouteTest, ListsEveryRecordUnfilteredInTheSystemOrder) {
    const std::vector<RecordExpectation> expected = {
        {kBackroom, "Backroom Label", kUsbURI, false, 5, kStopReason},
        {kClosed, kClosed, "capture://" + kClosed, false, 3, "Rejecting Jobs"},
        {kOdd, kOdd, kOddURI, true, 3, ""},
        {kOffice, "Office Label", kUsbURI, true, 3, ""},
        {kPlain, kPlain, "file:///dev/null", true, 3, ""},
        {kShelf, "Shelf Capture", "capture://" + kShelf, true, 3, ""},
    };
    // These are the only keys a record may have; a record may still lack some of them, such as
    // "stateMessage" on a queue that is running.
    const std::set<std::string> recordKeys = {
        "id",        "name",         "model",        "deviceURI", "state", "isOnline",
        "cupsState", "stateReasons", "stateMessage", "reasons",   "ready", "message"};

    auto response = sandbox->service().get("/printers");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    const json answer = body(response);
    EXPECT_EQ(members(answer), std::vector<std::string>{"printers"});
    const json& printers = answer["printers"];
    ASSERT_EQ(printers.size(), expected.size()) << answer.dump(2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& want = expected[i];
        const json& record = printers[i];
        SCOPED_TRACE(want.id);
        EXPECT_EQ(record.value("id", ""), want.id);
        EXPECT_EQ(record.value("name", ""), want.name);
        EXPECT_EQ(record.value("deviceURI", ""), want.deviceURI);
        // The default is the opposite of the expected value, so a missing "isOnline" fails instead
        // of passing by accident. "ready" on the next lines uses the same trick.
        EXPECT_EQ(record.value("isOnline", !want.isOnline), want.isOnline);
        // state and cupsState use IPP printer-state numbers: 3 is idle and 5 is stopped.
        // Closed_Label is idle yet offline because it rejects jobs.
        EXPECT_EQ(record.value("state", 0), want.state);
        EXPECT_EQ(record.value("cupsState", 0), want.state);
        EXPECT_TRUE(record["model"].is_string() && !record["model"].get<std::string>().empty());
        if (want.stateMessage.empty()) {
            EXPECT_FALSE(record.contains("stateMessage")) << record.dump();
        } else {
            EXPECT_EQ(record.value("stateMessage", ""), want.stateMessage);
        }
        // Only queues that take jobs and are not stopped are ready.
        EXPECT_EQ(record.value("ready", !want.isOnline), want.isOnline);
        // The default "?" makes a missing "message" fail, so for running queues "message" must be
        // present and equal to "".
        EXPECT_EQ(record.value("message", "?"), want.stateMessage);
        EXPECT_TRUE(record["reasons"].is_array()) << record.dump();
        for (const auto& key : members(record)) {
            EXPECT_TRUE(recordKeys.count(key)) << key;
        }
    }
    // Index 3 is Office_Label and index 5 is Shelf_Capture in name order. Queues without a PPD are
    // only checked for a non-empty model, since the service picks that text itself.
    EXPECT_EQ(printers[3]["model"], "Mirelo LT-400");
    EXPECT_EQ(printers[5]["model"], "Other Tag 100");
}

// ---- GET /api/GetPrinters --------------------------------------------------

struct PluginListCase {
    const char* name;
    std::string query;
    std::vector<std::string> printerNames;
};

class GetPrintersTest : public testing::TestWithParam<PluginListCase> {};

TEST_P(GetPrintersTest, FiltersByOnlineStateAndModel) {
    auto response = sandbox->service().get("/api/GetPrinters" + GetParam().query);
    ASSERT_EQ(response.status, 200);
    const json envelope = body(response);
    // A successful plugin envelope has status 2000 and an empty message, whereas failures use 4000
    // and a null data field.
    EXPECT_EQ(envelope["status"], 2000);
    EXPECT_EQ(envelope["message"], "");
    EXPECT_EQ(members(envelope["data"]), std::vector<std::string>{"printers"});
    std::vector<std::string> names;
    for (const auto& printer : envelope["data"]["printers"]) {
        names.push_back(printer.value("printerName", "?"));
    }
    EXPECT_EQ(names, GetParam().printerNames) << envelope.dump(2);
}

// Only false, 0 and no (as tested) turn the online filter off; TRUE, yes, 1 and an empty value
// keep it on. modelName matches any part of the model regardless of case, so "lt" finds LT-200 and
// LT-400, and "TAG" finds "Other Tag 100".
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPrintersTest,
    testing::Values(
        PluginListCase{"noParameters", "", kOnlineQueues},
        PluginListCase{"isOnlineFalse", "?isOnline=false", kAllQueues},
        PluginListCase{"isOnlineZero", "?isOnline=0", kAllQueues},
        PluginListCase{"isOnlineNo", "?isOnline=no", kAllQueues},
        PluginListCase{"isOnlineYes", "?isOnline=yes", kOnlineQueues},
        PluginListCase{"isOnlineOne", "?isOnline=1", kOnlineQueues},
        PluginListCase{"isOnlineUpperCaseTrue", "?isOnline=TRUE", kOnlineQueues},
        PluginListCase{"isOnlineEmpty", "?isOnline=", kOnlineQueues},
        PluginListCase{"modelOnlineOnly", "?modelName=lt-400", {kOffice}},
        PluginListCase{"modelAllStates", "?isOnline=false&modelName=LT-400", {kBackroom, kOffice}},
        PluginListCase{
            "modelPartOfAWord", "?isOnline=0&modelName=lt", {kBackroom, kClosed, kOffice}},
        PluginListCase{"modelOfAnotherMaker", "?modelName=TAG", {kShelf}},
        PluginListCase{"modelMatchingNothing", "?modelName=LX%20900", {}},
        PluginListCase{"emptyModelIsNoFilter", "?modelName=", kOnlineQueues},
        PluginListCase{"emptyModelAllStates", "?isOnline=no&modelName=", kAllQueues}),
    [](const auto& info) { return std::string(info.param.name); });

struct PluginRecordExpectation {
    std::string printerName;
    std::string driverName;
    std::string driverVersion;
    std::string portName;
};

/// The four naming members of every plugin record, in system order, all printers.
std::vector<PluginRecordExpectation> pluginRecords(RunningService& service) {
    // isOnline=false lifts the online filter, so all six queues come back in system order.
    auto response = service.get("/api/GetPrinters?isOnline=false");
    const json envelope = body(response);
    std::vector<PluginRecordExpectation> records;
    for (const auto& printer : envelope["data"]["printers"]) {
        // Each record must have exactly these seven keys, listed sorted as nlohmann::json iterates
        // them.
        EXPECT_EQ(members(printer),
                  (std::vector<std::string>{"driverName", "driverVersion", "message", "portName",
                                            "printerName", "ready", "reasons"}));
        for (const char* key :
             {"driverName", "driverVersion", "message", "portName", "printerName"}) {
            EXPECT_TRUE(printer[key].is_string()) << key;
        }
        EXPECT_TRUE(printer["ready"].is_boolean());
        EXPECT_TRUE(printer["reasons"].is_array());
        records.push_back({printer.value("printerName", ""), printer.value("driverName", ""),
                           printer.value("driverVersion", ""), printer.value("portName", "")});
    }
    return records;
}

void expectRecords(const std::vector<PluginRecordExpectation>& actual,
                   const std::vector<PluginRecordExpectation>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].printerName);
        EXPECT_EQ(actual[i].printerName, expected[i].printerName);
        EXPECT_EQ(actual[i].driverName, expected[i].driverName);
        EXPECT_EQ(actual[i].driverVersion, expected[i].driverVersion);
        EXPECT_EQ(actual[i].portName, expected[i].portName);
    }
}

TEST(GetPrintersRecordTest, NamesDriverVersionAndPortOfEveryQueue) {
    // Index 4 is Plain_Raw. Its listing model is what the service uses as driverName for a queue
    // without a PPD, and Odd_Escapes is expected to get the same text.
    const std::string rawModel = body(sandbox->service().get("/printers"))["printers"][4]["model"];
    // Versions come from each PPD's fileVersion, so Closed_Label carries Office's 3.1.4. USB
    // device URIs give the port "USB", the file URI gives "FILE:", and capture URIs are passed
    // through unchanged.
    expectRecords(pluginRecords(sandbox->service()),
                  {
                      {kBackroom, "Mirelo LT-400", "1.0.0", "USB"},
                      {kClosed, "Mirelo LT-200", "3.1.4", "capture://" + kClosed},
                      {kOdd, rawModel, "", "USB"},
                      {kOffice, "Mirelo LT-400", "3.1.4", "USB"},
                      {kPlain, rawModel, "", "FILE:"},
                      {kShelf, "Other Tag 100", "7.0", "capture://" + kShelf},
                  });
    // Queues without a PPD say so in the log, which the test reads as it comes.
    for (const auto& queue : {kOdd, kPlain}) {
        const std::string line = "[warning] ppd: driver version not found candidates=" + queue;
        // The log reaches the test through a pipe and may lag behind the HTTP answer, so the test
        // waits for the line instead of reading the output once.
        EXPECT_TRUE(test::waitUntil([&line] {
            return sandbox->service().output().find(line) != std::string::npos;
        })) << queue;
    }
}

TEST(GetPrintersRecordTest, TheInstalledDriverVersionMarkerWinsForEveryQueue) {
    test::TempDir drivers("tessaly-drivers");
    // The markers are a directory named for 2.5.9, a file for 2.5.10, and a file with no version.
    // Plain text order would rank "2.5.9" above "2.5.10", yet 2.5.10 must be reported for every
    // queue.
    fs::create_directories(drivers.file("2.5.9_Label_version"));
    test::writeFile(drivers.file("2.5.10_Label_version"), "");
    test::writeFile(drivers.file("_Label_version"), "");
    // This service overrides the empty driver folder used by the shared service, so it reads these
    // markers instead of the PPDs.
    auto service = sandbox->start({{"TESSALY_DRIVER_DIR", drivers.path()}});
    for (const auto& record : pluginRecords(*service)) {
        EXPECT_EQ(record.driverVersion, "2.5.10") << record.printerName;
    }
    // With a marker present, no queue should fall back to the PPD lookup and warn.
    EXPECT_EQ(service->output().find("driver version not found"), std::string::npos);
}

// ---- GET /local/ServerInfo -------------------------------------------------

struct ModeCase {
    const char* name;
    /// TESSALY_PRINT_PARAMS_MODE; empty leaves it unset.
    std::string value;
    std::string mode;
};

class ServerInfoTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ServerInfoTest, DescribesVersionHostAndParameterMode) {
    // An empty value makes start() erase the variable, which is how the "unset" case runs without
    // any mode set.
    auto service = sandbox->start({{"TESSALY_PRINT_PARAMS_MODE", GetParam().value}});
    auto response = service->get("/local/ServerInfo");
    ASSERT_EQ(response.status, 200);
    const json envelope = body(response);
    // The whole envelope is compared, so any extra key in data fails the test. The hostname is
    // whatever gethostname gives this machine.
    EXPECT_EQ(envelope, (json{{"status", 2000},
                              {"message", ""},
                              {"data",
                               {{"version", "1.0"},
                                {"hostname", hostName()},
                                {"printParamsMode", GetParam().mode}}}}));
}

// "CUPS" is accepted as another name for queue mode, and an unknown value such as "disk" falls
// back to memory, just like no value at all.
INSTANTIATE_TEST_SUITE_P(Cases, ServerInfoTest,
                         testing::Values(ModeCase{"unset", "", "memory"},
                                         ModeCase{"memory", "memory", "memory"},
                                         ModeCase{"queue", "queue", "queue"},
                                         ModeCase{"cupsIsQueue", "CUPS", "queue"},
                                         ModeCase{"hybrid", "hybrid", "hybrid"},
                                         ModeCase{"unknownIsMemory", "disk", "memory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- GET /api/GetDpi -------------------------------------------------------

struct DpiCase {
    const char* name;
    std::string query;
    /// The resolution; nothing when the envelope must be an error.
    std::optional<int> dpi;
    /// The error message, or a line that must appear in the log.
    std::string text;
};

class GetDpiTest : public testing::TestWithParam<DpiCase> {};

TEST_P(GetDpiTest, AnswersThePPDResolutionOrTheFallback) {
    RunningService& service = sandbox->service();
    // Recording the output size first means only log lines written during this request are
    // searched.
    const std::size_t before = service.output().size();
    auto response = service.get("/api/GetDpi" + GetParam().query);
    ASSERT_EQ(response.status, 200);
    const json envelope = body(response);
    if (GetParam().dpi) {
        EXPECT_EQ(envelope, (json{{"status", 2000}, {"message", ""}, {"data", *GetParam().dpi}}));
    } else {
        EXPECT_EQ(envelope,
                  (json{{"status", 4000}, {"message", GetParam().text}, {"data", nullptr}}));
    }
    // For error cases `text` is the message itself. The log is checked only for successes that
    // name a line to find.
    if (GetParam().dpi && !GetParam().text.empty()) {
        EXPECT_NE(service.output().find(GetParam().text, before), std::string::npos)
            << service.output().substr(before);
    }
}

// Backroom_Label answers by exact name with its 600 dpi even though it is stopped. Serial and USB
// model match both Backroom_Label and Office_Label, and the running Office_Label wins with 300.
// Leading blanks, underscores and plus signs are dropped and case is ignored, so " _Office Label"
// and "++office_label" both reach Office_Label. A name made only of those characters is reported
// unchanged. A queue without a PPD answers the fallback of 203.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetDpiTest,
    testing::Values(
        DpiCase{"queueName", "?printerName=Office_Label", 300,
                "[info] ppd: parsed PPD defaultCount="},
        DpiCase{"stoppedQueueByName", "?printerName=Backroom_Label", 600, ""},
        // Both queues answer to the serial and the model: the online one wins.
        DpiCase{"serialChoosesTheOnlineQueue", "?printerName=A1B2", 300, ""},
        DpiCase{"usbModelChoosesTheOnlineQueue", "?printerName=LT-400", 300, ""},
        DpiCase{"displayNameWithLeadingBlankAndUnderscore", "?printerName=%20_Office%20Label", 300,
                ""},
        DpiCase{"leadingPlusSigns", "?printerName=%2B%2Boffice_label", 300, ""},
        DpiCase{"noPPD", "?printerName=Plain_Raw", 203,
                "[warning] ppd: failed to read PPD, using fallback values error=PPD file not "
                "found or not readable: "},
        // %FF decodes to no text, so the serial stays as written.
        DpiCase{"serialWithUndecodableEscape", "?printerName=Q%25FF7", 203,
                "failed to read PPD, using fallback values"},
        DpiCase{"modelWithUndecodableEscape", "?printerName=lt%25ff9", 203, ""},
        DpiCase{"missingPrinterName", "", std::nullopt,
                "missing required query parameter: printerName"},
        DpiCase{"emptyPrinterName", "?printerName=", std::nullopt,
                "missing required query parameter: printerName"},
        DpiCase{"unknownPrinter", "?printerName=No_Such_Printer", std::nullopt,
                "printer not found: No_Such_Printer"},
        DpiCase{"blanksUnderscoresAndPlusSigns", "?printerName=%20_%2B_%20", std::nullopt,
                "printer not found:  _+_ "},
        DpiCase{"plusSignsOnly", "?printerName=%2B%2B%2B", std::nullopt, "printer not found: +++"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetDpiLogTest, APrinterWithoutPPDLogsWhichNamesWereTried) {
    RunningService& service = sandbox->service();
    // Only output logged after this point belongs to the request, because the shared service has
    // logged earlier requests too.
    const std::size_t before = service.output().size();
    ASSERT_EQ(body(service.get("/api/GetDpi?printerName=Plain_Raw"))["data"], 203);
    const std::string output = service.output().substr(before);
    // Every candidate is named with its reason, the queue's own PPD first.
    const std::string queuePPD = sandbox->scheduler().ppdPath(kPlain);
    auto at = output.find("failed to read PPD, using fallback values");
    ASSERT_NE(at, std::string::npos) << output;
    // The line runs to the next newline. If there is none, find returns npos, and npos - at still
    // takes the rest of the output.
    const std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_NE(line.find("error=PPD file not found or not readable: " + queuePPD +
                        ": No such file or directory"),
              std::string::npos)
        << line;
    // A second candidate, the file Corvina.ppd, must also be named with its reason, followed by
    // the printer name that was requested.
    EXPECT_NE(line.find("Corvina.ppd: No such file or directory printerName=Plain_Raw"),
              std::string::npos)
        << line;
}

// ---- No print system -------------------------------------------------------

TEST(UnreachablePrintSystemTest, ListingRoutesReportTheFailureAndServerInfoStillAnswers) {
    test::TempDir nowhere("tessaly-no-cups");
    // CUPS_SERVER points at a socket path inside a fresh empty folder, so no scheduler answers
    // this service.
    auto service = sandbox->start({{"CUPS_SERVER", nowhere.file("cups.sock")}});
    // The OSStatus must be a nonzero integer, optionally negative; its exact value depends on the
    // print system and is not checked.
    const std::regex listFailed(R"(^PMServerCreatePrinterList failed \(OSStatus -?[1-9][0-9]*\)$)");

    auto printers = service->get("/printers");
    EXPECT_EQ(printers.status, 502);
    // The same text is reused below: both plugin routes must carry it as their 4000 message.
    const std::string plainError = body(printers).value("error", "");
    EXPECT_TRUE(std::regex_match(plainError, listFailed)) << plainError;

    // GetDpi fails the same way as the listing, since finding Office_Label needs the printer list.
    for (const std::string target : {"/api/GetPrinters", "/api/GetDpi?printerName=Office_Label"}) {
        const json envelope = body(service->get(target));
        EXPECT_EQ(envelope, (json{{"status", 4000}, {"message", plainError}, {"data", nullptr}}))
            << target;
    }
    // ServerInfo needs no print system, so it still answers 2000 with this host's name.
    const json info = body(service->get("/local/ServerInfo"));
    EXPECT_EQ(info["status"], 2000);
    EXPECT_EQ(info["data"]["hostname"], hostName());
}

// ---- Routes and methods ----------------------------------------------------

struct RouteCase {
    const char* name;
    std::string method;
    std::string target;
    int httpStatus;
};

class WrongMethodTest : public testing::TestWithParam<RouteCase> {};

TEST_P(WrongMethodTest, IsNotTheRoute) {
    // test::request is used instead of get or post so the test can send any HTTP method.
    auto response =
        test::request(sandbox->service().process().port(), GetParam().method, GetParam().target);
    EXPECT_EQ(response.status, GetParam().httpStatus);
    const json answer = body(response);
    // Plugin-style routes answer 200 with a 4000 envelope even when the route is missing, while
    // the generic routes answer 404 with an ok/error object.
    if (GetParam().httpStatus == 200) {
        EXPECT_EQ(answer,
                  (json{{"status", 4000}, {"message", "route not found"}, {"data", nullptr}}));
    } else {
        EXPECT_EQ(answer, (json{{"ok", false}, {"error", "route not found"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongMethodTest,
    testing::Values(RouteCase{"getPrint", "GET", "/print", 404},
                    RouteCase{"postPrinters", "POST", "/printers", 404},
                    RouteCase{"postServerInfo", "POST", "/local/ServerInfo", 200},
                    RouteCase{"postGetDpi", "POST", "/api/GetDpi", 200},
                    RouteCase{"postGetPrinters", "POST", "/api/GetPrinters", 200}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- POST /print -----------------------------------------------------------

json printBody(const std::string& printer, const std::string& data) {
    // The fixed file name label.png makes the service submit the document as image/png unless a
    // test sets a mimeType.
    return json{
        {"printerID", printer}, {"fileBase64", Base64::encode(data)}, {"fileName", "label.png"}};
}

/// The stored upload's name: an upper-case UUID, a hyphen and the cleaned name.
::testing::AssertionResult isStoredUpload(const std::string& path, const std::string& folder,
                                          const std::string& cleanedName) {
    const fs::path file(path);
    // The parent folder must equal the job folder exactly, so a name containing path parts that
    // escaped the cleaning fails here.
    if (file.parent_path() != fs::path(folder)) {
        return ::testing::AssertionFailure() << path << " is not in " << folder;
    }
    // The regex is anchored at the start by match_continuous. A UUID is 36 characters, so with its
    // hyphen the cleaned name starts at offset 37. A name shorter than that fails the regex first,
    // and substr is never reached.
    static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-");
    const std::string name = file.filename().string();
    if (!std::regex_search(name, uuid, std::regex_constants::match_continuous) ||
        name.substr(37) != cleanedName) {
        return ::testing::AssertionFailure() << name << " is not UUID-" << cleanedName;
    }
    return ::testing::AssertionSuccess();
}

TEST(PrintRouteTest, SubmitsTheUploadWithItsPageSizeCopiesAndSettings) {
    RunningService& service = sandbox->service();
    const std::string data = documentBytes("settings");
    const std::size_t before = service.output().size();
    // The request mixes forms a client may send: wrapped Base64, a path in fileName, a number and
    // a numeric string for the page size, and settings with both string and number values.
    json request = {{"printerID", kOffice},
                    {"fileBase64", wrappedLines(Base64::encode(data))},
                    {"fileName", "../../x/label.png"},
                    {"copies", 3},
                    {"pageWidth", 200},
                    {"pageHeight", "100.5"},
                    {"settings",
                     {{"b", "1"},
                      {"Darkness", 8},
                      {"A", "2"},
                      {"GapHeight", "3"},
                      {"zeMediaTracking", "Mark"}}}};
    auto response = service.post("/print", request.dump());

    ASSERT_EQ(response.status, 202) << response.body;
    EXPECT_EQ(response.reason, "Accepted");
    const json result = body(response);
    EXPECT_EQ(members(result),
              (std::vector<std::string>{"accepted", "filePath", "jobID", "jobURI", "message",
                                        "mimeType", "printerID", "queue", "status"}));
    EXPECT_EQ(result["accepted"], true);
    EXPECT_EQ(result["printerID"], kOffice);
    EXPECT_EQ(result["queue"], kOffice);
    EXPECT_EQ(result["mimeType"], "image/png");
    EXPECT_EQ(result["status"], 0);
    EXPECT_EQ(result["message"], "submitted to system print queue");
    const std::string stored = result.value("filePath", "");
    EXPECT_TRUE(isStoredUpload(stored, jobFolder(service), "label.png"));
    // The stored file holds the decoded bytes, so the line breaks in the Base64 text were skipped.
    EXPECT_EQ(test::readFile(stored), data);

    auto job = capturedJobWithData(kOffice, data);
    ASSERT_TRUE(job) << sandbox->scheduler().errorLog();
    EXPECT_EQ(result["jobID"], job->jobID);
    EXPECT_EQ(result["jobURI"], "/jobs/" + std::to_string(job->jobID));
    EXPECT_EQ(job->copies, 3);
    EXPECT_EQ(job->contentType, "image/png");
    EXPECT_EQ(job->deviceURI, kUsbURI);
    // The page size becomes a custom media name in points, keeping the ".5" of the height sent as
    // a string.
    EXPECT_EQ(job->options["media"], "Custom.200x100.5") << job->optionsText;
    // TemplateMode was never sent; the job must carry it with the value "0" alongside the client's
    // settings. The map's order does not matter here.
    for (const auto& [key, value] : std::map<std::string, std::string>{{"zeMediaTracking", "Mark"},
                                                                       {"TemplateMode", "0"},
                                                                       {"GapHeight", "3"},
                                                                       {"Darkness", "8"},
                                                                       {"A", "2"},
                                                                       {"b", "1"}}) {
        EXPECT_EQ(job->options[key], value) << key << " in " << job->optionsText;
    }

    // The driver's own options first in its fixed order, then the rest by key.
    const std::string output = service.output().substr(before);
    // "A" comes before "b" because upper-case letters sort before lower-case ones in byte order.
    EXPECT_EQ(settingKeysApplied(output),
              (std::vector<std::string>{"zeMediaTracking", "TemplateMode", "GapHeight", "Darkness",
                                        "A", "b"}));
    EXPECT_NE(output.find("[info] printcore: PMSetCopies returned copies=3 status=0"),
              std::string::npos);
    // The shared service was started with a delay of 0, and the newline after the queue name rules
    // out a longer queue name that starts with Office_Label.
    EXPECT_NE(output.find(kScheduledDrain + " delayMillis=0 queueName=" + kOffice + "\n"),
              std::string::npos)
        << output;
}

// A page retries a print whose answer it never saw: with the same
// Idempotency-Key it gets the first job back, and the label prints once.
TEST(PrintRouteTest, ARetryWithTheSameIdempotencyKeyPrintsOnce) {
    RunningService& service = sandbox->service();
    const std::string data = documentBytes("retried");
    const std::string request = printBody(kShelf, data).dump();
    // Origin is added only when given, so calls without it stand for the local program and calls
    // with it for a web page.
    const auto send = [&](const std::string& key, const std::string& body,
                          const std::string& origin = "") {
        std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"Idempotency-Key", key}};
        if (!origin.empty()) {
            headers["Origin"] = origin;
        }
        return test::request(service.process().port(), "POST", "/print", headers, body);
    };
    const ParsedResponse first = send("label-7", request);
    ASSERT_EQ(first.status, 202) << first.body;
    const ParsedResponse retry = send("label-7", request);
    EXPECT_EQ(retry.status, 202);
    // A retry with the same key and body must return the first answer byte for byte, including the
    // same jobID.
    EXPECT_EQ(retry.body, first.body);

    // The same key with a changed body is refused with 422 instead of being printed or replayed.
    const ParsedResponse changed = send("label-7", printBody(kShelf, data + "x").dump());
    EXPECT_EQ(changed.status, 422) << changed.body;
    EXPECT_EQ(body(changed)["error"],
              "Idempotency-Key label-7 was used for a different request; use a new key for a new "
              "print");
    // Another caller's key is its own: a page with the same key prints its own job.
    const ParsedResponse page = send("label-7", request, "https://shop.example");
    ASSERT_EQ(page.status, 202) << page.body;
    EXPECT_NE(body(page)["jobID"], body(first)["jobID"]);
    // A key containing a blank is refused with 400.
    EXPECT_EQ(send("two words", request).status, 400);

    // Two jobs are expected: the first one (which the retry returned) and the page's. The 422 and
    // 400 requests print nothing.
    EXPECT_EQ(capturedCount(kShelf, data, 2), 2u) << "the program's job and the page's";
}

TEST(PrintRouteTest, TheLargestPageKeepsEveryDigitOfItsSizeAndALargerOneIsRefused) {
    // Just under the largest side: every digit reaches the scheduler.
    const std::string data = documentBytes("large page");
    json request = printBody(kShelf, data);
    // 14399.75 and 100.25 are exact binary fractions, so the JSON numbers carry every digit. 14400
    // points is 200 inches, the 5080 mm in the error text.
    request["pageWidth"] = 14399.75;
    request["pageHeight"] = 100.25;
    auto response = sandbox->service().post("/print", request.dump());
    ASSERT_EQ(response.status, 202) << response.body;
    auto job = capturedJobWithData(kShelf, data);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->options["media"], "Custom.14399.75x100.25");

    // 2 to the power 220 points is no page: refused with the range, nothing printed.
    request["pageWidth"] = std::ldexp(1.0, 220);
    auto refused = sandbox->service().post("/print", request.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body(refused)["error"],
              "`pageWidth` and `pageHeight` must be between 0 and 14400 points (5080 mm)");
}

TEST(PrintRouteTest, TheDrainRunsForThePrintedQueueAfterItsDelay) {
    // A separate service with a 400 ms delay is used so the wait can be measured without slowing
    // the shared service.
    auto service = sandbox->start({{"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", "400"}});
    const std::string data = documentBytes("drain");
    // The clock is read before the post, so the elapsed time checked later includes the whole 400
    // ms delay.
    const auto sent = std::chrono::steady_clock::now();
    // The lower-case "office_label" reaches Office_Label, and the printerID and queue name in the
    // log keep the case the client sent.
    auto response = service->post("/print", printBody("office_label", data).dump());
    ASSERT_EQ(response.status, 202) << response.body;
    // The queue name as the client sent it is what the print system answered with.
    EXPECT_EQ(body(response)["printerID"], "office_label");
    // Scheduled with the print; the service's output reaches this test by a
    // pipe, which may lag behind the answer on the socket.
    const std::string scheduled = kScheduledDrain + " delayMillis=400 queueName=office_label\n";
    ASSERT_TRUE(service->process().waitForOutput(scheduled)) << service->output();

    // The failing clear line is the drain's only sign of having run.
    ASSERT_TRUE(service->process().waitForOutput(kDrainLine));
    // The drain can only have run once its delay had passed.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
    const std::string output = service->output();
    // Scheduling must be logged before the attempt it scheduled.
    EXPECT_LT(output.find(scheduled), output.find(kDrainLine));
    const std::string line = output.substr(output.find(kDrainLine));
    // The reason must be post-print, with a single attempt.
    EXPECT_NE(line.find(" maxAttempts=1 reason=post-print\n"), std::string::npos) << line;
    // The drain found the printer by the name and tried its USB device (no bus here).
    EXPECT_EQ(output.find("post-print residual clear skipped"), std::string::npos) << output;
    EXPECT_TRUE(capturedJobWithData(kOffice, data));
}

struct FileNameCase {
    const char* name;
    std::string fileName;
    std::optional<std::string> mimeType;
    std::string storedName;
    std::string submittedType;
};

class PrintFileNameTest : public testing::TestWithParam<FileNameCase> {};

// The document tag is the case name, so each case's captured job is found by its own bytes.
TEST_P(PrintFileNameTest, StoresTheUploadInTheJobFolderUnderACleanName) {
    RunningService& service = sandbox->service();
    const std::string data = documentBytes(GetParam().name);
    json request = {{"printerID", kShelf},
                    {"fileBase64", Base64::encode(data)},
                    {"fileName", GetParam().fileName}};
    if (GetParam().mimeType) {
        request["mimeType"] = *GetParam().mimeType;
    }
    auto response = service.post("/print", request.dump());
    ASSERT_EQ(response.status, 202) << response.body;
    const json result = body(response);
    EXPECT_EQ(result["mimeType"], GetParam().submittedType);
    EXPECT_TRUE(isStoredUpload(result["filePath"], jobFolder(service), GetParam().storedName));
    auto job = capturedJobWithData(kShelf, data);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->contentType, GetParam().submittedType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintFileNameTest,
    testing::Values(
        FileNameCase{"parentFolders", "../../x/report.pdf", std::nullopt, "report.pdf",
                     "application/pdf"},
        FileNameCase{"absolutePath", "/etc/cron.d/tag.png", std::nullopt, "tag.png", "image/png"},
        FileNameCase{"oddCharacters", "weird name!.PDF", std::nullopt, "weird_name_.PDF",
                     "application/pdf"},
        FileNameCase{"windowsPath", "C:\\labels\\tag.PNG", std::nullopt, "C__labels_tag.PNG",
                     "image/png"},
        FileNameCase{"onlySlashes", "///", std::nullopt, "_", "application/pdf"},
        FileNameCase{"dotDot", "..", std::string("image/png"), "..", "image/png"},
        FileNameCase{"accentedLetters", "étiquette.png", std::nullopt, "étiquette.png",
                     "image/png"},
        FileNameCase{"explicitTypeWins", "label.pdf", std::string("image/png"), "label.pdf",
                     "image/png"},
        // Empty is absent: the default name, the type the content or name tells.
        FileNameCase{"emptyFileName", "", std::nullopt, "print-job", "application/pdf"},
        FileNameCase{"emptyMimeType", "tag.png", std::string(""), "tag.png", "image/png"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Base64Case {
    const char* name;
    /// The upload's Base64 text, changed as a client might send it.
    std::function<std::string(const std::string&)> spoil;
};

class PrintBase64Test : public testing::TestWithParam<Base64Case> {};

// Each case spoils the Base64 text in a different way, yet the stored file and the printed job
// must match the original bytes.
TEST_P(PrintBase64Test, SkipsWhatIsNotBase64AndPrintsTheBytes) {
    const std::string data = documentBytes(GetParam().name);
    json request = printBody(kShelf, data);
    request["fileBase64"] = GetParam().spoil(Base64::encode(data));
    auto response = sandbox->service().post("/print", request.dump());
    ASSERT_EQ(response.status, 202) << response.body;
    EXPECT_EQ(test::readFile(body(response)["filePath"]), data);
    EXPECT_TRUE(capturedJobWithData(kShelf, data));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintBase64Test,
    testing::Values(Base64Case{"lineBreaks", wrappedLines},
                    Base64Case{"blanksAndTabs",
                               [](const std::string& text) {
                                   std::string spaced;
                                   // Groups of four characters are followed by a tab when the
                                   // offset is a multiple of 8 and by a blank otherwise: offset 0
                                   // gets a tab, offset 4 a blank, offset 8 a tab.
                                   for (std::size_t at = 0; at < text.size(); at += 4) {
                                       spaced += text.substr(at, 4) + (at % 8 ? " " : "\t");
                                   }
                                   return spaced;
                               }},
                    Base64Case{"garbageBetweenSymbols",
                               [](const std::string& text) {
                                   // "*", "!?<>" and the two-byte UTF-8 "é" are all outside the
                                   // Base64 alphabet and must be skipped wherever they stand.
                                   return "*" + text.substr(0, 10) + "!?<>" + text.substr(10) +
                                          "\u00e9";
                               }},
                    Base64Case{"withoutClosingPadding",
                               [](const std::string& text) {
                                   std::string bare = text;
                                   // All trailing "=" are removed, whether the encoding had zero,
                                   // one or two of them.
                                   while (!bare.empty() && bare.back() == '=') {
                                       bare.pop_back();
                                   }
                                   return bare;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrintErrorCase {
    const char* name;
    /// The raw request body.
    std::string body;
    int httpStatus;
    /// The error text; a regular expression when it starts with "^".
    std::string error;
};

std::string printRequest(json changes) {
    // The base request is a valid PNG print to Office_Label. In the changes, a null value removes
    // a key and any other value replaces it.
    json request = printBody(kOffice, documentBytes("error"));
    for (const auto& item : changes.items()) {
        if (item.value().is_null()) {
            request.erase(item.key());
        } else {
            request[item.key()] = item.value();
        }
    }
    return request.dump();
}

class PrintErrorTest : public testing::TestWithParam<PrintErrorCase> {};

/// The names in a folder.
std::set<std::string> folderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_P(PrintErrorTest, AnswersTheErrorPrintsNothingAndKeepsServing) {
    RunningService& service = sandbox->service();
    const std::size_t before = service.output().size();
    // The job folder is listed before the request, so the test can prove a refused upload leaves
    // no new file behind.
    const std::set<std::string> storedBefore = folderEntries(jobFolder(service));
    auto response = service.post("/print", GetParam().body);
    EXPECT_EQ(response.status, GetParam().httpStatus) << response.body;
    const json answer = body(response);
    EXPECT_EQ(members(answer), (std::vector<std::string>{"error", "ok"}));
    EXPECT_EQ(answer["ok"], false);
    const std::string error = answer.value("error", "");
    // An error text starting with "^" is searched as a regex; otherwise it must match exactly.
    if (GetParam().error.rfind("^", 0) == 0) {
        EXPECT_TRUE(std::regex_search(error, std::regex(GetParam().error))) << error;
    } else {
        EXPECT_EQ(error, GetParam().error);
    }
    const std::string output = service.output().substr(before);
    EXPECT_EQ(output.find(kScheduledDrain), std::string::npos) << output;
    EXPECT_EQ(output.find("print job submitted"), std::string::npos) << output;
    // An upload whose job was refused is gone at once, not kept for the sweeper.
    EXPECT_EQ(folderEntries(jobFolder(service)), storedBefore);
    // A health check after each failure shows the service survived the bad request.
    EXPECT_EQ(service.get("/health").status, 200);
}

std::string schedulerOption(const std::string& name) {
    return "setting not allowed: " + name + " changes how the scheduler handles the job";
}

const std::string kDisabledPaths =
    "`filePath` is disabled; send `fileBase64` or set TESSALY_ALLOW_FILE_PATHS=1";

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintErrorTest,
    testing::Values(
        // A body that is not JSON is the client's fault, with where it goes wrong.
        PrintErrorCase{"notJSON", "printerID=Office_Label", 400,
                       "invalid JSON body: syntax error at line 1, column 1"},
        PrintErrorCase{"truncatedJSON", "{\"printerID\":\n  \"Office_Label\"", 400,
                       "invalid JSON body: syntax error at line 2, column 17"},
        PrintErrorCase{"emptyBody", "", 400, "invalid JSON body: the body is empty"},
        PrintErrorCase{"array", R"([{"printerID": "Office_Label"}])", 400,
                       "request body must be a JSON object"},
        PrintErrorCase{"string", R"("Office_Label")", 400, "request body must be a JSON object"},
        PrintErrorCase{"noPrinter", printRequest({{"printerID", nullptr}}), 400,
                       "missing required field: printerID"},
        PrintErrorCase{"printerNotText", printRequest({{"printerID", 7}}), 400,
                       "`printerID` must be a non-empty string"},
        PrintErrorCase{"noFile", printRequest({{"fileBase64", nullptr}}), 400,
                       "either `fileBase64` or `filePath` is required"},
        PrintErrorCase{"zeroCopies", printRequest({{"copies", 0}}), 400,
                       "`copies` must be between 1 and 999"},
        PrintErrorCase{"tooManyCopies", printRequest({{"copies", "1000"}}), 400,
                       "`copies` must be between 1 and 999"},
        PrintErrorCase{"copiesNotANumber", printRequest({{"copies", "three"}}), 400,
                       "`copies` must be an integer"},
        PrintErrorCase{"widthAlone", printRequest({{"pageWidth", 200}}), 400,
                       "`pageWidth` and `pageHeight` must be provided together"},
        PrintErrorCase{"zeroWidth", printRequest({{"pageWidth", 0}, {"pageHeight", 100}}), 400,
                       "page size must be positive"},
        PrintErrorCase{"pageTallerThanAnyFormat",
                       printRequest({{"pageWidth", 100}, {"pageHeight", "14400.5"}}), 400,
                       "`pageWidth` and `pageHeight` must be between 0 and 14400 points (5080 mm)"},
        // The copy count cannot be widened through the settings either.
        PrintErrorCase{"copiesInSettings", printRequest({{"settings", {{"copies", "9999"}}}}), 400,
                       "setting copies must be between 1 and 999, as `copies` is"},
        PrintErrorCase{"copiesInSettingsAsNumber", printRequest({{"settings", {{"Copies", 1000}}}}),
                       400, "setting Copies must be between 1 and 999, as `copies` is"},
        PrintErrorCase{"noCopiesInSettings", printRequest({{"settings", {{"copies", 0}}}}), 400,
                       "setting copies must be between 1 and 999, as `copies` is"},
        PrintErrorCase{"copiesInSettingsNotWhole",
                       printRequest({{"settings", {{"copies", "2.5"}}}}), 400,
                       "setting copies must be between 1 and 999, as `copies` is"},
        PrintErrorCase{"settingsNotAnObject", printRequest({{"settings", "Darkness=8"}}), 400,
                       "`settings` must be an object"},
        PrintErrorCase{"badSettingKey", printRequest({{"settings", {{"bad key", "1"}}}}), 400,
                       "invalid print setting key: bad key"},
        // What the scheduler does with the job is the printer owner's to say.
        PrintErrorCase{"holdUntil",
                       printRequest({{"settings", {{"job-hold-until", "indefinite"}}}}), 400,
                       schedulerOption("job-hold-until")},
        PrintErrorCase{"priority",
                       printRequest({{"settings", {{"Darkness", "8"}, {"job-priority", "100"}}}}),
                       400, schedulerOption("job-priority")},
        PrintErrorCase{"bannerInOtherCase", printRequest({{"settings", {{"Job-Sheets", "x"}}}}),
                       400, schedulerOption("Job-Sheets")},
        PrintErrorCase{"accounting", printRequest({{"settings", {{"job-account-id", "7"}}}}), 400,
                       schedulerOption("job-account-id")},
        PrintErrorCase{"notification",
                       printRequest({{"settings", {{"notify-recipient-uri", "mailto:a@b"}}}}), 400,
                       schedulerOption("notify-recipient-uri")},
        PrintErrorCase{"otherUser",
                       printRequest({{"settings", {{"requesting-user-name", "root"}}}}), 400,
                       schedulerOption("requesting-user-name")},
        PrintErrorCase{"unfiltered", printRequest({{"settings", {{"raw", "true"}}}}), 400,
                       schedulerOption("raw")},
        PrintErrorCase{"base64OneSymbolShort", printRequest({{"fileBase64", "QUJDR"}}), 400,
                       "`fileBase64` is not valid base64"},
        PrintErrorCase{"base64DataAfterPadding", printRequest({{"fileBase64", "QQ==QUJD"}}), 400,
                       "`fileBase64` is not valid base64"},
        PrintErrorCase{"base64OnlyGarbage", printRequest({{"fileBase64", "!!! ***\r\n"}}), 400,
                       "uploaded file is empty"},
        PrintErrorCase{"localPathDisabled",
                       printRequest({{"fileBase64", nullptr}, {"filePath", "/etc/hostname"}}), 400,
                       kDisabledPaths},
        PrintErrorCase{"stoppedQueue", printRequest({{"printerID", kBackroom}}), 400,
                       "printer queue is stopped"},
        PrintErrorCase{"unsupportedType", printRequest({{"mimeType", "application/zip"}}), 400,
                       "MIME type application/zip is not supported by the printer"},
        PrintErrorCase{"typeInOtherCase", printRequest({{"mimeType", "image/PNG"}}), 400,
                       "MIME type image/PNG is not supported by the printer"},
        PrintErrorCase{"queueRefusingJobs", printRequest({{"printerID", kClosed}}), 502,
                       "^PMPrinterPrintWithFile failed \\(OSStatus [1-9][0-9]*\\)$"},
        // The generic route takes queue names only; loose names are for the plugin routes.
        PrintErrorCase{"serialIsNoQueueName", printRequest({{"printerID", kSerial}}), 404,
                       "printer not found for printerID: A1B2"},
        PrintErrorCase{"usbModelIsNoQueueName", printRequest({{"printerID", "LT-400"}}), 404,
                       "printer not found for printerID: LT-400"},
        PrintErrorCase{"blanksUnderscoresAndPlusSigns", printRequest({{"printerID", " _+ "}}), 404,
                       "printer not found for printerID:  _+ "},
        PrintErrorCase{"unknownQueue", printRequest({{"printerID", "No_Such_Printer"}}), 404,
                       "printer not found for printerID: No_Such_Printer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintLocalPathTest, WhenAllowedPrintsACopyOfTheNamedFile) {
    test::TempDir files("tessaly-local-file");
    // The root is made canonical so the service's root check compares against the same path the
    // tests build below, even if the temporary folder sits behind a symlink.
    const std::string root = fs::canonical(files.path()).string();
    auto service = sandbox->start(
        {{"TESSALY_ALLOW_FILE_PATHS", "1"}, {"TESSALY_FILE_PATH_ROOTS", "/nonexistent:" + root}});
    const std::string data = documentBytes("local");
    const std::string path = test::writeFile(root + "/tag.png", data);
    const std::string fifo = root + "/pipe.png";
    // The fifo has no writer. Opening it for reading would block, which is what the refused case
    // checks the service avoids.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Without a type the default name "print-job" decides: PDF, whatever the path says.
    struct Case {
        json changes;
        int status;
        std::string mimeOrError;
    };
    const std::string refused = "file not available for printing: ";
    const std::vector<Case> cases = {
        {{{"filePath", path}, {"mimeType", "image/png"}}, 202, "image/png"},
        {{{"filePath", path}, {"fileName", nullptr}}, 202, "application/pdf"},
        {{{"filePath", root + "/missing.png"}}, 400, refused + root + "/missing.png"},
        {{{"filePath", root}}, 400, refused + root},
        // A pipe nobody writes to, or a device without end, would hold the service.
        {{{"filePath", fifo}}, 400, refused + fifo},
        {{{"filePath", "/dev/zero"}}, 400, refused + "/dev/zero"},
        // Outside the roots, also by "..": the same answer as a missing file.
        {{{"filePath", "/etc/hostname"}}, 400, refused + "/etc/hostname"},
        {{{"filePath", root + "/../../etc/hostname"}}, 400, refused + root + "/../../etc/hostname"},
    };
    for (const auto& c : cases) {
        json changes = c.changes;
        // fileBase64 is removed from every case, so filePath is the only source of the document.
        changes["fileBase64"] = nullptr;
        auto response = service->post("/print", printRequest(changes));
        SCOPED_TRACE(changes.dump());
        ASSERT_EQ(response.status, c.status) << response.body;
        const json answer = body(response);
        if (c.status == 202) {
            // What prints is a copy, read from the one descriptor opened.
            EXPECT_TRUE(isStoredUpload(answer["filePath"], jobFolder(*service), "tag.png"));
            EXPECT_EQ(answer["mimeType"], c.mimeOrError);
        } else {
            EXPECT_EQ(answer["error"], c.mimeOrError);
        }
    }
    // Exactly the two accepted cases print the same bytes to Office_Label.
    EXPECT_EQ(capturedCount(kOffice, data, 2), 2u);
    // The two copies printed, nothing of the refused ones.
    EXPECT_EQ(std::distance(fs::directory_iterator(jobFolder(*service)), fs::directory_iterator()),
              2);

    // A web page names no file at all, not even one beneath a root.
    const std::string fromPage =
        "`filePath` is not available to web pages; send the file as "
        "`fileBase64`";
    const std::vector<std::map<std::string, std::string>> browserHeaders = {
        {{"Origin", "https://shop.example"}},
        {{"Origin", "null"}},
        {{"Sec-Fetch-Site", "same-origin"}},
    };
    // headers is copied on each pass, so Content-Type is added to that copy only.
    for (auto headers : browserHeaders) {
        SCOPED_TRACE(headers.begin()->first + ": " + headers.begin()->second);
        // text/plain is a type browsers send cross-origin without a preflight. The refusal must
        // rest on the browser headers, not on the content type.
        headers["Content-Type"] = "text/plain";
        auto response = test::request(
            service->process().port(), "POST", "/print", headers,
            printRequest({{"fileBase64", nullptr}, {"filePath", path}, {"mimeType", "image/png"}}));
        EXPECT_EQ(response.status, 400) << response.body;
        EXPECT_EQ(body(response)["error"], fromPage);
    }
    // Still two jobs: none of the browser requests printed anything.
    EXPECT_EQ(capturedCount(kOffice, data, 2), 2u);
}

TEST(PrintLocalPathTest, AnUploadWinsOverAPathEvenWhenPathsAreDisabled) {
    RunningService& service = sandbox->service();
    const std::string data = documentBytes("both");
    // The same path that is refused while paths are disabled is sent here next to an upload, and
    // the upload is printed and stored as label.png.
    auto response = service.post("/print", printRequest({{"fileBase64", Base64::encode(data)},
                                                         {"filePath", "/etc/hostname"}}));
    ASSERT_EQ(response.status, 202) << response.body;
    EXPECT_TRUE(isStoredUpload(body(response)["filePath"], jobFolder(service), "label.png"));
    EXPECT_TRUE(capturedJobWithData(kOffice, data));
}

}  // namespace
}  // namespace tessaly
