/*
 * Two HTTP handlers resolve the client's printer name through PrinterLookup into a queue name and
 * PPD candidate names, then hand these to PrintParamsStore. Reading answers the stored parameters
 * as JSON with the store's message; writing parses the body, passes it to update() and answers
 * true. Errors from the lookup, the store or the parser propagate to the caller.
 */
#include "params/print-params-endpoints.h"

#include "core/service-error.h"
#include "http/json-value.h"

namespace tessaly {

PrintParamsEndpoints::PrintParamsEndpoints(PrintParamsStore& store, PrinterLookup lookup)
    : store_(store), lookup_(std::move(lookup)) {}

HTTPResponse PrintParamsEndpoints::getPrintParams(const HTTPRequest& request) const {
    std::string printerName = request.requiredQuery("printerName");
    std::string queueName = lookup_.printerID(printerName);
    auto candidates = lookup_.ppdPrinterNameCandidates(printerName);
    std::string message;
    // The store may fill message, which becomes the envelope's message.
    auto params = store_.params(printerName, queueName, candidates, &message);
    return HTTPResponse::envelopeSuccess(params.jsonObject(), message);
}

HTTPResponse PrintParamsEndpoints::setPrintParams(const HTTPRequest& request) const {
    nlohmann::json body = JSONValue::parseBody(request.body);
    // The two checks give separate errors: a scalar is invalid JSON for this endpoint, and an
    // array gets "must be a JSON object".
    if (!body.is_object() && !body.is_array()) {
        throw ServiceError::badRequest(
            "invalid JSON body: the top-level value must be an object or an array");
    }
    if (!body.is_object()) {
        throw ServiceError::badRequest("request body must be a JSON object");
    }
    std::string printerName = *JSONValue::string(body, "printerName", true);
    std::string queueName = lookup_.printerID(printerName);
    auto candidates = lookup_.ppdPrinterNameCandidates(printerName);
    // The whole body, printerName included, is the update object.
    store_.update(printerName, queueName, candidates, body);
    return HTTPResponse::envelopeSuccess(true, "");
}

}  // namespace tessaly
