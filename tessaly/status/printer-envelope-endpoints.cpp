/*
 * Each handler reads its query parameters, asks the shared PrinterDirectory for printers or a PPD,
 * and wraps the result with HTTPResponse::envelopeSuccess. Errors thrown by requiredQuery or the
 * directory reach the caller unchanged. The directory is held by reference, so it has to outlive
 * these handlers.
 */
#include "status/printer-envelope-endpoints.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "status/printer-directory.h"

namespace tessaly {

PrinterEnvelopeEndpoints::PrinterEnvelopeEndpoints(const PrinterDirectory& directory,
                                                   std::string printParamsMode)
    : directory_(directory), printParamsMode_(std::move(printParamsMode)) {}

HTTPResponse PrinterEnvelopeEndpoints::getPrinters(const HTTPRequest& request) const {
    // A request without isOnline lists only online printers. modelName is passed on whenever the
    // key is present, even when its value is empty.
    bool onlineOnly = request.queryBool("isOnline").value_or(true);
    std::optional<std::string> modelName;
    if (auto it = request.query.find("modelName"); it != request.query.end()) {
        modelName = it->second;
    }
    nlohmann::json printers = directory_.envelopePrinters(onlineOnly, modelName);
    return HTTPResponse::envelopeSuccess({{"printers", std::move(printers)}});
}

HTTPResponse PrinterEnvelopeEndpoints::serverInfo(const HTTPRequest&) const {
    nlohmann::json info = {
        {"version", "1.0"},
        {"hostname", currentHostName()},
        {"printParamsMode", printParamsMode_},
    };
    return HTTPResponse::envelopeSuccess(info);
}

HTTPResponse PrinterEnvelopeEndpoints::getDpi(const HTTPRequest& request) const {
    std::string printerName = request.requiredQuery("printerName");
    // Only proves that the printer exists; an unknown name is an error.
    directory_.printerID(printerName);
    const int64_t dpi = PrinterDirectory::resolutionDPI(directory_.ppdInfoIfAvailable(printerName));
    return HTTPResponse::envelopeSuccess(dpi);
}

std::string currentHostName() {
    // The buffer is one byte longer than the longest host name and starts all zero. gethostname is
    // given one byte less, so the text stays terminated even if the name is cut short. A failing
    // call gives an empty host name.
    std::vector<char> name(HOST_NAME_MAX + 1, '\0');
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return "";
    }
    return name.data();
}

}  // namespace tessaly
