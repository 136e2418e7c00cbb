/*
 * Implements the USB host interface on libusb: listing devices, opening one by bus and address,
 * and running blocking bulk transfers on its interfaces. One LibusbContext owns the libusb context
 * and a thread that handles its events. Each device handle holds a shared pointer to that context,
 * and each interface holds one to its handle, so the context outlives everything opened and a
 * handle outlives its interfaces. A transfer is submitted asynchronously, and the calling thread
 * then waits on a condition variable until the completion callback, running on the event thread,
 * marks it done. abortPipe and close cancel pending transfers to wake those waiters.
 */
#include "platform/libusb/libusb-host.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

namespace tessaly {

namespace {

// Returned for LIBUSB_ERROR_NO_DEVICE and for a transfer whose device has gone; the next constant
// is returned for LIBUSB_ERROR_ACCESS.
constexpr int32_t kUsbNoDevice = static_cast<int32_t>(0xE00002C0);
constexpr int32_t kUsbNotPrivileged = static_cast<int32_t>(0xE00002C1);
// The time limit for the GET_INTERFACE request in alternateSetting.
constexpr unsigned kControlTimeoutMillis = 1000;
/// Device to host, standard request, interface recipient.
constexpr uint8_t kGetInterfaceRequestType = 0x81;

// Busy maps to exclusive access, which openInterface still treats as usable. Any libusb code not
// listed becomes kUsbError.
int32_t statusFromLibusb(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return kUsbSuccess;
        case LIBUSB_ERROR_TIMEOUT:
            return kUsbTimeout;
        case LIBUSB_ERROR_BUSY:
            return kUsbExclusiveAccess;
        case LIBUSB_ERROR_NOT_FOUND:
            return kUsbNotFound;
        case LIBUSB_ERROR_NO_DEVICE:
            return kUsbNoDevice;
        case LIBUSB_ERROR_ACCESS:
            return kUsbNotPrivileged;
        default:
            return kUsbError;
    }
}

// A cancelled transfer, as abortPipe and close produce, reads as kUsbAborted; stalls, overflows
// and other failures become kUsbError.
int32_t statusFromTransfer(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return kUsbSuccess;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return kUsbTimeout;
        case LIBUSB_TRANSFER_CANCELLED:
            return kUsbAborted;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return kUsbNoDevice;
        default:
            return kUsbError;
    }
}

/// The bus and port path packed as one number: bus in the top byte, then one
/// nibble per port from the root down.
std::string locationIDFor(libusb_device* device) {
    uint8_t ports[8];
    // A negative depth (a failed lookup) skips the loop and leaves only the bus byte.
    int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    uint32_t location = static_cast<uint32_t>(libusb_get_bus_number(device)) << 24;
    int shift = 20;
    // Six nibbles fit below the bus byte, so ports deeper than six are dropped, and each port is
    // cut to four bits. Bus 1 with ports 4 then 2 gives 0x01000000 | 0x400000 | 0x020000 =
    // 0x01420000, which is written as decimal 21102592.
    for (int i = 0; i < depth && shift >= 0; ++i, shift -= 4) {
        location |= static_cast<uint32_t>(ports[i] & 0x0F) << shift;
    }
    return std::to_string(location);
}

// A "bus:address" string such as "1:7". openDevice finds a device again by this string alone.
std::string referenceFor(libusb_device* device) {
    return std::to_string(libusb_get_bus_number(device)) + ":" +
           std::to_string(libusb_get_device_address(device));
}

std::string stringDescriptor(libusb_device_handle* handle, uint8_t index) {
    // Index 0 means the device has no such string; a null handle means the device could not be
    // opened.
    if (handle == nullptr || index == 0) {
        return "";
    }
    unsigned char text[256];
    // A length of zero or less is either an error or an empty string, and both give "".
    int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (length <= 0) {
        return "";
    }
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
}

constexpr uint8_t kPrinterInterfaceClass = 7;

