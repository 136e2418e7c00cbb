#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/usb-host.h"
#include "print/ts-print-core-adapter.h"

namespace tessaly {

/// One command's connection, made when the command starts and closed on
/// every path before it returns. Pipe references are 255 until found.
struct TSPrintCoreAdapter::USBPrinterConnection {
    std::shared_ptr<UsbDevice> device;
    std::shared_ptr<UsbInterface> interface;
    uint8_t pipeIn = 0;
    uint8_t pipeOut = 0;
    uint16_t maxPacketSizeIn = 0;
    uint16_t maxPacketSizeOut = 0;
};

/// Counts the read workers still running. A worker may outlive its command
/// (until its pending read fails); the adapter waits for them all before it
/// goes, so a worker can always log through it.
class TSPrintCoreAdapter::UsbReadWorkers {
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

}  // namespace tessaly
