/*
 * Emulates a USB printer for tests by answering usbdevfs ioctls on a umockdev testbed node, with
 * the device record holding its descriptors and sysfs attributes. UsbTestbed owns the testbed and
 * its devices. Each EmulatedUsbDevice attaches a Handler, which runs on umockdev's worker thread
 * and keeps all printer state under one mutex that the test thread's accessors also take. Bytes
 * from bulk OUT transfers are cut into CRLF lines and handed to a responder, whose UsbReply is
 * queued as output. That output fills pending bulk IN transfers only when the client reaps them.
 * Counters and a wire log let tests check claims, driver detaches and traffic, and waitFor polls
 * them.
 */
#include "tests/support/emulated-usb-printer.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>

namespace tessaly::test {

// CRLF is appended because the emulated printer also splits its input on CRLF.
UsbReply UsbReply::line(const std::string& text) {
    return chunks({text + "\r\n"});
}

// Each piece stays a separate queue entry, so an IN transfer never gets bytes from two pieces.
UsbReply UsbReply::chunks(std::vector<std::string> pieces) {
    UsbReply reply;
    reply.pieces = std::move(pieces);
    return reply;
}

// No pieces and an end of "waits" leave queue() with nothing to add.
UsbReply UsbReply::none() {
    return {};
}

// No bytes; queue() adds only a marker, which fails the next reaped IN transfer with EPIPE.
UsbReply UsbReply::stall() {
    UsbReply reply;
    reply.end = End::stall;
    return reply;
}

// The && qualifier restricts this to temporaries, as in UsbReply::line("ok").thenDisconnect().
// After the pieces, one IN transfer then ends with ENODEV and the device counts as disconnected.
UsbReply UsbReply::thenDisconnect() && {
    end = End::disconnect;
    return std::move(*this);
}

namespace {

constexpr uint16_t kVendor = 0x1d6b;
constexpr uint16_t kProduct = 0x4c50;
// The IN endpoint address has the direction bit set, which is how USB tells it apart from OUT
// endpoint 1.
constexpr uint8_t kEndpointOut = 0x01;
constexpr uint8_t kEndpointIn = 0x82;
// Every control URB buffer starts with this many setup bytes, and the data stage follows them.
constexpr std::size_t kSetupSize = 8;

// Two lowercase digits per byte, high nibble first: {0x1D, 0x6B} gives "1d6b".
std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

/// Device descriptor and one configuration: one interface with a bulk OUT and
/// a bulk IN endpoint of 64 bytes; class 7/1/2 (bidirectional printer) or 0xFF.
std::string descriptorsHex(bool printerClass) {
    const uint8_t interfaceClass = printerClass ? 0x07 : 0xFF;
    const uint8_t subclass = printerClass ? 0x01 : 0x00;
    const uint8_t protocol = printerClass ? 0x02 : 0x00;
    // Sixteen-bit fields are written low byte first, so kVendor & 0xFF comes before kVendor >> 8.
    std::vector<uint8_t> bytes = {
        18,
        0x01,
        0x00,
        0x02,
        0x00,
        0x00,
        0x00,
        64,
        kVendor & 0xFF,
        kVendor >> 8,
        kProduct & 0xFF,
        kProduct >> 8,
        0x00,
        0x01,
        1,
        2,
        3,
        1,
        9,
        0x02,
        32,
        0,
        1,
        1,
        0,
        0xC0,
        50,
        9,
        0x04,
        0,
        0,
        2,
        interfaceClass,
        subclass,
        protocol,
        0,
        7,
        0x05,
        kEndpointOut,
        0x02,
        64,
        0,
        0,
        7,
        0x05,
        kEndpointIn,
        0x02,
        64,
        0,
        0,
    };
    return hexOf(bytes);
}

/// A string descriptor: length, type 3, UTF-16LE text (ASCII only here).
std::vector<uint8_t> stringDescriptor(const std::string& text) {
    // The length counts the two header bytes plus two per character, so "AB" gives {6, 3, 'A', 0,
    // 'B', 0}.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace

/// One URB the client submitted: its resolved copy and the resolved buffer.
struct EmulatedUsbDevice::Urb {
    // Both members are references taken by submit(); release() drops them once the URB is reaped,
    // refused or left over at destruction.
    UMockdevIoctlData* data = nullptr;
    UMockdevIoctlData* buffer = nullptr;

    usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

/// The ioctl handler and the printer's state. The handler runs on umockdev's
/// worker thread; tests read the state from their own, hence the lock.
struct EmulatedUsbDevice::Handler {
    /// One piece of pending printer output.
    struct Output {
        std::string bytes;
        UsbReply::End end = UsbReply::End::waits;
        // A marker entry carries no bytes; its end says whether the IN transfer that reaches it
        // stalls or sees the device gone.
        bool marker = false;
    };

    UMockdevIoctlBase* base = nullptr;
    const EmulatedUsbDeviceDescription* description = nullptr;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Responder responder;
    // Set by tests to act as if another program holds the interface: claims fail with EBUSY, and
    // so do bulk transfers while no claim is held.
    bool busy = false;
    bool disconnected = false;
    // OUT bytes after the last CRLF, kept until a later transfer completes the line.
    std::string written;
    std::deque<Output> output;
    // Bulk IN URBs waiting for output, in submission order.
    std::list<Urb> waitingIn;
    // URBs already complete, reaped before any waiting IN transfer.
    std::list<Urb> finished;
    std::vector<std::string> lines;
    // Traffic in order: "> " for each received line, "< " for each chunk sent back.
    std::vector<std::string> wire;
    int claims = 0;
    int releases = 0;
    int detaches = 0;
    int attaches = 0;
    int controls = 0;
    int opens = 0;

    // self is the Handler pointer given to g_signal_connect_after in the constructor.
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<Handler*>(self)->handle(client);
    }

    static void release(Urb& urb) {
        if (urb.buffer != nullptr) {
            umockdev_ioctl_data_unref(urb.buffer);
        }
        umockdev_ioctl_data_unref(urb.data);
    }

    // The lock is held for the whole dispatch, and waiters are woken after every ioctl. dispatch()
    // returns TRUE in every case, so this handler answers all ioctls on the node itself.
    gboolean handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::unique_lock guard(lock);
        gboolean handled = dispatch(client, request, arg);
        changed.notify_all();
        return handled;
    }

    static void fail(UMockdevIoctlClient* client, int error) {
        umockdev_ioctl_client_complete(client, -1, error);
    }

    static void succeed(UMockdevIoctlClient* client) {
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    gboolean dispatch(UMockdevIoctlClient* client, gulong request, UMockdevIoctlData* arg) {
        switch (request) {
            // Counted as an open of the node.
            case USBDEVFS_GET_CAPABILITIES: {
                ++opens;
                UMockdevIoctlData* caps =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
                *reinterpret_cast<uint32_t*>(caps->data) =
                    USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
                umockdev_ioctl_data_unref(caps);
                succeed(client);
                return TRUE;
            }
            case USBDEVFS_DISCONNECT_CLAIM:
            case USBDEVFS_CLAIMINTERFACE:
                // A vanished device is reported before a busy one.
                if (disconnected) {
                    fail(client, ENODEV);
                } else if (busy) {
                    fail(client, EBUSY);
                } else {
                    // Claiming with disconnect takes the interface from the printer driver.
                    detaches += request == USBDEVFS_DISCONNECT_CLAIM ? 1 : 0;
                    ++claims;
                    succeed(client);
                }
                return TRUE;
            case USBDEVFS_RELEASEINTERFACE:
                if (disconnected) {
                    fail(client, ENODEV);
                } else {
                    ++releases;
                    succeed(client);
                }
                return TRUE;
            // Reported as no driver bound to the interface.
            case USBDEVFS_GETDRIVER:
                fail(client, ENODATA);
                return TRUE;
            // The nested ioctl code decides which counter moves: connect counts as an attach,
            // disconnect as a detach.
            case USBDEVFS_IOCTL: {
                UMockdevIoctlData* call =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
                const int code = reinterpret_cast<usbdevfs_ioctl*>(call->data)->ioctl_code;
                umockdev_ioctl_data_unref(call);
                if (disconnected) {
                    fail(client, ENODEV);
                    return TRUE;
                }
                attaches += code == static_cast<int>(USBDEVFS_CONNECT) ? 1 : 0;
                detaches += code == static_cast<int>(USBDEVFS_DISCONNECT) ? 1 : 0;
                succeed(client);
                return TRUE;
            }
            // Accepted without changing any state.
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESET:
            case USBDEVFS_RESETEP:
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_SETCONFIGURATION:
                succeed(client);
                return TRUE;
            case USBDEVFS_SUBMITURB:
                submit(client, arg);
                return TRUE;
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
                reap(client, arg);
                return TRUE;
            case USBDEVFS_DISCARDURB:
                discard(client, arg);
                return TRUE;
            default:
                // Anything else is answered as an unsupported ioctl.
                fail(client, ENOTTY);
                return TRUE;
        }
    }

    // Control and OUT transfers complete at once and are queued for reaping. IN transfers wait for
    // output. Any other type or endpoint is refused with EINVAL.
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        if (disconnected) {
            fail(client, ENODEV);
            return;
        }
        Urb urb;
        urb.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        usbdevfs_urb* raw = urb.urb();
        urb.buffer = umockdev_ioctl_data_resolve(urb.data, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(raw->buffer_length), nullptr);
        auto* bytes = reinterpret_cast<uint8_t*>(urb.buffer->data);
        // Reset before the branches, so a reaped URB shows only what this handler set.
        raw->status = 0;
        raw->actual_length = 0;
        if (raw->type == USBDEVFS_URB_TYPE_CONTROL) {
            control(raw, bytes);
            finished.push_back(urb);
        } else if (raw->type == USBDEVFS_URB_TYPE_BULK && raw->endpoint == kEndpointOut) {
            // Refused when the interface is busy and this client holds no claim: with one claim
            // and one release, the transfer fails.
            if (busy && claims == releases) {
                release(urb);
                fail(client, EBUSY);
                return;
            }
            written.append(reinterpret_cast<const char*>(bytes),
                           static_cast<std::size_t>(raw->buffer_length));
            raw->actual_length = raw->buffer_length;
            finished.push_back(urb);
            // Runs the responder under the lock, so a responder must not call the device's
            // accessors; they would lock the same non-recursive mutex.
            takeLines();
        } else if (raw->type == USBDEVFS_URB_TYPE_BULK && raw->endpoint == kEndpointIn) {
            if (busy && claims == releases) {
                release(urb);
                fail(client, EBUSY);
                return;
            }
            waitingIn.push_back(urb);
        } else {
            release(urb);
            fail(client, EINVAL);
            return;
        }
        succeed(client);
    }

    /// Standard requests on the default pipe: string descriptors and GET_INTERFACE.
    void control(usbdevfs_urb* raw, uint8_t* bytes) {
        ++controls;
        const uint8_t requestType = bytes[0];
        const uint8_t request = bytes[1];
        // The setup packet is little-endian, so the descriptor type is the high byte of value and
        // the index is the low byte.
        const uint16_t value = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
        // The space left after the setup bytes is the most the answer may fill.
        const std::size_t room = static_cast<std::size_t>(raw->buffer_length) - kSetupSize;
        std::vector<uint8_t> answer;
        // A standard device-to-host string descriptor request; indexes 1 to 3 give manufacturer,
        // product and serial.
        if (requestType == 0x80 && request == 0x06 && (value >> 8) == 0x03) {
            const uint8_t index = value & 0xFF;
            if (index == 0) {
                // Index 0 gets this fixed four-byte descriptor.
                answer = {4, 0x03, 0x09, 0x04};
            } else if (index == 1) {
                answer = stringDescriptor("Emulated Maker");
            } else if (index == 2) {
                answer = stringDescriptor(description->product);
            } else if (index == 3) {
                answer = stringDescriptor(description->serial);
            }
        } else if (requestType == 0x81 && request == 0x0A) {
            answer = {0};
        }
        // Any other request, or a string index above 3, stalls the control pipe.
        if (answer.empty()) {
            raw->status = -EPIPE;
            return;
        }
        // Answers are cut to fit: with room for 2 bytes, only the length and type bytes of a
        // string descriptor are copied.
        const std::size_t count = std::min(room, answer.size());
        std::memcpy(bytes + kSetupSize, answer.data(), count);
        raw->actual_length = static_cast<int>(count);
    }

    void takeLines() {
        // With written = "A\r\nB", this takes line "A" and keeps "B" until its CRLF arrives.
        for (std::size_t end; (end = written.find("\r\n")) != std::string::npos;) {
            std::string line = written.substr(0, end);
            written.erase(0, end + 2);
            lines.push_back(line);
            wire.push_back("> " + line);
            // Without a responder, nothing is queued, so IN transfers keep waiting.
            queue(responder ? responder(line) : UsbReply::none());
        }
    }

    void queue(UsbReply reply) {
        for (auto& chunk : reply.pieces) {
            output.push_back({std::move(chunk), UsbReply::End::waits, false});
        }
        // The end marker goes after the pieces, so all their bytes are sent before the stall or
        // disconnect.
        if (reply.end != UsbReply::End::waits) {
            output.push_back({"", reply.end, true});
        }
    }

    // Completed URBs come first. Then, once disconnected, waiting IN transfers end with ENODEV;
    // otherwise they take the next output. Failing all that, both reap ioctls return EAGAIN
    // instead of blocking.
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        Urb urb;
        if (!finished.empty()) {
            urb = finished.front();
            finished.pop_front();
        } else if (!waitingIn.empty() && disconnected) {
            urb = waitingIn.front();
            waitingIn.pop_front();
            urb.urb()->status = -ENODEV;
        } else if (!waitingIn.empty() && !output.empty()) {
            urb = waitingIn.front();
            waitingIn.pop_front();
            feed(urb);
        } else {
            fail(client, EAGAIN);
            return;
        }
        // The caller's pointer argument receives the client-side address of the reaped URB.
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
        umockdev_ioctl_data_unref(pointer);
        succeed(client);
        // Only the handler's references are dropped; the client keeps its URB.
        release(urb);
    }

