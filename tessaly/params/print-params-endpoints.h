#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/http-request.h"
#include "http/http-response.h"
#include "params/print-params-store.h"

namespace tessaly {

/// GET /api/GetPrintParams and POST /api/SetPrintParams: they resolve the
/// client's printer name and hand the store its three inputs.
class PrintParamsEndpoints {
  public:
    /// How a client's printer name is resolved; both may throw the lookup's error.
    struct PrinterLookup {
        /// The queue name for a printer name.
        std::function<std::string(const std::string&)> printerID;
        /// The names whose queue PPDs describe the printer.
        std::function<std::vector<std::string>(const std::string&)> ppdPrinterNameCandidates;
    };

    PrintParamsEndpoints(PrintParamsStore& store, PrinterLookup lookup);

    /// Query "printerName"; answers the printer's ten parameters.
    HTTPResponse getPrintParams(const HTTPRequest& request) const;
    /// Body: a JSON object with "printerName" and any parameters to change;
    /// answers true.
    HTTPResponse setPrintParams(const HTTPRequest& request) const;

  private:
    PrintParamsStore& store_;
    PrinterLookup lookup_;
};

}  // namespace tessaly
