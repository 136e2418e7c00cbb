#include "platform/cups/cups-printing-core.h"
#include "platform/cups/cups-server.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "text/text.h"
#include "platform/cups/cups-page-document.h"
#include "platform/cups/cups-raster-document.h"

namespace tessaly {

namespace {

using Status = PrintingCore::Status;

constexpr Status kOK = 0;

Status failed(ipp_status_t status) {
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : 0;
}

/// The last error, or `fallback` when libcups recorded none for a failed call.
Status lastErrorOr(ipp_status_t fallback) {
    ipp_status_t status = cupsLastError();
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : fallback;
}

/// One queue, with its own copy of the destination it was listed with.
class CupsPrinter : public PrintingCore::Printer {
  public:
    explicit CupsPrinter(const cups_dest_t& dest) {
        cupsCopyDest(const_cast<cups_dest_t*>(&dest), 0, &dest_);
    }
    ~CupsPrinter() override {
        if (info_ != nullptr) {
            cupsFreeDestInfo(info_);
        }
        if (dest_ != nullptr) {
            cupsFreeDests(1, dest_);
        }
    }
    CupsPrinter(const CupsPrinter&) = delete;
    CupsPrinter& operator=(const CupsPrinter&) = delete;

    cups_dest_t* dest() const { return dest_; }
    const char* option(const char* name) const {
        return dest_ ? cupsGetOption(name, dest_->num_options, dest_->options) : nullptr;
    }
    /// The queue's capabilities, fetched once on first use.
    cups_dinfo_t* info() {
        if (info_ == nullptr && dest_ != nullptr) {
            info_ = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest_);
        }
        return info_;
    }

  private:
    cups_dest_t* dest_ = nullptr;
    cups_dinfo_t* info_ = nullptr;
};

class CupsSession : public PrintingCore::Session {
  public:
    PrintingCore::PrinterRef currentPrinter;
};

/// A job's options before submission.
class CupsSettings : public PrintingCore::Settings {
  public:
    CupsSettings() = default;
    ~CupsSettings() override { cupsFreeOptions(count, options); }
    CupsSettings(const CupsSettings&) = delete;
    CupsSettings& operator=(const CupsSettings&) = delete;

    int count = 0;
    cups_option_t* options = nullptr;
};

class CupsPaper : public PrintingCore::Paper {
  public:
    double width = 0;
    double height = 0;
    PrintingCore::Margins margins;
};

class CupsPageFormat : public PrintingCore::PageFormat {
  public:
    double width = 0;
    double height = 0;
    PrintingCore::Margins margins;
};

CupsPrinter* asPrinter(const PrintingCore::PrinterRef& printer) {
    return dynamic_cast<CupsPrinter*>(printer.get());
}

CupsSettings* asSettings(const PrintingCore::SettingsRef& settings) {
    return dynamic_cast<CupsSettings*>(settings.get());
}

/// What a listing reads of each queue: the options cupsGetDests2 gives that
/// the printer records use, plus the state message it leaves out.
constexpr const char* kListingAttributes[] = {
    "device-uri",       "printer-info",           "printer-is-accepting-jobs",
    "printer-location", "printer-make-and-model", "printer-name",
    "printer-state",    "printer-state-message",  "printer-state-reasons",
    "printer-type",     "printer-uri-supported",
};

/// An attribute as a destination option: numbers (the state too) in decimal,
/// booleans as true/false, anything else as libcups writes it (several
/// values joined by commas).
std::string optionText(ipp_attribute_t* attr) {
    const ipp_tag_t tag = ippGetValueTag(attr);
    if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM || tag == IPP_TAG_BOOLEAN) {
        std::string text;
        for (int i = 0; i < ippGetCount(attr); ++i) {
            text += i == 0 ? "" : ",";
            text += tag == IPP_TAG_BOOLEAN ? (ippGetBoolean(attr, i) ? "true" : "false")
                                           : std::to_string(ippGetInteger(attr, i));
        }
        return text;
    }
    const std::size_t length = ippAttributeString(attr, nullptr, 0);
    std::string text(length, '\0');
    ippAttributeString(attr, text.data(), length + 1);
    return text;
}

