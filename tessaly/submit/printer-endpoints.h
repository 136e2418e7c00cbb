#pragma once

#include <cstdint>
#include <string>

#include "http/http-request.h"
#include "http/http-response.h"
#include "submit/post-print-drain.h"

namespace tessaly {

class JobRegistry;

class FileStore;
class PrintService;
class PrinterDirectory;

/// The routes that list printers, print files and describe the service:
/// GET /printers, POST /print, GET /api/GetPrinters, GET /local/ServerInfo
/// and GET /api/GetDpi. Each handler sequences calls and returns its answer;
/// errors are thrown to the router.
class PrinterEndpoints {
  public:
    PrinterEndpoints(PrintService& printCore, PrinterDirectory& directory,
                     const FileStore& fileStore, PostPrintDrain drain, std::string printParamsMode,
                     JobRegistry* jobs = nullptr);

    /// GET /printers: every printer record as the print system describes it.
    HTTPResponse printers(const HTTPRequest& request) const;
    /// POST /print: parse, store the file, submit, schedule the drain, 202.
    HTTPResponse print(const HTTPRequest& request) const;
    /// GET /api/GetPrinters: the plugin printer list, online ones by default.
    HTTPResponse getPrinters(const HTTPRequest& request) const;
    /// GET /local/ServerInfo: version, host name and parameter persistence mode.
    HTTPResponse serverInfo(const HTTPRequest& request) const;
    /// GET /api/GetDpi: the resolution of the printer's PPD, 203 without one.
    HTTPResponse getDpi(const HTTPRequest& request) const;

  private:
    /// Throws ServiceError::badRequest when the queue is a driverless printer.
    void refuseRawOnDriverless(const std::string& printerID) const;

    PrintService& printCore_;
    PrinterDirectory& directory_;
    const FileStore& fileStore_;
    PostPrintDrain drain_;
    const std::string printParamsMode_;
    /// Where submitted jobs are recorded; none records nothing.
    JobRegistry* jobs_;
};

/// The machine's host name as the operating system reports it.
std::string currentHostName();

}  // namespace tessaly
