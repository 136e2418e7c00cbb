#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/service-error.h"
#include "core/event-log.h"
#include "core/queues.h"
#include "print/print-job.h"
#include "print/printer-record.h"
#include "print/ts-print-core-adapter.h"

namespace tessaly {

/// Feeds the adapter's log lines into the service's event log, area "printcore".
class PrintCoreLogSink : public TSPrintCoreBridgeLogger {
public:
    explicit PrintCoreLogSink(EventLog& logger) : logger_(logger) {}
    void printCoreLog(const std::string& level, const std::string& message,
                      const LogDetails& details) override;

private:
    EventLog& logger_;
};

/// The service's single entry point to printing: runs printing-system work on
/// the main run loop, USB private commands on their own serial queue, orders
/// driver settings, and turns adapter errors into BridgeErrors.
class PrintService {
public:
    PrintService(EventLog& logger, MainLoop& mainLoop,
                    std::unique_ptr<PrintingCore> printingCore, std::unique_ptr<UsbHost> usbHost);
    ~PrintService();
    PrintService(const PrintService&) = delete;
    PrintService& operator=(const PrintService&) = delete;

    std::vector<PrinterRecord> listPrinters();
    /// The queue called `printerID` (as the scheduler compares names), asked
    /// for alone; none when there is no such queue.
    std::optional<PrinterRecord> printer(const std::string& printerID);
    PrintJobResult submit(const PrintJobRequest& request, const StoredPrintFile& file);
    /// Sends one private command over USB and returns the trimmed reply; waits
    /// at most the time-out plus 4000 ms. Never call it on the command queue.
    std::string sendPrivateCommand(const std::string& command, const std::string& deviceURI,
                                   int64_t timeoutMillis);

    static ServiceError mapError(const PrintCoreError& error);
    /// Adds "TemplateMode" = "0" when the settings have no "TemplateMode".
    static std::map<std::string, std::string> normalizedSettings(
        std::map<std::string, std::string> settings);
    /// The driver's fixed option order first, then the rest sorted by key.
    static std::vector<std::pair<std::string, std::string>> orderedDriverSettings(
        const std::map<std::string, std::string>& settings);

private:
    MainLoop& mainLoop_;
    /// The printing adapter; must outlive the command queue's pending work.
    std::unique_ptr<TSPrintCoreAdapter> objcBridge_;
    /// "tessaly.printcore.private-command": one USB command at a time.
    std::unique_ptr<SerialQueue> privateCommandQueue_;
};

}  // namespace tessaly
