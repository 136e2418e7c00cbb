#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "core/event-log.h"
#include "print/printer-record.h"

namespace tessaly {

class PrintService;

/// The printer record for a name web pages use; throws ServiceError::notFound
/// (PrinterDirectory::printer in the service).
using PrinterFinder = std::function<PrinterRecord(const std::string& name)>;

/// Clears a printer's leftover status output over USB, on demand and a little
/// after every successful print, and tells whether a printer is too busy to weigh.
class ResidueClearer : public std::enable_shared_from_this<ResidueClearer> {
  public:
    /// The tunables are fixed for the life of the clearer.
    ResidueClearer(PrintService& printService, PrinterFinder findPrinter, EventLog& logger,
                   ResidueTunables tunables);

    void clearPrintResidual(const std::string& deviceURI, const std::string& reason,
                            int64_t attempts);
    /// Returns at once; the drain runs later on the utility queue, and only
    /// while this object (owned by a shared_ptr) is still alive.
    void schedulePostPrintResidualDrain(const std::string& queueName);
    PrinterRecord weightPrinter(const std::optional<std::string>& printerName) const;
    std::optional<std::string> weightBlockedReason(const PrinterRecord& printer,
                                                   const std::string& queueName) const;
    bool isPrintQueueBusy(const std::string& queueName) const;

  private:
    /// The delayed part of schedulePostPrintResidualDrain.
    void runPostPrintResidualDrain(const std::string& queueName);

    PrintService& printService_;
    PrinterFinder findPrinter_;
    EventLog& logger_;
    const ResidueTunables tunables_;
};

}  // namespace tessaly
