/*
 * Adapts a PrintingCore into three operations: printer listings, a single-printer lookup, and
 * print submission. Failures are reported through PrintCoreError with codes 400, 404, 500 or 502.
 * When the core call failed, the error carries its status. listPrinters and printer share
 * describePrinter. It builds each record, merges the scheduler's CUPS destination options via
 * applyCupsStatus, and records a text description per printer id in lastDescriptions_. A printer
 * is logged only when its description differs from the stored one. submit runs strictly in order:
 * settings, URL check, destination check, printer resolution, state, paper, copies, settings, MIME
 * check, print. Any failing step ends the job before printing.
 */
#include "print/ts-print-core-adapter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "text/text.h"
#include "platform/usb-host.h"

namespace tessaly {

namespace {

using Status = PrintingCore::Status;

constexpr int64_t kBadRequest = 400;
constexpr int64_t kNotFound = 404;
constexpr int64_t kInternal = 500;
constexpr int64_t kPrintingService = 502;

std::string number(int64_t value) {
    return std::to_string(value);
}

/// The shortest text that reads back as the same double (288, 283.46).
std::string doubleText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// Used only for log output; for example, 283.4645 gives "283.46".
std::string twoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

/// The leading integer of a text, 0 when there is none (as CUPS option
/// values are read: "3", " 5", "50x" give 3, 5, 50).
int64_t integerValue(const std::string& text) {
    // This reads the same way as leadingInteger in printer-record.cpp: "3", " 5" and "50x" give 3,
    // 5 and 50, and overlong digit runs clamp to INT64_MAX or INT64_MIN.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        if (value > (INT64_MAX - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

/// A file URL's text for a path, with the characters a URL path cannot carry
/// percent-encoded; none for a path that names no file.
std::optional<std::string> fileURLString(const std::string& path) {
    // An empty path, or one holding a NUL byte, yields none, which submit reports as a 400.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::string absolute = path;
    // A relative path is resolved against the process's working directory at call time. With a cwd
    // of "/srv", "jobs/a.pdf" becomes "/srv/jobs/a.pdf". If getcwd fails, including when the cwd
    // does not fit 4096 bytes, the result is none.
    if (absolute.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return std::nullopt;
        }
        absolute = std::string(cwd) + "/" + absolute;
    }
    static const char* const kHex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute) {
        if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                   std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

}  // namespace

// Any of the three may be null. A null logger silences logging, and a null printing core makes
// each public operation fail with a 500 "no printing core".
TSPrintCoreAdapter::TSPrintCoreAdapter(std::shared_ptr<TSPrintCoreBridgeLogger> logger,
                                       std::unique_ptr<PrintingCore> printingCore,
                                       std::unique_ptr<UsbHost> usbHost)
    : logger_(std::move(logger)),
      printingCore_(std::move(printingCore)),
      usbHost_(std::move(usbHost)) {}

TSPrintCoreAdapter::~TSPrintCoreAdapter() = default;

std::optional<std::vector<PrinterRecord>> TSPrintCoreAdapter::listPrinters(PrintCoreError* error) {
    logInfo("starting printer list");
    logInfo("running on thread", {{"thread", threadName()}});
    if (!printingCore_) {
        assignError(error, kInternal, "no printing core", 0);
        return std::nullopt;
    }

    std::optional<std::vector<PrintingCore::PrinterRef>> list;
    PrintingCore::CupsDestinations destinations;
    // destinations is filled alongside the list and later matched to each printer by id or name.
    Status status = printingCore_->serverCreatePrinterList(list, destinations);
    logInfo("PMServerCreatePrinterList returned", {{"status", number(status)}});
    // A nonzero status is a 502 carrying the status. A missing list, by contrast, is an empty
    // result.
    if (status != 0) {
        assignError(error, kPrintingService, "PMServerCreatePrinterList failed", status);
        return std::nullopt;
    }
    std::vector<PrinterRecord> printers;
    if (!list) {
        logWarning("PMServerCreatePrinterList returned nil list");
        // Returning here leaves lastDescriptions_ as it was.
        return printers;
    }
    logInfo("raw printer list received",
            {{"rawCount", number(static_cast<int64_t>(list->size()))}});
    // Only this listing's descriptions are collected. Replacing the whole map below drops printers
    // no longer listed, so they are logged afresh if they come back.
    std::map<std::string, std::string> described;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto index = static_cast<int64_t>(i);
        const auto& printer = (*list)[i];
        // Null entries and entries describePrinter rejects are skipped, so the result can be
        // shorter than rawCount.
        if (!printer) {
            logWarning("printer list item was nil", {{"index", number(index)}});
            continue;
        }
        if (auto record = describePrinter(printer, index, destinations, described)) {
            printers.push_back(std::move(*record));
        }
    }
    lastDescriptions_ = std::move(described);
    logInfo("printer list completed", {{"count", std::to_string(printers.size())}});
    return printers;
}

std::optional<std::optional<PrinterRecord>> TSPrintCoreAdapter::printer(
    const std::string& printerID, PrintCoreError* error) {
    // The outer optional is empty on error. The inner one is empty when the lookup succeeded but
    // found no printer for the id.
    if (!printingCore_) {
        assignError(error, kInternal, "no printing core", 0);
        return std::nullopt;
    }
    PrintingCore::PrinterRef printer;
    PrintingCore::CupsDestinations destinations;
    Status status = printingCore_->serverCreatePrinter(printerID, printer, destinations);
    if (status != 0) {
        logInfo("PMServerCreatePrinter returned",
                {{"status", number(status)}, {"printerID", printerID}});
        // The lookup stands in for the listing it replaces: the same error.
        assignError(error, kPrintingService, "PMServerCreatePrinterList failed", status);
        return std::nullopt;
    }
    if (!printer) {
        return std::optional<PrinterRecord>();
    }
    // Described like a listed printer, and logged only when it changed since
    // it was last described.
    std::map<std::string, std::string> described;
    auto record = describePrinter(printer, 0, destinations, described);
    // The descriptions are merged rather than replaced, so the change tracking for other printers
    // survives a single lookup.
    for (auto& [id, description] : described) {
        lastDescriptions_[id] = std::move(description);
    }
    return record;
}

std::optional<PrinterRecord> TSPrintCoreAdapter::describePrinter(
    const PrintingCore::PrinterRef& printer, int64_t index,
    const PrintingCore::CupsDestinations& destinations,
    std::map<std::string, std::string>& described) {
    // Callers check printingCore_ first. A printer without an id or name is skipped with a
    // warning.
    std::optional<std::string> id = printingCore_->printerGetID(printer);
    if (!id) {
        logWarning("PMPrinterGetID returned nil", {{"index", number(index)}});
        return std::nullopt;
    }
    std::optional<std::string> name = printingCore_->printerGetName(printer);
    if (!name) {
        logWarning("PMPrinterGetName returned nil", {{"index", number(index)}, {"id", *id}});
        return std::nullopt;
    }
    std::optional<std::string> deviceURI;
    // Failures to read the URI or the state are not fatal: the matching fields just stay absent.
    Status uriStatus = printingCore_->printerCopyDeviceURI(printer, deviceURI);
    // This is zero-initialised because it is passed on even when the state read failed.
    // applyCupsStatus then ignores it, since stateStatus is nonzero.
    PrinterState state{};
    Status stateStatus = printingCore_->printerGetState(printer, state);

    PrinterRecord record;
    record.id = *id;
    record.name = *name;
    if (uriStatus == 0 && deviceURI) {
        record.deviceURI = *deviceURI;
    }
    if (stateStatus == 0) {
        record.state = state;
    }
    applyCupsStatus(record, state, stateStatus, destinations);
    // The name is the last fallback, used when no destination matched or it had neither
    // make-and-model nor printer-info.
    if (record.model.empty()) {
        record.model = *name;
    }

    LogDetails details{
        {"id", *id},
        {"name", *name},
        {"model", record.model},
        {"deviceURI", record.deviceURI.value_or("")},
        {"uriStatus", number(uriStatus)},
        {"stateStatus", number(stateStatus)},
        {"state", stateStatus == 0 ? number(static_cast<uint16_t>(state)) : "unknown"},
        {"isOnline", boolText(record.isOnline)},
        {"stateReasons", record.stateReasons.value_or("")}};
    // Built from the details before index is added. A printer that only moves position in the list
    // therefore does not count as changed and is not logged again.
    std::string description;
    for (const auto& [key, value] : details) {
        description += key + "=" + value + '\n';
    }
    const auto last = lastDescriptions_.find(*id);
    if (last == lastDescriptions_.end() || last->second != description) {
        details["index"] = number(index);
        logInfo("printer described", details);
    }
    // The description is recorded whether or not it was logged, so the next call compares against
    // it.
    described[*id] = std::move(description);
    return record;
}

void TSPrintCoreAdapter::applyCupsStatus(PrinterRecord& record, PrinterState state,
                                         int32_t stateStatus,
                                         const PrintingCore::CupsDestinations& destinations) {
    const std::string& printerID = record.id;
    const std::string& printerName = record.name;
    // The printer starts offline only when its state was read and is stopped. A failed state read
    // counts as online. Every later check can only clear this flag.
    bool online = !(stateStatus == 0 && state == PrinterState::stopped);
    std::string stateReasons;
    std::string stateMessage;

    // Lookup by id comes first, then by display name when the id gives no match.
    const PrintingCore::CupsDestination* destination = nullptr;
    if (!destinations.empty()) {
        if (!printerID.empty()) {
            destination = findCupsDestination(destinations, printerID);
        }
        if (destination == nullptr && !printerName.empty()) {
            destination = findCupsDestination(destinations, printerName);
        }
    }
    if (destination != nullptr) {
        const auto option = [destination](const char* name) -> const std::string* {
            auto found = destination->options.find(name);
            return found == destination->options.end() ? nullptr : &found->second;
        };
        if (const std::string* cupsState = option("printer-state")) {
            // For example, "3" gives 3 and "idle" gives 0.
            record.cupsState = integerValue(*cupsState);
            // Only the exact text "5" clears the flag here. " 5" sets cupsState to 5 but leaves
            // the printer online.
            if (*cupsState == "5") {
                online = false;
            }
        }
        if (const std::string* reasons = option("printer-state-reasons")) {
            stateReasons = *reasons;
            const std::string lower = asciiLowercased(*reasons);
            // As a case-insensitive substring match, "Offline-Report" also counts as offline.
            if (lower.find("offline") != std::string::npos ||
                lower.find("unreachable") != std::string::npos ||
                lower.find("connecting-to-device") != std::string::npos) {
                online = false;
            }
        }
        if (const std::string* message = option("printer-state-message")) {
            stateMessage = *message;
        }
        if (const std::string* accepting = option("printer-is-accepting-jobs")) {
            // Only the exact text "false" clears the flag.
            if (*accepting == "false") {
                online = false;
            }
        }
        const std::string* makeAndModel = option("printer-make-and-model");
        const std::string* info = option("printer-info");
        // An empty make-and-model falls through to printer-info. If both are empty, the model
        // stays as it was for the caller's fallback.
        if (makeAndModel != nullptr && !makeAndModel->empty()) {
            record.model = *makeAndModel;
        } else if (info != nullptr && !info->empty()) {
            record.model = *info;
        }
    }

    record.isOnline = online;
    // Empty reasons or messages from the destination leave the fields absent rather than set to
    // "".
    if (!stateReasons.empty()) {
        record.stateReasons = stateReasons;
    }
    if (!stateMessage.empty()) {
        record.stateMessage = stateMessage;
    }
}

std::optional<nlohmann::json> TSPrintCoreAdapter::submit(
    const std::string& printerID, const std::string& filePath, const std::string& mimeType,
    int64_t copies, std::optional<double> pageWidth, std::optional<double> pageHeight,
    const std::vector<PrintSettingEntry>& settings, bool fitToPage, PrintCoreError* error) {
    logInfo("starting print job", {{"printerID", printerID},
                                   {"filePath", filePath},
                                   {"mimeType", mimeType},
                                   {"copies", number(copies)}});
    logInfo("running on thread", {{"thread", threadName()}});
    if (!printingCore_) {
        assignError(error, kInternal, "no printing core", 0);
        return std::nullopt;
    }
    PrintingCore& core = *printingCore_;

    // The settings and session come from this one print info, and every later call uses them.
    PrintingCore::PrintInfo printInfo = core.createPrintInfo();
    const auto& printSettings = printInfo.settings;
    const auto& session = printInfo.session;

    if (fitToPage) {
        // This status is only logged. A failure to set fit-to-page does not stop the job.
        Status status = core.printSettingsSetValue(printSettings, "fit-to-page", "true", false);
        logInfo("set fit-to-page", {{"value", "true"}, {"status", number(status)}});
    }

    // The URL only checks the path and feeds the log. The print call at the end receives filePath
    // itself.
    std::optional<std::string> fileURL = fileURLString(filePath);
    if (!fileURL) {
        assignError(error, kBadRequest, "filePath could not be converted to file URL", 0);
        return std::nullopt;
    }
    logInfo("created print file URL", {{"absoluteString", *fileURL}, {"isFileURL", "true"}});

    uint16_t destination = 0;
    Status status = core.sessionGetDestinationType(session, destination);
    logInfo("PMSessionGetDestinationType returned",
            {{"status", number(status)}, {"destination", number(destination)}});
    // Any destination type other than a printer is a 502, even with status 0. In that case the
    // error carries no OSStatus suffix.
    if (status != 0 || destination != PrintingCore::kDestinationPrinter) {
        assignError(error, kPrintingService,
                    "PMSessionGetDestinationType failed or destination was not printer", status);
        return std::nullopt;
    }

    PrintingCore::PrinterRef printer;
    // An empty printerID prints to the session's current printer instead.
    if (!printerID.empty()) {
        // The named queue alone: what a print costs must not grow with the
        // number of queues the scheduler has.
        printer = core.printerCreateFromPrinterID(printerID);
        if (printer) {
            logInfo("PMPrinterCreateFromPrinterID succeeded", {{"printerID", printerID}});
        }
    } else {
        std::optional<std::vector<PrintingCore::PrinterRef>> sessionPrinters;
        int64_t currentIndex = -1;
        PrintingCore::PrinterRef currentPrinter;
        status =
            core.sessionCreatePrinterList(session, sessionPrinters, currentIndex, currentPrinter);
        LogDetails listDetails = {{"status", number(status)},
                                  {"currentIndex", number(currentIndex)}};
        if (sessionPrinters) {
            listDetails["count"] = number(static_cast<int64_t>(sessionPrinters->size()));
        }
        if (currentPrinter) {
            if (auto id = core.printerGetID(currentPrinter)) {
                listDetails["currentPrinterID"] = *id;
            }
            if (auto name = core.printerGetName(currentPrinter)) {
                listDetails["currentPrinterName"] = *name;
            }
        }
        logInfo("PMSessionCreatePrinterList returned", listDetails);
        printer = currentPrinter;
    }
    if (!printer) {
        // When printerID is empty, the message ends with ": ".
        assignError(error, kNotFound, "printer not found for printerID: " + printerID, 0);
        return std::nullopt;
    }

    PrinterState state{};
    status = core.printerGetState(printer, state);
    logInfo("PMPrinterGetState returned",
            {{"status", number(status)},
             {"state", status == 0 ? number(static_cast<uint16_t>(state)) : "unknown"}});
    // Only a state that was read and is stopped blocks the job. A failed state read lets it go on.
    if (status == 0 && state == PrinterState::stopped) {
        assignError(error, kBadRequest, "printer queue is stopped", 0);
        return std::nullopt;
    }

    status = core.sessionSetCurrentPMPrinter(session, printer);
    logInfo("PMSessionSetCurrentPMPrinter returned",
            {{"status", number(status)}, {"printerID", printerID}});
    if (status != 0) {
        assignError(error, kPrintingService, "PMSessionSetCurrentPMPrinter failed", status);
        return std::nullopt;
    }

    PrintingCore::PageFormatRef pageFormat;
    // Custom paper with zero margins is made only when both sizes are given. With either size
    // missing, pageFormat stays empty and the printer's default paper is used.
    if (pageWidth && pageHeight) {
        PrintingCore::PaperRef paper;
        status = core.paperCreateCustom(printer, "createPaper", "sizePaper", *pageWidth,
                                        *pageHeight, PrintingCore::Margins{}, paper);
        logInfo("PMPaperCreateCustom returned", {{"status", number(status)},
                                                 {"pageWidth", doubleText(*pageWidth)},
                                                 {"pageHeight", doubleText(*pageHeight)},
                                                 {"margins", "top=0,left=0,bottom=0,right=0"}});
        if (status != 0 || !paper) {
            assignError(error, kPrintingService, "PMPaperCreateCustom failed", status);
            return std::nullopt;
        }
        status = core.createPageFormatWithPMPaper(paper, pageFormat);
        logInfo("PMCreatePageFormatWithPMPaper returned", {{"status", number(status)}});
        if (status != 0 || !pageFormat) {
            assignError(error, kPrintingService, "PMCreatePageFormatWithPMPaper failed", status);
            return std::nullopt;
        }
        PrintingCore::Rect rect;
        // The unadjusted rect is only logged. If reading it fails, the job still goes on, with
        // empty width and height in the log.
        status = core.getUnadjustedPaperRect(pageFormat, rect);
        logInfo("PMGetUnadjustedPaperRect returned",
                {{"status", number(status)},
                 {"width", status == 0 ? twoDecimals(rect.right - rect.left) : ""},
                 {"height", status == 0 ? twoDecimals(rect.bottom - rect.top) : ""}});
    } else {
        logInfo("using printer default paper");
    }

    status = core.setCopies(printSettings, static_cast<uint32_t>(copies), false);
    logInfo("PMSetCopies returned", {{"status", number(status)}, {"copies", number(copies)}});
    // A nonzero status here is a 502 carrying the status.
    if (status != 0) {
        assignError(error, kPrintingService, "PMSetCopies failed", status);
        return std::nullopt;
    }

    for (const auto& entry : settings) {
        // Entries with an empty key or no value are skipped. The first setting that fails to set
        // or verify ends the job, with earlier settings already applied.
        if (entry.key.empty() || !entry.value) {
            continue;
        }
        if (!setAndVerifyPrintSetting(printSettings, entry.key, *entry.value, error)) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<std::string>> mimeTypes;
    // This runs after the settings are applied, since the printer's MIME types are asked for with
    // them.
    status = core.printerGetMimeTypes(printer, printSettings, mimeTypes);
    logInfo("PMPrinterGetMimeTypes returned",
            {{"status", number(status)}, {"requestedMimeType", mimeType}});
    if (status != 0 || !mimeTypes) {
        assignError(error, kPrintingService, "PMPrinterGetMimeTypes failed", status);
        return std::nullopt;
    }
    std::string supported;
    // The types are joined with commas for the log only, e.g. "application/pdf,image/png".
    for (const auto& type : *mimeTypes) {
        supported += supported.empty() ? "" : ",";
        supported += type;
    }
    logInfo("printer supported MIME types",
            {{"requestedMimeType", mimeType}, {"supportedMimeTypes", supported}});
    // The match is exact and case-sensitive: "application/PDF" does not match "application/pdf",
    // and gives a 400.
    if (std::find(mimeTypes->begin(), mimeTypes->end(), mimeType) == mimeTypes->end()) {
        assignError(error, kBadRequest,
                    "MIME type " + mimeType + " is not supported by the printer", 0);
        return std::nullopt;
    }

    status = core.printerPrintWithFile(printer, printSettings, pageFormat, mimeType, filePath);
    logInfo("PMPrinterPrintWithFile returned", {{"status", number(status)},
                                                {"printerID", printerID},
                                                {"mimeType", mimeType},
                                                {"filePath", filePath}});
    if (status != 0) {
        logError("PMPrinterPrintWithFile failed",
                 {{"status", number(status)}, {"printerID", printerID}});
        // A label the printer's media cannot hold is the client's to change.
        if (const std::string refusal = core.lastRefusal(); !refusal.empty()) {
            // The refusal text becomes the description, with the OSStatus suffix appended.
            assignError(error, kBadRequest, refusal, status);
            return std::nullopt;
        }
        assignError(error, kPrintingService, "PMPrinterPrintWithFile failed", status);
        return std::nullopt;
    }

    logInfo("print job submitted", {{"printerID", printerID}, {"filePath", filePath}});
    nlohmann::json result = {
        {"accepted", true},     {"printerID", printerID},
        {"filePath", filePath}, {"mimeType", mimeType},
        {"status", 0},          {"message", "submitted to system print queue"}};
    // jobID appears only when the core reports a positive id.
    if (const int32_t jobID = core.lastJobID(); jobID > 0) {
        result["jobID"] = jobID;
    }
    return result;
}

bool TSPrintCoreAdapter::setAndVerifyPrintSetting(const PrintingCore::SettingsRef& settings,
                                                  const std::string& key, const std::string& value,
                                                  PrintCoreError* error) {
    // The value is set and then read back. The job goes on only when the read-back text equals the
    // requested text.
    Status status = printingCore_->printSettingsSetValue(settings, key, value, false);
    logInfo("PMPrintSettingsSetValue returned",
            {{"key", key}, {"value", value}, {"status", number(status)}});
    if (status != 0) {
        assignError(error, kPrintingService, "PMPrintSettingsSetValue failed for " + key, status);
        return false;
    }
    std::optional<nlohmann::json> readBack;
    status = printingCore_->printSettingsGetValue(settings, key, readBack);
    const std::string actual = stringFromPrintSettingValue(readBack);
    logInfo("PMPrintSettingsGetValue returned",
            {{"key", key}, {"expected", value}, {"actual", actual}, {"status", number(status)}});
    if (status != 0) {
        assignError(error, kPrintingService, "PMPrintSettingsGetValue failed for " + key, status);
        return false;
    }
    // A mismatch is a 502 with status 0, so no OSStatus is appended.
    if (actual != value) {
        assignError(
            error, kPrintingService,
            "PMPrintSettings value mismatch for " + key + ": expected " + value + ", got " + actual,
            0);
        return false;
    }
    return true;
}

std::string TSPrintCoreAdapter::stringFromPrintSettingValue(
    const std::optional<nlohmann::json>& value) {
    // A missing or null read-back becomes "". A JSON string is taken as is, and any other JSON is
    // dumped. So a number 2 reads as "2" and a bool true as "true", which matches the text "true"
    // but not "True".
    if (!value || value->is_null()) {
        return "";
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    return value->dump();
}

}  // namespace tessaly
