#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/http-request.h"
#include "http/http-response.h"
#include "submit/post-print-drain.h"

namespace tessaly {

class JobRegistry;

class FileStore;
class PrintService;
class PrinterDirectory;

/// The driver settings of a printer's stored print parameters, from the
/// client's printer name, its queue name and the names of its PPD
/// (PrintParamsStore::params(…).driverSettings() in the service).
using DriverSettingsSource = std::function<std::map<std::string, std::string>(
    const std::string& printerName, const std::string& queueName,
    const std::vector<std::string>& ppdCandidates)>;

/// POST /api/printImage: renders a web page's picture at the printer's
/// resolution onto a canvas of the label's size, keeps it in the job folder
/// and prints it on a custom page of exactly that size with the printer's own
/// driver settings. Errors are thrown to the router, which answers with the
/// error envelope.
class PrintImageEndpoint {
  public:
    PrintImageEndpoint(PrinterDirectory& directory, DriverSettingsSource driverSettings,
                       const FileStore& fileStore, PrintService& printService, PostPrintDrain drain,
                       JobRegistry* jobs = nullptr);

    /// Answers the success envelope with data true once the job is submitted.
    HTTPResponse handle(const HTTPRequest& request) const;

  private:
    PrinterDirectory& directory_;
    DriverSettingsSource driverSettings_;
    const FileStore& fileStore_;
    PrintService& printService_;
    PostPrintDrain drain_;
    /// Where submitted jobs are recorded; none records nothing.
    JobRegistry* jobs_;
};

}  // namespace tessaly
