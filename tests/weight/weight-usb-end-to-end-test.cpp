// The weight endpoint and the post-print drain of the built service, with a
// printer emulated at the kernel's USB interface behind a private scheduler's
// queue: the service's own libusb host finds it by the serial in the queue's
// device URI.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/emulated-usb-printer.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"
#include "text/base64.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EmulatedUsbDevice;
using test::ProcessEnvironment;
using test::RunningService;
using test::UsbReply;

const std::string kQueue = "Scale_Label";
const std::string kSerial = "SC-0042";

json getWeight(const RunningService& service) {
    auto response = service.get("/api/GetWeight?printerName=" + kQueue);
    EXPECT_EQ(response.status, 200) << response.body;
    return response.json();
}

test::ParsedResponse print(const RunningService& service, const std::string& data) {
    json body{
        {"printerID", kQueue}, {"fileBase64", Base64::encode(data)}, {"fileName", "label.png"}};
    return service.post("/print", body.dump());
}

/// The scheduler with its queue, and the USB bus with a printer of the same
/// model but another serial listed first, which must never be written to.
class Bus : public testing::Environment {
  public:
    void SetUp() override {
        scheduler_ = std::make_unique<test::SandboxScheduler>();
        shared_ = std::make_unique<test::TempDir>("tessaly-weight-usb");
        identity_ = test::writePKCS12(shared_->file("id.p12"));
        test::PPDFixture ppd;
        ppd.modelName = "Mirelo LT-400";
        scheduler_->addQueue(kQueue, "usb://Mirelo/LT-400?serial=" + kSerial,
                             test::labelPrinterPPD(ppd), "Scale Label");
        testbed_ = std::make_unique<test::UsbTestbed>();
        other_ = &testbed_->addDevice({"SC-0001", "Mirelo LT-400"});
        printer_ = &testbed_->addDevice({kSerial, "Mirelo LT-400"});
    }
    void TearDown() override {
        testbed_.reset();
        scheduler_.reset();
        shared_.reset();
    }

    test::SandboxScheduler& scheduler() { return *scheduler_; }
    EmulatedUsbDevice& printer() { return *printer_; }
    EmulatedUsbDevice& other() { return *other_; }

    /// A service on this bus; `changes` are set on top of the defaults.
    std::unique_ptr<RunningService> start(const ProcessEnvironment& changes) {
        auto folder = std::make_unique<test::TempDir>("tessaly-weight-usb-service");
        ProcessEnvironment environment =
            test::serviceEnvironment(folder->path(), identity_, scheduler_->environment());
        // Only the service sees the emulated bus.
        environment["LD_PRELOAD"] = TESSALY_UMOCKDEV_PRELOAD;
        environment["UMOCKDEV_DIR"] = testbed_->root();
        for (const auto& [name, value] : changes) {
            environment[name] = value;
        }
        return std::make_unique<RunningService>(environment, std::move(folder));
    }

  private:
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TempDir> shared_;
    test::PKCS12Fixture identity_;
    std::unique_ptr<test::UsbTestbed> testbed_;
    EmulatedUsbDevice* printer_ = nullptr;
    EmulatedUsbDevice* other_ = nullptr;
};

Bus* const bus = static_cast<Bus*>(testing::AddGlobalTestEnvironment(new Bus));

TEST(WeightOverUsbTest, GetWeightDiscardsTheWarmUpAndRetriesAReplyWithoutWeight) {
    std::atomic<int> queries{0};
    bus->printer().setResponder([&queries](const std::string& line) {
        if (line != "SSSGETWEIGHT") {
            return UsbReply::line("");
        }
        switch (++queries) {
            case 1:
                return UsbReply::line("SSSGETWEIGHT:0.500");
            case 2:
                return UsbReply::line("SSSGETWEIGHT:");
            default:
                return UsbReply::chunks({"SSSGETWEIGHT:", " 1.25 \r", "\n"});
        }
    });
    const auto before = bus->printer().linesReceived().size();
    auto service = bus->start({{"TESSALY_WEIGHT_READ_RETRY_DELAY_MS", "0"}});

    const json answer = getWeight(*service);
    EXPECT_EQ(answer.value("status", json()), 2000) << answer;
    EXPECT_EQ(answer.value("data", json()), "1.25") << answer;
    EXPECT_EQ(queries.load(), 3);
    const auto lines = bus->printer().linesReceived();
    EXPECT_EQ(lines.size() - before, 3u);
    EXPECT_TRUE(bus->other().linesReceived().empty());
    const std::string output = service->output();
    EXPECT_NE(output.find("discarding warm-up weight read before fresh sample"), std::string::npos)
        << output;
    EXPECT_NE(output.find("weight response was not a weight value, retrying"), std::string::npos);
    EXPECT_NE(output.find("weight read succeeded after retry attempt=2"), std::string::npos);
    EXPECT_EQ(bus->printer().releases(), bus->printer().claims());
}

