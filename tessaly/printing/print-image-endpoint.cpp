/*
 * Handles a picture print. The request body is parsed, the printer's queue ID, PPD and stored
 * parameters are resolved through the directory and the params store, and the picture is rendered,
 * stored as PNG and submitted as one job. The DPI taken from the PPD drives both the layout and
 * the page size, so the two agree. Parameters are applied before submission, and residue draining
 * is scheduled only after submit returns.
 */
#include "printing/print-image-endpoint.h"

#include "params/plugin-print-params-store.h"
#include "printcore/print-core-bridge.h"
#include "printing/file-store.h"
#include "printing/plugin-print-image-request.h"
#include "printing/printer-directory.h"
#include "weight/residue-clearer.h"

namespace tessaly {

// Only references are kept, so every collaborator must outlive the endpoint.
PrintImageEndpoint::PrintImageEndpoint(PrinterDirectory& directory,
                                       PluginPrintParamsStore& paramsStore,
                                       const FileStore& fileStore, PrintCoreBridge& printCore,
                                       ResidueClearer& residue)
    : directory_(directory),
      paramsStore_(paramsStore),
      fileStore_(fileStore),
      printCore_(printCore),
      residue_(residue) {}

HTTPResponse PrintImageEndpoint::handle(const HTTPRequest& request) const {
    const PluginPrintImageRequest image = PluginPrintImageRequest::parse(request.body);
    const std::string printerID = directory_.printerID(image.printerName);
    const std::optional<PPDInfo> ppd = directory_.ppdInfoIfAvailable(image.printerName);

    // No PPD, or a PPD without a default resolution, leaves 203 dpi.
    double dpi = fallbackDPI;
    if (ppd) {
        if (auto resolution = ppd->defaultResolutionDPI()) {
            dpi = static_cast<double>(*resolution);
        }
    }
    const std::vector<std::string> candidates =
        directory_.ppdPrinterNameCandidates(image.printerName);
    const PluginPrintParams params = paramsStore_.params(image.printerName, printerID, candidates);
    // Without a PPD the layout gets no media limits.
    const std::optional<PPDInfo::MediaLimits> mediaLimits =
        ppd ? ppd->mediaLimits : std::optional<PPDInfo::MediaLimits>();

    const PluginPrintImageRequest::Layout layout = image.printLayout(dpi, mediaLimits);
    // The rendered bytes are written as they are: no Base64 round trip of the label.
    const StoredPrintFile file =
        fileStore_.storeBytes(image.renderCenteredPNG(layout), "print-image.png", "image/png");

    PrintJobRequest job;
    job.printerID = printerID;
    job.fileName = "print-image";
    job.mimeType = "image/png";
    job.filePath = file.path;
    job.copies = image.copies;
    // The page holds exactly the rendered dots, so nothing on the way scales them.
    job.pageWidth = PluginPrintImageRequest::pagePoints(layout.widthPoints, layout.pixelWidth, dpi);
    job.pageHeight =
        PluginPrintImageRequest::pagePoints(layout.heightPoints, layout.pixelHeight, dpi);
    job.settings = params.driverSettings();
    job.fitToPage = true;
    // A driverless printer takes the parameters as its own defaults, not as job options.
    paramsStore_.applyBeforePrinting(image.printerName, printerID, candidates);
    // If submission throws, the exception propagates before the drain is scheduled, so a failed
    // job schedules no residue drain.
    printCore_.submit(job, file);

    residue_.schedulePostPrintResidualDrain(printerID);
    return HTTPResponse::pluginSuccess(true, "");
}

}  // namespace tessaly
