#include "submit/print-image-endpoint.h"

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

HTTPResponse PrintImageEndpoint::handle(const HTTPRequest& request) const {
    const PrintImageRequest image = PrintImageRequest::parse(request.body);
    const std::string printerID = directory_.printerID(image.printerName);
    const std::optional<PPDInfo> ppd = directory_.ppdInfoIfAvailable(image.printerName);

    const double dpi = static_cast<double>(PrinterDirectory::resolutionDPI(ppd));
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

    const PrintImageRequest::Layout layout = image.printLayout(dpi, mediaLimits);
    if (image.preview) {
        // Exactly the picture a job would carry, so the page shows every dot that prints.
        return HTTPResponse::envelopeSuccess({
            {"image", "data:image/png;base64," + Base64::encode(image.renderCenteredPNG(layout))},
            {"printerID", printerID},
            {"queue", printerID},
            {"widthDots", layout.pixelWidth},
            {"heightDots", layout.pixelHeight},
            {"dpi", dpi},
        });
    }
    // The rendered bytes are written as they are: no Base64 round trip of the label.
    const StoredPrintFile file =
        fileStore_.storeBytes(image.renderCenteredPNG(layout), "print-image.png", "image/png");
    // Removed at once unless the scheduler takes the job.
    StoredFileGuard stored(fileStore_, file.path);

    PrintJobRequest job;
    job.printerID = printerID;
    job.fileName = "print-image";
    job.mimeType = "image/png";
    job.filePath = file.path;
    job.copies = image.copies;
    // The page holds exactly the rendered dots, so nothing on the way scales them.
    job.pageWidth = PrintImageRequest::pagePoints(layout.widthPoints, layout.pixelWidth, dpi);
    job.pageHeight = PrintImageRequest::pagePoints(layout.heightPoints, layout.pixelHeight, dpi);
    job.settings = std::move(settings);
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
        return HTTPResponse::envelopeSuccess({
            {"jobID", result.jobID ? nlohmann::json(*result.jobID) : nlohmann::json()},
            {"printerID", printerID},
            {"queue", queue},
            {"widthDots", layout.pixelWidth},
            {"heightDots", layout.pixelHeight},
            {"dpi", dpi},
        });
    }
    // `data` stays `true`, as callers compare it; the queue rides beside it.
    return HTTPResponse::json(
        200, {{"status", 2000}, {"message", ""}, {"data", true}, {"queue", queue}});
}

}  // namespace tessaly
