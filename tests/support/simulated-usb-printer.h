#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb-host.h"

namespace tessaly::test {

/// What a simulated printer sends back after one write: pieces of output, each
/// after its own pause, optionally ending in a failed read.
///
///   Reply::line("SSSGETWEIGHT:1.5")            one chunk ending in CR LF
///   Reply::chunks({{"abc", 0ms}, {"def\r\n", 50ms}})
///   Reply::bytes("no line end")                never completes: the read waits
///   Reply::failure(kUsbError)             the next read fails
///   Reply::none()                              no output at all
struct Reply {
    struct Chunk {
        std::string bytes;
        /// Pause before the chunk is handed to a read (an abort cuts it short).
        std::chrono::milliseconds delay{0};
    };
    std::vector<Chunk> chunks;
    /// When set, the read after the chunks fails with this status.
    std::optional<int32_t> readFailure;

    static Reply line(const std::string& text, std::chrono::milliseconds delay = {});
    static Reply bytes(const std::string& bytes, std::chrono::milliseconds delay = {});
    static Reply chunksOf(std::vector<Chunk> chunks);
    static Reply failure(int32_t status);
    static Reply none();
};

/// One interface of a simulated printer: its pipes (numbered from 1) and the
/// status its open returns.
struct SimulatedInterface {
    std::vector<UsbPipeProperties> pipes;
    int32_t openStatus = kUsbSuccess;

    /// A bulk OUT and a bulk IN pipe, the usual printer interface.
    static SimulatedInterface printer(uint16_t maxPacketSize = 64);
    /// Bulk OUT and interrupt IN: unusable for commands.
    static SimulatedInterface withoutBulkIn();
};

/// A scriptable USB printer. It answers each write with the next queued reply,
/// else with its responder, else with nothing. Output that no read collected
/// stays waiting for the next command, as on a real printer. Reads block until
/// output arrives, the pipe is aborted or the interface is closed.
class SimulatedUsbPrinter {
  public:
    SimulatedUsbPrinter(std::string productName, std::string serialNumber,
                        std::string locationID = "");

    const std::string& productName() const { return productName_; }
    const std::string& serialNumber() const { return serialNumber_; }
    const std::string& locationID() const { return locationID_; }

    // ---- scripting ----
    void queueReply(Reply reply);
    /// Answers writes for which no reply is queued; gets the bytes written.
    void setResponder(std::function<Reply(const std::string& written)> responder);
    /// Status of opening the device (kUsbExclusiveAccess: held by another client).
    void setOpenStatus(int32_t status);
    /// A device that takes this long to open (a hung device).
    void setOpenDelay(std::chrono::milliseconds delay);
    void setInterfaces(std::vector<SimulatedInterface> interfaces);
    /// Status and pause of every write (a pause longer than the write time-out
    /// fails the write with kUsbTimeout).
    void setWriteStatus(int32_t status);
    void setWriteDelay(std::chrono::milliseconds delay);
    /// A read that ignores pipe aborts and only ends when the interface closes.
    void setReadsIgnoreAbort(bool ignore);

    // ---- what happened ----
    /// Every write, bytes as sent, oldest first.
    std::vector<std::string> writes() const;
    /// Write time-outs the channel asked for, one per write.
    std::vector<uint32_t> writeTimeouts() const;
    int deviceOpens() const;
    int deviceCloses() const;
    int interfaceOpens() const;
    int interfaceCloses() const;
    int pipeAborts() const;
    /// Waits until no read is blocked inside the printer; false after `limit`.
    bool waitUntilNoReadPending(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Waits until `count` writes have arrived; false after `limit`.
    bool waitForWrites(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    friend class SimulatedUsbHost;
    struct State;
    class Device;
    class Interface;

    std::string productName_;
    std::string serialNumber_;
    std::string locationID_;
    std::shared_ptr<State> state_;
};

/// A UsbHost whose devices are simulated printers, enumerated in the order added.
class SimulatedUsbHost : public UsbHost {
  public:
    SimulatedUsbHost() = default;

    std::shared_ptr<SimulatedUsbPrinter> addPrinter(const std::string& productName,
                                                    const std::string& serialNumber);
    /// Makes enumeration itself fail with `status`.
    void setEnumerationStatus(int32_t status);

    int32_t enumerateDevices(std::vector<UsbDeviceInfo>& devices) override;
    int32_t openDevice(const UsbDeviceInfo& device, std::shared_ptr<UsbDevice>& opened) override;

  private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<SimulatedUsbPrinter>> printers_;
    int32_t enumerationStatus_ = kUsbSuccess;
};

}  // namespace tessaly::test