/// The queues of a response as destinations: each printer group's
/// attributes become its options, written as cupsGetDests2 writes them.
int destinationsFromResponse(ipp_t* response, cups_dest_t** dests) {
    int count = 0;
    const char* name = nullptr;
    int optionCount = 0;
    cups_option_t* options = nullptr;
    const auto flush = [&] {
        if (name != nullptr) {
            count = cupsAddDest(name, nullptr, count, dests);
            if (cups_dest_t* dest = cupsGetDest(name, nullptr, count, *dests)) {
                cupsFreeOptions(dest->num_options, dest->options);
                dest->num_options = optionCount;
                dest->options = options;
                optionCount = 0;
                options = nullptr;
            }
        }
        cupsFreeOptions(optionCount, options);
        name = nullptr;
        optionCount = 0;
        options = nullptr;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
         attr = ippNextAttribute(response)) {
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || ippGetName(attr) == nullptr) {
            // A separator ends one queue's attributes.
            flush();
            continue;
        }
        const char* attributeName = ippGetName(attr);
        if (std::strcmp(attributeName, "printer-name") == 0 &&
            ippGetValueTag(attr) == IPP_TAG_NAME) {
            name = ippGetString(attr, 0, nullptr);
            continue;
        }
        optionCount = cupsAddOption(attributeName, optionText(attr).c_str(), optionCount, &options);
    }
    flush();
    return count;
}

/// Sends `request` with the listing's attributes and reads the queues of the
/// answer; -1 with the status in `status` when the scheduler cannot be asked,
/// 0 when it knows no such queue.
int requestDestinations(ipp_t* request, const char* resource, cups_dest_t** dests, Status& status) {
    *dests = nullptr;
    status = kOK;
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kListingAttributes)), nullptr, kListingAttributes);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource);
    if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ippDelete(response);
        ipp_status_t error = cupsLastError();
        if (error > IPP_STATUS_OK_EVENTS_COMPLETE && error != IPP_STATUS_ERROR_NOT_FOUND) {
            status = error;
            return -1;
        }
        return 0;
    }
    const int count = destinationsFromResponse(response, dests);
    ippDelete(response);
    return count;
}

/// Every queue with its options in one CUPS-Get-Printers request: one round
/// trip per listing, where cupsGetDests2 takes two (the default printer, then
/// the queues) and a third would be needed for the state messages.
int requestListing(cups_dest_t** dests, Status& status) {
    return requestDestinations(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), "/", dests, status);
}

/// Whether the scheduler could have a queue of this name: it refuses blanks,
/// controls, "/", "\\", "?", "#" and quotes, and names of 128 bytes or more.
bool isQueueName(const std::string& name) {
    if (name.empty() || name.size() >= 128) {
        return false;
    }
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7F || std::strchr("/\\?#'\"", c) != nullptr) {
            return false;
        }
    }
    return true;
}

/// One queue by name in one Get-Printer-Attributes request, with the same
/// options a listing gives it: a print needs its queue, not every queue.
int requestQueue(const std::string& name, cups_dest_t** dests, Status& status) {
    *dests = nullptr;
    status = kOK;
    if (!isQueueName(name)) {
        return 0;
    }
    char uri[1024];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
        return 0;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    return requestDestinations(request, "/", dests, status);
}

/// The destinations of one cupsGetDests2 fetch, freed when it goes.
class Destinations {
  public:
    Destinations() = default;
    ~Destinations() { cupsFreeDests(count_, dests_); }
    Destinations(const Destinations&) = delete;
    Destinations& operator=(const Destinations&) = delete;

    /// 0, also when there are no queues at all; the scheduler's status when it
    /// cannot be asked.
    Status fetch() {
        followServerEnvironment();
        count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_);
        if (count_ == 0) {
            ipp_status_t status = cupsLastError();
            if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
                return status;
            }
        }
        return kOK;
    }
    /// The queues for a listing, with their state messages (see requestListing).
    Status fetchListing() {
        followServerEnvironment();
        Status status = kOK;
        const int count = requestListing(&dests_, status);
        count_ = count < 0 ? 0 : count;
        return status;
    }
    /// The one queue called `name` (none when there is no such queue).
    Status fetchQueue(const std::string& name) {
        followServerEnvironment();
        Status status = kOK;
        const int count = requestQueue(name, &dests_, status);
        count_ = count < 0 ? 0 : count;
        return status;
    }
    int count() const { return count_; }
    const cups_dest_t& operator[](int index) const { return dests_[index]; }

  private:
    int count_ = 0;
    cups_dest_t* dests_ = nullptr;
};

