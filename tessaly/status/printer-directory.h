#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/event-log.h"
#include "ppd/ppd-info.h"
#include "print/printer-record.h"

namespace tessaly {

/// Where the directory gets the system printer list (PrintService::listPrinters
/// in the service); it throws what the listing throws.
using PrinterListSource = std::function<std::vector<PrinterRecord>()>;
/// Where the directory gets one queue by its exact name without listing the
/// others (PrintService::printer in the service); none when there is no
/// such queue.
using PrinterQueueSource = std::function<std::optional<PrinterRecord>(const std::string&)>;

/// Finds printers by the loose names web pages use (queue ID, display name,
/// model, serial), their PPDs and driver version, and builds the envelope
/// printer list. Reads the printer list afresh on every call.
class PrinterDirectory {
  public:
    /// PPDs and the driver version are looked for in `driverFolder` too
    /// (Settings::driverFolder).
    PrinterDirectory(PrinterListSource listPrinters, EventLog& logger, std::string driverFolder,
                     PrinterQueueSource queue = {});

    /// The chosen record for a name; throws ServiceError::notFound. A queue's
    /// own name (ignoring case) is answered by that queue alone, whatever its
    /// state; other names (display name, model, serial) are looked for in the
    /// whole list, where a ready queue wins over one that is online but cannot
    /// print, and that over an offline one; list order decides among equals.
    PrinterRecord printer(const std::string& name) const;
    /// The chosen record's "id", or `name` when it has none.
    std::string printerID(const std::string& name) const;
    nlohmann::json envelopePrinters(bool isOnline,
                                    const std::optional<std::string>& modelName) const;
    std::vector<std::string> ppdPrinterNameCandidates(const std::string& name) const;
    /// The printer's PPD, or nothing (with a warning in the log).
    std::optional<PPDInfo> ppdInfoIfAvailable(const std::string& name) const;
    std::string driverVersion(const std::string& name, const PrinterRecord& printer) const;

    /// The resolution assumed when a printer's PPD names none.
    static constexpr int64_t fallbackDPI = 203;
    /// The PPD's default resolution, else fallbackDPI.
    static int64_t resolutionDPI(const std::optional<PPDInfo>& ppd);

    static std::set<std::string> printerLookupKeys(const PrinterRecord& printer);
    static void insertPrinterLookupKey(const std::string& value, std::set<std::string>& keys);

  private:
    /// printer() without the error: none when no queue answers to the name.
    std::optional<PrinterRecord> find(const std::string& name) const;
    void logPPDSummary(const PPDInfo& info, const std::string& printerName) const;
    /// driverVersion() with the installed driver's version marker already read.
    std::string driverVersion(const std::string& name, const PrinterRecord& printer,
                              const std::optional<std::string>& marker) const;

    PrinterListSource listPrinters_;
    PrinterQueueSource queue_;
    EventLog& logger_;
    const std::string driverFolder_;
    /// Printers whose missing driver version has been logged: once per
    /// printer while the service runs, not on every listing.
    mutable std::mutex versionWarningsLock_;
    mutable std::set<std::string> versionWarnings_;
};

}  // namespace tessaly
