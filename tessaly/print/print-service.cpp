/*
 * Implements the queue side of PrintService: listing, single-printer lookup, label fitting and job
 * submission each run inside mainLoop_.sync, so they reach the queue backend and lastDescriptions_
 * one call at a time. listPrinters and printer pass each queue through describe, which logs a
 * record only when its key=value description differs from the one stored for that id.
 * submitOnMainLoop builds a QueueJob step by step, logging each step under a print-system call
 * name. It checks the queue state, page, copies, option names and MIME type before submitting, and
 * may resubmit once with the PDF a label was rendered from. driverSettings fixes the option order
 * that both submit and fitLabel pass on.
 */
#include "print/print-service.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/service-error.h"
#include "text/text.h"

namespace tessaly {

namespace {

/// The IPP status of a value the scheduler would refuse (client-error-attributes-or-values).
constexpr int32_t kBadValue = 0x040B;

/// The driver applies options in this order; later ones may depend on the
/// media tracking and template mode chosen first. "AdjustHoriaontal" is the
/// driver's own spelling.
constexpr std::array<const char*, 15> kDriverSettingOrder = {
    "zeMediaTracking",  "TemplateMode",   "GapHeight",  "GapOffset",  "ColorOption",
    "AdjustHoriaontal", "AdjustVertical", "Rotate",     "RoundLabel", "PrintMethod",
    "Darkness",         "zePrintRate",    "FeedOffset", "AfterPrint", "PageMarkSpacing"};

// The message of every accepted job's result.
constexpr const char* kSubmittedMessage = "submitted to system print queue";

// Decimal text for log details such as statuses, copies and list indexes.
std::string number(int64_t value) {
    return std::to_string(value);
}

/// The shortest text that reads back as the same double (288, 283.46).
std::string doubleText(double value) {
    // Without a format, to_chars writes the shortest form that reads back exactly; if it fails,
    // to_string gives six fixed decimals instead, so 283.46 would read 283.460000.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

/// "main" or "background", as the "running on thread" lines record it.
std::string threadName() {
    return isMainThread() ? "main" : "background";
}

/// A file URL's text for a path, with the characters a URL path cannot carry
/// percent-encoded; none for a path that names no file.
std::optional<std::string> fileURLString(const std::string& path) {
    // An empty path or one holding a NUL byte yields none, which makes submitOnMainLoop refuse the
    // request as a bad request.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::string absolute = path;
    // A relative path is joined to the working directory at call time; if getcwd fails, for
    // instance when the directory does not fit the 4096-byte buffer, there is no URL.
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

/// Job option names travel as IPP attribute names: printable ASCII without
/// blanks, quotes, backslashes or "=".
bool isJobOptionName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    // For example Darkness passes, while Gap Height (a blank), a=b and any name with a byte of
    // 0x7F or above fail.
    return std::none_of(name.begin(), name.end(), [](unsigned char c) {
        return c <= ' ' || c >= 0x7F || c == '=' || c == '"' || c == '\'' || c == '\\';
    });
}

}  // namespace

PrintService::PrintService(EventLog& log, MainLoop& mainLoop, Parts parts)
    : log_(log),
      mainLoop_(mainLoop),
      queues_(std::move(parts.queues)),
      queuePPDs_(std::move(parts.queuePPDs)),
      printerAttributes_(std::move(parts.printerAttributes)),
      events_(std::move(parts.events)),
      jobs_(std::move(parts.jobs)),
      usb_(std::make_unique<UsbCommandChannel>(std::move(parts.usbHost), log_)),
      privateCommandQueue_(std::make_unique<SerialQueue>("tessaly.printcore.private-command")) {}

PrintService::~PrintService() = default;

std::vector<PrinterRecord> PrintService::listPrinters() {
    // MainLoop::sync runs inline on the main thread and otherwise waits for
    // it; the main thread never waits for the caller.
    return mainLoop_.sync([this]() -> std::vector<PrinterRecord> {
        log_.info("starting printer list");
        log_.info("running on thread", {{"thread", threadName()}});
        std::vector<QueueDescription> queues;
        const PrintQueues::Status status = queues_->list(queues);
        log_.info("PMServerCreatePrinterList returned", {{"status", number(status)}});
        // The status is checked before anything is described, so a failed listing leaves
        // lastDescriptions_ as it was.
        if (status != 0) {
            throw ServiceError::printSystem("PMServerCreatePrinterList failed", status);
        }
        log_.info("raw printer list received",
                  {{"rawCount", number(static_cast<int64_t>(queues.size()))}});
        std::vector<PrinterRecord> printers;
        std::map<std::string, std::string> described;
        // The index logged for each printer is its position in the scheduler's list.
        for (std::size_t i = 0; i < queues.size(); ++i) {
            printers.push_back(describe(queues[i], static_cast<int64_t>(i), described));
        }
        // The whole map is replaced, so a printer that has dropped out of the list is forgotten,
        // and if it comes back it is logged again as new.
        lastDescriptions_ = std::move(described);
        log_.info("printer list completed", {{"count", std::to_string(printers.size())}});
        return printers;
    });
}

std::optional<PrinterRecord> PrintService::printer(const std::string& printerID) {
    return mainLoop_.sync([&]() -> std::optional<PrinterRecord> {
        std::optional<QueueDescription> queue;
        if (const PrintQueues::Status status = queues_->find(printerID, queue); status != 0) {
            log_.info("PMServerCreatePrinter returned",
                      {{"status", number(status)}, {"printerID", printerID}});
            // The lookup stands in for the listing it replaces: the same error.
            throw ServiceError::printSystem("PMServerCreatePrinterList failed", status);
        }
        if (!queue) {
            return std::nullopt;
        }
        // Described like a listed printer, and logged only when it changed
        // since it was last described.
        std::map<std::string, std::string> described;
        // Index 0, since a printer looked up alone has no place in a listing.
        PrinterRecord record = describe(*queue, 0, described);
        // Merged rather than replaced: a single lookup must keep the other printers' stored
        // descriptions, or the next listing would log every one of them again.
        for (auto& [id, description] : described) {
            lastDescriptions_[id] = std::move(description);
        }
        return record;
    });
}

PrinterRecord PrintService::describe(const QueueDescription& queue, int64_t index,
                                     std::map<std::string, std::string>& described) {
    PrinterRecord record = PrinterRecord::fromQueue(queue);
    LogDetails details{
        {"id", record.id},
        {"name", record.name},
        {"model", record.model},
        {"deviceURI", record.deviceURI.value_or("")},
        {"state", record.state ? number(static_cast<uint16_t>(*record.state)) : "unknown"},
        {"isOnline", boolText(record.isOnline)},
        {"stateReasons", record.stateReasons.value_or("")}};
    // The description is the details as key=value lines, and the index is added only afterwards,
    // so a printer that merely moved within the list does not count as changed.
    std::string description;
    for (const auto& [key, value] : details) {
        description += key + "=" + value + '\n';
    }
    const auto last = lastDescriptions_.find(record.id);
    if (last == lastDescriptions_.end() || last->second != description) {
        details["index"] = number(index);
        log_.info("printer described", details);
    }
    // Stored whether or not it was logged, so the caller's map holds every printer described in
    // this pass.
    described[record.id] = std::move(description);
    return record;
}

PrintJobResult PrintService::submit(const PrintJobRequest& request, const StoredPrintFile& file) {
    // The whole submission, including a resubmission of a rendered PDF, happens inside this one
    // sync call.
    return mainLoop_.sync([&] { return submitOnMainLoop(request, file); });
}

PrintJobResult PrintService::submitOnMainLoop(const PrintJobRequest& request,
                                              const StoredPrintFile& file) {
    const std::string& printerID = request.printerID;
    log_.info("starting print job", {{"printerID", printerID},
                                     {"filePath", file.path},
                                     {"mimeType", file.mimeType},
                                     {"copies", number(request.copies)}});
    log_.info("running on thread", {{"thread", threadName()}});

    // The job collects the document, queue name, page and options; options go out in the order
    // they are added here.
    QueueJob job;
    job.documentPath = file.path;
    job.documentType = file.mimeType;
    // fit-to-page comes first, ahead of copies and driver settings; when fitToPage is false no
    // option is sent, which leaves the queue's own default.
    if (request.fitToPage) {
        job.options.emplace_back("fit-to-page", "true");
        log_.info("set fit-to-page", {{"value", "true"}, {"status", "0"}});
    }
    // The URL serves only to refuse a path that cannot be one and to appear in the log; the job
    // itself carries the plain path.
    const std::optional<std::string> fileURL = fileURLString(file.path);
    if (!fileURL) {
        throw ServiceError::badRequest("filePath could not be converted to file URL");
    }
    log_.info("created print file URL", {{"absoluteString", *fileURL}, {"isFileURL", "true"}});

    // The named queue alone: what a print costs must not grow with the
    // number of queues the scheduler has.
    std::optional<QueueDescription> queue;
    // An empty printerID is never looked up and falls through to not found.
    if (!printerID.empty()) {
        if (const PrintQueues::Status status = queues_->find(printerID, queue); status != 0) {
            log_.info("PMServerCreatePrinter returned",
                      {{"status", number(status)}, {"printerID", printerID}});
            throw ServiceError::printSystem("PMServerCreatePrinterList failed", status);
        }
    }
    // A lookup that fails throws a print-system error, while a lookup that runs and finds no queue
    // is a 404.
    if (!queue) {
        throw ServiceError::notFound("printer not found for printerID: " + printerID);
    }
    log_.info("PMPrinterCreateFromPrinterID succeeded", {{"printerID", printerID}});
    // The scheduler's own name for the queue, which may differ from printerID as the caller wrote
    // it.
    job.queue = queue->name;

    const PrinterRecord record = PrinterRecord::fromQueue(*queue);
    // An unknown state is logged with status kBadValue but does not stop the job; only a stopped
    // queue is refused.
    log_.info("PMPrinterGetState returned",
              {{"status", record.state ? "0" : number(kBadValue)},
               {"state", record.state ? number(static_cast<uint16_t>(*record.state)) : "unknown"}});
    if (record.state == PrinterState::stopped) {
        throw ServiceError::badRequest("printer queue is stopped");
    }

    if (request.pageWidth && request.pageHeight) {
        const double width = *request.pageWidth;
        const double height = *request.pageHeight;
        // The resubmission takes its page from renderedFrom, which parse never checked, so the
        // size is checked here as well.
        const bool usable =
            std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
        log_.info("PMPaperCreateCustom returned", {{"status", usable ? "0" : number(kBadValue)},
                                                   {"pageWidth", doubleText(width)},
                                                   {"pageHeight", doubleText(height)},
                                                   {"margins", "top=0,left=0,bottom=0,right=0"}});
        // A NaN, infinite or non-positive side fails as a print-system error with kBadValue, not
        // as a bad request.
        if (!usable) {
            throw ServiceError::printSystem("PMPaperCreateCustom failed", kBadValue);
        }
        job.page = PageSize{width, height};
    } else {
        log_.info("using printer default paper");
    }

    // The scheduler takes 1 to its MaxCopies; larger counts fail at submission.
    const bool copiesUsable =
        request.copies >= 1 && request.copies <= std::numeric_limits<int32_t>::max();
    // Parsed requests hold 1 to 999, but this check covers any int64 count: 3000000000, for
    // example, exceeds int32 and fails with kBadValue.
    log_.info("PMSetCopies returned", {{"status", copiesUsable ? "0" : number(kBadValue)},
                                       {"copies", number(request.copies)}});
    if (!copiesUsable) {
        throw ServiceError::printSystem("PMSetCopies failed", kBadValue);
    }
    // The count goes out as a decimal string, after fit-to-page.
    job.options.emplace_back("copies", number(request.copies));

    // Settings arrive in driver order with TemplateMode defaulted, so even a request with no
    // settings sends TemplateMode=0.
    for (auto& [key, value] : driverSettings(request.settings)) {
        // An empty key is skipped without a word, unlike any other unusable name, which fails the
        // whole job.
        if (key.empty()) {
            continue;
        }
        const bool usable = isJobOptionName(key);
        log_.info("PMPrintSettingsSetValue returned",
                  {{"key", key}, {"value", value}, {"status", usable ? "0" : number(kBadValue)}});
        // The first unusable name aborts the submission, and the options gathered so far are
        // discarded with the job.
        if (!usable) {
            throw ServiceError::printSystem("PMPrintSettingsSetValue failed for " + key, kBadValue);
        }
        job.options.emplace_back(key, value);
    }

    log_.info("PMPrinterGetMimeTypes returned",
              {{"status", "0"}, {"requestedMimeType", file.mimeType}});
    // The queue's document-format-supported attribute is read as a comma-separated list; a queue
    // without it fails with status 0 before anything is sent.
    const std::string* formats = queue->attribute("document-format-supported");
    if (formats == nullptr) {
        throw ServiceError::printSystem("PMPrinterGetMimeTypes failed", 0);
    }
    log_.info("printer supported MIME types",
              {{"requestedMimeType", file.mimeType}, {"supportedMimeTypes", *formats}});
    const std::vector<std::string_view> supported = split(*formats, ",");
    // The requested type must equal one element of the split list byte for byte; no parameters or
    // wildcards are interpreted here.
    if (std::find(supported.begin(), supported.end(), file.mimeType) == supported.end()) {
        throw ServiceError::badRequest("MIME type " + file.mimeType +
                                       " is not supported by the printer");
    }

    // Only now does the job reach the queue backend; every check above throws before anything is
    // sent.
    const QueueSubmission submission = queues_->submit(*queue, job);
    log_.info("PMPrinterPrintWithFile returned", {{"status", number(submission.status)},
                                                  {"printerID", printerID},
                                                  {"mimeType", file.mimeType},
                                                  {"filePath", file.path}});
    // The backend's failure text is logged as a line of its own, whatever the status.
    if (!submission.failure.empty()) {
        log_.error(submission.failure, {{"printerID", printerID}});
    }
    // Falls back only for a non-zero status that carries a refusal when the label came from a
    // rendered PDF. The copy clears renderedFrom so the retry cannot fall back again, and it
    // restores the page and fit-to-page the client asked for.
    if (submission.status != 0 && !submission.refusal.empty() && request.renderedFrom) {
        // The queue has no page of the PDF's size: the PDF goes through the
        // print system's own chain, onto the page it was asked for.
        log_.info("no page of the PDF's size; sending the PDF itself",
                  {{"printerID", printerID}, {"refusal", submission.refusal}});
        PrintJobRequest original = request;
        original.pageWidth = request.renderedFrom->pageWidth;
        original.pageHeight = request.renderedFrom->pageHeight;
        original.fitToPage = request.renderedFrom->fitToPage;
        original.renderedFrom.reset();
        // The retry sends the PDF file, so its MIME type is checked against the queue afresh, and
        // the retry's result or error replaces this one.
        return submitOnMainLoop(original, request.renderedFrom->file);
    }
    if (submission.status != 0) {
        log_.error("PMPrinterPrintWithFile failed",
                   {{"status", number(submission.status)}, {"printerID", printerID}});
        // A label the printer's media cannot hold is the client's to change;
        // its sentences are for people, without the print system's code.
        if (!submission.refusal.empty()) {
            // The refusal text becomes the 400 message as it stands.
            throw ServiceError::badRequest(submission.refusal);
        }
        throw ServiceError::printSystem("PMPrinterPrintWithFile failed", submission.status);
    }

    log_.info("print job submitted", {{"printerID", printerID}, {"filePath", file.path}});
    PrintJobResult result;
    result.accepted = true;
    result.printerID = printerID;
    result.filePath = file.path;
    result.mimeType = file.mimeType;
    result.status = 0;
    result.message = kSubmittedMessage;
    result.queue = queue->name;
    // A job id of 0 or below means the scheduler named none, so jobID and jobURI stay out of the
    // result's JSON.
    if (submission.jobID > 0) {
        result.jobID = submission.jobID;
    }
    return result;
}

LabelFit PrintService::fitLabel(const PrintJobRequest& request, int64_t dotsWide,
                                int64_t dotsHigh) {
    // Mirrors the lookup and option building of submitOnMainLoop without its logging or checks:
    // unusable option names are dropped rather than refused, and the page is passed on unchecked.
    return mainLoop_.sync([&]() -> LabelFit {
        std::optional<QueueDescription> queue;
        if (!request.printerID.empty()) {
            if (const PrintQueues::Status status = queues_->find(request.printerID, queue);
                status != 0) {
                throw ServiceError::printSystem("PMServerCreatePrinterList failed", status);
            }
        }
        if (!queue) {
            throw ServiceError::notFound("printer not found for printerID: " + request.printerID);
        }
        QueueJob job;
        job.queue = queue->name;
        if (request.pageWidth && request.pageHeight) {
            job.page = PageSize{*request.pageWidth, *request.pageHeight};
        }
        for (auto& [key, value] : driverSettings(request.settings)) {
            if (isJobOptionName(key)) {
                job.options.emplace_back(key, value);
            }
        }
        LabelFit fit = queues_->fitLabel(*queue, job, dotsWide, dotsHigh);
        // The backend's failure text is logged, but the fit is still returned to the caller.
        if (!fit.failure.empty()) {
            log_.error(fit.failure, {{"printerID", request.printerID}});
        }
        return fit;
    });
}

std::vector<std::pair<std::string, std::string>> PrintService::driverSettings(
    std::map<std::string, std::string> settings) {
    // try_emplace leaves a caller's TemplateMode as it is; only a missing key gets "0".
    settings.try_emplace("TemplateMode", "0");
    std::vector<std::pair<std::string, std::string>> ordered;
    // Each fixed key that is present is moved out of the map, so the later loop sees only the
    // rest. For example, {Darkness:15, Zeta:1, Alpha:2} gives TemplateMode=0, Darkness=15,
    // Alpha=2, Zeta=1.
    for (const char* key : kDriverSettingOrder) {
        if (auto found = settings.find(key); found != settings.end()) {
            ordered.emplace_back(found->first, found->second);
            settings.erase(found);
        }
    }
    // std::map already sorts its keys by byte value, upper case before lower.
    for (auto& [key, value] : settings) {
        // The remaining values are moved, since settings is this function's own copy.
        ordered.emplace_back(key, std::move(value));
    }
    return ordered;
}

}  // namespace tessaly