/// Printers are queues; lpoptions instances are not.
bool isPrinter(const cups_dest_t& dest) {
    return dest.instance == nullptr;
}

/// A destination as the printing core hands it out.
PrintingCore::CupsDestination destinationOf(const cups_dest_t& dest) {
    PrintingCore::CupsDestination destination;
    destination.name = dest.name ? dest.name : "";
    if (dest.instance != nullptr) {
        destination.instance = dest.instance;
    }
    for (int o = 0; o < dest.num_options; ++o) {
        destination.options[dest.options[o].name] =
            dest.options[o].value ? dest.options[o].value : "";
    }
    return destination;
}

/// Job option names travel as IPP attribute names: printable ASCII without
/// blanks, quotes, backslashes or "=".
bool isValidOptionName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7F || c == '=' || c == '"' || c == '\'' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::string pointsText(double value) {
    // Sized for the whole number: a fixed buffer would cut the digits of a
    // very large size and name another paper.
    const int length = std::snprintf(nullptr, 0, "%.2f", value);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, "%.2f", value);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string CupsPrintingCore::customMediaName(double width, double height) {
    return "Custom." + pointsText(width) + "x" + pointsText(height);
}

Status CupsPrintingCore::serverCreatePrinterList(std::optional<std::vector<PrinterRef>>& printers,
                                                 CupsDestinations& destinations) {
    printers.reset();
    destinations.clear();
    Destinations fetched;
    if (Status status = fetched.fetchListing(); status != kOK) {
        return status;
    }
    printers.emplace();
    for (int i = 0; i < fetched.count(); ++i) {
        const cups_dest_t& dest = fetched[i];
        destinations.push_back(destinationOf(dest));
        if (isPrinter(dest)) {
            printers->push_back(std::make_shared<CupsPrinter>(dest));
        }
    }
    return kOK;
}

std::optional<std::string> CupsPrintingCore::printerGetID(const PrinterRef& printer) {
    CupsPrinter* cups = asPrinter(printer);
    if (cups == nullptr || cups->dest() == nullptr || cups->dest()->name == nullptr) {
        return std::nullopt;
    }
    return std::string(cups->dest()->name);
}

std::optional<std::string> CupsPrintingCore::printerGetName(const PrinterRef& printer) {
    // The display name is the queue's description, as desktop print dialogs
    // show it; a queue without one is shown by its name.
    CupsPrinter* cups = asPrinter(printer);
    if (cups == nullptr) {
        return std::nullopt;
    }
    const char* info = cups->option("printer-info");
    if (info != nullptr && *info != '\0') {
        return std::string(info);
    }
    return printerGetID(printer);
}

