#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event-log.h"
#include "platform/printing-core.h"
#include "print/print-core-error.h"
#include "print/print-job.h"
#include "print/printer-record.h"

namespace tessaly {

class UsbHost;

/// Receives the adapter's log lines; its details are already folded into the message.
class TSPrintCoreBridgeLogger {
public:
    virtual ~TSPrintCoreBridgeLogger() = default;
    virtual void printCoreLog(const std::string& level, const std::string& message,
                              const LogDetails& details) = 0;
};

/// One driver setting of a job, applied in the order given.
struct PrintSettingEntry {
    std::string key;
    std::optional<std::string> value;
};

/// The one class that talks to the printing system (through PrintingCore) and
/// to USB printers (through UsbHost). It does no thread switching of its own.
class TSPrintCoreAdapter {
public:
    TSPrintCoreAdapter(std::shared_ptr<TSPrintCoreBridgeLogger> logger,
                       std::unique_ptr<PrintingCore> printingCore, std::unique_ptr<UsbHost> usbHost);
    ~TSPrintCoreAdapter();
    TSPrintCoreAdapter(const TSPrintCoreAdapter&) = delete;
    TSPrintCoreAdapter& operator=(const TSPrintCoreAdapter&) = delete;

    // ---- printing (ts-print-core-adapter.cpp) ----

    /// Printer records in the system's order, or nothing with `error` filled.
    std::optional<std::vector<PrinterRecord>> listPrinters(PrintCoreError* error);

    /// One queue's record, asked for alone (no listing): an empty inner
    /// value when there is no such queue, none with `error` filled when the
    /// printing system cannot be asked.
    std::optional<std::optional<PrinterRecord>> printer(const std::string& printerID,
                                                        PrintCoreError* error);

    /// Submits a file; the result dictionary has "accepted", "printerID",
    /// "filePath", "mimeType", "status" and "message".
    std::optional<nlohmann::json> submit(const std::string& printerID, const std::string& filePath,
                                         const std::string& mimeType, int64_t copies,
                                         std::optional<double> pageWidth,
                                         std::optional<double> pageHeight,
                                         const std::vector<PrintSettingEntry>& settings,
                                         bool fitToPage, PrintCoreError* error);

    // ---- USB private commands (ts-print-core-adapter-usb.cpp) ----

    /// Writes `command` + CR LF to the USB printer of `deviceURI` and returns its
    /// trimmed one-line reply, or nothing with `error` filled.
    std::optional<std::string> sendPrivateCommand(const std::string& command,
                                                  const std::string& deviceURI,
                                                  int64_t timeoutMillis, PrintCoreError* error);

    // ---- shared helpers (ts-print-core-adapter-log.cpp) ----

    /// Fills `error` (when given) with the adapter's domain, the code and the
    /// message, adding " (OSStatus N)" and the status for a non-zero status.
    static void assignError(PrintCoreError* error, int64_t code, const std::string& message,
                            int32_t status);
    void logInfo(const std::string& message, const LogDetails& details = {});
    void logWarning(const std::string& message, const LogDetails& details = {});
    void logError(const std::string& message, const LogDetails& details = {});
    /// Folds the details into the message as sorted key=value texts and hands
    /// the line to the logger with empty details.
    void logLevel(const std::string& level, const std::string& message, const LogDetails& details);
    /// "main" or "background", as the "running on thread" lines record it.
    static std::string threadName();

private:
    std::shared_ptr<TSPrintCoreBridgeLogger> logger_;
    std::unique_ptr<PrintingCore> printingCore_;
    std::unique_ptr<UsbHost> usbHost_;
    /// The printers of the last listing and how they were described, so an
    /// unchanged printer is not logged again on every listing (a thousand
    /// queues would otherwise fill the log and its history). Listings run
    /// one at a time on the main run loop.
    std::map<std::string, std::string> lastDescriptions_;

    // ---- printing internals ----

    /// One printer's record, or nothing when its ID or name cannot be read.
    /// `destinations` is the CUPS snapshot taken with the printer list.
    /// Its "printer described" line is logged only when the printer is new
    /// or its description changed since the last listing; `described`
    /// collects this listing's descriptions by ID.
    std::optional<PrinterRecord> describePrinter(const PrintingCore::PrinterRef& printer,
                                                 int64_t index,
                                                 const PrintingCore::CupsDestinations& destinations,
                                                 std::map<std::string, std::string>& described);
    /// Fills the CUPS part of `record` from its destination (found by the
    /// record's ID, else its name) and applies the online rule: "isOnline"
    /// always; "cupsState", "model", "stateReasons", "stateMessage" when known.
    void applyCupsStatus(PrinterRecord& record, PrinterState state, int32_t stateStatus,
                         const PrintingCore::CupsDestinations& destinations);
    /// Sets one print setting and reads it back; false with `error` filled
    /// when either call fails or the value read back differs.
    bool setAndVerifyPrintSetting(const PrintingCore::SettingsRef& settings, const std::string& key,
                                  const std::string& value, PrintCoreError* error);
    /// "" for none, a string as it is, anything else as its JSON text.
    static std::string stringFromPrintSettingValue(const std::optional<nlohmann::json>& value);

    // ---- USB internals ----

    /// One command's connection: the opened device and the interface with its
    /// bulk pipes. Defined in printcore/usb-connection.h.
    struct USBPrinterConnection;
    /// Read workers still running; waits for them when the adapter goes.
    class UsbReadWorkers;
    static std::shared_ptr<UsbReadWorkers> makeUsbReadWorkers();

    int32_t openUSBPrinterForDeviceURI(const std::string& deviceURI,
                                       USBPrinterConnection& connection);
    int32_t openUSBDeviceService(const struct UsbDeviceInfo& service,
                                 USBPrinterConnection& connection);
    int32_t openUSBInterfaceForConnection(USBPrinterConnection& connection);
    int32_t findBulkPipesForInterface(class UsbInterface& interface, uint8_t& pipeIn,
                                      uint8_t& pipeOut, uint16_t& maxPacketSizeIn,
                                      uint16_t& maxPacketSizeOut);
    void setupUSBInterfaceSetting(class UsbInterface& interface);
    void closeUSBPrinterConnection(USBPrinterConnection& connection);

    /// Declared last so that it goes first, while the logger is still there.
    std::shared_ptr<UsbReadWorkers> usbReadWorkers_ = makeUsbReadWorkers();
};

}  // namespace tessaly
