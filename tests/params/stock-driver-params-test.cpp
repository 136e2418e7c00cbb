// Print parameters on queues made from the stock Linux label drivers: what a
// SetPrintParams becomes in the bytes the driver sends to the printer, or the
// refusal that names the driver.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "config/settings.h"
#include "core/child-process.h"
#include "core/service-error.h"
#include "labels/image-png-encoder.h"
#include "params/print-params-endpoints.h"
#include "params/print-params-store.h"
#include "ppd/ppd-reader.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using json = nlohmann::json;
using Mode = PrintParamsPersistenceMode;

test::SandboxScheduler* scheduler = nullptr;
test::TempDir* folder = nullptr;

// Stock models as `lpinfo -m` lists them.
constexpr const char* zplModel = "drv:///sample.drv/zebra.ppd";
constexpr const char* epl2Model = "drv:///sample.drv/zebraep2.ppd";
constexpr const char* dymoModel = "drv:///sample.drv/dymo.ppd";
constexpr const char* labelWriterModel = "dymo:0/cups/model/lw450.ppd";
constexpr const char* qlModel = "ptouch:0/ppd/ptouch-driver/Brother-QL-570-ptouch-ql.ppd";
constexpr const char* labelManagerModel = "dymo:0/cups/model/lmpnp.ppd";
constexpr const char* duoTapeModel = "dymo:0/cups/model/lw450dt.ppd";
constexpr const char* ptTapeModel = "ptouch:0/ppd/ptouch-driver/Brother-PT-P700-ptouch-pt.ppd";

void addStockQueue(const std::string& name, const std::string& model,
                   const std::vector<std::string>& defaults = {}) {
    std::vector<std::string> argv{"/usr/sbin/lpadmin", "-p", name,  "-v",
                                  "capture://" + name, "-m", model, "-E"};
    for (const auto& option : defaults) {
        argv.push_back("-o");
        argv.push_back(option);
    }
    scheduler->runChecked(argv);
}

// A ZPL queue whose own defaults are not the model's built-ins.
const std::vector<std::string> presetZPLDefaults = {"zeMediaTracking=Continuous", "Darkness=30",
                                                    "zePrintMode=Peel"};

// A small picture with some black dots, as a PNG.
std::string picturePath() {
    const std::string path = folder->file("label.png");
    constexpr int width = 48;
    constexpr int height = 16;
    std::vector<uint32_t> pixels(width * height, 0xffffffffu);
    for (int y = 4; y < 12; ++y) {
        for (int x = 8; x < 40; ++x) {
            pixels[y * width + x] = 0xff000000u;
        }
    }
    auto png = ImagePNGEncoder::encode(reinterpret_cast<const unsigned char*>(pixels.data()), width,
                                       height, width * 4);
    test::writeFile(path, *png);
    return path;
}

/// One label printed on the queue with the given job options; the printer's bytes.
std::string printedBytes(const std::string& queue,
                         const std::map<std::string, std::string>& jobOptions = {}) {
    std::vector<std::string> options;
    for (const auto& [name, value] : jobOptions) {
        options.push_back("-o");
        options.push_back(name + "=" + value);
    }
    const std::size_t before = scheduler->capturedJobs(queue).size();
    scheduler->submitJob(queue, picturePath(), options);
    auto jobs = scheduler->waitForCapturedJobs(queue, before + 1, std::chrono::seconds(60));
    if (jobs.size() < before + 1) {
        ADD_FAILURE() << "no job reached " << queue << "\n" << scheduler->errorLog();
        return "";
    }
    return jobs.back().data;
}

class StockDriverParamsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new test::TempDir();
        scheduler = new test::SandboxScheduler();
        addStockQueue("ZPL", zplModel);
        addStockQueue("EPL2", epl2Model);
        addStockQueue("DymoSample", dymoModel);
        addStockQueue("LabelWriter", labelWriterModel);
        addStockQueue("QL", qlModel);
        addStockQueue("FreshZPL", zplModel);
        addStockQueue("LabelManager", labelManagerModel);
        addStockQueue("DuoTape", duoTapeModel);
        addStockQueue("PTTape", ptTapeModel);
        for (const char* mode : {"memory", "queue", "hybrid"}) {
            addStockQueue(std::string("PresetZPL-") + mode, zplModel, presetZPLDefaults);
            addStockQueue(std::string("TapeQL-") + mode, qlModel);
        }
    }
    static void TearDownTestSuite() {
        delete scheduler;
        scheduler = nullptr;
        delete folder;
        folder = nullptr;
    }

    test::TempDir dir_;
    CUPSPrintParamsDefaults queueDefaults_;
    PrintParamsFileCache cache_{dir_.file("print-params.json")};
};

