/*
 * Turns the plain job routes' HTTP requests into calls on JobAccess. The job id comes from the
 * path's last segment, and the caller's Origin header decides which jobs it may see. Each answer
 * is the jobJSON object with status 200. Refusals leave as ServiceError exceptions thrown by
 * parseJobID, by JobAccess or by the limit check, so no route builds an error response itself.
 */
#include "status/job-endpoints.h"

#include <cstdint>
#include <optional>
#include <string>

#include "core/service-error.h"
#include "http/json-value.h"
#include "status/job-status.h"

namespace tessaly {

namespace {

/// The last path segment: "/jobs/17" → "17".
std::string lastSegment(const std::string& path) {
    // A path with no slash is returned whole. A trailing slash gives "", which parseJobID then
    // refuses, so "/jobs/17/" is a bad request.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

JobEndpoints::JobEndpoints(const JobAccess& jobs) : jobs_(jobs) {}

HTTPResponse JobEndpoints::job(const HTTPRequest& request) const {
    const int32_t id = parseJobID(lastSegment(request.path));
    return HTTPResponse::json(200, jobJSON(jobs_.status(id, request.header("origin"))));
}

HTTPResponse JobEndpoints::cancel(const HTTPRequest& request) const {
    const int32_t id = parseJobID(lastSegment(request.path));
    return HTTPResponse::json(200, jobJSON(jobs_.cancel(id, request.header("origin"))));
}

HTTPResponse JobEndpoints::list(const HTTPRequest& request) const {
    std::size_t limit = kDefaultLimit;
    // An empty limit counts as absent, so "?limit=" lists 50, while "?limit=0" or "?limit=abc" is
    // refused.
    if (auto it = request.query.find("limit"); it != request.query.end() && !it->second.empty()) {
        const std::optional<int64_t> value = JSONValue::parseDecimalInteger(it->second);
        if (!value || *value < 1 || *value > 1000) {
            throw ServiceError::badRequest("limit must be between 1 and 1000");
        }
        limit = static_cast<std::size_t>(*value);
    }
    // An empty printerID likewise counts as absent and lists every printer.
    std::optional<std::string> printerID;
    if (auto it = request.query.find("printerID");
        it != request.query.end() && !it->second.empty()) {
        printerID = it->second;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const JobStatus& job : jobs_.recent(request.header("origin"), printerID, limit)) {
        list.push_back(jobJSON(job));
    }
    return HTTPResponse::json(200, {{"jobs", std::move(list)}});
}

}  // namespace tessaly
