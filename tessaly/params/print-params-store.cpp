#include "params/print-params-store.h"

#include <exception>
#include <set>

#include "core/service-error.h"
#include "ppd/ppd-reader.h"

namespace tessaly {

PrintParamsStore::PrintParamsStore(PrintParamsPersistenceMode mode,
                                   CUPSPrintParamsDefaults& queueDefaults,
                                   PrintParamsFileCache& cache, std::string driverFolder)
    : mode_(mode),
      queueDefaults_(queueDefaults),
      cache_(cache),
      driverFolder_(std::move(driverFolder)) {
    if (mode_ != PrintParamsPersistenceMode::queue) {
        values_ = cache_.load();
        setFields_ = cache_.loadSetFields();
    }
}

PrintParams PrintParamsStore::withSetFields(PrintParams queue, const PrintParams& stored,
                                            const std::set<std::string>& setFields) {
    for (const auto& name : setFields) {
        if (auto value = stored.field(name)) {
            queue.setField(name, *value);
        }
    }
    return queue;
}

std::vector<std::string> PrintParamsStore::candidateNames(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) {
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

PrintParams PrintParamsStore::paramsFromPPD(const PPDInfo& ppd, std::vector<std::string>* notes) {
    const DriverFamily& family = DriverFamilies::recognise(ppd);
    if (family.ownFamily) {
        return PrintParams::fromPPDDefaults(ppd.defaults, notes);
    }
    ParamsReading reading = DriverFamilies::fromDefaults(family, ppd);
    if (notes != nullptr) {
        notes->insert(notes->end(), reading.notes.begin(), reading.notes.end());
    }
    return reading.params;
}

void PrintParamsStore::useDriverlessPrinters(IPPPrintParamsDefaults& printerDefaults,
                                             DeviceURILookup deviceURI) {
    printerDefaults_ = &printerDefaults;
    deviceURI_ = std::move(deviceURI);
}

std::optional<std::string> PrintParamsStore::driverlessPrinterURI(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) const {
    if (printerDefaults_ == nullptr || !deviceURI_ || !queueName || queueName->empty()) {
        return std::nullopt;
    }
    std::optional<std::string> uri = deviceURI_(*queueName);
    if (!uri || !IPPPrintParamsDefaults::isIPPDevice(*uri)) {
        return std::nullopt;
    }
    try {
        auto info =
            PPDReader::read(candidateNames(printerName, queueName, ppdCandidates), driverFolder_);
        // A PPD with the driver's options keeps the parameters in the queue.
        if (!CUPSPrintParamsDefaults::supportedQueueSettings(PrintParams{}.driverSettings(), info)
                 .empty()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // No PPD to offer options: the printer is all there is.
    }
    return uri;
}

std::string PrintParamsStore::storeKey(const std::string& printerName,
                                       const std::optional<std::string>& queueName) {
    // One set per queue, however the caller spelled its name: a name padded
    // with millions of ignored characters must not become a new entry.
    return queueName && !queueName->empty() ? *queueName : printerName;
}

PrintParams PrintParamsStore::params(const std::string& printerName,
                                     const std::optional<std::string>& queueName,
                                     const std::vector<std::string>& ppdCandidates,
                                     std::string* message) const {
    std::optional<PPDInfo> ppd;
    try {
        ppd = PPDReader::read(candidateNames(printerName, queueName, ppdCandidates), driverFolder_);
    } catch (const std::exception&) {
        // No readable PPD: the built-in defaults are the best we know.
    }
    std::vector<std::string> notes;
    const PrintParams queue = ppd ? paramsFromPPD(*ppd, &notes) : PrintParams{};
    const std::string key = storeKey(printerName, queueName);
    const std::optional<PrintParams> stored = storedSet(key);
    PrintParams base;
    std::set<std::string> setFields;
    // Whether the fields the user has not set are the queue's.
    bool fromQueue = true;
    if (!ppd || DriverFamilies::recognise(*ppd).ownFamily) {
        // The model's own driver gets the whole set with every job: that set
        // is what it prints with, the built-ins in memory mode until the
        // user sets any.
        if (stored) {
            base = *stored;
            fromQueue = false;
        } else if (mode_ == PrintParamsPersistenceMode::memory) {
            fromQueue = false;
        } else {
            base = queue;
        }
    } else {
        // Any other driver gets only what the user set; the queue's own
        // defaults print the rest, in every mode.
        setFields = setFieldsOf(key);
        base = stored ? withSetFields(queue, *stored, setFields) : queue;
    }
    if (message != nullptr && fromQueue) {
        for (const auto& note : notes) {
            // Each note begins with the parameter it is about: "printDarkness: …".
            const std::string parameter = note.substr(0, note.find(':'));
            if (setFields.count(parameter) == 0) {
                *message += (message->empty() ? "" : "; ") + note;
            }
        }
    }
    if (auto uri = driverlessPrinterURI(printerName, queueName, ppdCandidates)) {
        return printerDefaults_->readParams(*uri, base);
    }
    return base;
}

std::map<std::string, std::string> PrintParamsStore::jobSettings(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) const {
    const PrintParams current = params(printerName, queueName, ppdCandidates);
    std::optional<PPDInfo> ppd;
    try {
        ppd = PPDReader::read(candidateNames(printerName, queueName, ppdCandidates), driverFolder_);
    } catch (const std::exception&) {
        // Without a PPD there is no driver to know: the settings as they are.
        return current.driverSettings();
    }
    const DriverFamily& family = DriverFamilies::recognise(*ppd);
    if (family.ownFamily) {
        return current.driverSettings();
    }
    if (mode_ != PrintParamsPersistenceMode::memory) {
        return {};
    }
    // Every value the user set travels, also one equal to the model's
    // built-in: the queue's own default may be another.
    return DriverFamilies::toOptions(family, *ppd, current,
                                     setFieldsOf(storeKey(printerName, queueName)))
        .options;
}

void PrintParamsStore::applyBeforePrinting(const std::string& printerName,
                                           const std::optional<std::string>& queueName,
                                           const std::vector<std::string>& ppdCandidates) const {
    const std::optional<PrintParams> stored = storedSet(storeKey(printerName, queueName));
    if (!stored) {
        return;
    }
    if (auto uri = driverlessPrinterURI(printerName, queueName, ppdCandidates)) {
        printerDefaults_->writeParams(*uri, *stored);
    }
}

void PrintParamsStore::update(const std::string& printerName,
                              const std::optional<std::string>& queueName,
                              const std::vector<std::string>& ppdCandidates,
                              const nlohmann::json& object) {
    std::lock_guard updating(updateOrder_);
    const std::string key = storeKey(printerName, queueName);
    const std::map<std::string, PrintParams> previous = snapshot();
    const std::optional<PrintParams> stored = storedSet(key);
    const std::optional<std::string> printerURI =
        driverlessPrinterURI(printerName, queueName, ppdCandidates);
    std::optional<PPDInfo> ppd;
    std::exception_ptr ppdError;
    try {
        ppd = PPDReader::read(candidateNames(printerName, queueName, ppdCandidates), driverFolder_);
    } catch (const std::exception&) {
        ppdError = std::current_exception();
    }
    const DriverFamily& family =
        ppd ? DriverFamilies::recognise(*ppd) : DriverFamilies::table().front();

    // Members the client leaves out keep what the queue prints with, or
    // what the user set before (on the model's own driver, the whole set).
    const std::set<std::string> setBefore = setFieldsOf(key);
    PrintParams base;
    if (family.ownFamily) {
        if (stored) {
            base = *stored;
        } else if (mode_ != PrintParamsPersistenceMode::memory && ppd) {
            base = paramsFromPPD(*ppd, nullptr);
        }
    } else {
        const PrintParams queueSet = paramsFromPPD(*ppd, nullptr);
        base = stored ? withSetFields(queueSet, *stored, setBefore) : queueSet;
    }
    if (!stored && printerURI) {
        // Members the client leaves out keep what the printer has now.
        base = printerDefaults_->readParams(*printerURI, base);
    }

    PrintParams updated = base;
    updated.update(object);
    std::set<std::string> setNow = setBefore;
    for (const auto& name : PrintParams::fieldNames()) {
        if (object.contains(name)) {
            setNow.insert(name);
        }
    }

    // Everything that can be refused is asked before anything is written.
    std::optional<IPPPrintParamsDefaults::Mapping> mapping;
    std::map<std::string, std::string> queueSettings;
    const bool toQueue = mode_ != PrintParamsPersistenceMode::memory;
    if (printerURI) {
        // A driverless printer is asked first, so a parameter it cannot take
        // is refused before anything is stored.
        mapping = printerDefaults_->prepare(*printerURI, updated);
    } else if (!family.ownFamily) {
        std::set<std::string> named;
        for (const auto& name : PrintParams::fieldNames()) {
            if (object.contains(name)) {
                named.insert(name);
            }
        }
        DriverOptions options = DriverFamilies::toOptions(family, *ppd, updated, named);
        if (!options.refused.empty()) {
            throw ServiceError::badRequest(DriverFamilies::refusalMessage(family, options.refused));
        }
        queueSettings = std::move(options.options);
    }
    if (toQueue && !printerURI) {
        if (!queueName || queueName->empty()) {
            throw ServiceError::notFound("printer queue name not found");
        }
        if (family.ownFamily) {
            if (!ppd) {
                std::rethrow_exception(ppdError);
            }
            queueSettings =
                CUPSPrintParamsDefaults::supportedQueueSettings(updated.driverSettings(), *ppd);
            if (queueSettings.empty()) {
                throw ServiceError::badRequest("no supported queue print settings found in PPD");
            }
        }
    }

    std::map<std::string, PrintParams> next = previous;
    next[key] = updated;
    PrintParamsFileCache::SetFields nextSetFields = setFieldsSnapshot();
    nextSetFields[key] = setNow;
    const bool toCache = mode_ != PrintParamsPersistenceMode::queue;
    if (toCache && deviceURI_) {
        // Sets of queues that are gone (or names no queue ever had) are dropped.
        for (auto it = next.begin(); it != next.end();) {
            if (it->first != key && !deviceURI_(it->first)) {
                nextSetFields.erase(it->first);
                it = next.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (toCache) {
        std::lock_guard order(saveOrder_);
        cache_.save(next, nextSetFields);
    }
    try {
        if (mapping) {
            // The printer's own defaults are the driverless counterpart of the
            // queue's defaults, and keep the set in force in memory mode too.
            printerDefaults_->apply(*printerURI, *mapping);
        } else if (toQueue && !queueSettings.empty()) {
            queueDefaults_.runLpadmin(
                CUPSPrintParamsDefaults::lpadminArguments(*queueName, queueSettings));
        }
    } catch (...) {
        if (toCache) {
            std::lock_guard order(saveOrder_);
            try {
                cache_.save(previous, setFieldsSnapshot());
            } catch (const std::exception&) {
                // The first failure is the one to report; the file keeps the
                // newer set until the next write.
            }
        }
        throw;
    }
    std::lock_guard guard(lock_);
    if (toCache) {
        values_ = std::move(next);
        setFields_ = std::move(nextSetFields);
    } else {
        values_[key] = updated;
        setFields_[key] = std::move(setNow);
    }
}

std::set<std::string> PrintParamsStore::setFieldsOf(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = setFields_.find(key);
    return it == setFields_.end() ? std::set<std::string>() : it->second;
}

PrintParamsFileCache::SetFields PrintParamsStore::setFieldsSnapshot() const {
    std::lock_guard guard(lock_);
    return setFields_;
}

std::optional<PrintParams> PrintParamsStore::storedSet(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<std::string, PrintParams> PrintParamsStore::snapshot() const {
    std::lock_guard guard(lock_);
    return values_;
}

}  // namespace tessaly