struct StreamCase {
    const char* queue;
    json set;
    /// Text the printer's bytes hold afterwards; empty when refused.
    std::vector<std::string> commands;
    /// The refusal's message; empty when accepted.
    std::string refusal;
    /// What GetPrintParams reads back where it is not what was set (the
    /// driver's nearest choice); null otherwise.
    json readBack = nullptr;
    /// Text the printer's bytes must not hold afterwards.
    std::vector<std::string> absent = {};
};

// The LabelManager driver feeds 17 white lines (SYN, after ESC D 0) before a
// separate label, and 104 after it; a continuous run goes without them.
const std::string labelManagerLeadIn =
    std::string("\033C\000\033D\000", 6) + std::string(17, '\026') + "\033D";
// In order: later rows build on what earlier rows set on the same queue.
const StreamCase streamCases[] = {
    // ZPL darkness is 1-30 (~SD), spread end to end.
    {"ZPL", {{"printDarkness", 15}}, {"~SD30\n"}, ""},
    {"ZPL", {{"printDarkness", 0}}, {"~SD01\n"}, ""},
    {"ZPL", {{"printDarkness", 8}}, {"~SD16\n"}, ""},
    // Speed: the slowest to the fastest choice the driver has (^PR, inches per second).
    {"ZPL", {{"printSpeed", 7}}, {"^PR12,12,12\n"}, ""},
    {"ZPL", {{"printSpeed", 0}}, {"^PR1,1,1\n"}, ""},
    // Tracking: web sensing for gaps, continuous, mark sensing; and back again.
    {"ZPL", {{"gapType", 1}}, {"^MNN\n"}, ""},
    {"ZPL", {{"gapType", 2}}, {"^MNM\n"}, ""},
    {"ZPL", {{"gapType", 0}}, {"^MNY\n"}, ""},
    // After-print action as the print mode.
    {"ZPL", {{"postPrint", 3}}, {"^MMC"}, ""},
    {"ZPL", {{"postPrint", 2}}, {"^MMP"}, ""},
    {"ZPL", {{"postPrint", 0}}, {"^MMR"}, ""},
    // The vertical offset as the label top: 10 mm is 79.9 dots at 203 dpi,
    // the nearest choice 80 dots, which reads back as 10.01 mm.
    {"ZPL", {{"verticalOffset", 10000}}, {"^LT80\n"}, "", {{"verticalOffset", 10010}}},
    {"ZPL",
     {{"isRound", 1}, {"horizontalOffset", 2000}},
     {},
     "the CUPS sample ZPL driver cannot take these print parameters: horizontalOffset 2000 (no "
     "such option), isRound 1 (no such option)"},
    {"ZPL",
     {{"verticalOffset", 20000}},
     {},
     "the CUPS sample ZPL driver cannot take these print parameters: verticalOffset 20000 (beyond "
     "zeLabelTop's -120 to 120 dots)"},
    // EPL2: the driver halves darkness into D0-D15; speed S.
    {"EPL2", {{"printDarkness", 15}}, {"\nD15\n"}, ""},
    {"EPL2", {{"printDarkness", 0}}, {"\nD0\n"}, ""},
    {"EPL2", {{"printSpeed", 7}}, {"\nS6\n"}, ""},
    {"EPL2",
     {{"gapType", 1}},
     {},
     "the CUPS sample EPL2 driver cannot take these print parameters: gapType 1 (no such "
     "option)"},
    // The other families only know darkness (and the QL cutting and media).
    {"DymoSample",
     {{"postPrint", 3}},
     {},
     "the CUPS sample DYMO driver cannot take these print parameters: postPrint 3 (no such "
     "option)"},
    {"LabelWriter",
     {{"printSpeed", 2}},
     {},
     "the printer-driver-dymo LabelWriter driver cannot take these print parameters: printSpeed "
     "2 (no such option)"},
    {"QL",
     {{"postPrint", 2}},
     {},
     "the printer-driver-ptouch QL driver cannot take these print parameters: postPrint 2 (no "
     "choice of AutoCut for it)"},
    // The tape drivers. The LabelManager driver's cutter (on the DUO's tape
    // side) cuts, or prints chain marks to cut by hand: between the labels
    // of one document, so a one-label job's bytes are the same either way.
    {"DuoTape", {{"postPrint", 0}}, {}, ""},
    {"DuoTape", {{"postPrint", 3}}, {}, ""},
    {"DuoTape",
     {{"printDarkness", 3}},
     {},
     "the printer-driver-dymo LabelManager driver cannot take these print parameters: "
     "printDarkness 3 (no such option)"},
    {"LabelManager", {{"gapType", 1}}, {}, "", nullptr, {labelManagerLeadIn}},
    {"LabelManager", {{"gapType", 0}}, {labelManagerLeadIn}, ""},
    {"LabelManager",
     {{"postPrint", 3}},
     {},
     "the printer-driver-dymo LabelManager driver cannot take these print parameters: postPrint "
     "3 (the PPD has no DymoCutOptions)"},
    // A PT tape runs continuous and is cut or not.
    {"PTTape", {{"postPrint", 0}}, {}, ""},
    {"PTTape", {{"gapType", 1}}, {}, ""},
    {"PTTape",
     {{"gapType", 2}},
     {},
     "the printer-driver-ptouch PT tape driver cannot take these print parameters: gapType 2 (the "
     "driver always prints 1)"},
};

