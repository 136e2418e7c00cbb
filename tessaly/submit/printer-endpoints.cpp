#include "submit/printer-endpoints.h"

#include <optional>
#include <utility>

#include "core/service-error.h"
#include "print/print-service.h"
#include "status/job-registry.h"
#include "status/printer-directory.h"
#include "status/printer-reasons.h"
#include "submit/document-sniffer.h"
#include "submit/file-store.h"
#include "submit/scheduler-options.h"

namespace tessaly {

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
    if (!job.mimeType) {
        // What the bytes are beats what the name says: a ZPL label sent as PDF prints nothing.
        file.mimeType = sniffDocumentType(readDocumentHead(file.path), job.fileName);
        if (file.mimeType == kRawDocumentType) {
            refuseRawOnDriverless(job.printerID);
        }
    }
    PrintJobResult result;
    {
        JobRegistry::Submission sending(jobs_);
        result = printService_.submit(job, file);
        stored.keep();
        if (jobs_ != nullptr && result.jobID) {
            jobs_->add(*result.jobID, result.printerID, request.header("origin"));
        }
    }
    drain_(result.printerID);
    return HTTPResponse::json(202, result.jsonObject());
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
