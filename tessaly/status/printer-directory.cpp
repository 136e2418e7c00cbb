/*
 * Resolves a name that a caller gives to one printer record, and reads driver details from that
 * printer's PPD. find first asks the scheduler for a queue of exactly that name. It then scans the
 * full listing for a case-insensitive queue id, and finally for records whose lookup keys (name,
 * id, model, device URI and the URI's serial and model) contain the name's canonical key, picking
 * the readiest. The envelope listing, the PPD candidate names and the driver versions all build on
 * these records. versionWarnings_ is the only shared mutable state, guarded by its own lock.
 */
#include "status/printer-directory.h"

#include <algorithm>

#include "core/service-error.h"
#include "ppd/ppd-reader.h"
#include "print/usb-device-uri.h"
#include "status/printer-reasons.h"
#include "text/text.h"

namespace tessaly {

namespace {

constexpr std::string_view kArea = "ppd";

/// The record's name, ID and model, the names its PPD may be filed under.
std::vector<std::string> ppdNames(const PrinterRecord& printer) {
    return {printer.name, printer.id, printer.model};
}

void appendUnique(std::vector<std::string>& list, const std::string& value) {
    // The comparison is exact and case-sensitive, so "lab" and "Lab" both stay.
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

/// `name`, then the record's non-empty PPD names, each once.
std::vector<std::string> ppdCandidates(const std::string& name, const PrinterRecord* printer) {
    // The asked name comes first and duplicates drop out. Asking "Lab" for a record named "Lab"
    // with id "lab-1" and model "X" gives ["Lab", "lab-1", "X"].
    std::vector<std::string> candidates{name};
    if (printer != nullptr) {
        for (const std::string& value : ppdNames(*printer)) {
            if (!value.empty()) {
                appendUnique(candidates, value);
            }
        }
    }
    return candidates;
}

std::string joined(const std::vector<std::string>& list, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // No separator goes before the first item, and an empty list gives "".
        text += (i == 0 ? "" : separator) + list[i];
    }
    return text;
}

/// The records that answer to the name's canonical key, in list order.
std::vector<const PrinterRecord*> matches(const std::vector<PrinterRecord>& printers,
                                          const std::string& name) {
    std::vector<const PrinterRecord*> found;
    const std::string key = canonicalPrinterLookupKey(name);
    if (key.empty()) {
        return found;
    }
    for (const auto& printer : printers) {
        // A record matches when any of its lookup keys equals the name's canonical key. Each
        // record's key set is rebuilt on every call.
        if (PrinterDirectory::printerLookupKeys(printer).count(key) != 0) {
            found.push_back(&printer);
        }
    }
    return found;
}

/// How fit a queue is to take a print now: 2 ready, 1 online but unable to
/// print (media empty, an error reported, stopped reasons), 0 offline.
int readiness(const PrinterRecord& printer) {
    if (!printer.isOnline) {
        return 0;
    }
    // Missing state reasons are passed as an empty string.
    return printerReady(printer.state, typedReasons(printer.stateReasons.value_or(""))) ? 2 : 1;
}

/// Several queues can answer to one name (a model four queues share, the
/// same serial on two ports): the first ready one wins, else the first
/// online one, else the first of all.
const PrinterRecord* choose(const std::vector<const PrinterRecord*>& candidates) {
    const PrinterRecord* chosen = nullptr;
    for (const PrinterRecord* printer : candidates) {
        // Only a strictly higher readiness replaces the pick, so ties go to the earlier record:
        // readiness 1, 2, 2 chooses the second record.
        if (chosen == nullptr || readiness(*printer) > readiness(*chosen)) {
            chosen = printer;
        }
    }
    return chosen;
}

/// The queue named exactly (as the scheduler compares queue names, ignoring case).
const PrinterRecord* exactQueue(const std::vector<PrinterRecord>& printers,
                                const std::string& name) {
    const std::string wanted = asciiLowercased(name);
    for (const auto& printer : printers) {
        // Records with an empty id are skipped, so an empty name never matches one here.
        if (!printer.id.empty() && asciiLowercased(printer.id) == wanted) {
            return &printer;
        }
    }
    return nullptr;
}

std::string portName(const PrinterRecord& printer) {
    const auto& uri = printer.deviceURI;
    if (!uri || uri->empty()) {
        return "";
    }
    if (uri->rfind("usb://", 0) == 0) {
        return "USB";
    }
    if (uri->rfind("file:", 0) == 0) {
        return "FILE:";
    }
    return *uri;
}

}  // namespace

PrinterDirectory::PrinterDirectory(PrinterListSource listPrinters, EventLog& logger,
                                   std::string driverFolder, PrinterQueueSource queue)
    : listPrinters_(std::move(listPrinters)),
      queue_(std::move(queue)),
      logger_(logger),
      driverFolder_(std::move(driverFolder)) {}

PrinterRecord PrinterDirectory::printer(const std::string& name) const {
    if (std::optional<PrinterRecord> found = find(name)) {
        return std::move(*found);
    }
    throw ServiceError::notFound("printer not found: " + name);
}

std::optional<PrinterRecord> PrinterDirectory::find(const std::string& name) const {
    // A queue's own name always means that queue, whatever its state: a
    // display name, model or serial of another queue never takes it over.
    // It costs one question to the scheduler, however many queues it has.
    if (queue_) {
        // A queue the scheduler answers for is returned as it is. Otherwise the full listing is
        // fetched and searched.
        if (std::optional<PrinterRecord> queue = queue_(name)) {
            return queue;
        }
    }
    const auto printers = listPrinters_();
    // An exact queue id beats a lookup-key match, even when the matched record is readier.
    if (const PrinterRecord* exact = exactQueue(printers, name)) {
        return *exact;
    }
    if (const PrinterRecord* chosen = choose(matches(printers, name))) {
        return *chosen;
    }
    return std::nullopt;
}

std::string PrinterDirectory::printerID(const std::string& name) const {
    // Throws notFound through printer when nothing answers to the name.
    return printer(name).id;
}

nlohmann::json PrinterDirectory::envelopePrinters(
    bool isOnline, const std::optional<std::string>& modelName) const {
    const auto printers = listPrinters_();
    // Folded, not lower-cased, so that "STRASSE" finds "Straße".
    const std::string filter = modelName ? caseFolded(*modelName) : "";
    // The same for every printer: looked up once per listing.
    const auto marker = PPDReader::readLabelVersionMarker(driverFolder_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : printers) {
        const std::string& printerName = record.id;
        const std::string& driverName = record.model;
        // A substring test on folded text: the filter "zd" keeps a driver named "ZD420". An empty
        // or absent modelName filters nothing.
        if (!filter.empty() && caseFolded(driverName).find(filter) == std::string::npos) {
            continue;
        }
        // With isOnline false, offline printers are kept too; the flag only ever narrows the list.
        if (isOnline && !record.isOnline) {
            continue;
        }
        nlohmann::json entry = {{"driverName", driverName},
                                {"driverVersion", driverVersion(printerName, record, marker)},
                                {"portName", portName(record)},
                                {"printerName", printerName}};
        addReadiness(entry, record.isOnline, record.state, record.stateReasons,
                     record.stateMessage);
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<std::string> PrinterDirectory::ppdPrinterNameCandidates(const std::string& name) const {
    const std::optional<PrinterRecord> printer = find(name);
    // A name that no record answers to still yields a list holding just that name.
    return ppdCandidates(name, printer ? &*printer : nullptr);
}

std::optional<PPDInfo> PrinterDirectory::ppdInfoIfAvailable(const std::string& name) const {
    std::string failure;
    try {
        // Any exception, including one not derived from std::exception, ends in the warning and
        // none, so callers use fallback values rather than fail.
        PPDInfo info = PPDReader::read(ppdPrinterNameCandidates(name), driverFolder_);
        logPPDSummary(info, name);
        return info;
    } catch (const std::exception& error) {
        failure = errorDescription(error);
    } catch (...) {
        failure = "unknown error";
    }
    logger_.warning(kArea, "failed to read PPD, using fallback values",
                    {{"printerName", name}, {"error", failure}});
    return std::nullopt;
}

std::string PrinterDirectory::driverVersion(const std::string& name,
                                            const PrinterRecord& printer) const {
    return driverVersion(name, printer, PPDReader::readLabelVersionMarker(driverFolder_));
}

std::string PrinterDirectory::driverVersion(const std::string& name, const PrinterRecord& printer,
                                            const std::optional<std::string>& marker) const {
    const std::vector<std::string> candidates = ppdCandidates(name, &printer);
    std::string version;
    // A label version marker in the driver folder wins over the PPD's FileVersion, and when there
    // is one no PPD is read.
    if (marker) {
        version = *marker;
    } else {
        try {
            const PPDInfo info = PPDReader::read(candidates, driverFolder_);
            if (auto found = info.metadata.find("FileVersion"); found != info.metadata.end()) {
                version = found->second;
            }
        } catch (const std::exception&) {
            // No readable PPD: the warning below says so.
        }
    }
    bool firstTime = false;
    if (version.empty()) {
        // Only the set insert is under the lock; the log call follows outside it.
        std::lock_guard guard(versionWarningsLock_);
        // insert reports true only the first time, so each name warns once per PrinterDirectory,
        // however often listings repeat.
        firstTime = versionWarnings_.insert(name).second;
    }
    if (firstTime) {
        logger_.warning(kArea, "driver version not found",
                        {{"printerName", name}, {"candidates", joined(candidates, ",")}});
    }
    return version;
}

void PrinterDirectory::logPPDSummary(const PPDInfo& info, const std::string& printerName) const {
    const auto fileVersion = info.metadata.find("FileVersion");
    // Absent values are logged as empty strings, so every summary has the same fields.
    const auto dpi = info.defaultResolutionDPI();
    logger_.info(kArea, "parsed PPD",
                 {{"printerName", printerName},
                  {"path", info.path},
                  {"fileVersion", fileVersion == info.metadata.end() ? "" : fileVersion->second},
                  {"defaultResolutionDPI", dpi ? std::to_string(*dpi) : ""},
                  {"defaultPageSize", info.defaultPageSize().value_or("")},
                  {"defaultCount", std::to_string(info.defaults.size())},
                  {"optionCount", std::to_string(info.options.size())}});
}

void PrinterDirectory::insertPrinterLookupKey(const std::string& value,
                                              std::set<std::string>& keys) {
    const std::string_view trimmed = UnicodeText::trim(value);
    // Blank or empty values add no key.
    if (trimmed.empty()) {
        return;
    }
    // Both the trimmed lower-cased text and its canonical key are added, so a name finds the
    // record under either form.
    keys.insert(UnicodeText::lowercased(trimmed));
    if (std::string canonical = canonicalPrinterLookupKey(value); !canonical.empty()) {
        keys.insert(std::move(canonical));
    }
}

std::set<std::string> PrinterDirectory::printerLookupKeys(const PrinterRecord& printer) {
    std::set<std::string> keys;
    for (const std::string& value : ppdNames(printer)) {
        if (!value.empty()) {
            insertPrinterLookupKey(value, keys);
        }
    }
    if (const auto& uri = printer.deviceURI; uri && !uri->empty()) {
        insertPrinterLookupKey(*uri, keys);
        // The URI itself, its serial query value and the model taken from it each become keys, so
        // a serial in a USB URI finds the queue.
        insertPrinterLookupKey(UsbDeviceURI::queryValueNamed("serial", *uri), keys);
        insertPrinterLookupKey(UsbDeviceURI::modelFromDeviceURI(*uri), keys);
    }
    return keys;
}

int64_t PrinterDirectory::resolutionDPI(const std::optional<PPDInfo>& ppd) {
    // Falls back to fallbackDPI both when no PPD was read and when the PPD gives no default
    // resolution.
    return ppd ? ppd->defaultResolutionDPI().value_or(fallbackDPI) : fallbackDPI;
}

}  // namespace tessaly
