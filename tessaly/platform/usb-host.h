#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

// Status codes of the USB layer. They keep the values printers' logs and web
// pages have always shown for these conditions, so a status reads the same on
// every platform.
inline constexpr int32_t kUsbSuccess = 0;
inline constexpr int32_t kUsbError = static_cast<int32_t>(0xE00002BC);
inline constexpr int32_t kUsbExclusiveAccess = static_cast<int32_t>(0xE00002C5);
inline constexpr int32_t kUsbTimeout = static_cast<int32_t>(0xE00002D6);
inline constexpr int32_t kUsbAborted = static_cast<int32_t>(0xE00002EB);
inline constexpr int32_t kUsbNotFound = static_cast<int32_t>(0xE00002F0);

/// Endpoint transfer type and direction, as USB descriptors number them.
inline constexpr uint8_t kUsbTransferTypeBulk = 2;
inline constexpr uint8_t kUsbDirectionOut = 0;
inline constexpr uint8_t kUsbDirectionIn = 1;

/// One device as enumeration sees it. Absent strings are "".
struct UsbDeviceInfo {
    std::string serialNumber;
    std::string productName;
    /// Bus and port path as one number in decimal text ("" when unknown).
    std::string locationID;
    /// The host's own reference for openDevice; meaningless to callers.
    std::string hostReference;
};

/// What one pipe (endpoint) of an interface is.
struct UsbPipeProperties {
    uint8_t direction = 0;
    uint8_t transferType = 0;
    uint16_t maxPacketSize = 0;
};

/// An opened interface and its pipes, numbered 1…N. Shared between the thread
/// that writes and the thread blocked in readPipe; every call is thread-safe.
/// After close() every pending and later transfer fails.
class UsbInterface {
  public:
    virtual ~UsbInterface() = default;

    virtual int32_t numEndpoints(uint8_t& count) = 0;
    virtual int32_t pipeProperties(uint8_t pipeRef, UsbPipeProperties& properties) = 0;
    /// GET_INTERFACE on the default pipe: the interface's current alternate setting.
    virtual int32_t alternateSetting(uint8_t& value) = 0;
    /// Writes all of `data`, failing with kUsbTimeout after `timeoutMillis`.
    virtual int32_t writePipe(uint8_t pipeRef, const std::vector<uint8_t>& data,
                              uint32_t timeoutMillis) = 0;
    /// Blocks until some bytes (possibly none) arrive, the read fails, or
    /// another thread aborts the pipe (kUsbAborted). No time-out of its own.
    virtual int32_t readPipe(uint8_t pipeRef, uint8_t* buffer, std::size_t capacity,
                             std::size_t& count) = 0;
    /// Ends the pending transfers of the pipe; callable from any thread.
    virtual int32_t abortPipe(uint8_t pipeRef) = 0;
    virtual void close() = 0;
};

/// An opened device.
class UsbDevice {
  public:
    virtual ~UsbDevice() = default;

    virtual int32_t interfaceCount(std::size_t& count) = 0;
    /// Opens the interface at `index`. kUsbExclusiveAccess still gives an
    /// interface: another client holds it, and the caller may try it anyway.
    virtual int32_t openInterface(std::size_t index, std::shared_ptr<UsbInterface>& interface) = 0;
    virtual void close() = 0;
};

/// What the private command channel needs of the platform's USB stack.
class UsbHost {
  public:
    virtual ~UsbHost() = default;

    /// Every attached device, in the platform's order.
    virtual int32_t enumerateDevices(std::vector<UsbDeviceInfo>& devices) = 0;
    /// Opens a device found by enumerateDevices. kUsbExclusiveAccess still
    /// gives a device: another client holds it.
    virtual int32_t openDevice(const UsbDeviceInfo& device, std::shared_ptr<UsbDevice>& opened) = 0;
};

/// The host on the machine's real USB stack.
std::unique_ptr<UsbHost> makeSystemUsbHost();

}  // namespace tessaly
