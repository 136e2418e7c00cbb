#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/bridge-error.h"
#include "host/bridge-logger.h"
#include "host/dispatch.h"
#include "platform/libusb/libusb-host.h"
#include "platform/usb-host.h"
#include "printcore/print-core-bridge.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

// CTest runs this inside a umockdev testbed (usb-bus.umockdev): bus 1 holds a
// root hub (address 1) and, on its port 3, a printer (address 5) whose string
// descriptors cannot be read. No printer there answers to a serial.

bool inTestbed() {
    return std::getenv("UMOCKDEV_DIR") != nullptr;
}

TEST(LibusbHostTest, EnumerationListsTheBusAndOpensByReference) {
    if (!inTestbed()) {
        GTEST_SKIP() << "runs in the umockdev testbed that CTest sets up";
    }
    auto host = makeLibusbHost();
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(host->enumerateDevices(devices), kIOReturnSuccess);
    std::vector<std::string> references;
    for (const auto& device : devices) {
        references.push_back(device.hostReference);
    }
    std::sort(references.begin(), references.end());
    EXPECT_EQ(references, (std::vector<std::string>{"1:1", "1:5"}));

    auto printer = std::find_if(devices.begin(), devices.end(),
                                [](const UsbDeviceInfo& d) { return d.hostReference == "1:5"; });
    ASSERT_NE(printer, devices.end());
    // Bus 1 in the top byte, port 3 in the next four bits.
    EXPECT_EQ(printer->locationID, std::to_string((1u << 24) | (3u << 20)));
    std::shared_ptr<UsbDevice> opened;
    EXPECT_EQ(host->openDevice(*printer, opened), kIOReturnSuccess);
    EXPECT_TRUE(opened);

    opened.reset();
    UsbDeviceInfo missing;
    missing.hostReference = "255:255";
    EXPECT_EQ(host->openDevice(missing, opened), kIOReturnNotFound);
    EXPECT_FALSE(opened);
}

TEST(LibusbHostTest, ChannelOnTheRealStackAnswersOpenFailedWithNotFound) {
    test::TempDir dir;
    BridgeLogger logger(1000, dir.file("recovery.log"));
    RunLoop loop;
    PrintCoreBridge bridge(logger, loop, nullptr, makeSystemUsbHost());
    try {
        bridge.sendPrivateCommand("SSSGETWEIGHT",
                                  "usb://Mirelo/LT-400?serial=tessaly-no-such-serial", 500);
        FAIL() << "a command reached a printer that cannot exist";
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.kind(), BridgeError::Kind::printCore);
        EXPECT_EQ(error.message(), "USB printer open failed");
        EXPECT_EQ(error.code(), kIOReturnNotFound);
    }
}

}  // namespace
}  // namespace tessaly