/// The device's folder in sysfs: bus number, then the port path ("1-4.2");
/// "" when libusb cannot give the ports (a root hub).
std::string sysfsFolderFor(libusb_device* device) {
    uint8_t ports[8];
    int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    if (depth <= 0) {
        return "";
    }
    std::string name = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < depth; ++i) {
        name += (i > 0 ? "." : "") + std::to_string(ports[i]);
    }
    return "/sys/bus/usb/devices/" + name;
}

/// One line of a sysfs attribute without its line end; "" when absent.
std::string sysfsAttribute(const std::string& folder, const char* name) {
    if (folder.empty()) {
        return "";
    }
    // "e" is the glibc close-on-exec flag, so child processes do not inherit the file.
    std::FILE* file = std::fopen((folder + "/" + name).c_str(), "re");
    if (file == nullptr) {
        return "";
    }
    char line[256] = {};
    std::string value;
    // Only the first line is read, up to 255 characters.
    if (std::fgets(line, sizeof line, file) != nullptr) {
        value = line;
    }
    std::fclose(file);
    // Drops the line end that sysfs adds, along with any carriage return.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return value;
}

/// Whether any interface of the first configuration is of the printer
/// class, read from the descriptors the kernel cached: no open.
bool hasPrinterInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    // Index 0 is the first configuration; if it cannot be read, the device counts as no printer.
    if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    bool found = false;
    // Every alternate setting of every interface is checked, and the search stops at the first one
    // of the printer class.
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        for (int j = 0; j < config->interface[i].num_altsetting && !found; ++j) {
            found = config->interface[i].altsetting[j].bInterfaceClass == kPrinterInterfaceClass;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

}  // namespace

/// One libusb context and the thread that runs its event handling, which
/// completes every asynchronous transfer. Everything opened from it keeps it alive.
class LibusbContext {
  public:
    // If libusb_init fails, the context stays null and no event thread starts; the mapped status
    // is what enumerateDevices and openDevice then return.
    LibusbContext() {
        status_ = statusFromLibusb(libusb_init(&context_));
        if (status_ != kUsbSuccess) {
            context_ = nullptr;
            return;
        }
        // Each pass handles whatever events are ready. Completion callbacks run here, so without
        // this thread no waiting transfer would ever finish.
        events_ = std::thread([this] {
            while (!stopping_.load()) {
                libusb_handle_events_completed(context_, nullptr);
            }
        });
    }

    ~LibusbContext() {
        if (context_ == nullptr) {
            return;
        }
        // The order matters. The flag is set before the interrupt so that the woken loop sees it
        // and exits, and the thread is joined before libusb_exit frees the context it uses.
        stopping_ = true;
        libusb_interrupt_event_handler(context_);
        events_.join();
        libusb_exit(context_);
    }

    libusb_context* get() const { return context_; }
    int32_t status() const { return status_; }

  private:
    libusb_context* context_ = nullptr;
    // Stays kUsbError until libusb_init reports; after that it holds the mapped result.
    int32_t status_ = kUsbError;
    std::atomic<bool> stopping_{false};
    std::thread events_;
};

/// An open device handle, closed when the device and all its interfaces are done with it.
class LibusbHandle {
  public:
    // Holding the context means libusb_exit cannot run while this handle is open.
    LibusbHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {}
    // Runs when the last device or interface sharing the handle lets go of it.
    ~LibusbHandle() { libusb_close(handle_); }
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    libusb_device_handle* get() const { return handle_; }

  private:
    std::shared_ptr<LibusbContext> context_;
    libusb_device_handle* handle_;
};

namespace {

/// Endpoint address, attributes and packet size of one pipe.
struct LibusbPipe {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
};

class LibusbInterface : public UsbInterface {
  public:
    // `claimed` tells close whether to release the interface. It is false when the claim found the
    // interface busy.
    LibusbInterface(std::shared_ptr<LibusbHandle> handle, uint8_t number, bool claimed,
                    std::vector<LibusbPipe> pipes)
        : handle_(std::move(handle)),
          number_(number),
          claimed_(claimed),
          pipes_(std::move(pipes)) {}

