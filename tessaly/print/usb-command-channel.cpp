/*
 * Sends one short text command to a USB printer outside its print queue and returns the printer's
 * one-line reply. `send` picks the device from the "usb:" URI (`openPrinter` → `openDevice` →
 * `openInterface` → `findBulkPipes`), writes the command plus CR LF on the bulk OUT pipe, then
 * starts a detached thread running `runReadWorker` and waits on a `PrivateCommandRead` that both
 * sides share. The worker stops the wait when the reply ends in CR LF or a read fails. On timeout
 * the command aborts both pipes and closes the connection, which makes the worker's pending read
 * fail. `ReadWorkers` counts the live workers so the channel outlasts them all.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/service-error.h"
#include "platform/usb-host.h"
#include "print/usb-command-channel.h"
#include "print/usb-device-uri.h"
#include "print/usb-text.h"
#include "text/text.h"

namespace tessaly {

namespace {

using UsbText::escapedString;
using UsbText::escapedStringForData;
using UsbText::hexStringForData;

// Passed as the limit to the hex and escaped-text preview helpers for commands, chunks and partial
// replies; the final raw and trimmed reply uses the larger kResponsePreviewLimit.
constexpr std::size_t kPreviewLimit = 256;
constexpr std::size_t kResponsePreviewLimit = 512;
// Marks a pipe reference as not found yet; `findBulkPipes` only reports success once neither
// reference is still this value.
constexpr uint8_t kNoPipe = 255;
// The write timeout is the caller's timeout clamped to this range: 300 gives 1000, 3000 stays
// 3000, and 20000 gives 5000.
constexpr int64_t kMinWriteTimeoutMillis = 1000;
constexpr int64_t kMaxWriteTimeoutMillis = 5000;
// How long a timed-out command waits, after aborting the pipes, for the worker to stop before it
// closes the connection anyway.
constexpr auto kReadWorkerGrace = std::chrono::milliseconds(1000);
/// The read buffer is this large; a read asks for the IN pipe's packet size
/// bounded to [kMinReadSize, kReadBufferSize].
constexpr std::size_t kReadBufferSize = 1024;
constexpr std::size_t kMinReadSize = 64;

// Shows a status as eight hex digits of its unsigned bit pattern, e.g. 1 gives "0x00000001" and -1
// gives "0xffffffff".
std::string hex32(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(status));
    return text;
}

/// The state one command shares with its read worker. The worker holds it
/// (and through it the interface) until it ends, even after the command returned.
struct PrivateCommandRead {
    std::mutex lock;
    std::condition_variable signal;
    /// Set once, when the worker stops.
    bool signaled = false;
    // `response`, `readAttempts` and `lastReadStatus` are written by the worker and read by
    // `send`, so both sides touch them only under `lock`.
    std::string response;
    uint32_t readAttempts = 0;
    // Stays kUsbSuccess unless a read fails, so `send` can tell a finished reply from a failed
    // read once the worker has signaled.
    int32_t lastReadStatus = kUsbSuccess;

    // Fixed before the worker starts.
    std::shared_ptr<UsbInterface> interface;
    uint8_t pipeIn = 0;
    // At most kReadBufferSize, so a read never writes past the worker's buffer.
    std::size_t readSize = kMinReadSize;
    std::string command;

    // Sets the flag under the lock before notifying, so a waiter that is just about to wait still
    // sees it.
    void stop() {
        std::lock_guard guard(lock);
        signaled = true;
        signal.notify_all();
    }

    // The predicate returns true at once if the worker already stopped, and it ignores spurious
    // wakeups; false means the limit ran out first.
    bool waitForSignal(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        return signal.wait_for(guard, limit, [this] { return signaled; });
    }
};

/// Reads until the reply ends with CR LF or a read fails; only a failed read
/// (an aborted pipe, a closed interface) ends a reply that never completes.
void runReadWorker(const PrintLog& log, const std::shared_ptr<PrivateCommandRead>& read) {
    std::array<uint8_t, kReadBufferSize> buffer{};
    while (true) {
        // Cleared on every pass so a short read leaves no bytes from the previous chunk behind.
        buffer.fill(0);
        uint32_t attempt = 0;
        {
            std::lock_guard guard(read->lock);
            // Counted under the lock because a timed-out `send` reads the count while this worker
            // may still be reading.
            attempt = ++read->readAttempts;
        }
        std::size_t count = 0;
        int32_t status =
            read->interface->readPipe(read->pipeIn, buffer.data(), read->readSize, count);
        LogDetails details{{"attempt", std::to_string(attempt)},
                           {"command", read->command},
                           {"bytes", std::to_string(count)},
                           {"status", std::to_string(status)},
                           {"statusHex", hex32(status)}};
        // A failed read ends the worker; its chunk is not previewed, and its status is stored
        // before `stop` so that `send` reads it once woken.
        if (status != kUsbSuccess) {
            details["chunkPreviewSuppressed"] = "true";
            log.info("private command read returned", details);
            {
                std::lock_guard guard(read->lock);
                read->lastReadStatus = status;
            }
            read->stop();
            return;
        }
        std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), count);
        details["chunkHex"] = hexStringForData(chunk, kPreviewLimit);
        details["chunkText"] = escapedStringForData(chunk, kPreviewLimit);
        log.info("private command read returned", details);
        // A zero-byte success adds nothing to the reply, so the worker reads again without
        // checking for an ending.
        if (count == 0) {
            continue;
        }
        bool complete = false;
        LogDetails accumulated{{"attempt", std::to_string(attempt)}, {"command", read->command}};
        {
            std::lock_guard guard(read->lock);
            read->response.append(chunk);
            // Checked on the whole reply, not just the chunk, so a CR at the end of one chunk and
            // an LF at the start of the next still complete it.
            complete = UsbText::dataEndsWithCRLF(read->response);
            accumulated["accumulatedBytes"] = std::to_string(read->response.size());
            accumulated["responsePreviewHex"] = hexStringForData(read->response, kPreviewLimit);
            accumulated["responsePreviewText"] =
                escapedStringForData(read->response, kPreviewLimit);
        }
        accumulated["complete"] = boolText(complete);
        log.info("private command response accumulated", accumulated);
        if (complete) {
            read->stop();
            return;
        }
    }
}

// Casting to unsigned char makes bytes 0x80 and above fail even where char is signed. An empty
// command passes, and only CR LF is sent.
bool isASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

UsbCommandChannel::UsbCommandChannel(std::unique_ptr<UsbHost> usbHost, const PrintLog& log)
    : usbHost_(std::move(usbHost)), log_(log) {}

UsbCommandChannel::~UsbCommandChannel() = default;

std::shared_ptr<UsbCommandChannel::ReadWorkers> UsbCommandChannel::makeReadWorkers() {
    // The deleter blocks until the count reaches zero; a worker lambda uses `this` and `log_`, so
    // the channel must not be freed while one runs.
    return std::shared_ptr<ReadWorkers>(new ReadWorkers, [](ReadWorkers* workers) {
        // Every command closes its interface before returning, which ends the
        // worker's pending read, so this wait is short.
        workers->waitUntilNoneRun();
        delete workers;
    });
}

std::string UsbCommandChannel::send(const std::string& command, const std::string& deviceURI,
                                    int64_t timeoutMillis) {
    // Starts-with test: `rfind` anchored at position 0 only matches a prefix, so "usb:" in the
    // middle of a URI does not count.
    if (deviceURI.rfind("usb:", 0) != 0) {
        throw ServiceError::badRequest("private command requires a USB printer");
    }
    const std::string commandPreview = escapedString(command, kPreviewLimit);
    log_.info("starting private command", {{"command", commandPreview},
                                           {"deviceURI", deviceURI},
                                           {"timeoutMillis", std::to_string(timeoutMillis)}});
    // Commands are fixed ASCII lines; anything else would reach the printer as
    // bytes it was never meant to get.
    if (!isASCII(command)) {
        throw ServiceError::badRequest("private command must be ASCII text");
    }

    Connection connection;
    int32_t openResult = openPrinter(deviceURI, connection);
    if (openResult != kUsbSuccess) {
        throw ServiceError::printSystem("USB printer open failed", openResult);
    }

    // The wire bytes are the command followed by CR LF, e.g. "ABC" becomes the 5 bytes 41 42 43 0D
    // 0A.
    std::vector<uint8_t> bytes(command.begin(), command.end());
    bytes.push_back(0x0D);
    bytes.push_back(0x0A);
    std::string_view byteView(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string byteCount = std::to_string(bytes.size());
    log_.info("private command prepared",
              {{"command", commandPreview},
               {"commandBytes", byteCount},
               {"commandHex", hexStringForData(byteView, kPreviewLimit)},
               {"commandText", escapedStringForData(byteView, kPreviewLimit)},
               {"pipeIn", std::to_string(connection.pipeIn)},
               {"pipeOut", std::to_string(connection.pipeOut)},
               {"maxPacketSizeIn", std::to_string(connection.maxPacketSizeIn)},
               {"maxPacketSizeOut", std::to_string(connection.maxPacketSizeOut)}});

    const int64_t writeTimeout =
        std::clamp(timeoutMillis, kMinWriteTimeoutMillis, kMaxWriteTimeoutMillis);
    log_.info("private command write starting", {{"command", commandPreview},
                                                 {"bytes", byteCount},
                                                 {"pipeOut", std::to_string(connection.pipeOut)},
                                                 {"timeoutMillis", std::to_string(writeTimeout)}});
    int32_t writeResult = connection.interface->writePipe(connection.pipeOut, bytes,
                                                          static_cast<uint32_t>(writeTimeout));
    if (writeResult != kUsbSuccess) {
        log_.error("private command write failed",
                   {{"command", commandPreview},
                    {"bytes", byteCount},
                    {"status", std::to_string(writeResult)},
                    {"statusHex", hex32(writeResult)},
                    {"timeoutMillis", std::to_string(writeTimeout)}});
        closeConnection(connection);
        throw ServiceError::printSystem("USB private command write failed", writeResult);
    }
    log_.info("private command write completed", {{"command", commandPreview},
                                                  {"bytes", byteCount},
                                                  {"status", std::to_string(writeResult)},
                                                  {"statusHex", hex32(writeResult)}});

    // Shared with the worker so the state outlives this call if the worker is still blocked in a
    // read after `send` has thrown.
    auto read = std::make_shared<PrivateCommandRead>();
    read->interface = connection.interface;
    read->pipeIn = connection.pipeIn;
    // Reads ask for one packet where possible: a maxPacketSizeIn of 512 reads 512, and 0 reads 64.
    read->readSize =
        std::clamp<std::size_t>(connection.maxPacketSizeIn, kMinReadSize, kReadBufferSize);
    read->command = commandPreview;
    ReadWorkers* workers = readWorkers_.get();
    // Counted before the thread exists so the channel's destructor cannot miss a worker that is
    // only being started.
    workers->started();
    try {
        // Detached, so `send` never joins it; it keeps `read` and with it the interface alive
        // until its loop ends.
        std::thread([this, read, workers] {
            runReadWorker(log_, read);
            workers->finished();
        }).detach();
    } catch (const std::system_error&) {
        // `std::thread` failed to start, so the earlier `started` is balanced here and nothing
        // shares the state.
        workers->finished();
        closeConnection(connection);
        log_.error("private command read failed", {{"command", commandPreview},
                                                   {"status", std::to_string(kUsbError)},
                                                   {"statusHex", hex32(kUsbError)},
                                                   {"responseBytes", "0"},
                                                   {"responsePreviewHex", ""},
                                                   {"responsePreviewText", ""}});
        throw ServiceError::printSystem("USB private command read failed", kUsbError);
    }

    // A zero or negative timeout still waits 1 ms for the reply.
    const auto replyWait = std::chrono::milliseconds(std::max<int64_t>(timeoutMillis, 1));
    if (!read->waitForSignal(replyWait)) {
        LogDetails details{{"command", commandPreview},
                           {"timeoutMillis", std::to_string(timeoutMillis)}};
        {
            std::lock_guard guard(read->lock);
            details["readAttempts"] = std::to_string(read->readAttempts);
            details["lastReadStatus"] = std::to_string(read->lastReadStatus);
            details["lastReadStatusHex"] = hex32(read->lastReadStatus);
            details["accumulatedBytes"] = std::to_string(read->response.size());
            details["responsePreviewHex"] = hexStringForData(read->response, kPreviewLimit);
            details["responsePreviewText"] = escapedStringForData(read->response, kPreviewLimit);
        }
        log_.warning("private command timed out, closing USB", details);
        // Aborting both pipes is meant to end the worker's pending read, so it can stop within the
        // grace period.
        if (connection.interface) {
            int32_t abortIn = connection.interface->abortPipe(connection.pipeIn);
            int32_t abortOut = connection.interface->abortPipe(connection.pipeOut);
            log_.warning("private command USB pipes aborted",
                         {{"command", commandPreview},
                          {"pipeIn", std::to_string(connection.pipeIn)},
                          {"pipeOut", std::to_string(connection.pipeOut)},
                          {"abortInStatus", std::to_string(abortIn)},
                          {"abortInStatusHex", hex32(abortIn)},
                          {"abortOutStatus", std::to_string(abortOut)},
                          {"abortOutStatusHex", hex32(abortOut)}});
        }
        // The result is only logged; the connection is closed and the timeout thrown whether or
        // not the worker stopped.
        bool signaled = read->waitForSignal(kReadWorkerGrace);
        log_.warning("private command read worker after abort",
                     {{"command", commandPreview}, {"signaled", boolText(signaled)}});
        closeConnection(connection);
        log_.error("private command returning timeout",
                   {{"command", commandPreview},
                    {"timeoutMillis", std::to_string(timeoutMillis)},
                    {"readWorkerSignaled", boolText(signaled)}});
        throw ServiceError::printSystem("USB private command timed out", kUsbTimeout);
    }

    // The worker has signaled and calls `stop` as its last step on shared data, so the reply and
    // status copied here are final.
    std::string response;
    int32_t readStatus = kUsbSuccess;
    {
        std::lock_guard guard(read->lock);
        response = read->response;
        readStatus = read->lastReadStatus;
    }
    // Closed before the status is checked so the failure path below does not need its own close.
    closeConnection(connection);
    const std::string responseBytes = std::to_string(response.size());
    if (readStatus != kUsbSuccess) {
        log_.error("private command read failed",
                   {{"command", commandPreview},
                    {"status", std::to_string(readStatus)},
                    {"statusHex", hex32(readStatus)},
                    {"responseBytes", responseBytes},
                    {"responsePreviewHex", hexStringForData(response, kPreviewLimit)},
                    {"responsePreviewText", escapedStringForData(response, kPreviewLimit)}});
        throw ServiceError::printSystem("USB private command read failed", readStatus);
    }

    std::string text;
    // If the reply cannot be decoded, the error is logged and `text` stays empty, so the command
    // returns an empty string instead of throwing.
    if (auto decoded = UsbText::decodedText(response)) {
        text = std::move(*decoded);
    } else {
        log_.error("private command response decode failed",
                   {{"command", commandPreview},
                    {"responseBytes", responseBytes},
                    {"responseHex", hexStringForData(response, kPreviewLimit)}});
    }
    log_.info("private command raw response",
              {{"command", commandPreview},
               {"responseBytes", responseBytes},
               {"responseHex", hexStringForData(response, kResponsePreviewLimit)},
               {"responseText", escapedStringForData(response, kResponsePreviewLimit)}});
    std::string reply = trimmed(text);
    log_.info("private command completed",
              {{"command", commandPreview},
               {"responseLength", std::to_string(UsbText::utf16Length(reply))},
               {"responseText", escapedString(reply, kResponsePreviewLimit)}});
    return reply;
}

int32_t UsbCommandChannel::openPrinter(const std::string& deviceURI, Connection& connection) {
    // A serial number in the URI's query takes precedence over the printer name in the matching
    // loop below.
    const std::string targetSerial = UsbDeviceURI::queryValueNamed("serial", deviceURI);
    const std::string targetName = UsbDeviceURI::usbPrinterNameFromDeviceURI(deviceURI);
    log_.info(
        "matching USB printer",
        {{"deviceURI", deviceURI}, {"targetSerial", targetSerial}, {"targetName", targetName}});

    std::vector<UsbDeviceInfo> devices;
    // A channel built without a USB host fails here with kUsbError.
    int32_t status = usbHost_ ? usbHost_->enumerateDevices(devices) : kUsbError;
    if (status != kUsbSuccess) {
        log_.warning("USB service match failed", {{"status", std::to_string(status)}});
        return status;
    }

    // Name matching ignores ASCII case and accepts any product name that contains the target name.
    const std::string loweredName = asciiLowercased(targetName);
    int32_t result = kUsbNotFound;
    for (const UsbDeviceInfo& device : devices) {
        log_.info("USB candidate found", {{"serial", device.serialNumber},
                                          {"product", device.productName},
                                          {"locationID", device.locationID}});
        // With neither a serial nor a name in the URI, every device matches, so the first one that
        // opens is used.
        bool matches = true;
        if (!targetSerial.empty()) {
            matches = device.serialNumber == targetSerial;
        } else if (!targetName.empty()) {
            matches = asciiLowercased(device.productName).find(loweredName) != std::string::npos;
        }
        if (!matches) {
            continue;
        }
        // A matching device that fails to open does not end the search; the next match is tried.
        result = openDevice(device, connection);
        log_.info("USB candidate open result",
                  {{"serial", device.serialNumber}, {"status", std::to_string(result)}});
        if (result == kUsbSuccess) {
            break;
        }
    }
    // kUsbNotFound when nothing matched; otherwise the status of the last device tried, or
    // kUsbSuccess for the one that opened.
    return result;
}

int32_t UsbCommandChannel::openDevice(const UsbDeviceInfo& service, Connection& connection) {
    std::shared_ptr<UsbDevice> device;
    int32_t status = usbHost_->openDevice(service, device);
    log_.info("USBDeviceOpen returned", {{"status", std::to_string(status)}});
    // Another client holding the device does not stop a short command.
    if (status != kUsbSuccess && status != kUsbExclusiveAccess) {
        if (device) {
            device->close();
        }
        // Clears anything an earlier candidate left in the connection; `closeConnection` does
        // nothing for empty members.
        closeConnection(connection);
        return status;
    }
    // Also reached with kUsbExclusiveAccess when the host produced no device object.
    if (!device) {
        return kUsbError;
    }
    connection.device = std::move(device);
    int32_t interfaceResult = openInterface(connection);
    if (interfaceResult != kUsbSuccess) {
        closeConnection(connection);
        return interfaceResult;
    }
    return kUsbSuccess;
}

int32_t UsbCommandChannel::openInterface(Connection& connection) {
    std::size_t count = 0;
    // Interfaces are tried in index order; the first that opens and has both bulk pipes is kept
    // and the rest are not opened.
    int32_t status = connection.device->interfaceCount(count);
    if (status != kUsbSuccess) {
        return status;
    }
    int32_t result = kUsbNotFound;
    for (std::size_t index = 0; index < count; ++index) {
        std::shared_ptr<UsbInterface> interface;
        int32_t openResult = connection.device->openInterface(index, interface);
        log_.info("USBInterfaceOpen returned", {{"status", std::to_string(openResult)}});
        // As for the device, exclusive access by another client is accepted.
        if (openResult != kUsbSuccess && openResult != kUsbExclusiveAccess) {
            if (interface) {
                interface->close();
            }
            // Remembers the latest failure so that, if no interface works, the caller gets that
            // status rather than kUsbNotFound.
            result = openResult;
            continue;
        }
        if (!interface) {
            result = kUsbError;
            continue;
        }
        logAlternateSetting(*interface);
        uint8_t pipeIn = kNoPipe;
        uint8_t pipeOut = kNoPipe;
        uint16_t maxPacketSizeIn = 0;
        uint16_t maxPacketSizeOut = 0;
        // Starts from kNoPipe so the search can tell a missing direction from pipe 0.
        int32_t pipes =
            findBulkPipes(*interface, pipeIn, pipeOut, maxPacketSizeIn, maxPacketSizeOut);
        if (pipes != kUsbSuccess) {
            interface->close();
            result = pipes;
            continue;
        }
        log_.info("USB bulk pipes selected",
                  {{"pipeIn", std::to_string(pipeIn)},
                   {"pipeOut", std::to_string(pipeOut)},
                   {"maxPacketSizeIn", std::to_string(maxPacketSizeIn)},
                   {"maxPacketSizeOut", std::to_string(maxPacketSizeOut)}});
        // Only now is the interface stored, so `closeConnection` never sees an interface that
        // failed the pipe search; those are closed above.
        connection.interface = std::move(interface);
        connection.pipeIn = pipeIn;
        connection.pipeOut = pipeOut;
        connection.maxPacketSizeIn = maxPacketSizeIn;
        connection.maxPacketSizeOut = maxPacketSizeOut;
        return kUsbSuccess;
    }
    return result;
}

int32_t UsbCommandChannel::findBulkPipes(UsbInterface& interface, uint8_t& pipeIn, uint8_t& pipeOut,
                                         uint16_t& maxPacketSizeIn, uint16_t& maxPacketSizeOut) {
    uint8_t endpoints = 0;
    int32_t status = interface.numEndpoints(endpoints);
    if (status != kUsbSuccess) {
        return status;
    }
    // Pipe references run from 1 to the endpoint count; the loop counter is unsigned so a count of
    // 255 does not wrap a uint8_t.
    for (unsigned pipeRef = 1; pipeRef <= endpoints; ++pipeRef) {
        UsbPipeProperties properties;
        // A pipe whose properties cannot be read is skipped rather than failing the interface.
        if (interface.pipeProperties(static_cast<uint8_t>(pipeRef), properties) != kUsbSuccess) {
            continue;
        }
        log_.info("USB pipe inspected",
                  {{"pipeRef", std::to_string(pipeRef)},
                   {"direction", std::to_string(properties.direction)},
                   {"transferType", std::to_string(properties.transferType)},
                   {"maxPacketSize", std::to_string(properties.maxPacketSize)}});
        // Only bulk pipes are used. A later bulk pipe of the same direction replaces an earlier
        // one, so the highest-numbered one wins.
        if (properties.transferType != kUsbTransferTypeBulk) {
            continue;
        }
        if (properties.direction == kUsbDirectionIn) {
            pipeIn = static_cast<uint8_t>(pipeRef);
            maxPacketSizeIn = properties.maxPacketSize;
        } else if (properties.direction == kUsbDirectionOut) {
            pipeOut = static_cast<uint8_t>(pipeRef);
            maxPacketSizeOut = properties.maxPacketSize;
        }
    }
    // Both directions are needed: a write-only interface gives kUsbNotFound and the next interface
    // is tried.
    return (pipeIn == kNoPipe || pipeOut == kNoPipe) ? kUsbNotFound : kUsbSuccess;
}

void UsbCommandChannel::logAlternateSetting(UsbInterface& interface) {
    uint8_t value = 0;
    int32_t status = interface.alternateSetting(value);
    // Only logged; the value does not change which interface or pipes are chosen.
    log_.info("USB interface setting queried",
              {{"status", std::to_string(status)}, {"value", std::to_string(value)}});
}

void UsbCommandChannel::closeConnection(Connection& connection) {
    // The interface is closed before its device. The pointers are reset so a second call, as
    // `send` and the open helpers can make, is a no-op; a worker's own copy of the interface stays
    // alive but is closed.
    if (connection.interface) {
        connection.interface->close();
        connection.interface.reset();
    }
    if (connection.device) {
        connection.device->close();
        connection.device.reset();
    }
}

}  // namespace tessaly
