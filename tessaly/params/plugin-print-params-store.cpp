#include "params/plugin-print-params-store.h"

#include "host/bridge-error.h"
#include "ppd/ppd-reader.h"

namespace tessaly {

PluginPrintParamsStore::PluginPrintParamsStore(PrintParamsPersistenceMode mode,
                                               CUPSPrintParamsDefaults& queueDefaults,
                                               PluginPrintParamsFileCache& cache)
    : mode_(mode), queueDefaults_(queueDefaults), cache_(cache) {
    if (mode_ != PrintParamsPersistenceMode::queue) {
        values_ = cache_.load();
    }
}

std::vector<std::string> PluginPrintParamsStore::candidateNames(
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

PluginPrintParams PluginPrintParamsStore::ppdDerivedParams(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) {
    try {
        auto info = PPDReader::read(candidateNames(printerName, queueName, ppdCandidates));
        return PluginPrintParams::fromPPDDefaults(info.defaults);
    } catch (const std::exception&) {
        // No readable PPD: the built-in defaults are the best we know.
        return PluginPrintParams{};
    }
}

PluginPrintParams PluginPrintParamsStore::params(
    const std::string& printerName, const std::optional<std::string>& queueName,
    const std::vector<std::string>& ppdCandidates) const {
    if (mode_ == PrintParamsPersistenceMode::memory) {
        std::lock_guard guard(lock_);
        auto it = values_.find(printerName);
        return it != values_.end() ? it->second : PluginPrintParams{};
    }
    PluginPrintParams derived = ppdDerivedParams(printerName, queueName, ppdCandidates);
    std::lock_guard guard(lock_);
    auto it = values_.find(printerName);
    return it != values_.end() ? it->second : derived;
}

void PluginPrintParamsStore::update(const std::string& printerName,
                                    const std::optional<std::string>& queueName,
                                    const std::vector<std::string>& ppdCandidates,
                                    const nlohmann::json& object) {
    std::lock_guard updating(updateOrder_);
    std::optional<PluginPrintParams> stored;
    {
        std::lock_guard guard(lock_);
        auto it = values_.find(printerName);
        if (it != values_.end()) {
            stored = it->second;
        }
    }
    PluginPrintParams base;
    if (stored) {
        base = *stored;
    } else if (mode_ != PrintParamsPersistenceMode::memory) {
        base = ppdDerivedParams(printerName, queueName, ppdCandidates);
    }

    PluginPrintParams updated = base;
    updated.update(object);

    if (mode_ == PrintParamsPersistenceMode::queue) {
        std::lock_guard guard(lock_);
        values_[printerName] = updated;
    } else {
        std::lock_guard order(saveOrder_);
        std::map<std::string, PluginPrintParams> snapshot;
        {
            std::lock_guard guard(lock_);
            values_[printerName] = updated;
            snapshot = values_;
        }
        cache_.save(snapshot);
        if (mode_ == PrintParamsPersistenceMode::memory) {
            return;
        }
    }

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