    /// Hands the next piece of output to one IN transfer.
    void feed(Urb& urb) {
        usbdevfs_urb* raw = urb.urb();
        Output& next = output.front();
        // A marker consumes one IN transfer and sends no bytes. A disconnect marker also makes
        // later claims, submits and nested ioctls fail with ENODEV.
        if (next.marker) {
            if (next.end == UsbReply::End::stall) {
                raw->status = -EPIPE;
            } else {
                raw->status = -ENODEV;
                disconnected = true;
            }
            output.pop_front();
            return;
        }
        // A piece longer than the buffer is split: 100 bytes into a 64-byte buffer send 64 now and
        // leave 36 for the next IN transfer.
        const std::size_t count =
            std::min(next.bytes.size(), static_cast<std::size_t>(raw->buffer_length));
        std::memcpy(urb.buffer->data, next.bytes.data(), count);
        raw->actual_length = static_cast<int>(count);
        wire.push_back("< " + next.bytes.substr(0, count));
        next.bytes.erase(0, count);
        if (next.bytes.empty()) {
            output.pop_front();
        }
    }

    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        // The argument is the client-side address of the URB to cancel.
        const gulong address = *reinterpret_cast<gulong*>(arg->data);
        auto match = std::find_if(waitingIn.begin(), waitingIn.end(), [address](const Urb& urb) {
            return urb.data->client_addr == address;
        });
        // Only waiting IN transfers can be cancelled; other URBs are already complete.
        if (match == waitingIn.end()) {
            fail(client, EINVAL);
            return;
        }
        // The cancelled URB is moved to finished with ENOENT, so the client still reaps it.
        match->urb()->status = -ENOENT;
        finished.push_back(*match);
        waitingIn.erase(match);
        succeed(client);
    }
};

