#include <gtest/gtest.h>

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

// The machines this runs on have no USB bus: the real stack starts, finds no
// printer and the channel says so with the not-found status.

TEST(LibusbHostTest, EnumerationWorksAndFindsNoSuchDevice) {
    auto host = makeLibusbHost();
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(host->enumerateDevices(devices), kIOReturnSuccess);
    for (const auto& device : devices) {
        EXPECT_NE(device.serialNumber, "tessaly-no-such-serial");
    }
    std::shared_ptr<UsbDevice> opened;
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
