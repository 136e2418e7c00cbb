#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/bridge-logger.h"
#include "ppd/ppd-info.h"
#include "printing/print-job.h"

namespace tessaly {

/// Where the directory gets the system printer list (PrintCoreBridge::listPrinters
/// in the service); it throws what the listing throws.
using PrinterListSource = std::function<std::vector<PrinterRecord>()>;

/// Finds printers by the loose names web pages use (queue ID, display name,
/// model, serial), their PPDs and driver version, and builds the plugin
/// printer list. Reads the printer list afresh on every call.
class PrinterDirectory {
  public:
    PrinterDirectory(PrinterListSource listPrinters, BridgeLogger& logger);

    /// The chosen record for a name; throws BridgeError::notFound.
    PrinterRecord printer(const std::string& name) const;
    /// The chosen record's "id", or `name` when it has none.
    std::string printerID(const std::string& name) const;
    nlohmann::json pluginPrinters(bool isOnline, const std::optional<std::string>& modelName) const;
    std::vector<std::string> ppdPrinterNameCandidates(const std::string& name) const;
    /// The printer's PPD, or nothing (with a warning in the log).
    std::optional<PPDInfo> ppdInfoIfAvailable(const std::string& name) const;
    std::string driverVersion(const std::string& name, const PrinterRecord& printer) const;

    static std::string canonicalPrinterLookupKey(const std::string& text);
    static std::set<std::string> printerLookupKeys(const PrinterRecord& printer);
    static void insertPrinterLookupKey(const std::string& value, std::set<std::string>& keys);
    static std::optional<std::string> serialFromDeviceURI(const std::string& deviceURI);
    static std::optional<std::string> modelFromUSBDeviceURI(const std::string& deviceURI);
    /// "isOnline" when it is a boolean, else "state" is not 5.
    static bool isOnline(const PrinterRecord& printer);

  private:
    void logPPDSummary(const PPDInfo& info, const std::string& printerName) const;

    PrinterListSource listPrinters_;
    BridgeLogger& logger_;
};

}  // namespace tessaly
