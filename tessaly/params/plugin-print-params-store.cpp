/*
 * Keeps one PluginPrintParams set per queue (or printer name, when there is no queue) in a map
 * guarded by lock_, and persists updates by mode: the cache file, the queue's defaults through
 * CUPSPrintParamsDefaults, or both. A read with nothing stored falls back to PPD-derived or
 * built-in defaults, and for a driverless IPP queue it overlays what the printer reports. update()
 * runs one call at a time under updateOrder_. It asks a driverless printer to map the set before
 * storing anything, writes the cache under saveOrder_, then sets the printer's or the queue's
 * defaults. Until useDriverlessPrinters() is called, printerDefaults_ is null and no queue counts
 * as driverless.
 */
#include "params/plugin-print-params-store.h"

#include "host/bridge-error.h"
#include "ppd/ppd-reader.h"

namespace tessaly {

PluginPrintParamsStore::PluginPrintParamsStore(PrintParamsPersistenceMode mode,
                                               CUPSPrintParamsDefaults& queueDefaults,
                                               PluginPrintParamsFileCache& cache)
    : mode_(mode), queueDefaults_(queueDefaults), cache_(cache) {
    // In queue mode the map starts empty and is filled only by update().
    if (mode_ != PrintParamsPersistenceMode::queue) {
        values_ = cache_.load();
    }
}

std::vector<std::string> PluginPrintParamsStore::candidateNames(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) {
    // Non-empty PPD candidates win outright; otherwise the queue name comes before the printer
    // name, e.g. queue "Q1" and printer "Lab" give ["Q1", "Lab"], and no queue gives ["Lab"].
    if (!ppdCandidates.empty()) {
        return ppdCandidates;
    }
    std::vector<std::string> names;
    if (queueName && !queueName->empty()) {
        names.push_back(*queueName);
    }
    names.push_back(printerName);
    return names;
}

PluginPrintParams PluginPrintParamsStore::ppdDerivedParams(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) {
    // Any exception from reading or converting the PPD yields the built-in defaults, so callers
    // never see a PPD failure from here.
    try {
        auto info = PPDReader::read(candidateNames(printerName, queueName, ppdCandidates));
        return PluginPrintParams::fromPPDDefaults(info.defaults);
    } catch (const std::exception&) {
        // No readable PPD: the built-in defaults are the best we know.
        return PluginPrintParams{};
    }
}

void PluginPrintParamsStore::useDriverlessPrinters(IPPPrintParamsDefaults& printerDefaults,
                                                   DeviceURILookup deviceURI) {
    // Keeps a non-owning pointer, so printerDefaults must outlive this store.
    printerDefaults_ = &printerDefaults;
    deviceURI_ = std::move(deviceURI);
}

std::optional<std::string> PluginPrintParamsStore::driverlessPrinterURI(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) const {
    // Without the driverless setup, a device lookup or a non-empty queue name, the queue is never
    // treated as driverless.
    if (printerDefaults_ == nullptr || !deviceURI_ || !queueName || queueName->empty()) {
        return std::nullopt;
    }
    std::optional<std::string> uri = deviceURI_(*queueName);
    if (!uri || !IPPPrintParamsDefaults::isIPPDevice(*uri)) {
        return std::nullopt;
    }
    // The PPD decides: if it supports any of the driver's settings, the queue stays a CUPS queue
    // even when its device is an IPP printer.
    try {
        auto info = PPDReader::read(candidateNames(printerName, queueName, ppdCandidates));
        // A PPD with the driver's options keeps the parameters in the queue.
        if (!CUPSPrintParamsDefaults::supportedQueueSettings(PluginPrintParams{}.driverSettings(),
                                                             info)
                 .empty()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // No PPD to offer options: the printer is all there is.
    }
    return uri;
}

std::string PluginPrintParamsStore::storeKey(const std::string& printerName,
                                             const std::optional<std::string>& queueName) {
    // One set per queue, however the caller spelled its name: a name padded
    // with millions of ignored characters must not become a new entry.
    return queueName && !queueName->empty() ? *queueName : printerName;
}

// Memory mode never reads a PPD; the other modes derive PPD defaults before taking lock_, so a
// slow file read never blocks other threads' map access.
PluginPrintParams PluginPrintParamsStore::params(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) const {
    PluginPrintParams base;
    if (mode_ == PrintParamsPersistenceMode::memory) {
        std::lock_guard guard(lock_);
        auto it = values_.find(storeKey(printerName, queueName));
        base = it != values_.end() ? it->second : PluginPrintParams{};
    } else {
        PluginPrintParams derived = ppdDerivedParams(printerName, queueName, ppdCandidates);
        std::lock_guard guard(lock_);
        auto it = values_.find(storeKey(printerName, queueName));
        base = it != values_.end() ? it->second : derived;
    }
    // readParams returns base unchanged when the printer cannot be asked, so this path does not
    // fail on a silent printer.
    if (auto uri = driverlessPrinterURI(printerName, queueName, ppdCandidates)) {
        return printerDefaults_->readParams(*uri, base);
    }
    return base;
}

void PluginPrintParamsStore::applyBeforePrinting(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) const {
    std::optional<PluginPrintParams> stored;
    {
        // The stored set is copied under the lock and the lock is released before the printer is
        // contacted.
        std::lock_guard guard(lock_);
        auto it = values_.find(storeKey(printerName, queueName));
        if (it != values_.end()) {
            stored = it->second;
        }
    }
    // With nothing stored, nothing is pushed and the printer keeps its own defaults.
    if (!stored) {
        return;
    }
    if (auto uri = driverlessPrinterURI(printerName, queueName, ppdCandidates)) {
        printerDefaults_->writeParams(*uri, *stored);
    }
}

void PluginPrintParamsStore::update(const std::string& printerName,
                                    const std::optional<std::string>& queueName,
                                    const std::vector<std::string>& ppdCandidates,
                                    const nlohmann::json& object) {
    std::lock_guard updating(updateOrder_);
    const std::string key = storeKey(printerName, queueName);
    std::optional<PluginPrintParams> stored;
    {
        std::lock_guard guard(lock_);
        auto it = values_.find(key);
        if (it != values_.end()) {
            stored = it->second;
        }
    }
    // The URI is resolved first because it decides whether the printer's current values seed the
    // base.
    const std::optional<std::string> printerURI =
        driverlessPrinterURI(printerName, queueName, ppdCandidates);
    PluginPrintParams base;
    if (stored) {
        base = *stored;
    } else if (mode_ != PrintParamsPersistenceMode::memory) {
        base = ppdDerivedParams(printerName, queueName, ppdCandidates);
    }
    // A stored set takes precedence; the printer's values are read only when nothing is stored for
    // this key.
    if (!stored && printerURI) {
        // Members the client leaves out keep what the printer has now.
        base = printerDefaults_->readParams(*printerURI, base);
    }

    PluginPrintParams updated = base;
    updated.update(object);

    // A driverless printer is asked first, so a parameter it cannot take is
    // refused before anything is stored.
    std::optional<IPPPrintParamsDefaults::Mapping> mapping;
    if (printerURI) {
        // prepare throws on any refused parameter, which leaves values_, the file and the queue
        // untouched.
        mapping = printerDefaults_->prepare(*printerURI, updated);
    }

    // Queue mode keeps the map in memory only; the queue's defaults below are its persistence.
    if (mode_ == PrintParamsPersistenceMode::queue) {
        std::lock_guard guard(lock_);
        values_[key] = updated;
    } else {
        // saveOrder_ is held from the snapshot to cache_.save, so saves reach the file in snapshot
        // order.
        std::lock_guard order(saveOrder_);
        std::map<std::string, PluginPrintParams> snapshot;
        {
            std::lock_guard guard(lock_);
            values_[key] = updated;
            snapshot = values_;
        }
        // Sets of queues that are gone (or names no queue ever had) are dropped.
        if (deviceURI_) {
            // Entries other than the current key whose name the lookup cannot resolve are removed,
            // e.g. "Q1" stays even when unknown, while an old "Gone" with no device URI is
            // dropped.
            for (auto it = snapshot.begin(); it != snapshot.end();) {
                it =
                    it->first != key && !deviceURI_(it->first) ? snapshot.erase(it) : std::next(it);
            }
            std::lock_guard guard(lock_);
            // Only the constructor and update() write values_, and updateOrder_ admits one update
            // at a time, so the pruned snapshot loses no write made since it was taken.
            values_ = snapshot;
        }
        // A save failure propagates after values_ already holds the new set.
        cache_.save(snapshot);
    }
    // A driverless printer ends here, so its queue's defaults are never written.
    if (mapping) {
        // The printer's own defaults are the driverless counterpart of the
        // queue's defaults, and keep the set in force in memory mode too.
        printerDefaults_->apply(*printerURI, *mapping);
        return;
    }
    if (mode_ == PrintParamsPersistenceMode::memory) {
        return;
    }

    // Queue and hybrid modes write the queue's defaults, which need a queue name; this throws
    // after the set has been stored.
    if (!queueName || queueName->empty()) {
        throw BridgeError::notFound("printer queue name not found");
    }
    queueDefaults_.writeParams(*queueName, updated,
                               candidateNames(printerName, queueName, ppdCandidates));
}

std::map<std::string, PluginPrintParams> PluginPrintParamsStore::snapshot() const {
    std::lock_guard guard(lock_);
    return values_;
}

}  // namespace tessaly