    ~LibusbInterface() override { close(); }

    int32_t numEndpoints(uint8_t& count) override {
        count = static_cast<uint8_t>(pipes_.size());
        return kUsbSuccess;
    }

    // Pipe references start at 1. The transfer type is the low bits of the endpoint attributes.
    int32_t pipeProperties(uint8_t pipeRef, UsbPipeProperties& properties) override {
        const LibusbPipe* pipe = pipeFor(pipeRef);
        if (pipe == nullptr) {
            return kUsbNotFound;
        }
        properties.direction =
            (pipe->address & LIBUSB_ENDPOINT_IN) ? kUsbDirectionIn : kUsbDirectionOut;
        properties.transferType = pipe->attributes & LIBUSB_TRANSFER_TYPE_MASK;
        properties.maxPacketSize = pipe->maxPacketSize;
        return kUsbSuccess;
    }

    int32_t alternateSetting(uint8_t& value) override {
        // The handle is copied under the lock, so a close on another thread cannot drop it in the
        // middle of the request.
        auto handle = currentHandle();
        if (!handle) {
            return kUsbError;
        }
        unsigned char setting = 0;
        // A standard GET_INTERFACE request, with wValue 0 and wIndex set to the interface number;
        // one byte comes back holding the current alternate setting.
        int result = libusb_control_transfer(handle->get(), kGetInterfaceRequestType,
                                             LIBUSB_REQUEST_GET_INTERFACE, 0, number_, &setting, 1,
                                             kControlTimeoutMillis);
        if (result < 0) {
            return statusFromLibusb(result);
        }
        value = setting;
        return kUsbSuccess;
    }

    int32_t writePipe(uint8_t pipeRef, const std::vector<uint8_t>& data,
                      uint32_t timeoutMillis) override {
        // Copied because the transfer needs a writable buffer while `data` is const.
        std::vector<uint8_t> bytes = data;
        std::size_t transferred = 0;
        int32_t status = transfer(pipeRef, bytes.data(), bytes.size(), timeoutMillis, transferred);
        // A partial write counts as an error even when the transfer itself completed.
        if (status == kUsbSuccess && transferred != data.size()) {
            return kUsbError;
        }
        return status;
    }

    int32_t readPipe(uint8_t pipeRef, uint8_t* buffer, std::size_t capacity,
                     std::size_t& count) override {
        count = 0;
        // A timeout of 0 lets libusb wait with no limit, so a read that never completes ends only
        // through abortPipe, close or a device error.
        return transfer(pipeRef, buffer, capacity, 0, count);
    }

    int32_t abortPipe(uint8_t pipeRef) override {
        const LibusbPipe* pipe = pipeFor(pipeRef);
        if (pipe == nullptr) {
            return kUsbNotFound;
        }
        std::lock_guard guard(lock_);
        // Cancels only this pipe's unfinished transfers. Their waiters wake with kUsbAborted once
        // the event thread reports the cancellation.
        for (Pending* pending : pending_) {
            if (pending->endpoint == pipe->address && !pending->done) {
                libusb_cancel_transfer(pending->transfer);
            }
        }
        return kUsbSuccess;
    }

    void close() override {
        // Declared outside the locked block, so the interface is released and the handle dropped
        // only after the lock is let go.
        std::shared_ptr<LibusbHandle> handle;
        {
            std::unique_lock guard(lock_);
            // Second and later calls, including the destructor after an explicit close, do
            // nothing.
            if (closed_) {
                return;
            }
            // Set before cancelling, so any transfer started from now on sees closed_ and returns
            // kUsbAborted without being submitted.
            closed_ = true;
            for (Pending* pending : pending_) {
                if (!pending->done) {
                    libusb_cancel_transfer(pending->transfer);
                }
            }
            // The device handle must not go while a transfer still uses it.
            idle_.wait(guard, [this] { return pending_.empty(); });
            // Moving the handle out leaves handle_ null; from here on, the local copy is the only
            // share this interface holds.
            handle = std::move(handle_);
        }
        // Released only when the claim succeeded; an interface whose claim was busy is not
        // released.
        if (claimed_) {
            libusb_release_interface(handle->get(), number_);
        }
    }