// Queue mode: the parameters become the queue's defaults, and the driver
// turns them into its commands.
TEST_F(StockDriverParamsTest, QueueDefaultsReachThePrinterCommands) {
    PrintParamsStore store(Mode::queue, queueDefaults_, cache_, defaultDriverFolder());
    for (const StreamCase& c : streamCases) {
        SCOPED_TRACE(std::string(c.queue) + " " + c.set.dump());
        const std::string ppdBefore = test::readFile(scheduler->ppdPath(c.queue));
        try {
            store.update(c.queue, c.queue, {c.queue}, c.set);
            EXPECT_TRUE(c.refusal.empty()) << "accepted";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
            EXPECT_EQ(error.message(), c.refusal);
            EXPECT_EQ(test::readFile(scheduler->ppdPath(c.queue)), ppdBefore);
            continue;
        }
        // Nothing but the queue's defaults: a job carries no option of its own.
        EXPECT_TRUE(store.jobSettings(c.queue, c.queue, {c.queue}).empty());
        const std::string bytes = printedBytes(c.queue);
        for (const auto& command : c.commands) {
            EXPECT_NE(bytes.find(command), std::string::npos) << command << " not in:\n"
                                                              << bytes.substr(0, 200);
        }
        for (const auto& command : c.absent) {
            EXPECT_EQ(bytes.find(command), std::string::npos) << command << " in the bytes";
        }
        // What was set reads back from the queue, as after a restart.
        PrintParamsStore restarted(Mode::queue, queueDefaults_, cache_, defaultDriverFolder());
        const PrintParams read = restarted.params(c.queue, c.queue, {c.queue});
        const json& expected = c.readBack.is_null() ? c.set : c.readBack;
        for (const auto& [name, value] : expected.items()) {
            EXPECT_EQ(read.field(name), value.get<int64_t>()) << name;
        }
    }
}

