#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "params/cups-print-params-defaults.h"
#include "params/ipp-print-params-defaults.h"
#include "params/plugin-print-params-file-cache.h"
#include "params/plugin-print-params.h"
#include "params/print-params-persistence-mode.h"

namespace tessaly {

/// One parameter set per printer name, kept in memory and persisted by mode:
/// the cache file (memory), the queue's defaults (queue), or both (hybrid).
/// Callable from any thread; the lock covers only the map.
class PluginPrintParamsStore {
  public:
    /// Loads the cache file in memory and hybrid mode.
    PluginPrintParamsStore(PrintParamsPersistenceMode mode, CUPSPrintParamsDefaults& queueDefaults,
                           PluginPrintParamsFileCache& cache);
    PluginPrintParamsStore(const PluginPrintParamsStore&) = delete;
    PluginPrintParamsStore& operator=(const PluginPrintParamsStore&) = delete;

    /// The stored set for the printer name; else the built-in defaults
    /// (memory) or the defaults of the printer's PPD (queue, hybrid). Never fails.
    PluginPrintParams params(const std::string& printerName,
                             const std::optional<std::string>& queueName,
                             const std::vector<std::string>& ppdCandidates) const;

    /// Applies the client's object to the printer's current set, stores it
    /// and persists it by mode. An invalid object changes nothing; a later
    /// failure (file, queue name, PPD, lpadmin) is thrown after the new set
    /// has been stored.
    void update(const std::string& printerName, const std::optional<std::string>& queueName,
                const std::vector<std::string>& ppdCandidates, const nlohmann::json& object);

    PrintParamsPersistenceMode mode() const { return mode_; }

    /// A queue's device URI by queue name; none when unknown.
    using DeviceURILookup = std::function<std::optional<std::string>(const std::string&)>;
    /// Driverless printers: a queue whose PPD offers none of the driver's
    /// options and whose device is an IPP printer keeps its parameters in the
    /// printer's own defaults. Reading overlays what the printer reports;
    /// updating sets them there (in every mode) and refuses, before storing
    /// anything, parameters the printer cannot take.
    void useDriverlessPrinters(IPPPrintParamsDefaults& printerDefaults, DeviceURILookup deviceURI);

    /// Before a label prints on a driverless printer: sets the printer's
    /// defaults to the stored set, if there is one, so it is in force even
    /// when the printer forgot it. Throws as updating does.
    void applyBeforePrinting(const std::string& printerName,
                             const std::optional<std::string>& queueName,
                             const std::vector<std::string>& ppdCandidates) const;

    /// A copy of the stored sets.
    std::map<std::string, PluginPrintParams> snapshot() const;

    /// The name a set is kept under: the resolved queue when there is one.
    static std::string storeKey(const std::string& printerName,
                                const std::optional<std::string>& queueName);

  private:
    /// The set the printer's PPD describes, or the built-in defaults when no
    /// PPD can be read.
    static PluginPrintParams ppdDerivedParams(const std::string& printerName,
                                              const std::optional<std::string>& queueName,
                                              const std::vector<std::string>& ppdCandidates);
    /// The printer URI of a driverless queue; none for any other queue.
    std::optional<std::string> driverlessPrinterURI(
        const std::string& printerName, const std::optional<std::string>& queueName,
        const std::vector<std::string>& ppdCandidates) const;
    static std::vector<std::string> candidateNames(const std::string& printerName,
                                                   const std::optional<std::string>& queueName,
                                                   const std::vector<std::string>& ppdCandidates);

    /// Guards values_ only.
    mutable std::mutex lock_;
    std::map<std::string, PluginPrintParams> values_;
    const PrintParamsPersistenceMode mode_;
    CUPSPrintParamsDefaults& queueDefaults_;
    PluginPrintParamsFileCache& cache_;
    IPPPrintParamsDefaults* printerDefaults_ = nullptr;
    DeviceURILookup deviceURI_;
    /// Keeps cache writes in the order their snapshots were taken, so the
    /// file never goes back to an older map.
    std::mutex saveOrder_;
    /// Handlers run side by side: one update at a time, start to finish, so
    /// that no write is lost and the file and queue end with the last one.
    /// Readers never take it.
    std::mutex updateOrder_;
};

}  // namespace tessaly