  private:
    /// One transfer in flight, owned by the thread waiting for it.
    struct Pending {
        libusb_transfer* transfer = nullptr;
        uint8_t endpoint = 0;
        // Set by the completion callback under the owner's lock; the waiting thread checks it as
        // its wake-up condition.
        bool done = false;
        LibusbInterface* owner = nullptr;
    };

    // Runs on the event thread. It only marks the transfer done and wakes the waiters; reading the
    // status and freeing the transfer are left to the thread that waits.
    static void LIBUSB_CALL completed(libusb_transfer* transfer) {
        auto* pending = static_cast<Pending*>(transfer->user_data);
        std::lock_guard guard(pending->owner->lock_);
        pending->done = true;
        pending->owner->finished_.notify_all();
    }

    const LibusbPipe* pipeFor(uint8_t pipeRef) const {
        // Pipe reference 1 is pipes_[0]. A reference of 0 or past the end gives null, which
        // callers turn into kUsbNotFound.
        if (pipeRef == 0 || pipeRef > pipes_.size()) {
            return nullptr;
        }
        return &pipes_[pipeRef - 1];
    }

    std::shared_ptr<LibusbHandle> currentHandle() {
        std::lock_guard guard(lock_);
        return closed_ ? nullptr : handle_;
    }

    int32_t transfer(uint8_t pipeRef, uint8_t* buffer, std::size_t length, uint32_t timeoutMillis,
                     std::size_t& transferred) {
        const LibusbPipe* pipe = pipeFor(pipeRef);
        if (pipe == nullptr) {
            return kUsbNotFound;
        }
        // Lives on this thread's stack and is reached by the callback through user_data, so this
        // function must not return before done is set.
        Pending pending;
        pending.endpoint = pipe->address;
        pending.owner = this;
        // No isochronous packets, because this is a plain bulk transfer.
        pending.transfer = libusb_alloc_transfer(0);
        if (pending.transfer == nullptr) {
            return kUsbError;
        }
        // The lock is held from the closed_ check through submission and insertion into pending_,
        // so close cannot miss this transfer when it cancels and waits.
        std::unique_lock guard(lock_);
        if (closed_) {
            libusb_free_transfer(pending.transfer);
            return kUsbAborted;
        }
        libusb_fill_bulk_transfer(pending.transfer, handle_->get(), pipe->address, buffer,
                                  static_cast<int>(length), &LibusbInterface::completed, &pending,
                                  timeoutMillis);
        int submitted = libusb_submit_transfer(pending.transfer);
        if (submitted != LIBUSB_SUCCESS) {
            libusb_free_transfer(pending.transfer);
            return statusFromLibusb(submitted);
        }
        auto entry = pending_.insert(pending_.end(), &pending);
        // Waiting releases the lock while blocked, which lets the callback, abortPipe and close
        // take it.
        finished_.wait(guard, [&pending] { return pending.done; });
        pending_.erase(entry);
        // actual_length counts bytes moved even on time-out or cancellation; a negative value is
        // read as 0.
        transferred = static_cast<std::size_t>(std::max(pending.transfer->actual_length, 0));
        int32_t status = statusFromTransfer(pending.transfer->status);
        libusb_free_transfer(pending.transfer);
        // When the last transfer in flight finishes, it wakes a close that is waiting for pending_
        // to empty.
        if (pending_.empty()) {
            idle_.notify_all();
        }
        return status;
    }