// A stock queue at "printer default" reads in range and says so; a job on it
// carries no darkness or speed the user never set.
TEST_F(StockDriverParamsTest, PrinterDefaultsStand) {
    PrintParamsStore store(Mode::queue, queueDefaults_, cache_, defaultDriverFolder());
    PrintParamsEndpoints endpoints(
        store, {[](const std::string& name) { return name; },
                [](const std::string& name) { return std::vector<std::string>{name}; }});
    HTTPRequest get;
    get.method = "GET";
    get.path = "/api/GetPrintParams";
    get.query["printerName"] = "FreshZPL";
    auto answer = json::parse(endpoints.getPrintParams(get).body);
    EXPECT_EQ(answer["status"], 2000);
    EXPECT_EQ(answer["data"], PrintParams{}.jsonObject()) << answer.dump();
    const std::string message = answer["message"];
    EXPECT_NE(message.find("printDarkness: the queue leaves Darkness to the printer; shown as the "
                           "default 8"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("printSpeed: the queue leaves zePrintRate to the printer"),
              std::string::npos)
        << message;

    // Memory mode sends only what the user set away from the defaults.
    PrintParamsStore memory(Mode::memory, queueDefaults_, cache_, defaultDriverFolder());
    EXPECT_TRUE(memory.jobSettings("FreshZPL", "FreshZPL", {"FreshZPL"}).empty());
    std::string bytes = printedBytes("FreshZPL");
    EXPECT_EQ(bytes.find("~SD"), std::string::npos) << bytes.substr(0, 200);
    EXPECT_EQ(bytes.find("^PR"), std::string::npos) << bytes.substr(0, 200);

    memory.update("FreshZPL", "FreshZPL", {"FreshZPL"}, json{{"printSpeed", 7}});
    auto settings = memory.jobSettings("FreshZPL", "FreshZPL", {"FreshZPL"});
    EXPECT_EQ(settings, (std::map<std::string, std::string>{{"zePrintRate", "12"}}));
    bytes = printedBytes("FreshZPL", settings);
    EXPECT_NE(bytes.find("^PR12,12,12\n"), std::string::npos) << bytes.substr(0, 200);
    EXPECT_EQ(bytes.find("~SD"), std::string::npos) << bytes.substr(0, 200);
}

// What the user set travels whether or not it is the model's built-in; what
// the user has not set reads as the queue prints it, in every mode.
TEST_F(StockDriverParamsTest, TheUsersValuesOnAQueueWithItsOwnDefaults) {
    for (Mode mode : {Mode::memory, Mode::queue, Mode::hybrid}) {
        SCOPED_TRACE(rawValue(mode));
        const std::string queue = std::string("PresetZPL-") + std::string(rawValue(mode));
        PrintParamsStore store(mode, queueDefaults_, cache_, defaultDriverFolder());
        PrintParamsEndpoints endpoints(
            store, {[](const std::string& name) { return name; },
                    [](const std::string& name) { return std::vector<std::string>{name}; }});
        HTTPRequest get;
        get.method = "GET";
        get.path = "/api/GetPrintParams";
        get.query["printerName"] = queue;

        // Before any write: the queue's Continuous / darkness 30 / Peel.
        auto answer = json::parse(endpoints.getPrintParams(get).body);
        EXPECT_EQ(answer["data"]["gapType"], 1) << answer.dump();
        EXPECT_EQ(answer["data"]["printDarkness"], 15) << answer.dump();
        EXPECT_EQ(answer["data"]["postPrint"], 2) << answer.dump();
        EXPECT_NE(answer["message"].get<std::string>().find(
                      "printDarkness: the queue's Darkness 30 is shown as 15 on the model's "
                      "0-15 scale"),
                  std::string::npos)
            << answer.dump();
        std::string bytes = printedBytes(queue, store.jobSettings(queue, queue, {queue}));
        for (const char* command : {"^MNN\n", "^MMP", "~SD30\n"}) {
            EXPECT_NE(bytes.find(command), std::string::npos) << command;
        }

        // The user's values, two of them the model's built-ins, reach the label.
        store.update(queue, queue, {queue},
                     json{{"gapType", 0}, {"postPrint", 1}, {"printDarkness", 8}});
        bytes = printedBytes(queue, store.jobSettings(queue, queue, {queue}));
        for (const char* command : {"^MNY\n", "^MMT", "~SD16\n"}) {
            EXPECT_NE(bytes.find(command), std::string::npos) << command << " not in:\n"
                                                              << bytes.substr(0, 300);
        }
        answer = json::parse(endpoints.getPrintParams(get).body);
        EXPECT_EQ(answer["data"]["gapType"], 0);
        EXPECT_EQ(answer["data"]["postPrint"], 1);
        EXPECT_EQ(answer["data"]["printDarkness"], 8);
        // What the user set is no driver value shown on the model's scale.
        EXPECT_EQ(answer["message"].get<std::string>().find("printDarkness"), std::string::npos)
            << answer.dump();

        // The same after a restart.
        PrintParamsStore restarted(mode, queueDefaults_, cache_, defaultDriverFolder());
        bytes = printedBytes(queue, restarted.jobSettings(queue, queue, {queue}));
        for (const char* command : {"^MNY\n", "^MMT", "~SD16\n"}) {
            EXPECT_NE(bytes.find(command), std::string::npos) << command << " after a restart";
        }
    }
}

// Debian's QL PPDs default to continuous tape: die-cut labels, the model's
// built-in gap, can be chosen in every mode.
TEST_F(StockDriverParamsTest, DieCutLabelsOnAQLQueue) {
    for (Mode mode : {Mode::memory, Mode::queue, Mode::hybrid}) {
        SCOPED_TRACE(rawValue(mode));
        const std::string queue = std::string("TapeQL-") + std::string(rawValue(mode));
        PrintParamsStore store(mode, queueDefaults_, cache_, defaultDriverFolder());
        EXPECT_EQ(store.params(queue, queue, {queue}).gapType, 1);
        store.update(queue, queue, {queue}, json{{"gapType", 0}});
        EXPECT_EQ(store.params(queue, queue, {queue}).gapType, 0);
        const auto settings = store.jobSettings(queue, queue, {queue});
        if (mode == Mode::memory) {
            EXPECT_EQ(settings, (std::map<std::string, std::string>{{"MediaType", "Labels"}}));
        } else {
            EXPECT_NE(test::readFile(scheduler->ppdPath(queue)).find("*DefaultMediaType: Labels"),
                      std::string::npos);
        }
    }
}

// Every tape and label driver of Debian's printer-driver-dymo and
// printer-driver-ptouch has a row of its own in the family table.
TEST_F(StockDriverParamsTest, EveryDebianLabelDriverHasAFamily) {
    std::map<std::string, int> families;
    for (const char* driver : {"/usr/lib/cups/driver/dymo", "/usr/lib/cups/driver/ptouch"}) {
        const ToolOutput list = runTool(driver, {driver, "list"}, true);
        ASSERT_EQ(list.exitStatus, 0) << driver;
        std::istringstream lines(list.standardOutput);
        std::string line;
        int models = 0;
        while (std::getline(lines, line)) {
            const auto end = line.find('"', 1);
            if (line.empty() || line.front() != '"' || end == std::string::npos) {
                continue;
            }
            const std::string uri = line.substr(1, end - 1);
            const ToolOutput ppd = runTool(driver, {driver, "cat", uri}, true);
            ASSERT_EQ(ppd.exitStatus, 0) << uri;
            const DriverFamily& family =
                DriverFamilies::recognise(PPDReader::parse(ppd.standardOutput, uri));
            EXPECT_FALSE(family.ownFamily) << uri << " has no row";
            ++families[family.name];
            ++models;
        }
        EXPECT_GT(models, 20) << driver;
    }
    for (const auto& [name, count] : families) {
        std::cout << name << ": " << count << " models\n";
    }
    EXPECT_EQ(families.size(), 4u);
}

// A refused write in every mode leaves the set, the file and the queue alone.
TEST_F(StockDriverParamsTest, RefusalChangesNothing) {
    for (Mode mode : {Mode::memory, Mode::queue, Mode::hybrid}) {
        SCOPED_TRACE(rawValue(mode));
        PrintParamsStore store(mode, queueDefaults_, cache_, defaultDriverFolder());
        const PrintParams before = store.params("EPL2", "EPL2", {"EPL2"});
        const std::string ppdBefore = test::readFile(scheduler->ppdPath("EPL2"));
        const std::string cacheBefore = test::readFile(cache_.path());
        EXPECT_THROW(
            store.update("EPL2", "EPL2", {"EPL2"}, json{{"printDarkness", 3}, {"postPrint", 3}}),
            ServiceError);
        EXPECT_EQ(store.params("EPL2", "EPL2", {"EPL2"}), before);
        EXPECT_EQ(test::readFile(scheduler->ppdPath("EPL2")), ppdBefore);
        EXPECT_EQ(test::readFile(cache_.path()), cacheBefore);
    }
}

}  // namespace
}  // namespace tessaly
