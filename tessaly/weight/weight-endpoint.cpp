#include "weight/weight-endpoint.h"

#include <optional>
#include <string>

#include "host/bridge-error.h"
#include "weight/residue-clearer.h"
#include "weight/weight-reader.h"

namespace tessaly {

namespace {

constexpr const char* kArea = "plugin";
constexpr int kFailureStatus = 5000;

}  // namespace

WeightEndpoint::WeightEndpoint(WeightReader& reader, ResidueClearer& residueClearer,
                               BridgeLogger& logger)
    : reader_(reader), residueClearer_(residueClearer), logger_(logger) {}

std::string WeightEndpoint::readWeight(const HTTPRequest& request) const {
    std::optional<std::string> printerName;
    if (auto name = request.query.find("printerName"); name != request.query.end()) {
        printerName = name->second;
    }
    PrinterRecord printer = residueClearer_.weightPrinter(printerName);

    const std::string& queueName = printer.id;
    if (auto reason = residueClearer_.weightBlockedReason(printer, queueName)) {
        logger_.warning(kArea, "get weight rejected because printer is busy",
                        {{"queueName", queueName}, {"reason", *reason}});
        throw PrinterBusyError();
    }

    const std::string deviceURI = printer.deviceURI.value_or("");
    if (deviceURI.empty()) {
        throw BridgeError::notFound("printer device URI not found");
    }
    return reader_.readWeight(deviceURI);
}

HTTPResponse WeightEndpoint::getWeight(const HTTPRequest& request) const {
    try {
        return HTTPResponse::pluginSuccess(readWeight(request), "");
    } catch (const PrinterBusyError& error) {
        logger_.warning(kArea, "get weight rejected because printer is busy",
                        {{"error", error.description()}});
        return HTTPResponse::pluginFailure(kFailureStatus,
                                           "printer is busy, please try again later");
    } catch (const BridgeError& error) {
        logger_.error(kArea, "get weight failed", {{"error", error.description()}});
    } catch (const std::exception& error) {
        logger_.error(kArea, "get weight failed", {{"error", errorDescription(error)}});
    }
    return HTTPResponse::pluginFailure(kFailureStatus, "get weight failed");
}

}  // namespace tessaly
