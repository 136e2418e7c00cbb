/*
 * Serves the weight request by taking an optional printerName query value, asking the residue
 * clearer which printer to use and whether it may be weighed now, and passing that printer's
 * device URI to the weight reader. getWeight wraps readWeight and turns every exception into one
 * of two failure envelopes, so the page never sees exception text. The details go to the log under
 * the "plugin" area.
 */
#include "weight/weight-endpoint.h"

#include <optional>
#include <string>

#include "core/service-error.h"
#include "weight/residue-clearer.h"
#include "weight/weight-reader.h"

namespace tessaly {

namespace {

constexpr const char* kArea = "plugin";
// Both failure envelopes use this status; only their message differs.
constexpr int kFailureStatus = 5000;

}  // namespace

WeightEndpoint::WeightEndpoint(WeightReader& reader, ResidueClearer& residueClearer,
                               EventLog& logger)
    : reader_(reader), residueClearer_(residueClearer), logger_(logger) {}

std::string WeightEndpoint::readWeight(const HTTPRequest& request) const {
    std::optional<std::string> printerName;
    // An absent parameter leaves printerName unset, so weightPrinter picks the printer itself. A
    // present but empty value is passed on as an empty name.
    if (auto name = request.query.find("printerName"); name != request.query.end()) {
        printerName = name->second;
    }
    PrinterRecord printer = residueClearer_.weightPrinter(printerName);

    // The printer's id is also its queue name for the busy check.
    const std::string& queueName = printer.id;
    if (auto reason = residueClearer_.weightBlockedReason(printer, queueName)) {
        logger_.warning(kArea, "get weight rejected because printer is busy",
                        {{"queueName", queueName}, {"reason", *reason}});
        throw PrinterBusyError();
    }

    // A missing URI and an empty one are refused the same way, before any command is sent.
    const std::string deviceURI = printer.deviceURI.value_or("");
    if (deviceURI.empty()) {
        throw ServiceError::notFound("printer device URI not found");
    }
    return reader_.readWeight(deviceURI);
}

HTTPResponse WeightEndpoint::getWeight(const HTTPRequest& request) const {
    // The PrinterBusyError handler must stay before the ServiceError one: PrinterBusyError derives
    // from ServiceError, and otherwise it would get the generic failure text.
    try {
        return HTTPResponse::envelopeSuccess(readWeight(request), "");
    } catch (const PrinterBusyError& error) {
        logger_.warning(kArea, "get weight rejected because printer is busy",
                        {{"error", error.description()}});
        return HTTPResponse::envelopeFailure(kFailureStatus,
                                             "printer is busy, please try again later");
    } catch (const ServiceError& error) {
        logger_.error(kArea, "get weight failed", {{"error", error.description()}});
    } catch (const std::exception& error) {
        logger_.error(kArea, "get weight failed", {{"error", errorDescription(error)}});
    }
    return HTTPResponse::envelopeFailure(kFailureStatus, "get weight failed");
}

}  // namespace tessaly
