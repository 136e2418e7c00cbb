#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "params/cups-print-params-defaults.h"
#include "params/driver-families.h"
#include "params/ipp-print-params-defaults.h"
#include "params/print-params-file-cache.h"
#include "params/print-params-persistence-mode.h"
#include "params/print-params.h"

namespace tessaly {

/// One parameter set per printer name, kept in memory and persisted by mode:
/// the cache file (memory), the queue's defaults (queue), or both (hybrid).
/// Callable from any thread; the lock covers only the map.
class PrintParamsStore {
  public:
    /// Loads the cache file in memory and hybrid mode. The family PPD is
    /// looked for in `driverFolder` (Settings::driverFolder).
    PrintParamsStore(PrintParamsPersistenceMode mode, CUPSPrintParamsDefaults& queueDefaults,
                     PrintParamsFileCache& cache, std::string driverFolder);
    PrintParamsStore(const PrintParamsStore&) = delete;
    PrintParamsStore& operator=(const PrintParamsStore&) = delete;

    /// What the printer's queue prints with. On the model's own driver
    /// (which gets the whole set with every job) the stored set, else the
    /// built-in defaults (memory) or the defaults of the printer's PPD
    /// (queue, hybrid). On any other driver, in every mode, the values the
    /// user set and for the rest the PPD's defaults read through its driver
    /// family. A PPD value the model cannot show reads as the model's
    /// default, and one shown on the model's scale as its nearest step; for
    /// what came from the PPD, `message`, when given, says so. The built-in
    /// defaults when no PPD can be read. Never fails.
    PrintParams params(const std::string& printerName, const std::optional<std::string>& queueName,
                       const std::vector<std::string>& ppdCandidates,
                       std::string* message = nullptr) const;

    /// Applies the client's object to the printer's current set, stores it
    /// and persists it by mode. Everything that can be refused (the object,
    /// the queue name, the PPD, a parameter the queue's driver cannot take) is
    /// checked before anything is written, and a failed write puts back what
    /// was written before it: an update that throws leaves the stored set,
    /// the cache file and the queue's defaults as they were. On a queue
    /// outside the model's own family only the parameters the object names
    /// become queue defaults.
    void update(const std::string& printerName, const std::optional<std::string>& queueName,
                const std::vector<std::string>& ppdCandidates, const nlohmann::json& object);

    /// The driver options a label job carries. The model's own family (and a
    /// queue whose PPD cannot be read) gets all its driver settings; any other
    /// family every parameter the user set (equal to the built-in default or
    /// not), and in queue and hybrid mode none, since the queue's defaults
    /// already hold them: the queue's defaults stand for the rest.
    std::map<std::string, std::string> jobSettings(
        const std::string& printerName, const std::optional<std::string>& queueName,
        const std::vector<std::string>& ppdCandidates) const;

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
    std::map<std::string, PrintParams> snapshot() const;

    /// The name a set is kept under: the resolved queue when there is one.
    static std::string storeKey(const std::string& printerName,
                                const std::optional<std::string>& queueName);

  private:
    /// The set kept under `key`, if any.
    std::optional<PrintParams> storedSet(const std::string& key) const;
    /// The names of the parameters the user set under `key`.
    std::set<std::string> setFieldsOf(const std::string& key) const;
    PrintParamsFileCache::SetFields setFieldsSnapshot() const;
    /// `queue` with the fields named in `setFields` taken from `stored`.
    static PrintParams withSetFields(PrintParams queue, const PrintParams& stored,
                                     const std::set<std::string>& setFields);
    /// The set a PPD's defaults describe, read through its driver family.
    static PrintParams paramsFromPPD(const PPDInfo& ppd, std::vector<std::string>* notes);
    /// The printer URI of a driverless queue; none for any other queue.
    std::optional<std::string> driverlessPrinterURI(
        const std::string& printerName, const std::optional<std::string>& queueName,
        const std::vector<std::string>& ppdCandidates) const;
    static std::vector<std::string> candidateNames(const std::string& printerName,
                                                   const std::optional<std::string>& queueName,
                                                   const std::vector<std::string>& ppdCandidates);

    /// Guards values_ only.
    mutable std::mutex lock_;
    std::map<std::string, PrintParams> values_;
    /// Per key, the parameters the user set; the others follow the queue.
    PrintParamsFileCache::SetFields setFields_;
    const PrintParamsPersistenceMode mode_;
    CUPSPrintParamsDefaults& queueDefaults_;
    PrintParamsFileCache& cache_;
    const std::string driverFolder_;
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
