/*
 * Tests the weight reader against one simulated USB printer whose queued replies answer its writes
 * in order. Two static helpers are checked first: one strips the weight prefix and the other sorts
 * a reply into weight, print-status residue or not-a-weight. The readWeight scenarios then check
 * the returned weight or thrown ServiceError together with the exact lines written. That way a
 * retry, a warm-up discard or a residue clearing shows up as an extra query or clear line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/service-error.h"
#include "platform/usb-host.h"
#include "tests/weight/weight-rig.h"
#include "weight/residue-clearer.h"
#include "weight/weight-reader.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::Reply;

const std::string kQuery = "SSSGETWEIGHT\r\n";
const std::string kClearLine = "\r\n";

// The prefix is matched case-insensitively anywhere in the reply, and everything up to the end of
// its first occurrence is dropped. Surrounding whitespace, including CR, LF and tab, is then
// trimmed. Text with no prefix, such as "ERR", is kept as it is, and a second prefix survives.
TEST(WeightNormalizationTest, PrefixIsDroppedInAnyCaseAndTheRestTrimmed) {
    struct Case {
        std::string reply;
        std::string weight;
    };
    const Case cases[] = {
        {"SSSGETWEIGHT:   0.125   ", "0.125"},
        {"sssgetweight:1.5", "1.5"},
        {"1.5", "1.5"},
        {"SSSGETWEIGHT:", ""},
        {"  \r\n", ""},
        {"ERR", "ERR"},
        {"status SssGetWeight: 2 kg\t", "2 kg"},
        {"SSSGETWEIGHT:SSSGETWEIGHT:3", "SSSGETWEIGHT:3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WeightReader::normalizeWeightResponse(c.reply), c.weight) << c.reply;
    }
}

// A reply containing the print-status marker in any case is residue even when it also carries a
// weight, and its text is kept raw and untrimmed. A reply that normalizes to empty is notWeight.
TEST(WeightNormalizationTest, ClassificationPutsResidueFirst) {
    struct Case {
        std::string reply;
        WeightSampleResult::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"SSSGETWEIGHT:1.5", WeightSampleResult::Kind::weight, "1.5"},
        {"SSSGETWEIGHT:1.5 SSSGetPrinting", WeightSampleResult::Kind::printStatusResidual,
         "SSSGETWEIGHT:1.5 SSSGetPrinting"},
        {" sssgetprinting:0 ", WeightSampleResult::Kind::printStatusResidual, " sssgetprinting:0 "},
        {"SSSGETWEIGHT:", WeightSampleResult::Kind::notWeight, "SSSGETWEIGHT:"},
        {"", WeightSampleResult::Kind::notWeight, ""},
    };
    for (const auto& c : cases) {
        WeightSampleResult result = WeightReader::classify(c.reply);
        EXPECT_EQ(result.kind, c.kind) << c.reply;
        EXPECT_EQ(result.text, c.text) << c.reply;
    }
}

/// A reader without pauses, on one simulated printer.
class WeightReaderTest : public ::testing::Test {
  protected:
    // Each test gets a fresh rig and a printer with the default serial, which matches the default
    // rig_.uri().
    WeightReaderTest() : printer_(rig_.addPrinter()) {}

    // Builds a new reader on every call. The default tunables have zero pauses, a first field
    // matching the logged maxAttempts=3 and a third matching readCount=2.
    WeightReader reader(WeightTunables tunables = {3, 0, 2, 0}) {
        return WeightReader(*rig_.printService, *rig_.clearer, rig_.logger, tunables);
    }

    // Each queued line answers the next write, whether that write is a query or a clear line.
    void replyWith(const std::vector<std::string>& lines) {
        for (const auto& text : lines) {
            printer_->queueReply(Reply::line(text));
        }
    }

    test::WeightRig rig_;
    std::shared_ptr<test::SimulatedUsbPrinter> printer_;
};

TEST_F(WeightReaderTest, ScenariosEndInTheirWeightOrError) {
    struct Case {
        const char* name;
        WeightTunables tunables;
        std::vector<std::string> replies;
        /// The weight, or the error's message when `fails`.
        std::string outcome;
        bool fails;
        std::vector<std::string> writes;
    };
    const WeightTunables defaults{3, 0, 2, 0};
    // Example: in "residue on the warm-up read", "SSSGetPrinting:1" triggers one clear line, whose
    // reply "" is consumed. The next query's "3.0" is then returned without another warm-up read,
    // giving the writes query, clear, query.
    const Case cases[] = {
        {"warm-up is discarded",
         defaults,
         {"SSSGETWEIGHT:1.0", "SSSGETWEIGHT:2.0"},
         "2.0",
         false,
         {kQuery, kQuery}},
        {"one fresh read only", {3, 0, 1, 0}, {"SSSGETWEIGHT:1.0"}, "1.0", false, {kQuery}},
        {"prefix in lower case",
         defaults,
         {"sssgetweight:1.5", "sssgetweight:1.5"},
         "1.5",
         false,
         {kQuery, kQuery}},
        {"no prefix, any text", defaults, {"1.5", "OVERLOAD"}, "OVERLOAD", false, {kQuery, kQuery}},
        {"residue on the warm-up read is cleared once",
         defaults,
         {"SSSGetPrinting:1", "", "SSSGETWEIGHT:3.0"},
         "3.0",
         false,
         {kQuery, kClearLine, kQuery}},
        {"residue on the fresh read",
         defaults,
         {"SSSGETWEIGHT:1.0", "x sssgetprinting", "", "4.0"},
         "4.0",
         false,
         {kQuery, kQuery, kClearLine, kQuery}},
        {"residue that stays",
         defaults,
         {"sssgetprinting", "", "SSSGETPRINTING"},
         "printer queue is busy",
         true,
         {kQuery, kClearLine, kQuery}},
        {"no weight after the clearing",
         defaults,
         {"sssgetprinting", "", "SSSGETWEIGHT:"},
         "empty weight response",
         true,
         {kQuery, kClearLine, kQuery}},
        {"only the prefix, every time",
         defaults,
         {"SSSGETWEIGHT:", "SSSGETWEIGHT:", "SSSGETWEIGHT:"},
         "empty weight response",
         true,
         {kQuery, kQuery, kQuery}},
        {"empty replies", {2, 0, 2, 0}, {"", ""}, "empty weight response", true, {kQuery, kQuery}},
        {"not a weight, then a weight",
         {3, 0, 1, 0},
         {"SSSGETWEIGHT:", "5"},
         "5",
         false,
         {kQuery, kQuery}},
    };
    // All cases share one printer whose write log keeps growing, so each case compares only the
    // writes added since the previous case.
    std::size_t writesBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyWith(c.replies);
        try {
            std::string weight = reader(c.tunables).readWeight(rig_.uri());
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(weight, c.outcome);
        } catch (const ServiceError& error) {
            EXPECT_TRUE(c.fails);
            // Every failure here, busy or empty, is expected as a printSystem error with code 0
            // and a fixed message.
            EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem);
            EXPECT_EQ(error.message(), c.outcome);
            EXPECT_EQ(error.code(), 0);
        }
        auto writes = printer_->writes();
        EXPECT_EQ(std::vector<std::string>(writes.begin() + writesBefore, writes.end()), c.writes);
        writesBefore = writes.size();
    }
}

TEST_F(WeightReaderTest, RetriesAndResidueAreLogged) {
    replyWith({"SSSGETWEIGHT:", "SSSGETWEIGHT:7"});
    // With one read, the first prefix-only reply is retried, and the second attempt's "7" is
    // logged as a success after retry.
    EXPECT_EQ(reader({3, 0, 1, 0}).readWeight(rig_.uri()), "7");
    EXPECT_TRUE(
        rig_.logged("weight response was not a weight value, retrying attempt=1 maxAttempts=3 "
                    "response=SSSGETWEIGHT: retryDelayMillis=0"));
    EXPECT_TRUE(rig_.logged("weight read succeeded after retry attempt=2 weight=7"));

    // A reply line with a line break inside stays on one log line.
    printer_->queueReply(Reply::line("sssgetprinting\r\nmore"));
    replyWith({"", "8"});
    EXPECT_EQ(reader().readWeight(rig_.uri()), "8");
    EXPECT_TRUE(
        rig_.logged("weight read saw print status residual response attempt=1 "
                    "response=sssgetprinting\\r\\nmore"));
    EXPECT_TRUE(rig_.logged(
        "clearing print residual before retrying weight once response=sssgetprinting\\r\\nmore"));
    // The clear line's own reply was "", so the logged response is empty.
    EXPECT_TRUE(rig_.logged(
        "sent residual clear line attempt=1 maxAttempts=1 reason=weight-read-residual response="));

    replyWith({"SSSGETWEIGHT:1", "SSSGETWEIGHT:2"});
    // With two reads, the first weight is logged as a discarded warm-up at readIndex=1 and the
    // second is returned.
    EXPECT_EQ(reader({3, 0, 2, 0}).readWeight(rig_.uri()), "2");
    EXPECT_TRUE(
        rig_.logged("discarding warm-up weight read before fresh sample delayMillis=0 readCount=2 "
                    "readIndex=1 weight=1"));

    replyWith({"SSSGETWEIGHT:", "SSSGETWEIGHT:"});
    EXPECT_THROW(reader({2, 0, 1, 0}).readWeight(rig_.uri()), ServiceError);
    // No channel failure occurred, so lastError is empty while lastResponse holds the final
    // prefix-only reply.
    EXPECT_TRUE(rig_.logged(
        "weight read exhausted retries attempts=2 lastError= lastResponse=SSSGETWEIGHT:"));
}

TEST_F(WeightReaderTest, ChannelFailuresAreRetriedThenThrownUnchanged) {
    // The description the simulated channel failure is expected to carry, both when thrown and
    // when logged.
    const std::string readFailed = "USB private command read failed (OSStatus -536870212)";

    // One attempt: the failure comes back at once, without a retry warning.
    printer_->queueReply(Reply::failure(kUsbError));
    try {
        reader({1, 0, 1, 0}).readWeight(rig_.uri());
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.description(), readFailed);
    }
    // With a single attempt nothing is retried, so no retry warning may appear.
    EXPECT_FALSE(rig_.loggedPrefix("weight private command failed, retrying"));

    // Failures, then a weight.
    printer_->queueReply(Reply::failure(kUsbError));
    printer_->queueReply(Reply::failure(kUsbError));
    replyWith({"1.25"});
    EXPECT_EQ(reader({3, 0, 1, 0}).readWeight(rig_.uri()), "1.25");
    // Two failures then a weight means three attempts. The warning that is checked is the one
    // logged for the second failure.
    EXPECT_TRUE(rig_.logged("weight private command failed, retrying attempt=2 error=" +
                            readFailed + " maxAttempts=3 retryDelayMillis=0"));

    // A printer that is not on USB fails the same way on every attempt.
    try {
        // A non-USB URI yields a badRequest error rather than printSystem, and it reaches the
        // caller as it was raised.
        reader({2, 0, 1, 0}).readWeight("ipp://host/printers/LT");
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), "private command requires a USB printer");
    }

    // The query after a clearing fails with the channel's own error.
    replyWith({"sssgetprinting", ""});
    printer_->queueReply(Reply::failure(kUsbError));
    try {
        reader().readWeight(rig_.uri());
        FAIL() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.description(), readFailed);
    }
}

TEST_F(WeightReaderTest, PausesBetweenRetriesAndBeforeTheFreshRead) {
    replyWith({"SSSGETWEIGHT:", "1", "2"});
    auto started = std::chrono::steady_clock::now();
    // The replies force one retry after a prefix-only reply and one warm-up discard, so two pauses
    // run. The only bound checked is that they total at least 150 + 100 = 250 ms.
    EXPECT_EQ(reader({2, 150, 2, 100}).readWeight(rig_.uri()), "2");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

}  // namespace
}  // namespace tessaly