TEST(WeightOverUsbTest, SilentPrinterTimesOutEachAttemptAndIsReleasedForTheNextRead) {
    bus->printer().setResponder([](const std::string&) { return UsbReply::none(); });
    auto service = bus->start(
        {{"TESSALY_WEIGHT_READ_ATTEMPTS", "2"}, {"TESSALY_WEIGHT_FRESH_READ_COUNT", "1"}});
    const auto started = std::chrono::steady_clock::now();
    const json failed = getWeight(*service);
    // Two attempts of 5000 ms each with the 600 ms retry delay between them.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10600ms);
    EXPECT_EQ(failed.value("status", json()), 5000) << failed;
    EXPECT_EQ(failed.value("error", json()), "get weight failed");
    const std::string output = service->output();
    EXPECT_NE(output.find("weight private command failed, retrying attempt=1"), std::string::npos)
        << output;
    EXPECT_NE(output.find("get weight failed error=USB private command timed out"),
              std::string::npos);
    EXPECT_EQ(bus->printer().transfersInFlight(), 0);
    EXPECT_EQ(bus->printer().releases(), bus->printer().claims());

    bus->printer().setResponder(
        [](const std::string&) { return UsbReply::line("SSSGETWEIGHT:7"); });
    const json answer = getWeight(*service);
    EXPECT_EQ(answer.value("data", json()), "7") << answer;
}

TEST(WeightOverUsbTest, PrintIsFollowedByOneClearLineOnThePrintersWire) {
    bus->printer().setResponder([](const std::string& line) {
        return line.empty() ? UsbReply::line("sssgetprinting:idle") : UsbReply::line("?");
    });
    const auto before = bus->printer().linesReceived().size();
    auto service = bus->start({{"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", "0"}});
    auto response = print(*service, "\x89PNG drain test");
    ASSERT_EQ(response.status, 202) << response.body;
    ASSERT_TRUE(service->process().waitForOutput("sent residual clear line")) << service->output();
    EXPECT_NE(service->output().find("sent residual clear line attempt=1 maxAttempts=1 "
                                     "reason=post-print response=sssgetprinting:idle"),
              std::string::npos)
        << service->output();
    auto lines = bus->printer().linesReceived();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, std::vector<std::string>{""});
    EXPECT_EQ(bus->scheduler().waitForCapturedJobs(kQueue).size(), 1u);
}

TEST(WeightOverUsbTest, WeightReadDuringADrainWaitsForTheDrainsReply) {
    // Requests are handled one at a time, so the race is a drain already on
    // the wire when a weight read comes. The drain's reply is held back until
    // the weight read has passed its busy check; every reply comes in two
    // pieces, so that a write in between would show.
    bus->printer().setResponder([](const std::string& line) {
        return line.empty() ? UsbReply::none() : UsbReply::chunks({"SSSGETWEIGHT:", "2.5\r\n"});
    });
    auto service = bus->start({{"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", "0"},
                               {"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS", "20000"},
                               {"TESSALY_WEIGHT_FRESH_READ_COUNT", "1"}});
    auto& scheduler = bus->scheduler();
    const auto lines = bus->printer().linesReceived().size();
    const auto before = bus->printer().wire().size();
    auto response = print(*service, "\x89PNG race test");
    ASSERT_EQ(response.status, 202) << response.body;
    ASSERT_TRUE(
        bus->printer().waitFor([&] { return bus->printer().linesReceived().size() == lines + 1; }));
    // The job is done, so the weight read is not turned away as busy.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return scheduler.run({"/usr/bin/lpstat", "-o", kQueue}).output.empty();
        },
        30s));

    const std::size_t jobQueries = scheduler.requestCount("Get-Jobs");
    auto weight = std::async(std::launch::async, [&] { return getWeight(*service); });
    ASSERT_TRUE(
        test::waitUntil([&] { return scheduler.requestCount("Get-Jobs") > jobQueries; }, 30s));
    // The drain still holds the printer: nothing else was written.
    EXPECT_EQ(bus->printer().linesReceived().size(), lines + 1);
    bus->printer().emit(UsbReply::chunks({"sssget", "printing:idle\r\n"}));

    const json answer = weight.get();
    EXPECT_EQ(answer.value("data", json()), "2.5") << answer;
    ASSERT_TRUE(service->process().waitForOutput("sent residual clear line")) << service->output();
    auto wire = bus->printer().wire();
    wire.erase(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(wire, (std::vector<std::string>{"> ", "< sssget", "< printing:idle\r\n",
                                              "> SSSGETWEIGHT", "< SSSGETWEIGHT:", "< 2.5\r\n"}));
}

}  // namespace
}  // namespace tessaly