    std::mutex lock_;
    std::condition_variable finished_;
    std::condition_variable idle_;
    // Transfers in flight, each pointing at a waiter's Pending on its stack. Erasing one entry by
    // its iterator leaves the other entries valid.
    std::list<Pending*> pending_;
    bool closed_ = false;
    std::shared_ptr<LibusbHandle> handle_;
    // The interface number used for claiming and releasing; it can differ from the interface's
    // index in the configuration.
    const uint8_t number_;
    const bool claimed_;
    const std::vector<LibusbPipe> pipes_;
};

class LibusbDevice : public UsbDevice {
  public:
    explicit LibusbDevice(std::shared_ptr<LibusbHandle> handle) : handle_(std::move(handle)) {}

    // The count is read from the active configuration on every call.
    int32_t interfaceCount(std::size_t& count) override {
        ConfigDescriptor config;
        if (int32_t status = activeConfig(config); status != kUsbSuccess) {
            return status;
        }
        count = config->bNumInterfaces;
        return kUsbSuccess;
    }

    int32_t openInterface(std::size_t index, std::shared_ptr<UsbInterface>& interface) override {
        ConfigDescriptor config;
        if (int32_t status = activeConfig(config); status != kUsbSuccess) {
            return status;
        }
        // Only the endpoints of alternate setting 0 become pipes.
        if (index >= config->bNumInterfaces || config->interface[index].num_altsetting < 1) {
            return kUsbNotFound;
        }
        const libusb_interface_descriptor& descriptor = config->interface[index].altsetting[0];
        uint8_t number = descriptor.bInterfaceNumber;
        std::vector<LibusbPipe> pipes;
        for (int i = 0; i < descriptor.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = descriptor.endpoint[i];
            pipes.push_back(
                {endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
        }
        // The descriptor is freed before the claim, because the number and the pipes have already
        // been copied out of it.
        config.reset();

        // A printer interface is normally bound to the kernel's printer driver;
        // it is lent to us for the command and handed back on release.
        libusb_set_auto_detach_kernel_driver(handle_->get(), 1);
        // A busy claim still hands back an interface, together with kUsbExclusiveAccess; any other
        // failure returns no interface.
        int32_t status = statusFromLibusb(libusb_claim_interface(handle_->get(), number));
        if (status != kUsbSuccess && status != kUsbExclusiveAccess) {
            return status;
        }
        interface = std::make_shared<LibusbInterface>(handle_, number, status == kUsbSuccess,
                                                      std::move(pipes));
        return status;
    }

    // Drops only this device's share of the handle; open interfaces keep it open until they close.
    void close() override { handle_.reset(); }

  private:
    struct FreeConfig {
        void operator()(libusb_config_descriptor* config) const {
            libusb_free_config_descriptor(config);
        }
    };
    using ConfigDescriptor = std::unique_ptr<libusb_config_descriptor, FreeConfig>;

    /// The device's active configuration, freed when `config` goes.
    int32_t activeConfig(ConfigDescriptor& config) const {
        // The handle is null after close(), so every later call reports kUsbError.
        if (!handle_) {
            return kUsbError;
        }
        libusb_config_descriptor* raw = nullptr;
        int result = libusb_get_active_config_descriptor(libusb_get_device(handle_->get()), &raw);
        if (result != LIBUSB_SUCCESS) {
            return statusFromLibusb(result);
        }
        config.reset(raw);
        return kUsbSuccess;
    }

    std::shared_ptr<LibusbHandle> handle_;
};

/// The devices libusb sees now; the list is freed with this object.
class DeviceList {
  public:
    explicit DeviceList(libusb_context* context)
        : count_(libusb_get_device_list(context, &list_)) {}
    ~DeviceList() {
        if (list_ != nullptr) {
            // The 1 drops the list's reference on each device; opened devices keep theirs through
            // their own handles.
            libusb_free_device_list(list_, 1);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    /// The number of devices, or a negative libusb error.
    ssize_t count() const { return count_; }
    libusb_device* operator[](ssize_t index) const { return list_[index]; }

  private:
    libusb_device** list_ = nullptr;
    ssize_t count_;
};

class LibusbHost : public UsbHost {
  public:
    // Each host gets its own context and event thread, and the devices it opens share them.
    LibusbHost() : context_(std::make_shared<LibusbContext>()) {}

    int32_t enumerateDevices(std::vector<UsbDeviceInfo>& devices) override {
        devices.clear();
        // A failed libusb_init leaves the context null, and the stored status is returned instead.
        if (context_->get() == nullptr) {
            return context_->status();
        }
        const DeviceList list(context_->get());
        if (list.count() < 0) {
            return statusFromLibusb(static_cast<int>(list.count()));
        }
        for (ssize_t i = 0; i < list.count(); ++i) {
            libusb_device* device = list[i];
            libusb_device_descriptor descriptor{};
            // A device whose descriptor cannot be read is left out of the result.
            if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
                continue;
            }
            UsbDeviceInfo info;
            info.locationID = locationIDFor(device);
            info.hostReference = referenceFor(device);
            // The kernel already has the strings; asking the device means
            // opening it, which an unresponsive device can hold up for a
            // second. Only printers are asked, and only when the kernel has
            // nothing; a device that cannot be opened is still listed.
            const std::string sysfs = sysfsFolderFor(device);
            info.serialNumber = sysfsAttribute(sysfs, "serial");
            info.productName = sysfsAttribute(sysfs, "product");
            // A non-zero index means the device does have the string, and only then is an empty
            // sysfs value worth opening the device for.
            const bool missing = (info.serialNumber.empty() && descriptor.iSerialNumber != 0) ||
                                 (info.productName.empty() && descriptor.iProduct != 0);
            libusb_device_handle* handle = nullptr;
            // The cheap check against cached descriptors comes before the open. If the open fails,
            // the strings stay as sysfs gave them.
            if (missing && hasPrinterInterface(device) &&
                libusb_open(device, &handle) == LIBUSB_SUCCESS) {
                if (info.serialNumber.empty()) {
                    info.serialNumber = stringDescriptor(handle, descriptor.iSerialNumber);
                }
                if (info.productName.empty()) {
                    info.productName = stringDescriptor(handle, descriptor.iProduct);
                }
                libusb_close(handle);
            }
            devices.push_back(std::move(info));
        }
        return kUsbSuccess;
    }

    int32_t openDevice(const UsbDeviceInfo& device, std::shared_ptr<UsbDevice>& opened) override {
        if (context_->get() == nullptr) {
            return context_->status();
        }
        const DeviceList list(context_->get());
        if (list.count() < 0) {
            return statusFromLibusb(static_cast<int>(list.count()));
        }
        int32_t status = kUsbNotFound;
        // A fresh list is scanned each time. The first bus:address match is opened and the scan
        // stops whether the open worked or not; with no match the status stays kUsbNotFound.
        for (ssize_t i = 0; i < list.count(); ++i) {
            if (referenceFor(list[i]) != device.hostReference) {
                continue;
            }
            libusb_device_handle* handle = nullptr;
            status = statusFromLibusb(libusb_open(list[i], &handle));
            if (status == kUsbSuccess) {
                // The new handle carries the shared context, which keeps libusb alive while the
                // device is in use.
                opened = std::make_shared<LibusbDevice>(
                    std::make_shared<LibusbHandle>(context_, handle));
            }
            break;
        }
        return status;
    }

  private:
    std::shared_ptr<LibusbContext> context_;
};

}  // namespace

std::unique_ptr<UsbHost> makeLibusbHost() {
    return std::make_unique<LibusbHost>();
}

std::unique_ptr<UsbHost> makeSystemUsbHost() {
    // On this platform the system host is the libusb host.
    return makeLibusbHost();
}

}  // namespace tessaly
