#pragma once

#include <string>

#include "http/http-request.h"
#include "http/http-response.h"

namespace tessaly {

class PrinterDirectory;

/// The envelope routes that describe the printers and the service:
/// GET /api/GetPrinters, GET /local/ServerInfo and GET /api/GetDpi. Each
/// handler returns its answer; errors are thrown to the router.
class PrinterEnvelopeEndpoints {
  public:
    PrinterEnvelopeEndpoints(const PrinterDirectory& directory, std::string printParamsMode);

    /// GET /api/GetPrinters: the envelope printer list, online ones by default.
    HTTPResponse getPrinters(const HTTPRequest& request) const;
    /// GET /local/ServerInfo: version, host name and parameter persistence mode.
    HTTPResponse serverInfo(const HTTPRequest& request) const;
    /// GET /api/GetDpi: the resolution of the printer's PPD, 203 without one.
    HTTPResponse getDpi(const HTTPRequest& request) const;

  private:
    const PrinterDirectory& directory_;
    const std::string printParamsMode_;
};

/// The machine's host name as the operating system reports it.
std::string currentHostName();

}  // namespace tessaly
