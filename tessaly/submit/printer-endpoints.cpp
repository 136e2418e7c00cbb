#include "submit/printer-endpoints.h"

#include <unistd.h>

#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "core/service-error.h"
#include "print/print-service.h"
#include "submit/document-sniffer.h"
#include "submit/file-store.h"
#include "status/job-registry.h"
#include "status/printer-directory.h"
#include "status/printer-reasons.h"
#include "submit/scheduler-options.h"

namespace tessaly {

PrinterEndpoints::PrinterEndpoints(PrintService& printCore, PrinterDirectory& directory,
                                   const FileStore& fileStore, PostPrintDrain drain,
                                   std::string printParamsMode, JobRegistry* jobs)
    : printCore_(printCore),
      directory_(directory),
      fileStore_(fileStore),
      drain_(std::move(drain)),
      printParamsMode_(std::move(printParamsMode)),
      jobs_(jobs) {}

HTTPResponse PrinterEndpoints::printers(const HTTPRequest&) const {
    nlohmann::json list = nlohmann::json::array();
    for (const PrinterRecord& record : printCore_.listPrinters()) {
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
    StoredPrintFile file = fileStore_.store(job);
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
        result = printCore_.submit(job, file);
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

HTTPResponse PrinterEndpoints::getPrinters(const HTTPRequest& request) const {
    bool onlineOnly = request.queryBool("isOnline").value_or(true);
    std::optional<std::string> modelName;
    if (auto it = request.query.find("modelName"); it != request.query.end()) {
        modelName = it->second;
    }
    nlohmann::json printers = directory_.envelopePrinters(onlineOnly, modelName);
    return HTTPResponse::envelopeSuccess({{"printers", std::move(printers)}});
}

HTTPResponse PrinterEndpoints::serverInfo(const HTTPRequest&) const {
    nlohmann::json info = {
        {"version", "1.0"},
        {"hostname", currentHostName()},
        {"printParamsMode", printParamsMode_},
    };
    return HTTPResponse::envelopeSuccess(info);
}

HTTPResponse PrinterEndpoints::getDpi(const HTTPRequest& request) const {
    std::string printerName = request.requiredQuery("printerName");
    // Only proves that the printer exists; an unknown name is an error.
    directory_.printerID(printerName);
    const int64_t dpi = PrinterDirectory::resolutionDPI(directory_.ppdInfoIfAvailable(printerName));
    return HTTPResponse::envelopeSuccess(dpi);
}

std::string currentHostName() {
    std::vector<char> name(HOST_NAME_MAX + 1, '\0');
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return "";
    }
    return name.data();
}

}  // namespace tessaly
