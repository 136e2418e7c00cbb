#include "submit/printer-endpoints.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "core/service-error.h"
#include "labels/pdf-page-renderer.h"
#include "params/driver-families.h"
#include "print/print-service.h"
#include "status/job-registry.h"
#include "status/printer-directory.h"
#include "status/printer-reasons.h"
#include "submit/document-sniffer.h"
#include "submit/file-store.h"
#include "submit/scheduler-options.h"
#include "text/text.h"

namespace tessaly {

namespace {

/// A declared type as compared: lower case, without parameters, the
/// common alias of JPEG folded in.
std::string comparableType(const std::string& declared) {
    std::string type = asciiLowercased(trimmed(declared.substr(0, declared.find(';'))));
    return type == "image/jpg" || type == "image/pjpeg" ? "image/jpeg" : type;
}

/// The type the job is sent as: the declared one, unless it is the generic
/// "let the scheduler decide" type, which would let the scheduler pick the
/// content's own type (a printer language included).
std::string documentType(const std::string& declared, const std::string& sniffed) {
    return comparableType(declared) == "application/octet-stream" ? sniffed : declared;
}

/// Throws ServiceError::badRequest when what the bytes plainly are (a PDF, a
/// picture, a printer language) is not what `mimeType` says: a PDF sent as
/// text would print its source, a picture sent as PDF nothing at all.
void refuseContradictingType(const std::string& declared, const std::optional<std::string>& shown) {
    const std::string type = comparableType(declared);
    if (!shown || type == "application/octet-stream" || type == *shown) {
        return;
    }
    throw ServiceError::badRequest("the file's content is " + *shown + " but `mimeType` is " +
                                   declared + "; send the matching type or leave `mimeType` out");
}

}  // namespace

PrinterEndpoints::PrinterEndpoints(PrintService& printService, PrinterDirectory& directory,
                                   const FileStore& fileStore, PostPrintDrain drain,
                                   JobRegistry* jobs)
    : printService_(printService),
      directory_(directory),
      fileStore_(fileStore),
      drain_(std::move(drain)),
      jobs_(jobs) {}

HTTPResponse PrinterEndpoints::printers(const HTTPRequest&) const {
    nlohmann::json list = nlohmann::json::array();
    for (const PrinterRecord& record : printService_.listPrinters()) {
        nlohmann::json entry = record.toJSON();
        addReadiness(entry, record.isOnline, record.state, record.stateReasons,
                     record.stateMessage);
        list.push_back(std::move(entry));
    }
    return HTTPResponse::json(200, {{"printers", std::move(list)}});
}

HTTPResponse PrinterEndpoints::print(const HTTPRequest& request) const {
    PrintJobRequest job = PrintJobRequest::parse(request.body);
    refuseSchedulerOptions(job.settings);
    refuseSettingsBeyondFields(job.settings);
    // A page names no file of the user's: what a local path may reach is for
    // the user's own programs to say. A browser sends Origin, or at least
    // Sec-Fetch-Site, with every request that could carry a body here.
    if (!job.fileBase64 && job.filePath &&
        (request.header("origin") || request.header("sec-fetch-site"))) {
        throw ServiceError::badRequest(
            "`filePath` is not available to web pages; send the file as `fileBase64`");
    }
    StoredPrintFile file = fileStore_.store(job);
    // Removed at once unless the scheduler takes the job.
    StoredFileGuard stored(fileStore_, file.path);
    const std::string head = readDocumentHead(file.path);
    if (!job.mimeType) {
        // What the bytes are beats what the name says: a ZPL label sent as PDF prints nothing.
        file.mimeType = sniffDocumentType(head, job.fileName);
    } else {
        // A declared type is taken as it is, but never against what the bytes
        // plainly are, and never to slip a printer language past the checks below.
        refuseContradictingType(*job.mimeType, documentTypeFromContent(head));
        file.mimeType = documentType(*job.mimeType, sniffDocumentType(head, job.fileName));
    }
    if (comparableType(file.mimeType) == kRawDocumentType) {
        file.mimeType = std::string(kRawDocumentType);
        refuseRawOnDriverless(job.printerID);
    }
    // Rendered before the submission begins: a PDF takes a moment.
    const auto label = file.mimeType == "application/pdf" ? pdfAsLabel(job, file) : std::nullopt;
    std::optional<StoredFileGuard> rendered;
    if (label) {
        rendered.emplace(fileStore_, label->second.path);
    }
    PrintJobResult result;
    {
        JobRegistry::Submission sending(jobs_);
        if (label) {
            result = printService_.submit(label->first, label->second);
            // The client is told about the document it sent.
            result.filePath = file.path;
            result.mimeType = file.mimeType;
        } else {
            result = printService_.submit(job, file);
        }
        stored.keep();
        if (rendered) {
            rendered->keep();
        }
        if (jobs_ != nullptr && result.jobID) {
            jobs_->add(*result.jobID, result.printerID, request.header("origin"));
        }
    }
    drain_(result.printerID);
    return HTTPResponse::json(202, result.jsonObject());
}

namespace {

// "300dpi" or "300x600dpi" as dots per inch across and down.
std::optional<std::pair<double, double>> resolutionChoice(const std::string& text) {
    std::size_t used = 0;
    try {
        const double across = std::stod(text, &used);
        double down = across;
        std::string rest = text.substr(used);
        if (!rest.empty() && rest.front() == 'x') {
            down = std::stod(rest.substr(1), &used);
            rest = rest.substr(1 + used);
        }
        if (rest == "dpi" && across > 0 && down > 0 && across <= 10000 && down <= 10000) {
            return std::make_pair(across, down);
        }
    } catch (const std::exception&) {
        // Not a resolution: the PPD's other hints decide.
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<PrintJobRequest, StoredPrintFile>> PrinterEndpoints::pdfAsLabel(
    const PrintJobRequest& job, const StoredPrintFile& file) const {
    const std::optional<PPDInfo> ppd = directory_.ppdInfoIfAvailable(job.printerID);
    if (!ppd || DriverFamilies::recognise(*ppd).ownFamily ||
        !(ppd->takesCupsRaster() || ppd->takesOnlyPages())) {
        return std::nullopt;
    }
    const std::optional<PdfPageRenderer::PageSize> page = PdfPageRenderer::onlyPageSize(file.path);
    if (!page) {
        return std::nullopt;
    }
    auto dpi = std::make_pair(static_cast<double>(PrinterDirectory::resolutionDPI(ppd)),
                              static_cast<double>(PrinterDirectory::resolutionDPI(ppd)));
    if (auto chosen = ppd->defaults.find("Resolution"); chosen != ppd->defaults.end()) {
        dpi = resolutionChoice(chosen->second).value_or(dpi);
    }
    {
        // The driver says which resolution this job's options give (a print
        // quality option can double the dots down the label).
        PrintJobRequest asked = job;
        asked.pageWidth = 72.0;
        asked.pageHeight = 72.0;
        const LabelFit driver = printService_.fitLabel(asked, 0, 0);
        if (driver.dpiX > 0 && driver.dpiY > 0) {
            dpi = {driver.dpiX, driver.dpiY};
        }
    }
    if (job.pageWidth && job.pageHeight) {
        // A page within a dot of the PDF's own is that page; another is the
        // client's choice, which the print system's chain fits the PDF to.
        const auto apart = [](double asked, double own, double dotsPerInch) {
            return std::abs(PdfPageRenderer::dots(asked, dotsPerInch) -
                            PdfPageRenderer::dots(own, dotsPerInch)) > 1;
        };
        if (apart(*job.pageWidth, page->widthPoints, dpi.first) ||
            apart(*job.pageHeight, page->heightPoints, dpi.second)) {
            return std::nullopt;
        }
    }
    const std::optional<std::string> png =
        PdfPageRenderer::renderFirstPagePNG(file.path, dpi.first, dpi.second);
    if (!png) {
        return std::nullopt;
    }
    PrintJobRequest label = job;
    label.pageWidth = page->widthPoints;
    label.pageHeight = page->heightPoints;
    label.fitToPage = true;
    label.renderedFrom =
        PrintJobRequest::RenderedPDF{file, job.pageWidth, job.pageHeight, job.fitToPage};
    return std::make_pair(std::move(label),
                          fileStore_.storeBytes(*png, "pdf-label.png", "image/png"));
}

void PrinterEndpoints::refuseRawOnDriverless(const std::string& printerID) const {
    std::optional<std::string> deviceURI;
    try {
        deviceURI = directory_.printer(printerID).deviceURI;
    } catch (const ServiceError&) {
        // An unknown queue is refused by the submission itself, with its usual message.
        return;
    }
    if (deviceURI && isDriverlessDevice(*deviceURI)) {
        throw ServiceError::badRequest(
            "printer " + printerID +
            " is driverless and takes no printer language (ZPL, EPL, ESC/POS); send PDF or "
            "a picture");
    }
}

}  // namespace tessaly
