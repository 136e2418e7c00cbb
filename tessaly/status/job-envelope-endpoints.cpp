/*
 * Answers the envelope job routes through the same JobAccess as the plain routes, so both refuse a
 * job alike. The id comes from the jobID query parameter or body field, and each success is
 * wrapped by envelopeSuccess.
 */
#include "status/job-envelope-endpoints.h"

#include <string>

#include "core/service-error.h"
#include "http/json-value.h"
#include "status/job-status.h"

namespace tessaly {

JobEnvelopeEndpoints::JobEnvelopeEndpoints(const JobAccess& jobs) : jobs_(jobs) {}

HTTPResponse JobEnvelopeEndpoints::getJob(const HTTPRequest& request) const {
    const int32_t id = parseJobID(request.requiredQuery("jobID"));
    return HTTPResponse::envelopeSuccess(jobJSON(jobs_.status(id, request.header("origin"))));
}

HTTPResponse JobEnvelopeEndpoints::cancelJob(const HTTPRequest& request) const {
    const nlohmann::json body = JSONValue::parseBody(request.body);
    if (!body.is_object() || !body.contains("jobID")) {
        throw ServiceError::badRequest("missing required field: jobID");
    }
    const nlohmann::json& field = body["jobID"];
    // A string "17" and a number 17 both reach parseJobID as "17". Any other JSON value goes as
    // its dump, for example "true", and is refused.
    const int32_t id = parseJobID(field.is_string() ? field.get<std::string>() : field.dump());
    return HTTPResponse::envelopeSuccess(jobJSON(jobs_.cancel(id, request.header("origin"))));
}

}  // namespace tessaly
