/*
 * Runs the print service's private-command path end to end against a simulated USB host. The
 * fixture builds a PrintService whose only part is a simulated host, adds simulated printers, and
 * sends commands through sendPrivateCommand. Each test scripts replies, statuses and delays on a
 * printer. It then checks the returned text or ServiceError, the bytes written, the device and
 * interface open and close counts, and the "printcore" log lines that lines and line read back.
 * Printers must be added before sending, and expectEveryOpenClosed only after the command has
 * returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/event-log.h"
#include "core/queues.h"
#include "core/service-error.h"
#include "platform/usb-host.h"
#include "print/print-service.h"
#include "tests/support/simulated-usb-printer.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::SimulatedInterface;
using test::SimulatedUsbPrinter;

// Default target: its host gives the target name Mirelo and its serial query matches the A1
// printer that addPrinter adds by default.
constexpr const char* kURI = "usb://Mirelo/LT-400?serial=A1";

/// A print service without queues whose USB devices are simulated printers.
class PrivateCommandTest : public ::testing::Test {
  protected:
    // logger_ can use dir_ here only because dir_ is declared before logger_, and members are
    // built in declaration order.
    PrivateCommandTest() : logger_(100000, dir_.file("recovery.log")) {
        auto host = std::make_unique<test::SimulatedUsbHost>();
        // The raw pointer is taken before the move, since host is null once its ownership goes
        // into parts.
        host_ = host.get();
        PrintService::Parts parts;
        parts.usbHost = std::move(host);
        // printService_ is declared last, so it is destroyed first, before the loop_ and logger_
        // it was handed.
        printService_ = std::make_unique<PrintService>(logger_, loop_, std::move(parts));
    }

    std::shared_ptr<SimulatedUsbPrinter> addPrinter(const std::string& product = "Mirelo LT-400",
                                                    const std::string& serial = "A1") {
        // Kept in printers_ so expectEveryOpenClosed checks each printer, and so tests can index
        // printers by the order they were added.
        printers_.push_back(host_->addPrinter(product, serial));
        return printers_.back();
    }

    std::string send(const std::string& command, int64_t timeoutMillis = 1000,
                     const std::string& uri = kURI) {
        return printService_->sendPrivateCommand(command, uri, timeoutMillis);
    }

    // Returns the thrown ServiceError. If the call succeeds instead, it records a non-fatal
    // failure and returns an internalError with message "no error", so the caller's later checks
    // fail without crashing.
    ServiceError sendFailing(const std::string& command, int64_t timeoutMillis = 1000,
                             const std::string& uri = kURI) {
        try {
            std::string reply = send(command, timeoutMillis, uri);
            ADD_FAILURE() << "expected an error, got the reply \"" << reply << "\"";
        } catch (const ServiceError& error) {
            return error;
        }
        return ServiceError::internalError("no error");
    }

    /// The adapter's log lines, details folded in, oldest first.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& entry : logger_.entries()) {
            // Only entries in area "printcore" count; lines from other areas are skipped.
            if (entry.area == "printcore") {
                result.push_back(entry.message);
            }
        }
        return result;
    }

    /// The first line that begins with `message` followed by a blank or nothing.
    std::optional<std::string> line(const std::string& message) const {
        for (const auto& text : lines()) {
            // rfind at 0 is a prefix test, and the added blank stops a shorter key from matching a
            // longer one. For example, "private command read worker" does not match "private
            // command read worker after abort …".
            if (text == message || text.rfind(message + " ", 0) == 0) {
                return text;
            }
        }
        return std::nullopt;
    }

    // Any read still pending is awaited first, so a worker that outlives its command can close
    // before the counts are compared. A failed ASSERT returns only from this helper.
    void expectEveryOpenClosed() {
        for (const auto& printer : printers_) {
            ASSERT_TRUE(printer->waitUntilNoReadPending());
            EXPECT_EQ(printer->deviceOpens(), printer->deviceCloses()) << printer->serialNumber();
            EXPECT_EQ(printer->interfaceOpens(), printer->interfaceCloses())
                << printer->serialNumber();
        }
    }

    test::TempDir dir_;
    EventLog logger_;
    MainLoop loop_;
    // Non-owning; the host object itself was moved into the PrintService's parts.
    test::SimulatedUsbHost* host_ = nullptr;
    std::vector<std::shared_ptr<SimulatedUsbPrinter>> printers_;
    std::unique_ptr<PrintService> printService_;
};

// Commands go one at a time through their own queue: a second caller's
// command reaches the device only once the first one's reply has been read.
TEST_F(PrivateCommandTest, TwoCommandsAtOnceNeverOverlapOnTheDevice) {
    auto printer = addPrinter();
    constexpr auto kReplyDelay = 150ms;
    // The responder is called from the device side while both callers run, so writeTimes is
    // guarded.
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> writeTimes;
    printer->setResponder([&](const std::string& written) {
        {
            std::lock_guard<std::mutex> guard(lock);
            writeTimes.push_back(std::chrono::steady_clock::now());
        }
        // Each reply names its command, so a reply read by the other command shows.
        return Reply::line("ECHO " + written.substr(0, written.find('\r')), kReplyDelay);
    });
    // Both commands start concurrently; neither waits for the other here.
    auto first = std::async(std::launch::async, [&] { return send("FIRST"); });
    auto second = std::async(std::launch::async, [&] { return send("SECOND"); });
    EXPECT_EQ(first.get(), "ECHO FIRST");
    EXPECT_EQ(second.get(), "ECHO SECOND");
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(writeTimes.size(), 2u);
    // Each reply arrives 150 ms after its write. A gap of at least 150 ms between the writes shows
    // that the second write waited for the first reply.
    EXPECT_GE(writeTimes[1] - writeTimes[0], kReplyDelay);
    // Each command opens the device on its own; no open is shared between them.
    EXPECT_EQ(printer->deviceOpens(), 2);
}

TEST_F(PrivateCommandTest, OtherSchemesAreRefusedWithoutTouchingUSB) {
    auto printer = addPrinter();
    for (const std::string uri : {"ipp://host/printers/q", "dnssd://LT._ipp._tcp.local/",
                                  "lpd://host/queue", "USB://Mirelo/LT-400", ""}) {
        ServiceError error = sendFailing("SSSGETWEIGHT", 1000, uri);
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest) << uri;
        EXPECT_EQ(error.message(), "private command requires a USB printer") << uri;
    }
    EXPECT_EQ(printer->deviceOpens(), 0);
    // The refusal comes before the command's first log line is written.
    EXPECT_FALSE(line("starting private command"));
}

TEST_F(PrivateCommandTest, ReplyIsReadUntilCarriageReturnLineFeedAndTrimmed) {
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;
    };
    // 150 bytes, more than the 64-byte IN packet the default interface reports, so the reply takes
    // several reads.
    const std::string longText(150, 'w');
    const Case cases[] = {
        {"one chunk", Reply::line("abcdef"), "abcdef"},
        {"two chunks", Reply::chunksOf({{"abc", 0ms}, {"def\r\n", 30ms}}), "abcdef"},
        {"line end split across chunks", Reply::chunksOf({{"abcdef\r", 0ms}, {"\n", 20ms}}),
         "abcdef"},
        {"only CR LF", Reply::line(""), ""},
        {"blanks around", Reply::line("  SSSGETWEIGHT: 1.5 \t"), "SSSGETWEIGHT: 1.5"},
        {"longer than a packet", Reply::line(longText), longText},
    };
    auto printer = addPrinter();
    for (const auto& c : cases) {
        // One reply is queued per send, and each send consumes the next one.
        printer->queueReply(c.reply);
        EXPECT_EQ(send("SSSGETWEIGHT"), c.expected) << c.name;
    }
    auto writes = printer->writes();
    // One write per case, each being the command with CR LF appended.
    ASSERT_EQ(writes.size(), std::size(cases));
    for (const auto& written : writes) {
        EXPECT_EQ(written, "SSSGETWEIGHT\r\n");
    }
    expectEveryOpenClosed();
}

TEST_F(PrivateCommandTest, LogLinesCarryTheirDetails) {
    auto printer = addPrinter();
    // Two chunks 20 ms apart, so the log shows a first read of 3 bytes that is incomplete and a
    // second that completes at 8.
    printer->queueReply(Reply::chunksOf({{"abc", 0ms}, {"def\r\n", 20ms}}));
    ASSERT_EQ(send("CMD", 2500), "abcdef");

    // Details follow the message as key=value pairs in alphabetical key order (command, deviceURI,
    // timeoutMillis).
    EXPECT_EQ(line("starting private command"), "starting private command command=CMD deviceURI=" +
                                                    std::string(kURI) + " timeoutMillis=2500");
    EXPECT_EQ(line("matching USB printer"), "matching USB printer deviceURI=" + std::string(kURI) +
                                                " targetName=Mirelo targetSerial=A1");
    EXPECT_EQ(line("USB candidate found"),
              "USB candidate found locationID=17825792 product=Mirelo LT-400 serial=A1");
    EXPECT_EQ(line("USB candidate open result"), "USB candidate open result serial=A1 status=0");
    EXPECT_EQ(line("USB pipe inspected"),
              "USB pipe inspected direction=0 maxPacketSize=64 pipeRef=1 transferType=2");
    EXPECT_EQ(line("USB bulk pipes selected"),
              "USB bulk pipes selected maxPacketSizeIn=64 maxPacketSizeOut=64 pipeIn=2 pipeOut=1");
    // commandBytes=5 is "CMD" plus CR LF; the hex and escaped text show those same five bytes.
    EXPECT_EQ(line("private command prepared"),
              "private command prepared command=CMD commandBytes=5 commandHex=43 4D 44 0D 0A "
              "commandText=CMD\\r\\n maxPacketSizeIn=64 maxPacketSizeOut=64 pipeIn=2 pipeOut=1");
    EXPECT_EQ(line("private command write starting"),
              "private command write starting bytes=5 command=CMD pipeOut=1 timeoutMillis=2500");
    EXPECT_EQ(line("private command write completed"),
              "private command write completed bytes=5 command=CMD status=0 statusHex=0x00000000");
    EXPECT_EQ(line("private command read returned"),
              "private command read returned attempt=1 bytes=3 chunkHex=61 62 63 chunkText=abc "
              "command=CMD status=0 statusHex=0x00000000");
    EXPECT_EQ(line("private command response accumulated"),
              "private command response accumulated accumulatedBytes=3 attempt=1 command=CMD "
              "complete=false responsePreviewHex=61 62 63 responsePreviewText=abc");
    // The raw response keeps its 8 bytes, CR LF included; the completed line reports 6 after
    // trimming.
    EXPECT_EQ(line("private command raw response"),
              "private command raw response command=CMD responseBytes=8 "
              "responseHex=61 62 63 64 65 66 0D 0A responseText=abcdef\\r\\n");
    EXPECT_EQ(line("private command completed"),
              "private command completed command=CMD responseLength=6 responseText=abcdef");

    // A plain search is needed here because line returns only the first "accumulated" entry, which
    // is attempt 1.
    auto all = lines();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "private command response accumulated accumulatedBytes=8 attempt=2 "
                        "command=CMD complete=true responsePreviewHex=61 62 63 64 65 66 0D 0A "
                        "responsePreviewText=abcdef\\r\\n"),
              all.end());
}

TEST_F(PrivateCommandTest, FailuresCloseTheDeviceAndCarryTheirStatus) {
    struct Case {
        const char* name;
        std::function<void(SimulatedUsbPrinter&, test::SimulatedUsbHost&)> setUp;
        int64_t timeoutMillis;
        std::string message;
        int32_t status;
    };
    // "Write slower than its time-out" works out as follows: 300 ms becomes a 1000 ms write
    // time-out under the one-to-five-second rule tested below. The 1300 ms write delay exceeds
    // that, so the write fails with kUsbTimeout before the reply wait.
    const Case cases[] = {
        {"line feed without carriage return",
         [](auto& p, auto&) { p.queueReply(Reply::bytes("1.5\n")); }, 200,
         "USB private command timed out", kUsbTimeout},
        {"no reply at all", [](auto& p, auto&) { p.queueReply(Reply::none()); }, 200,
         "USB private command timed out", kUsbTimeout},
        {"slow reply", [](auto& p, auto&) { p.queueReply(Reply::line("1.5", 2000ms)); }, 200,
         "USB private command timed out", kUsbTimeout},
        {"failed read", [](auto& p, auto&) { p.queueReply(Reply::failure(kUsbError)); }, 1000,
         "USB private command read failed", kUsbError},
        {"failed read after part of a reply",
         [](auto& p, auto&) {
             Reply reply = Reply::bytes("1.");
             // Two bytes arrive and then the read fails; the partial data does not prevent the
             // failure being reported.
             reply.readFailure = kUsbAborted;
             p.queueReply(reply);
         },
         1000, "USB private command read failed", kUsbAborted},
        {"failed write", [](auto& p, auto&) { p.setWriteStatus(kUsbError); }, 1000,
         "USB private command write failed", kUsbError},
        {"write slower than its time-out", [](auto& p, auto&) { p.setWriteDelay(1300ms); }, 300,
         "USB private command write failed", kUsbTimeout},
        {"interface without a bulk IN pipe",
         [](auto& p, auto&) { p.setInterfaces({SimulatedInterface::withoutBulkIn()}); }, 1000,
         "USB printer open failed", kUsbNotFound},
        {"interface that does not open",
         [](auto& p, auto&) {
             auto interface = SimulatedInterface::printer();
             interface.openStatus = kUsbError;
             p.setInterfaces({interface});
         },
         1000, "USB printer open failed", kUsbError},
        {"device that does not open", [](auto& p, auto&) { p.setOpenStatus(kUsbError); }, 1000,
         "USB printer open failed", kUsbError},
        {"enumeration failure", [](auto&, auto& h) { h.setEnumerationStatus(kUsbError); }, 1000,
         "USB printer open failed", kUsbError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A printer of its own per case, found by its own serial.
        const std::string serial = "S" + std::to_string(printers_.size());
        auto printer = addPrinter("Mirelo LT-400", serial);
        // The host is shared by all cases and setUp may change it, so its enumeration status is
        // reset before each setUp.
        host_->setEnumerationStatus(kUsbSuccess);
        c.setUp(*printer, *host_);
        ServiceError error =
            sendFailing("SSSGETWEIGHT", c.timeoutMillis, "usb://Mirelo/LT-400?serial=" + serial);
        // Every failure here is of kind printSystem, with the scripted USB status as its code.
        EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.status);
        expectEveryOpenClosed();
    }
}

TEST_F(PrivateCommandTest, TimeOutAbortsBothPipesAndReportsTheWorker) {
    auto printer = addPrinter();
    // The reply ends with LF only, never CR LF, so it stays incomplete until the 200 ms wait
    // expires.
    printer->queueReply(Reply::bytes("abc\n"));
    ServiceError error = sendFailing("CMD", 200);
    EXPECT_EQ(error.message(), "USB private command timed out");
    // One abort for the IN pipe and one for the OUT pipe.
    EXPECT_EQ(printer->pipeAborts(), 2);

    auto timedOut = line("private command timed out, closing USB");
    ASSERT_TRUE(timedOut);
    // readAttempts=2 with accumulatedBytes=4: all four bytes arrived, but the reply was still
    // incomplete, so reading went on until the time-out.
    EXPECT_NE(timedOut->find("accumulatedBytes=4 command=CMD lastReadStatus=0 "
                             "lastReadStatusHex=0x00000000 readAttempts=2 "
                             "responsePreviewHex=61 62 63 0A responsePreviewText=abc\\n "
                             "timeoutMillis=200"),
              std::string::npos)
        << *timedOut;
    EXPECT_EQ(line("private command USB pipes aborted"),
              "private command USB pipes aborted abortInStatus=0 abortInStatusHex=0x00000000 "
              "abortOutStatus=0 abortOutStatusHex=0x00000000 command=CMD pipeIn=2 pipeOut=1");
    // signaled=true: the read worker ended once the pipes were aborted.
    EXPECT_EQ(line("private command read worker after abort"),
              "private command read worker after abort command=CMD signaled=true");
    EXPECT_EQ(line("private command returning timeout"),
              "private command returning timeout command=CMD readWorkerSignaled=true "
              "timeoutMillis=200");
    expectEveryOpenClosed();
}

TEST_F(PrivateCommandTest, ReadThatIgnoresTheAbortEndsWhenTheInterfaceCloses) {
    auto printer = addPrinter();
    // Reads now ignore the abort, so the worker's read stays blocked after the time-out.
    printer->setReadsIgnoreAbort(true);
    printer->queueReply(Reply::none());
    ServiceError error = sendFailing("CMD", 100);
    EXPECT_EQ(error.message(), "USB private command timed out");
    EXPECT_EQ(line("private command read worker after abort"),
              "private command read worker after abort command=CMD signaled=false");
    EXPECT_EQ(line("private command returning timeout"),
              "private command returning timeout command=CMD readWorkerSignaled=false "
              "timeoutMillis=100");
    // The worker's read ends only with the close, after the grace second.
    auto lateReadLogged = [this] {
        auto all = lines();
        auto afterAbort = std::find_if(all.begin(), all.end(), [](const std::string& text) {
            return text.rfind("private command read worker after abort", 0) == 0;
        });
        return std::any_of(afterAbort, all.end(), [](const std::string& text) {
            return text.rfind(
                       "private command read returned attempt=1 bytes=0 "
                       "chunkPreviewSuppressed=true",
                       0) == 0;
        });
    };
    // The late read ends only with the interface close, which comes after a grace second, so this
    // waits up to 5 s.
    EXPECT_TRUE(test::waitUntil(lateReadLogged, 5s));

    // The next command is not disturbed by the late worker.
    printer->setReadsIgnoreAbort(false);
    printer->queueReply(Reply::line("OK"));
    EXPECT_EQ(send("CMD"), "OK");
    expectEveryOpenClosed();
}

TEST_F(PrivateCommandTest, PrinterIsChosenBySerialElseByProductName) {
    struct Case {
        std::string uri;
        /// Index of the printer that must get the command; -1 for none.
        int chosen;
    };
    // "serial=b2" finds nothing, so serial values are matched with case kept. "mirelo" and the
    // decoded "MIRELO LT" both pick printer 0, so name matching ignores case and does not need the
    // whole product name.
    const Case cases[] = {
        {"usb://Mirelo/LT-400?serial=B2", 1},
        {"usb://Mirelo/LT-400?serial=A1", 0},
        {"usb://Mirelo/LT-400?serial=b2", -1},
        {"usb://Mirelo/LT-400?serial=Z9", -1},
        // An empty serial is no serial: the name (the host) decides.
        {"usb://mirelo/LT-400?serial=", 0},
        {"usb://MIRELO%20LT", 0},
        {"usb://Other/LT-400", -1},
        // Neither serial nor name: the first device that opens.
        {"usb:", 0},
    };
    auto first = addPrinter("Mirelo LT-400", "A1");
    auto second = addPrinter("Mirelo LT-400", "B2");
    for (auto& printer : printers_) {
        printer->setResponder([](const std::string&) { return Reply::line("OK"); });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The counts are taken before each case, so exactly one new write is expected on the
        // chosen printer and none on the other.
        std::size_t before[] = {first->writes().size(), second->writes().size()};
        if (c.chosen < 0) {
            ServiceError error = sendFailing("CMD", 1000, c.uri);
            EXPECT_EQ(error.message(), "USB printer open failed");
            EXPECT_EQ(error.code(), kUsbNotFound);
        } else {
            EXPECT_EQ(send("CMD", 1000, c.uri), "OK");
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(printers_[i]->writes().size(), before[i] + (i == c.chosen ? 1 : 0)) << i;
        }
    }
    // A serial that does not match is never opened, whatever the name says.
    EXPECT_EQ(second->deviceOpens(), 1);
    expectEveryOpenClosed();
}

TEST_F(PrivateCommandTest, NextMatchingDeviceIsTriedWhenOneFailsToOpen) {
    auto broken = addPrinter("Mirelo LT-400", "A1");
    auto working = addPrinter("Mirelo LT-400", "B2");
    broken->setOpenStatus(kUsbError);
    working->queueReply(Reply::line("OK"));
    EXPECT_EQ(send("CMD", 1000, "usb://Mirelo"), "OK");
    // line returns the first open result, which is A1's failed one.
    EXPECT_EQ(line("USB candidate open result"),
              "USB candidate open result serial=A1 status=-536870212");
    EXPECT_EQ(working->writes().size(), 1u);
}

TEST_F(PrivateCommandTest, DeviceHeldByAnotherClientIsStillUsed) {
    auto printer = addPrinter();
    // Both the device and the interface report exclusive access, yet the command still runs; the
    // status is only logged.
    printer->setOpenStatus(kUsbExclusiveAccess);
    auto interface = SimulatedInterface::printer();
    interface.openStatus = kUsbExclusiveAccess;
    printer->setInterfaces({interface});
    printer->queueReply(Reply::line("OK"));
    EXPECT_EQ(send("CMD"), "OK");
    EXPECT_EQ(line("USBDeviceOpen returned"), "USBDeviceOpen returned status=-536870203");
    expectEveryOpenClosed();
}

TEST_F(PrivateCommandTest, InterfaceWithoutBulkPipesIsSkippedForTheNext) {
    auto printer = addPrinter();
    // The first interface has no bulk IN pipe. interfaceOpens of 2 shows it was opened and closed
    // before the 512-byte interface was used.
    printer->setInterfaces({SimulatedInterface::withoutBulkIn(), SimulatedInterface::printer(512)});
    printer->queueReply(Reply::line("OK"));
    EXPECT_EQ(send("CMD"), "OK");
    EXPECT_EQ(line("USB bulk pipes selected"),
              "USB bulk pipes selected maxPacketSizeIn=512 maxPacketSizeOut=512 pipeIn=2 "
              "pipeOut=1");
    EXPECT_EQ(printer->interfaceOpens(), 2);
    expectEveryOpenClosed();
}

TEST_F(PrivateCommandTest, WriteTimeOutIsTheCommandTimeOutWithinOneToFiveSeconds) {
    struct Case {
        int64_t timeoutMillis;
        uint32_t writeTimeout;
    };
    // Each pair is a command time-out and its expected write time-out. 300 is raised to 1000, 2500
    // is kept, 9000 is capped at 5000, and -7 falls to 1000.
    const Case cases[] = {{300, 1000}, {2500, 2500}, {9000, 5000}, {-7, 1000}};
    auto printer = addPrinter();
    printer->setResponder([](const std::string&) { return Reply::line("OK"); });
    for (const auto& c : cases) {
        // A non-positive time-out is sent through the else branch, where a time-out error is
        // tolerated.
        if (c.timeoutMillis > 0) {
            EXPECT_EQ(send("CMD", c.timeoutMillis), "OK");
        } else {
            // The reply wait is then 1 ms, which a loaded machine can miss:
            // only the write time-out is certain.
            try {
                send("CMD", c.timeoutMillis);
            } catch (const ServiceError& error) {
                EXPECT_EQ(error.message(), "USB private command timed out");
            }
        }
        // back() is the write time-out of this case's write, the latest one recorded.
        EXPECT_EQ(printer->writeTimeouts().back(), c.writeTimeout) << c.timeoutMillis;
    }
}

TEST_F(PrivateCommandTest, ReplyThatIsNotTextIsLoggedAndReturnedEmpty) {
    auto printer = addPrinter();
    // These bytes do not decode as text, so the command returns an empty string instead of an
    // error.
    printer->queueReply(Reply::bytes("\xFF\xFE\r\n"));
    EXPECT_EQ(send("CMD"), "");
    EXPECT_EQ(line("private command response decode failed"),
              "private command response decode failed command=CMD responseBytes=4 "
              "responseHex=FF FE 0D 0A");
}

TEST_F(PrivateCommandTest, CommandThatIsNotASCIIIsRefused) {
    auto printer = addPrinter();
    // The command holds non-ASCII bytes and is refused as badRequest before any device is opened.
    ServiceError error = sendFailing("W\xC3\x84IGHT");
    EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
    EXPECT_EQ(error.message(), "private command must be ASCII text");
    EXPECT_EQ(printer->deviceOpens(), 0);
}

TEST_F(PrivateCommandTest, CallerStopsWaitingAfterTimeOutPlusFourSecondsWhileTheCommandGoesOn) {
    auto hung = addPrinter("Mirelo LT-400", "A1");
    // Opening takes 4.6 s while the time-out is 1 ms. The caller gives up after time-out plus four
    // seconds, before the open finishes.
    hung->setOpenDelay(4600ms);
    hung->queueReply(Reply::line("late"));
    hung->queueReply(Reply::line("next"));

    auto started = std::chrono::steady_clock::now();
    ServiceError error = sendFailing("FIRST", 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4000ms);
    EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem);
    // This message has no "USB" prefix, unlike the device-level time-out: it is the caller's own
    // wait running out.
    EXPECT_EQ(error.message(), "private command timed out");
    EXPECT_EQ(error.code(), kUsbTimeout);

    // The queue still holds the first command; the second runs after it.
    hung->setOpenDelay(0ms);
    EXPECT_EQ(send("SECOND", 2000), "next");
    // Both commands reached the device, in queue order.
    EXPECT_EQ(hung->writes(), (std::vector<std::string>{"FIRST\r\n", "SECOND\r\n"}));
}

/// What a caller reads: the status follows the message once, and a request
/// that is not for a USB printer is the caller's to change.
TEST_F(PrivateCommandTest, ErrorsSayTheirStatusOnce) {
    // No printer is added, so nothing matches. The description carries the status once, and the
    // error maps to HTTP 502.
    const ServiceError notFound = sendFailing("CMD", 100);
    EXPECT_EQ(notFound.description(), "USB printer open failed (OSStatus -536870160)");
    EXPECT_EQ(notFound.httpStatus(), 502);

    // A refused non-USB request is a badRequest: HTTP 400, with no status in its description.
    const ServiceError notUSB = sendFailing("CMD", 100, "ipp://host/q");
    EXPECT_EQ(notUSB.description(), "private command requires a USB printer");
    EXPECT_EQ(notUSB.httpStatus(), 400);
}

}  // namespace
}  // namespace tessaly
