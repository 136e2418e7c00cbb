#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace tessaly::test {

/// What the emulated printer sends back for one command line.
///
///   UsbReply::line("SSSGETWEIGHT:1.5")          one chunk ending in CR LF
///   UsbReply::chunks({"SSSGET", "WEIGHT:1\r\n"}) one bulk IN transfer per chunk
///   UsbReply::chunks({"1.5"})                    no CR LF: never completes
///   UsbReply::none()                             nothing at all
///   UsbReply::stall()                            the IN endpoint halts
///   UsbReply::chunks({"SSS"}).thenDisconnect()   unplugged after the first chunk
struct UsbReply {
    enum class End { waits, stall, disconnect };
    std::vector<std::string> pieces;
    End end = End::waits;

    static UsbReply line(const std::string& text);
    static UsbReply chunks(std::vector<std::string> chunks);
    static UsbReply none();
    static UsbReply stall();
    UsbReply thenDisconnect() &&;
};

/// How one emulated device looks in sysfs and its descriptors.
struct EmulatedUsbDeviceDescription {
    std::string serial;
    std::string product;
    /// Interface class 7 (printer) with a bulk OUT and a bulk IN endpoint;
    /// otherwise a vendor-specific interface with the same endpoints.
    bool printerClass = true;
    /// The sysfs "serial" and "product" attributes; without them the strings
    /// come only from the string descriptors, over the control pipe.
    bool sysfsStrings = true;
    /// The root hub port it is plugged into; 0: the same as its device
    /// address. Two devices must not share a port.
    int port = 0;
};

/// One emulated USB device at the kernel's interface: a sysfs entry with its
/// descriptors and a usbdevfs node whose ioctls (claim, release, driver
/// detach and attach, URB submit, reap and discard, string descriptors) are
/// answered as a printer would. Each complete line written to the bulk OUT
/// endpoint goes to the responder; its reply is fed to the bulk IN transfers.
class EmulatedUsbDevice {
  public:
    using Responder = std::function<UsbReply(const std::string& line)>;

    ~EmulatedUsbDevice();
    EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
    EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

    void setResponder(Responder responder);
    /// Output sent now, unasked: a reply the responder held back.
    void emit(UsbReply reply);
    /// Claims fail with EBUSY (another driver holds the interface) until cleared.
    void setInterfaceBusy(bool busy);

    /// Every line written so far (without CR LF), in order.
    std::vector<std::string> linesReceived() const;
    /// The wire as seen by the printer: "> line" for each write, "< chunk" for
    /// each chunk read back.
    std::vector<std::string> wire() const;
    int claims() const;
    int releases() const;
    int driverDetaches() const;
    int driverAttaches() const;
    /// Times the node was opened by libusb (its capability query on open).
    int opens() const;
    /// Control transfers seen (string descriptor reads and the like).
    int controlTransfers() const;
    /// URBs submitted and not yet reaped or discarded.
    int transfersInFlight() const;
    /// Waits until `predicate` holds for this device's state.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    const std::string& devnode() const { return devnode_; }
    const std::string& sysfsPath() const { return sysfsPath_; }

  private:
    friend class UsbTestbed;
    struct Urb;
    struct Handler;
    EmulatedUsbDevice(UMockdevTestbed* testbed, int number,
                      EmulatedUsbDeviceDescription description);

    UMockdevTestbed* testbed_;
    EmulatedUsbDeviceDescription description_;
    std::string devnode_;
    std::string sysfsPath_;
    std::unique_ptr<Handler> handler_;
};

/// A umockdev testbed: sysfs, udev and /dev of this process (and of the
/// children that inherit UMOCKDEV_DIR and the preload) show only the devices
/// added here. Needs the process to run with libumockdev-preload.
class UsbTestbed {
  public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    /// True when the umockdev preload library is in LD_PRELOAD.
    static bool available();

    EmulatedUsbDevice& addDevice(EmulatedUsbDeviceDescription description);
    /// Takes the device off the bus: gone from sysfs, its node answers ENODEV.
    void unplug(EmulatedUsbDevice& device);
    /// The testbed's root, for UMOCKDEV_DIR of child processes.
    std::string root() const;

  private:
    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<EmulatedUsbDevice>> devices_;
};

}  // namespace tessaly::test
