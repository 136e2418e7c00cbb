#include "submit/print-image-endpoint.h"

#include "core/service-error.h"
#include "labels/image-canvas.h"
#include "labels/print-image-request.h"
#include "print/print-service.h"
#include "status/job-registry.h"
#include "status/printer-directory.h"
#include "submit/file-store.h"
#include "text/base64.h"

namespace tessaly {

PrintImageEndpoint::PrintImageEndpoint(PrinterDirectory& directory,
                                       DriverSettingsSource driverSettings,
                                       const FileStore& fileStore, PrintService& printService,
                                       PostPrintDrain drain, JobRegistry* jobs)
    : directory_(directory),
      driverSettings_(std::move(driverSettings)),
      fileStore_(fileStore),
      printService_(printService),
      drain_(std::move(drain)),
      jobs_(jobs) {}

namespace {

/// The label's dots must make a canvas: a label of more than this, on a queue
/// without a driver to refuse it, is the client's to change.
void refuseOversized(const PrintImageRequest::Layout& layout) {
    const bool fits = layout.pixelWidth <= ImageCanvas::maxSide &&
                      layout.pixelHeight <= ImageCanvas::maxSide &&
                      layout.pixelWidth * layout.pixelHeight <= PrintImageRequest::maxCanvasDots;
    if (!fits) {
        throw ServiceError::badRequest(
            "The label comes to " + std::to_string(layout.pixelWidth) + " x " +
            std::to_string(layout.pixelHeight) +
            " dots at this printer's resolution; a label may have at most " +
            std::to_string(ImageCanvas::maxSide) + " dots a side and " +
            std::to_string(PrintImageRequest::maxCanvasDots) + " in all.");
    }
}

}  // namespace

HTTPResponse PrintImageEndpoint::handle(const HTTPRequest& request) const {
    const PrintImageRequest image = PrintImageRequest::parse(request.body);
    const std::string printerID = directory_.printerID(image.printerName);
    const std::optional<PPDInfo> ppd = directory_.ppdInfoIfAvailable(image.printerName);

    const double ppdDPI = static_cast<double>(PrinterDirectory::resolutionDPI(ppd));
    const std::vector<std::string> candidates =
        directory_.ppdPrinterNameCandidates(image.printerName);
    std::map<std::string, std::string> settings =
        driverSettings_(image.printerName, printerID, candidates);
    // A raster driver's queue, and one whose driver takes only pages, gets the
    // label at exactly the size asked for: the print service puts it on a page
    // the printer has or refuses it, where narrowing it to the media here
    // would scale every dot.
    const bool placedByCore = ppd && (ppd->takesCupsRaster() || ppd->takesOnlyPages());
    const std::optional<PPDInfo::MediaLimits> mediaLimits =
        ppd && !placedByCore ? ppd->mediaLimits : std::optional<PPDInfo::MediaLimits>();

    PrintJobRequest job;
    job.printerID = printerID;
    job.settings = std::move(settings);
    // The driver's own resolution, both ways, with the settings the job
    // carries (a quality option may double the dots down the label); the
    // PPD's default where the driver does not say.
    double dpiX = ppdDPI;
    double dpiY = ppdDPI;
    if (placedByCore) {
        job.pageWidth = 72.0;
        job.pageHeight = 72.0;
        const LabelFit driver = printService_.fitLabel(job, 0, 0);
        if (driver.dpiX > 0 && driver.dpiY > 0) {
            dpiX = driver.dpiX;
            dpiY = driver.dpiY;
        }
    }
    const PrintImageRequest::Layout layout = image.printLayout(dpiX, dpiY, mediaLimits);
    if (placedByCore) {
        // Refused before anything is drawn, with the words the job would get:
        // a preview shows only what can print.
        job.pageWidth = layout.widthPoints;
        job.pageHeight = layout.heightPoints;
        const LabelFit fit = printService_.fitLabel(job, layout.pixelWidth, layout.pixelHeight);
        if (!fit.refusal.empty()) {
            throw ServiceError::badRequest(fit.refusal);
        }
    }
    refuseOversized(layout);
    // GetDpi's answer, the resolution across, stays "dpi"; both are given.
    const nlohmann::json resolution = {
        {"dpi", dpiX}, {"horizontalDpi", dpiX}, {"verticalDpi", dpiY}};
    if (image.preview) {
        // Exactly the picture a job would carry, so the page shows every dot that prints.
        nlohmann::json answer = {
            {"image", "data:image/png;base64," + Base64::encode(image.renderCenteredPNG(layout))},
            {"printerID", printerID},
            {"queue", printerID},
            {"widthDots", layout.pixelWidth},
            {"heightDots", layout.pixelHeight},
        };
        answer.update(resolution);
        return HTTPResponse::envelopeSuccess(answer);
    }
    // The rendered bytes are written as they are: no Base64 round trip of the label.
    const StoredPrintFile file =
        fileStore_.storeBytes(image.renderCenteredPNG(layout), "print-image.png", "image/png");
    // Removed at once unless the scheduler takes the job.
    StoredFileGuard stored(fileStore_, file.path);

    job.fileName = "print-image";
    job.mimeType = "image/png";
    job.filePath = file.path;
    job.copies = image.copies;
    // The page holds exactly the rendered dots, so nothing on the way scales them.
    job.pageWidth = PrintImageRequest::pagePoints(layout.widthPoints, layout.pixelWidth, dpiX);
    job.pageHeight = PrintImageRequest::pagePoints(layout.heightPoints, layout.pixelHeight, dpiY);
    job.fitToPage = true;
    PrintJobResult result;
    {
        JobRegistry::Submission sending(jobs_);
        result = printService_.submit(job, file);
        stored.keep();
        if (jobs_ != nullptr && result.jobID) {
            jobs_->add(*result.jobID, printerID, request.header("origin"));
        }
    }

    drain_(printerID);
    // The queue that took the job, as the scheduler names it: a page that
    // named a model or a display name learns which printer it was.
    const std::string queue = result.queue.empty() ? printerID : result.queue;
    if (image.returnJob) {
        nlohmann::json answer = {
            {"jobID", result.jobID ? nlohmann::json(*result.jobID) : nlohmann::json()},
            {"printerID", printerID},
            {"queue", queue},
            {"widthDots", layout.pixelWidth},
            {"heightDots", layout.pixelHeight},
        };
        answer.update(resolution);
        return HTTPResponse::envelopeSuccess(answer);
    }
    // `data` stays `true`, as callers compare it; the queue rides beside it.
    return HTTPResponse::json(
        200, {{"status", 2000}, {"message", ""}, {"data", true}, {"queue", queue}});
}

}  // namespace tessaly