Status CupsPrintingCore::printerCopyDeviceURI(const PrinterRef& printer,
                                              std::optional<std::string>& uri) {
    uri.reset();
    CupsPrinter* cups = asPrinter(printer);
    const char* value = cups ? cups->option("device-uri") : nullptr;
    if (value == nullptr) {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    uri = value;
    return kOK;
}

Status CupsPrintingCore::printerGetState(const PrinterRef& printer, PrinterState& state) {
    CupsPrinter* cups = asPrinter(printer);
    const char* value = cups ? cups->option("printer-state") : nullptr;
    if (value == nullptr || *value == '\0') {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    if (*end != '\0' || number < 0 || number > 0xFFFF) {
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    state = static_cast<PrinterState>(number);
    return kOK;
}

PrintingCore::PrintInfo CupsPrintingCore::createPrintInfo() {
    return {std::make_shared<CupsSession>(), std::make_shared<CupsSettings>()};
}

Status CupsPrintingCore::sessionGetDestinationType(const SessionRef& session,
                                                   uint16_t& destinationType) {
    if (dynamic_cast<CupsSession*>(session.get()) == nullptr) {
        return IPP_STATUS_ERROR_INTERNAL;
    }
    // Jobs always go to a print queue; there is no preview or file destination.
    destinationType = kDestinationPrinter;
    return kOK;
}

Status CupsPrintingCore::sessionCreatePrinterList(const SessionRef& session,
                                                  std::optional<std::vector<PrinterRef>>& printers,
                                                  int64_t& currentIndex,
                                                  PrinterRef& currentPrinter) {
    printers.reset();
    currentIndex = -1;
    currentPrinter.reset();
    Destinations fetched;
    if (Status status = fetched.fetch(); status != kOK) {
        return status;
    }
    printers.emplace();
    for (int i = 0; i < fetched.count(); ++i) {
        const cups_dest_t& dest = fetched[i];
        if (!isPrinter(dest)) {
            continue;
        }
        auto printer = std::make_shared<CupsPrinter>(dest);
        if (dest.is_default && currentIndex < 0) {
            currentIndex = static_cast<int64_t>(printers->size());
            currentPrinter = printer;
        }
        printers->push_back(std::move(printer));
    }
    if (auto* cupsSession = dynamic_cast<CupsSession*>(session.get())) {
        cupsSession->currentPrinter = currentPrinter;
    }
    // The session's current printer is the system default; without one there
    // is nothing to print to by default.
    return currentPrinter ? kOK : IPP_STATUS_ERROR_NOT_FOUND;
}

PrintingCore::PrinterRef CupsPrintingCore::printerCreateFromPrinterID(
    const std::string& printerID) {
    PrinterRef printer;
    CupsDestinations destinations;
    serverCreatePrinter(printerID, printer, destinations);
    return printer;
}

Status CupsPrintingCore::serverCreatePrinter(const std::string& printerID, PrinterRef& printer,
                                             CupsDestinations& destinations) {
    // One request to the scheduler rather than cupsGetNamedDest, which goes
    // looking on the network for a second when the queue does not exist, or
    // a listing, whose cost grows with every queue the scheduler has.
    printer.reset();
    destinations.clear();
    if (printerID.empty()) {
        return kOK;
    }
    Destinations fetched;
    if (Status status = fetched.fetchQueue(printerID); status != kOK) {
        return status;
    }
    for (int i = 0; i < fetched.count(); ++i) {
        const cups_dest_t& dest = fetched[i];
        // Queue names are case-insensitive to the scheduler too; the answer
        // carries the name as the queue spells it.
        if (isPrinter(dest) && dest.name != nullptr &&
            strcasecmp(dest.name, printerID.c_str()) == 0) {
            destinations.push_back(destinationOf(dest));
            printer = std::make_shared<CupsPrinter>(dest);
            break;
        }
    }
    return kOK;
}

Status CupsPrintingCore::sessionSetCurrentPMPrinter(const SessionRef& session,
                                                    const PrinterRef& printer) {
    auto* cupsSession = dynamic_cast<CupsSession*>(session.get());
    if (cupsSession == nullptr || asPrinter(printer) == nullptr) {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    cupsSession->currentPrinter = printer;
    return kOK;
}

Status CupsPrintingCore::paperCreateCustom(const PrinterRef& printer, const std::string&,
                                           const std::string&, double width, double height,
                                           const Margins& margins, PaperRef& paper) {
    paper.reset();
    if (asPrinter(printer) == nullptr) {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    auto custom = std::make_shared<CupsPaper>();
    custom->width = width;
    custom->height = height;
    custom->margins = margins;
    paper = std::move(custom);
    return kOK;
}

Status CupsPrintingCore::createPageFormatWithPMPaper(const PaperRef& paper,
                                                     PageFormatRef& pageFormat) {
    pageFormat.reset();
    auto* custom = dynamic_cast<CupsPaper*>(paper.get());
    if (custom == nullptr) {
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    auto format = std::make_shared<CupsPageFormat>();
    format->width = custom->width;
    format->height = custom->height;
    format->margins = custom->margins;
    pageFormat = std::move(format);
    return kOK;
}

Status CupsPrintingCore::getUnadjustedPaperRect(const PageFormatRef& pageFormat, Rect& rect) {
    auto* format = dynamic_cast<CupsPageFormat*>(pageFormat.get());
    if (format == nullptr) {
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    // Relative to the imageable area's top-left corner.
    rect.top = -format->margins.top;
    rect.left = -format->margins.left;
    rect.bottom = format->height - format->margins.top;
    rect.right = format->width - format->margins.left;
    return kOK;
}

Status CupsPrintingCore::setCopies(const SettingsRef& settings, uint32_t copies, bool) {
    CupsSettings* cups = asSettings(settings);
    if (cups == nullptr) {
        return IPP_STATUS_ERROR_INTERNAL;
    }
    // The scheduler takes 1 to its MaxCopies; larger counts fail at submission.
    if (copies == 0 || copies > static_cast<uint32_t>(INT32_MAX)) {
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    cups->count =
        cupsAddIntegerOption("copies", static_cast<int>(copies), cups->count, &cups->options);
    return kOK;
}

Status CupsPrintingCore::printSettingsSetValue(const SettingsRef& settings, const std::string& key,
                                               const std::string& value, bool) {
    CupsSettings* cups = asSettings(settings);
    if (cups == nullptr) {
        return IPP_STATUS_ERROR_INTERNAL;
    }
    if (!isValidOptionName(key)) {
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    cups->count = cupsAddOption(key.c_str(), value.c_str(), cups->count, &cups->options);
    return kOK;
}

Status CupsPrintingCore::printSettingsGetValue(const SettingsRef& settings, const std::string& key,
                                               std::optional<nlohmann::json>& value) {
    value.reset();
    CupsSettings* cups = asSettings(settings);
    if (cups == nullptr) {
        return IPP_STATUS_ERROR_INTERNAL;
    }
    const char* stored = cupsGetOption(key.c_str(), cups->count, cups->options);
    if (stored == nullptr) {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    value = std::string(stored);
    return kOK;
}

Status CupsPrintingCore::printerGetMimeTypes(const PrinterRef& printer, const SettingsRef&,
                                             std::optional<std::vector<std::string>>& mimeTypes) {
    mimeTypes.reset();
    CupsPrinter* cups = asPrinter(printer);
    if (cups == nullptr) {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    cups_dinfo_t* info = cups->info();
    if (info == nullptr) {
        return lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
    }
    ipp_attribute_t* formats =
        cupsFindDestSupported(CUPS_HTTP_DEFAULT, cups->dest(), info, "document-format");
    if (formats == nullptr) {
        return kOK;
    }
    mimeTypes.emplace();
    for (int i = 0; i < ippGetCount(formats); ++i) {
        if (const char* format = ippGetString(formats, i, nullptr)) {
            mimeTypes->push_back(format);
        }
    }
    return kOK;
}

namespace {

/// A file removed when it goes out of scope; none while the path is empty.
struct RemovedFile {
    std::string path;
    ~RemovedFile() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

/// The label beside the picture in the form its driver prints dot for dot:
/// CUPS raster for a driver that takes raster, a PostScript page for one that
/// takes only pages (`raster` then names the file, `type` its type and
/// `pageSize` the page it asks for); nothing for any other queue.
Status rasterDocument(CupsPrinter& printer, const CupsSettings& settings,
                      const CupsPageFormat& format, const std::string& pngPath, RemovedFile& raster,
                      std::string& type, std::string& pageSize, std::string& refusal) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* fetched = cupsGetPPD2(CUPS_HTTP_DEFAULT, printer.dest()->name);
#pragma GCC diagnostic pop
    if (fetched == nullptr) {
        // A queue without a PPD (raw, driverless) takes the picture as it is.
        return kOK;
    }
    RemovedFile ppd{fetched};
    std::map<std::string, std::string> options;
    for (int i = 0; i < settings.count; ++i) {
        options[settings.options[i].name] = settings.options[i].value;
    }
    const std::string path = pngPath + ".ras";
    CupsRasterDocument::Result result =
        CupsRasterDocument::write(ppd.path, options, format.width, format.height, pngPath, path);
    if (result.rasterDriver) {
        raster.path = path;
        type = "application/vnd.cups-raster";
    } else if (result.status == kOK) {
        const CupsPageDocument::Result page = CupsPageDocument::write(
            ppd.path, options, format.width, format.height, pngPath, pngPath + ".ps");
        if (page.pageDriver) {
            raster.path = pngPath + ".ps";
            // The PostScript type only pstops takes: the scheduler turns
            // plain PostScript into PDF, and foomatic-rip's way back to
            // PostScript cuts the page to whole points, losing rows.
            type = "application/vnd.adobe-reader-postscript";
            pageSize = page.pageSize;
        }
        result.status = page.status;
        result.message = page.message;
        result.refusal = page.refusal;
    }
    if (result.refusal) {
        refusal = result.message;
    } else if (result.status != kOK) {
        // No answer for the client beyond the status: the reason goes to the log.
        std::fprintf(stderr, "tessaly: %s\n", result.message.c_str());
    }
    return result.status;
}

}  // namespace

Status CupsPrintingCore::printerPrintWithFile(const PrinterRef& printer,
                                              const SettingsRef& settings,
                                              const PageFormatRef& pageFormat,
                                              const std::string& mimeType,
                                              const std::string& filePath) {
    CupsPrinter* cups = asPrinter(printer);
    CupsSettings* jobSettings = asSettings(settings);
    if (cups == nullptr || jobSettings == nullptr) {
        return IPP_STATUS_ERROR_NOT_FOUND;
    }
    lastRefusal_.clear();
    lastJobID_ = 0;
    // A raster driver gets the label as CUPS raster, dot for dot, so that no
    // generic filter resamples the picture on its way.
    std::string documentPath = filePath;
    std::string documentType = mimeType;
    RemovedFile raster;
    std::string pageSize;
    auto* labelFormat = dynamic_cast<CupsPageFormat*>(pageFormat.get());
    if (mimeType == "image/png" && labelFormat != nullptr) {
        Status converted = rasterDocument(*cups, *jobSettings, *labelFormat, filePath, raster,
                                          documentType, pageSize, lastRefusal_);
        if (converted != kOK) {
            return converted;
        }
        if (!raster.path.empty()) {
            documentPath = raster.path;
        }
    }
    // Open the document before a job exists, so a missing file leaves none behind.
    std::ifstream document(documentPath, std::ios::binary);
    if (!document) {
        return IPP_STATUS_ERROR_DOCUMENT_ACCESS;
    }
    cups_dinfo_t* info = cups->info();
    if (info == nullptr) {
        return lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
    }

    int count = 0;
    cups_option_t* options = nullptr;
    for (int i = 0; i < jobSettings->count; ++i) {
        count = cupsAddOption(jobSettings->options[i].name, jobSettings->options[i].value, count,
                              &options);
    }
    if (auto* format = dynamic_cast<CupsPageFormat*>(pageFormat.get())) {
        // A page made for the label asks for the page it was made for.
        const std::string custom =
            pageSize.empty() ? customMediaName(format->width, format->height) : pageSize;
        count = cupsAddOption("media", custom.c_str(), count, &options);
        // The scheduler swaps a custom "media" for a stock size a few points
        // away on driverless queues; "PageSize" keeps the exact size there
        // and on PPD queues alike.
        count = cupsAddOption("PageSize", custom.c_str(), count, &options);
    }
    const std::string slash = "/";
    const auto lastSlash = filePath.find_last_of(slash);
    const std::string title =
        lastSlash == std::string::npos ? filePath : filePath.substr(lastSlash + 1);

    int jobID = 0;
    ipp_status_t created = cupsCreateDestJob(CUPS_HTTP_DEFAULT, cups->dest(), info, &jobID,
                                             title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (failed(created) != kOK || jobID <= 0) {
        return failed(created) != kOK ? failed(created) : lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
    }

    Status status = kOK;
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, cups->dest(), info, jobID, title.c_str(),
                              documentType.c_str(), 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
        status = lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
    } else {
        char buffer[65536];
        while (status == kOK && document) {
            document.read(buffer, sizeof buffer);
            std::streamsize n = document.gcount();
            if (n > 0 && cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<size_t>(n)) !=
                             HTTP_STATUS_CONTINUE) {
                status = lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
            }
        }
        if (status == kOK && document.bad()) {
            status = IPP_STATUS_ERROR_DOCUMENT_ACCESS;
        }
        // Always finish the request so the connection stays usable.
        ipp_status_t finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, cups->dest(), info);
        if (status == kOK) {
            status = failed(finished);
        }
    }
    if (status != kOK) {
        cupsCancelDestJob(CUPS_HTTP_DEFAULT, cups->dest(), jobID);
    } else {
        lastJobID_ = jobID;
    }
    return status;
}

}  // namespace tessaly