EmulatedUsbDevice::EmulatedUsbDevice(UMockdevTestbed* testbed, int number,
                                     EmulatedUsbDeviceDescription description)
    : testbed_(testbed),
      description_(std::move(description)),
      handler_(std::make_unique<Handler>()) {
    char node[64];
    // Device numbers are zero-padded to three digits: number 2 gives /dev/bus/usb/001/002.
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", number);
    devnode_ = node;
    // A port of 0 means the device number is used as the port.
    const int port = description_.port != 0 ? description_.port : number;
    sysfsPath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    handler_->description = &description_;
    handler_->base = umockdev_ioctl_base_new();
    // The handler is registered before the node is attached, so the first ioctl already reaches
    // it.
    g_signal_connect_after(handler_->base, "handle-ioctl", G_CALLBACK(&Handler::onIoctl),
                           handler_.get());
    // The handler first, so that the node answers as soon as udev lists it.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_->base, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot attach the ioctl handler: " + message);
    }
    // substr(4) drops "/sys" and substr(5) drops "/dev/", giving the relative forms that the
    // record lines use.
    std::string record = "P: " + sysfsPath_.substr(4) + "\n";
    record += "N: " + devnode_.substr(5) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device\n";
    // node + 17 skips "/dev/bus/usb/001/", leaving the three-digit device number.
    record += "E: BUSNUM=001\nE: DEVNUM=" + std::string(node + 17) + "\n";
    record += "E: DEVNAME=" + devnode_ + "\n";
    record += "A: busnum=1\\n\nA: devnum=" + std::to_string(number) + "\\n\n";
    record += "A: devpath=" + std::to_string(port) + "\\n\n";
    record += "A: bConfigurationValue=1\\n\nA: speed=480\\n\n";
    // Without these, manufacturer, product and serial are known only through string descriptor
    // requests.
    if (description_.sysfsStrings) {
        record += "A: manufacturer=Emulated Maker\\n\n";
        record += "A: product=" + description_.product + "\\n\n";
        record += "A: serial=" + description_.serial + "\\n\n";
    }
    record += "H: descriptors=" + descriptorsHex(description_.printerClass) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot add the device: " + message);
    }
}

