/*
 * Runs the libusb host against emulated USB printers under umockdev, so enumeration, claiming,
 * transfers and reaping go through the kernel's usbdevfs interface rather than a fake host. Each
 * test gets a fresh testbed, adds devices to it, and only then builds a PrintService whose libusb
 * host sends a private command to the printer matching the URI's serial and reads the reply line
 * back. The checks cover which device is opened or chosen, how replies are framed, and how
 * timeouts, stalls, busy interfaces and unplugging are reported. They also check that every claim,
 * driver detach and transfer is undone, so the next command on the same printer still works.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/event-log.h"
#include "core/queues.h"
#include "core/service-error.h"
#include "platform/libusb/libusb-host.h"
#include "platform/usb-host.h"
#include "print/print-service.h"
#include "tests/support/emulated-usb-printer.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using test::EmulatedUsbDevice;
using test::UsbReply;
using test::UsbTestbed;

// The code a read is expected to fail with when the printer disappears mid-reply; the hex literal
// is cast to fit int32_t.
constexpr int32_t kUsbNoDevice = static_cast<int32_t>(0xE00002C0);
// Serial A1 in the query is what picks the device, so a test's printer must carry that serial to
// be reached through this URI.
constexpr const char* kURI = "usb://Mirelo/LT-400?serial=A1";

/// The libusb host against printers emulated at the kernel's usbdevfs
/// interface: libusb enumerates, claims, submits and reaps exactly as it
/// would on a real bus.
class LibusbUmockdevTest : public ::testing::Test {
  protected:
    // dir_ is declared before logger_, so it is built first and the log path already exists when
    // logger_ is constructed.
    LibusbUmockdevTest() : logger_(100000, dir_.file("recovery.log")) {}

    // The emulated bus works only under the umockdev preload; without it every test fails here,
    // not later on the hardware path.
    void SetUp() override {
        ASSERT_TRUE(UsbTestbed::available())
            << "run this test with libumockdev-preload (umockdev-wrapper or LD_PRELOAD)";
        testbed_ = std::make_unique<UsbTestbed>();
    }

    // The service, which holds the libusb host, is destroyed before the testbed whose emulated
    // devices it may still reference.
    void TearDown() override {
        printService_.reset();
        testbed_.reset();
    }

    // The default responder answers SSSGETWEIGHT with a fixed weight and any other line with OK.
    // The returned reference lets tests read the device's counters.
    EmulatedUsbDevice& addPrinter(const std::string& serial = "A1",
                                  const std::string& product = "Mirelo LT-400") {
        EmulatedUsbDevice& device = testbed_->addDevice({serial, product});
        device.setResponder([](const std::string& line) {
            if (line == "SSSGETWEIGHT") {
                return UsbReply::line("SSSGETWEIGHT:0.125");
            }
            return UsbReply::line("OK");
        });
        return device;
    }

    /// The print service is made after the devices, as the service is made after
    /// the printers are plugged in; libusb still enumerates on every command.
    PrintService& printService() {
        // Built lazily on first use, so devices added earlier in a test exist before the host is
        // made.
        if (!printService_) {
            PrintService::Parts parts;
            parts.usbHost = makeLibusbHost();
            printService_ = std::make_unique<PrintService>(logger_, loop_, std::move(parts));
        }
        return *printService_;
    }

    // Returns the ServiceError the command throws. If a reply comes back instead, the test is
    // failed and an internal error is returned, so the caller's checks on kind and message fail
    // too.
    ServiceError sendFailing(const std::string& command, int64_t timeoutMillis,
                             const std::string& uri = kURI) {
        try {
            std::string reply = printService().sendPrivateCommand(command, uri, timeoutMillis);
            ADD_FAILURE() << "expected an error, got the reply \"" << reply << "\"";
        } catch (const ServiceError& error) {
            return error;
        }
        return ServiceError::internalError("no error");
    }

    test::TempDir dir_;
    EventLog logger_;
    MainLoop loop_;
    std::unique_ptr<UsbTestbed> testbed_;
    std::unique_ptr<PrintService> printService_;
};

// A printer whose strings the kernel lacks (B2) is opened once to read them. A non-printer lacking
// them (H8) is never opened and lists an empty serial and product, shown as "/".
TEST_F(LibusbUmockdevTest, EnumerationTakesStringsFromTheKernelAndOpensOnlyPrintersLackingThem) {
    struct Case {
        test::EmulatedUsbDeviceDescription description;
        std::string listedAs;
        int opens;
    };
    const std::vector<Case> cases = {
        {{"A1", "Mirelo LT-400", true, true}, "A1/Mirelo LT-400", 0},
        {{"B2", "Mirelo LT-200", true, false}, "B2/Mirelo LT-200", 1},
        {{"G7", "Some Gadget", false, true}, "G7/Some Gadget", 0},
        {{"H8", "Quiet Gadget", false, false}, "/", 0},
    };
    std::vector<EmulatedUsbDevice*> added;
    for (const auto& c : cases) {
        added.push_back(&testbed_->addDevice(c.description));
    }
    auto host = makeLibusbHost();
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(host->enumerateDevices(devices), kUsbSuccess);
    ASSERT_EQ(devices.size(), cases.size());
    std::vector<std::string> listed;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        listed.push_back(devices[i].serialNumber + "/" + devices[i].productName);
        expected.push_back(cases[i].listedAs);
        EXPECT_FALSE(devices[i].locationID.empty());
        EXPECT_EQ(added[i]->opens(), cases[i].opens) << cases[i].listedAs;
    }
    // Both lists are sorted so the comparison does not depend on enumeration order.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

// Worked locations: bus 1 on port 3 gives 16777216 + 3145728 = 19922944; bus 1 on port 1 gives
// 16777216 + 1048576 = 17825792. The references "1:2" and "1:3" follow the order the devices were
// added.
TEST_F(LibusbUmockdevTest, DevicesAreReferencedByAddressLocatedByPortAndOpenedByReference) {
    // Address 2 on port 3 and address 3 on port 1: the reference follows the
    // bus and address, the location the bus (top byte) and port (next four bits).
    EmulatedUsbDevice& first = testbed_->addDevice({"A1", "Mirelo LT-400", true, true, 3});
    EmulatedUsbDevice& second = testbed_->addDevice({"B2", "Mirelo LT-400", true, true, 1});
    auto host = makeLibusbHost();
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(host->enumerateDevices(devices), kUsbSuccess);
    std::map<std::string, std::pair<std::string, std::string>> placed;
    for (const auto& device : devices) {
        placed[device.serialNumber] = {device.hostReference, device.locationID};
    }
    using Place = std::pair<std::string, std::string>;
    EXPECT_EQ(placed, (std::map<std::string, Place>{
                          {"A1", {"1:2", std::to_string((1u << 24) | (3u << 20))}},
                          {"B2", {"1:3", std::to_string((1u << 24) | (1u << 20))}}}));

    for (const auto& device : devices) {
        SCOPED_TRACE(device.hostReference);
        EmulatedUsbDevice& expected = device.serialNumber == "A1" ? first : second;
        const int opensBefore = expected.opens();
        std::shared_ptr<UsbDevice> opened;
        EXPECT_EQ(host->openDevice(device, opened), kUsbSuccess);
        EXPECT_TRUE(opened);
        // The open count of the matching emulated device must rise, so openDevice found the device
        // by its reference and did not open the other one.
        EXPECT_GT(expected.opens(), opensBefore) << "another device was opened";
    }

    // A reference matching no device gives kUsbNotFound and leaves the out pointer empty.
    UsbDeviceInfo missing;
    missing.hostReference = "255:255";
    std::shared_ptr<UsbDevice> opened;
    EXPECT_EQ(host->openDevice(missing, opened), kUsbNotFound);
    EXPECT_FALSE(opened);
}

// With no device carrying serial B9, the open fails before anything is claimed or written. The
// same service then reaches A1, so a failed open leaves nothing behind.
TEST_F(LibusbUmockdevTest, ChannelAnswersOpenFailedWhenNoPrinterHasTheSerial) {
    EmulatedUsbDevice& printer = addPrinter("A1");
    ServiceError error = sendFailing("SSSGETWEIGHT", 500, "usb://Mirelo/LT-400?serial=B9");
    EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem);
    EXPECT_EQ(error.message(), "USB printer open failed");
    EXPECT_EQ(error.code(), kUsbNotFound);
    EXPECT_TRUE(printer.linesReceived().empty());
    EXPECT_EQ(printer.claims(), 0);
    // The same channel reaches the printer that has the serial asked for.
    EXPECT_EQ(printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000), "SSSGETWEIGHT:0.125");
}

// The kernel lacks this printer's strings, so the serial can only be matched after control
// transfers read it from the device.
TEST_F(LibusbUmockdevTest, PrinterWhoseStringsOnlyTheDeviceKnowsIsStillFoundBySerial) {
    EmulatedUsbDevice& printer = testbed_->addDevice({"A1", "Mirelo LT-400", true, false});
    printer.setResponder([](const std::string&) { return UsbReply::line("SSSGETWEIGHT:4"); });
    EXPECT_EQ(printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000), "SSSGETWEIGHT:4");
    EXPECT_GT(printer.controlTransfers(), 0);
}

struct ReplyCase {
    const char* name;
    UsbReply reply;
    std::string expected;
};

class LibusbReplyTest : public LibusbUmockdevTest,
                        public ::testing::WithParamInterface<ReplyCase> {};

// The command goes out as one line. The reply is read until CRLF, and the CRLF is dropped: chunks
// are joined, a CR and LF split across chunks still end the line, and a bare CRLF gives "".
// Claims, releases and driver detach/attach must each happen once, with no transfer left pending.
TEST_P(LibusbReplyTest, CommandIsWrittenWithCRLFAndTheReplyReadBack) {
    EmulatedUsbDevice& printer = addPrinter();
    const UsbReply reply = GetParam().reply;
    printer.setResponder([reply](const std::string&) { return reply; });

    EXPECT_EQ(printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000), GetParam().expected);

    EXPECT_EQ(printer.linesReceived(), std::vector<std::string>{"SSSGETWEIGHT"});
    // The printer driver is lent for the command and handed back.
    EXPECT_EQ(printer.claims(), 1);
    EXPECT_EQ(printer.releases(), 1);
    EXPECT_EQ(printer.driverDetaches(), 1);
    EXPECT_EQ(printer.driverAttaches(), 1);
    EXPECT_EQ(printer.transfersInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LibusbReplyTest,
    ::testing::Values(
        ReplyCase{"OneChunk", UsbReply::line("SSSGETWEIGHT:0.125"), "SSSGETWEIGHT:0.125"},
        ReplyCase{"ThreeChunks", UsbReply::chunks({"SSSGET", "WEIGHT:1", ".5\r\n"}),
                  "SSSGETWEIGHT:1.5"},
        ReplyCase{"CRAndLFInSeparateChunks", UsbReply::chunks({"abcdef\r", "\n"}), "abcdef"},
        ReplyCase{"OnlyCRLF", UsbReply::line(""), ""},
        ReplyCase{"LongerThanOnePacket", UsbReply::line(std::string(150, 'w')),
                  std::string(150, 'w')}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeoutCase {
    const char* name;
    UsbReply reply;
};

class LibusbTimeoutTest : public LibusbUmockdevTest,
                          public ::testing::WithParamInterface<TimeoutCase> {};

// Only CRLF ends a reply, so a silent printer, a reply without CRLF and a lone LF all time out.
// The elapsed time must reach the 300 ms timeout, and every claim and detach must be undone.
TEST_P(LibusbTimeoutTest, PendingReadIsCancelledAndTheDeviceReleasedForTheNextCommand) {
    EmulatedUsbDevice& printer = addPrinter();
    const UsbReply reply = GetParam().reply;
    printer.setResponder([reply](const std::string&) { return reply; });

    const auto started = std::chrono::steady_clock::now();
    ServiceError error = sendFailing("SSSGETWEIGHT", 300);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem);
    EXPECT_EQ(error.message(), "USB private command timed out");
    EXPECT_EQ(error.code(), kUsbTimeout);
    // The read was discarded in the kernel, not left behind.
    EXPECT_EQ(printer.transfersInFlight(), 0);
    EXPECT_EQ(printer.releases(), printer.claims());
    EXPECT_EQ(printer.driverAttaches(), printer.driverDetaches());

    // The first command's late output may come ahead of the new reply, so only a substring is
    // checked. The device received two lines and was released twice.
    printer.setResponder([](const std::string&) { return UsbReply::line("SSSGETWEIGHT:2"); });
    // Output the first command left behind comes first, as on a real printer.
    const std::string next = printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000);
    EXPECT_NE(next.find("SSSGETWEIGHT:2"), std::string::npos) << next;
    EXPECT_EQ(printer.linesReceived().size(), 2u);
    EXPECT_EQ(printer.releases(), 2);
}

INSTANTIATE_TEST_SUITE_P(Silences, LibusbTimeoutTest,
                         ::testing::Values(TimeoutCase{"NoReply", UsbReply::none()},
                                           TimeoutCase{"ReplyWithoutCRLF",
                                                       UsbReply::chunks({"1.5"})},
                                           TimeoutCase{"LFWithoutCR", UsbReply::chunks({"1.5\n"})}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stalled endpoint is reported as a read failure with kUsbError, the interface is still
// released, and the next command works.
TEST_F(LibusbUmockdevTest, StalledEndpointIsAReadFailure) {
    EmulatedUsbDevice& printer = addPrinter();
    printer.setResponder([](const std::string&) { return UsbReply::stall(); });
    ServiceError error = sendFailing("SSSGETWEIGHT", 3000);
    EXPECT_EQ(error.message(), "USB private command read failed");
    EXPECT_EQ(error.code(), kUsbError);
    EXPECT_EQ(printer.releases(), 1);

    printer.setResponder([](const std::string&) { return UsbReply::line("SSSGETWEIGHT:3"); });
    EXPECT_EQ(printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000), "SSSGETWEIGHT:3");
}

// When another driver holds the interface the claim fails, so nothing is written and nothing is
// released; once the interface is free the same service succeeds.
TEST_F(LibusbUmockdevTest, InterfaceHeldByAnotherDriverFailsTheWriteUntilItIsFree) {
    EmulatedUsbDevice& printer = addPrinter();
    printer.setInterfaceBusy(true);
    ServiceError error = sendFailing("SSSGETWEIGHT", 1000);
    EXPECT_EQ(error.message(), "USB private command write failed");
    EXPECT_TRUE(printer.linesReceived().empty());
    EXPECT_EQ(printer.claims(), 0);
    // An interface it never claimed is not released.
    EXPECT_EQ(printer.releases(), 0);

    printer.setInterfaceBusy(false);
    EXPECT_EQ(printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000), "SSSGETWEIGHT:0.125");
}

// Losing the device mid-reply fails the read with kUsbNoDevice. Once it is unplugged from the
// testbed, the next command cannot even open it and gets kUsbNotFound.
TEST_F(LibusbUmockdevTest, PrinterUnpluggedMidReplyFailsTheReadAndIsThenNotFound) {
    EmulatedUsbDevice& printer = addPrinter();
    printer.setResponder(
        [](const std::string&) { return UsbReply::chunks({"SSSGETWEIGHT:"}).thenDisconnect(); });
    ServiceError error = sendFailing("SSSGETWEIGHT", 3000);
    EXPECT_EQ(error.message(), "USB private command read failed");
    EXPECT_EQ(error.code(), kUsbNoDevice);

    testbed_->unplug(printer);
    ServiceError next = sendFailing("SSSGETWEIGHT", 1000);
    EXPECT_EQ(next.message(), "USB printer open failed");
    EXPECT_EQ(next.code(), kUsbNotFound);
}

// Both printers are the same model, so only the serial in kURI sets them apart; A0 is never
// claimed or written to.
TEST_F(LibusbUmockdevTest, SerialInTheURIPicksItsPrinterAmongTwoOfTheSameModel) {
    EmulatedUsbDevice& first = addPrinter("A0");
    EmulatedUsbDevice& second = addPrinter("A1");
    EXPECT_EQ(printService().sendPrivateCommand("SSSGETWEIGHT", kURI, 3000), "SSSGETWEIGHT:0.125");
    EXPECT_TRUE(first.linesReceived().empty());
    EXPECT_EQ(first.claims(), 0);
    EXPECT_EQ(second.linesReceived(), std::vector<std::string>{"SSSGETWEIGHT"});
}

}  // namespace
}  // namespace tessaly
