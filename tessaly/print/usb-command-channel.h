#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb-host.h"
#include "print/print-log.h"

namespace tessaly {

/// Short text commands to a USB printer, outside its print queue: finds the
/// printer of a "usb:" device URI among the USB devices (by serial number,
/// else by product name), writes one command line, and reads until the
/// reply line ends. It does no thread switching of its own; a read runs on
/// a worker thread so that the command can stop waiting.
class UsbCommandChannel {
  public:
    UsbCommandChannel(std::unique_ptr<UsbHost> usbHost, const PrintLog& log);
    ~UsbCommandChannel();
    UsbCommandChannel(const UsbCommandChannel&) = delete;
    UsbCommandChannel& operator=(const UsbCommandChannel&) = delete;

    /// Writes `command` + CR LF to the USB printer of `deviceURI` and returns
    /// its trimmed one-line reply. Throws ServiceError: badRequest for what
    /// cannot be sent, printSystem with the USB status for a failed open,
    /// write or read and for a reply that did not come in time.
    std::string send(const std::string& command, const std::string& deviceURI,
                     int64_t timeoutMillis);

  private:
    /// One command's connection, made when the command starts and closed on
    /// every path before it returns. Pipe references are 255 until found.
    struct Connection {
        std::shared_ptr<UsbDevice> device;
        std::shared_ptr<UsbInterface> interface;
        uint8_t pipeIn = 0;
        uint8_t pipeOut = 0;
        uint16_t maxPacketSizeIn = 0;
        uint16_t maxPacketSizeOut = 0;
    };

    /// Counts the read workers still running. A worker may outlive its
    /// command (until its pending read fails); the channel waits for them all
    /// before it goes, so a worker can always log.
    class ReadWorkers {
      public:
        void started() {
            std::lock_guard guard(lock_);
            ++running_;
        }
        void finished() {
            std::lock_guard guard(lock_);
            --running_;
            idle_.notify_all();
        }
        void waitUntilNoneRun() {
            std::unique_lock guard(lock_);
            idle_.wait(guard, [this] { return running_ == 0; });
        }

      private:
        std::mutex lock_;
        std::condition_variable idle_;
        int running_ = 0;
    };
    static std::shared_ptr<ReadWorkers> makeReadWorkers();

    int32_t openPrinter(const std::string& deviceURI, Connection& connection);
    int32_t openDevice(const UsbDeviceInfo& service, Connection& connection);
    int32_t openInterface(Connection& connection);
    int32_t findBulkPipes(UsbInterface& interface, uint8_t& pipeIn, uint8_t& pipeOut,
                          uint16_t& maxPacketSizeIn, uint16_t& maxPacketSizeOut);
    void logAlternateSetting(UsbInterface& interface);
    void closeConnection(Connection& connection);

    std::unique_ptr<UsbHost> usbHost_;
    PrintLog log_;
    /// Declared last so that it goes first, while the log is still there.
    std::shared_ptr<ReadWorkers> readWorkers_ = makeReadWorkers();
};

}  // namespace tessaly