// Detaching first stops further ioctls before the queued URBs are released under the lock and the
// handler base is dropped.
EmulatedUsbDevice::~EmulatedUsbDevice() {
    umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), nullptr);
    {
        std::lock_guard guard(handler_->lock);
        for (auto* list : {&handler_->waitingIn, &handler_->finished}) {
            for (Urb& urb : *list) {
                Handler::release(urb);
            }
            list->clear();
        }
    }
    g_object_unref(handler_->base);
}

// Taken under the lock because takeLines() calls the responder on the worker thread.
void EmulatedUsbDevice::setResponder(Responder responder) {
    std::lock_guard guard(handler_->lock);
    handler_->responder = std::move(responder);
}

// Queues output without any request from the client; waiting IN transfers receive it on their next
// reap.
void EmulatedUsbDevice::emit(UsbReply reply) {
    std::lock_guard guard(handler_->lock);
    handler_->queue(std::move(reply));
    handler_->changed.notify_all();
}

void EmulatedUsbDevice::setInterfaceBusy(bool busy) {
    std::lock_guard guard(handler_->lock);
    handler_->busy = busy;
}

std::vector<std::string> EmulatedUsbDevice::linesReceived() const {
    std::lock_guard guard(handler_->lock);
    return handler_->lines;
}

std::vector<std::string> EmulatedUsbDevice::wire() const {
    std::lock_guard guard(handler_->lock);
    return handler_->wire;
}

