/*
 * Drives ResidueClearer through a WeightRig, which holds a simulated USB printer, a printer
 * directory, an event log and a clearer built from tunables. Each residue clear writes one empty
 * line to the printer, and the tests count those writes and match the plugin log lines the clearer
 * emits for success, failure, scheduling and skipped drains. A test that changes a tunable calls
 * remakeClearer, because the clearer is given its tunables when it is made. Scheduled drains
 * happen later, so those tests wait for a log prefix instead of checking right away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb-host.h"
#include "tests/weight/weight-rig.h"
#include "weight/residue-clearer.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class ResidueClearerTest : public ::testing::Test {
  protected:
    // No retry delay and a 100 ms clear timeout keep the tests fast. The directory holds one
    // record with the rig's USB URI and one without a device URI, for the skip paths.
    ResidueClearerTest() : printer_(rig_.addPrinter()) {
        tunables_.postPrintResidualDrainRetryDelayMillis = 0;
        tunables_.residualClearTimeoutMillis = 100;
        rig_.makeClearer(tunables_);
        rig_.records = {{.id = "LT400", .name = "LT 400", .deviceURI = rig_.uri()},
                        {.id = "NoURI", .name = "No URI"}};
    }

    /// The rig's clearer with tunables_ as they are now.
    void remakeClearer() { rig_.makeClearer(tunables_); }

    ResidueTunables tunables_;
    test::WeightRig rig_;
    // Initialised from rig_ in the initializer list, so it must stay declared after rig_.
    std::shared_ptr<test::SimulatedUsbPrinter> printer_;
};

// clearPrintResidual always makes at least one attempt: counts of zero and below still send one
// line, and three attempts send three. Each line is exactly CR LF. The log records the attempt
// number, the limit, the reason and the printer's reply.
TEST_F(ResidueClearerTest, EveryAttemptSendsOneEmptyLine) {
    struct Case {
        int64_t attempts;
        std::size_t lines;
    };
    // Each pair is the attempts asked for and the lines expected; 0 and -3 both give one line.
    const Case cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}};
    printer_->setResponder([](const std::string&) { return Reply::line("ok"); });
    for (const auto& c : cases) {
        // Writes pile up across cases on the shared printer, so each case counts only the writes
        // made since it started.
        std::size_t before = printer_->writes().size();
        rig_.clearer->clearPrintResidual(rig_.uri(), "test", c.attempts);
        auto writes = printer_->writes();
        ASSERT_EQ(writes.size() - before, c.lines) << c.attempts;
        for (std::size_t i = before; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i], "\r\n");
        }
    }
    EXPECT_TRUE(
        rig_.logged("sent residual clear line attempt=3 maxAttempts=3 reason=test "
                    "response=ok"));
}

// The first attempt gets no reply and the second gets a line, so the log must show one failure and
// then one success. The elapsed-time check proves the 120 ms retry delay was waited between them.
TEST_F(ResidueClearerTest, FailedLinesAreLoggedAndTheNextAttemptStillMade) {
    printer_->queueReply(Reply::none());
    printer_->queueReply(Reply::line("tail"));
    // Set before remakeClearer so that the new clearer uses the 120 ms retry delay.
    tunables_.postPrintResidualDrainRetryDelayMillis = 120;
    remakeClearer();
    auto started = std::chrono::steady_clock::now();
    rig_.clearer->clearPrintResidual(rig_.uri(), "test", 2);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 120ms);
    EXPECT_EQ(printer_->writes().size(), 2u);
    EXPECT_TRUE(
        rig_.logged("residual clear line failed attempt=1 error=USB private command timed out "
                    "(OSStatus -536870186) maxAttempts=2 reason=test"));
    EXPECT_TRUE(
        rig_.logged("sent residual clear line attempt=2 maxAttempts=2 reason=test "
                    "response=tail"));

    // A device URI that is not USB fails the attempt with its own error, logged in the same form
    // as a timeout.
    rig_.clearer->clearPrintResidual("ipp://localhost/printers/LT", "test", 1);
    EXPECT_TRUE(rig_.logged(
        "residual clear line failed attempt=1 error=private command requires a USB printer "
        "maxAttempts=1 reason=test"));
}

// A post-print drain is logged as scheduled at once, then runs later with reason post-print. It
// sends the configured two lines to the printer of the named queue.
TEST_F(ResidueClearerTest, DrainRunsAfterTheDelayOnThePrintedQueue) {
    tunables_.postPrintResidualDrainDelayMillis = 0;
    tunables_.postPrintResidualDrainAttempts = 2;
    remakeClearer();
    printer_->setResponder([](const std::string&) { return Reply::line(""); });
    rig_.clearer->schedulePostPrintResidualDrain("LT400");
    EXPECT_TRUE(
        rig_.logged("scheduled post-print residual clear line delayMillis=0 "
                    "queueName=LT400"));
    // The drain happens after the call returns, so the test waits for its last log line before
    // counting writes.
    ASSERT_TRUE(rig_.waitForLinePrefix(
        "sent residual clear line attempt=2 maxAttempts=2 reason=post-print"));
    EXPECT_EQ(printer_->writes(), (std::vector<std::string>{"\r\n", "\r\n"}));
}

// A queue the directory does not know and a record without a device URI each log a skip and write
// nothing. The lookup error text is not fixed, so that line is matched only by its prefix and its
// trailing queue name.
TEST_F(ResidueClearerTest, DrainWithoutPrinterOrDeviceURIOnlyWarns) {
    tunables_.postPrintResidualDrainDelayMillis = 0;
    remakeClearer();
    rig_.clearer->schedulePostPrintResidualDrain("Nope");
    rig_.clearer->schedulePostPrintResidualDrain("NoURI");
    ASSERT_TRUE(rig_.waitForLinePrefix(
        "post-print residual clear skipped because printer lookup failed error="));
    auto lines = rig_.pluginLines();
    // The error text sits between the fixed start and " queueName=Nope", which is 15 characters (1
    // + 10 + 4), so the line is matched by its start and its last 15 characters.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("post-print residual clear skipped because printer lookup failed", 0) ==
                   0 &&
               line.size() > 15 && line.substr(line.size() - 15) == " queueName=Nope";
    }));
    ASSERT_TRUE(rig_.waitForLinePrefix(
        "post-print residual clear skipped because device URI is missing queueName=NoURI"));
    EXPECT_TRUE(printer_->writes().empty());
}

// isPrintQueueBusy reports not busy for names it cannot hand to lpstat. A name starting with a
// dash would be read as an option, so it is logged as an invalid queue name.
TEST_F(ResidueClearerTest, NamesLpstatCannotTakeAreNotBusyQueues) {
    EXPECT_FALSE(rig_.clearer->isPrintQueueBusy(""));
    EXPECT_FALSE(rig_.clearer->isPrintQueueBusy("-h"));
    EXPECT_TRUE(
        rig_.logged("failed to check print queue status error=invalid queue name "
                    "queueName=-h"));
}

// An empty queue name returns without scheduling anything and without a single log entry, as the
// unchanged entry count shows.
TEST_F(ResidueClearerTest, EmptyQueueNameSchedulesNothing) {
    std::size_t before = rig_.logger.entries().size();
    rig_.clearer->schedulePostPrintResidualDrain("");
    EXPECT_EQ(rig_.logger.entries().size(), before);
}

// A drain scheduled by a clearer that is then destroyed must not send anything: only the live
// clearer's single line may reach the printer.
TEST_F(ResidueClearerTest, DrainOfAClearerThatIsGoneDoesNothing) {
    printer_->setResponder([](const std::string&) { return Reply::line(""); });
    tunables_.postPrintResidualDrainDelayMillis = 150;
    remakeClearer();
    rig_.clearer->schedulePostPrintResidualDrain("LT400");
    // Destroys the clearer while its 150 ms delay is still running.
    rig_.clearer.reset();
    // A live clearer's drain, due later on the same queue and sent through the
    // same one-at-a-time channel, comes after anything the gone one could have sent.
    tunables_.postPrintResidualDrainDelayMillis = 300;
    // Built by hand from the rig's print service, directory lookup and log, with the 300 ms delay
    // set just above.
    auto live = std::make_shared<ResidueClearer>(
        *rig_.printService,
        [this](const std::string& name) { return rig_.directory->printer(name); }, rig_.logger,
        tunables_);
    live->schedulePostPrintResidualDrain("LT400");
    ASSERT_TRUE(rig_.waitForLinePrefix("sent residual clear line"));
    EXPECT_EQ(printer_->writes(), std::vector<std::string>{"\r\n"});
    const auto lines = rig_.pluginLines();
    // Exactly one sent line in the log shows that the gone clearer's drain never wrote.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("sent residual clear line", 0) == 0;
                            }),
              1);
}

}  // namespace
}  // namespace tessaly