int EmulatedUsbDevice::claims() const {
    std::lock_guard guard(handler_->lock);
    return handler_->claims;
}

int EmulatedUsbDevice::releases() const {
    std::lock_guard guard(handler_->lock);
    return handler_->releases;
}

int EmulatedUsbDevice::driverDetaches() const {
    std::lock_guard guard(handler_->lock);
    return handler_->detaches;
}

int EmulatedUsbDevice::driverAttaches() const {
    std::lock_guard guard(handler_->lock);
    return handler_->attaches;
}

int EmulatedUsbDevice::opens() const {
    std::lock_guard guard(handler_->lock);
    return handler_->opens;
}

int EmulatedUsbDevice::controlTransfers() const {
    std::lock_guard guard(handler_->lock);
    return handler_->controls;
}

// Counts IN transfers still waiting plus URBs completed but not yet reaped.
int EmulatedUsbDevice::transfersInFlight() const {
    std::lock_guard guard(handler_->lock);
    return static_cast<int>(handler_->waitingIn.size() + handler_->finished.size());
}

bool EmulatedUsbDevice::waitFor(const std::function<bool()>& predicate,
                                std::chrono::milliseconds timeout) const {
    // The predicate takes the lock itself through the accessors; poll on changes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each wait lasts at most 20 ms, so a change made without a notification is still seen. After
    // the deadline, one last check of the predicate decides the result.
    while (!predicate()) {
        std::unique_lock guard(handler_->lock);
        if (handler_->changed.wait_until(guard,
                                         std::min(deadline, std::chrono::steady_clock::now() +
                                                                std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            guard.unlock();
            return predicate();
        }
    }
    return true;
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed() {
    // Devices go first because their destructors detach from the testbed that is unreferenced
    // next.
    devices_.clear();
    g_object_unref(testbed_);
}

bool UsbTestbed::available() {
    const char* preload = std::getenv("LD_PRELOAD");
    // umockdev intercepts device access only when its preload library is loaded.
    return preload != nullptr && std::strstr(preload, "libumockdev-preload.so") != nullptr;
}

EmulatedUsbDevice& UsbTestbed::addDevice(EmulatedUsbDeviceDescription description) {
    // Numbering starts at 2, so the third device added gets 004.
    const int number = static_cast<int>(devices_.size()) + 2;
    devices_.push_back(std::unique_ptr<EmulatedUsbDevice>(
        new EmulatedUsbDevice(testbed_, number, std::move(description))));
    return *devices_.back();
}

// The flag is set before the device is removed, so ioctls that arrive during the removal already
// fail with ENODEV.
void UsbTestbed::unplug(EmulatedUsbDevice& device) {
    {
        std::lock_guard guard(device.handler_->lock);
        device.handler_->disconnected = true;
    }
    umockdev_testbed_remove_device(testbed_, device.sysfsPath_.c_str());
}

std::string UsbTestbed::root() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    // The directory string is copied before the umockdev buffer is freed.
    std::string text = root;
    g_free(root);
    return text;
}

}  // namespace tessaly::test
