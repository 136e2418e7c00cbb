#include "status/job-endpoints.h"

#include <limits>

#include "core/service-error.h"
#include "http/json-value.h"
#include "status/job-status.h"

namespace tessaly {

namespace {

/// The scheduler's status for a job that can no longer be cancelled.
constexpr int32_t kNotPossible = 0x0404;

/// The last path segment: "/jobs/17" → "17".
std::string lastSegment(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t parseJobID(const std::string& text) {
    const std::optional<int64_t> id = JSONValue::parseDecimalInteger(text);
    if (!id || *id < 1 || *id > std::numeric_limits<int32_t>::max() || text.front() == '+') {
        throw ServiceError::badRequest("jobID must be a positive integer");
    }
    return static_cast<int32_t>(*id);
}

JobEndpoints::JobEndpoints(PrintService& printService, const JobRegistry& registry)
    : printService_(printService), registry_(registry) {}

JobStatus JobEndpoints::status(int32_t id, const std::optional<std::string>& origin) const {
    const std::string unknown = "job " + std::to_string(id) + " not found";
    if (!registry_.visible(id, origin)) {
        throw ServiceError::notFound(unknown);
    }
    const std::optional<JobStatus> job = printService_.job(id);
    if (!job) {
        throw ServiceError::notFound(unknown);
    }
    return *job;
}

JobStatus JobEndpoints::cancelled(int32_t id, const std::optional<std::string>& origin) const {
    const JobStatus before = status(id, origin);
    if (jobFinished(before.state)) {
        throw ServiceError::badRequest("job " + std::to_string(id) + " has already ended (" +
                                       std::string(jobStateName(before.state)) + ")");
    }
    try {
        printService_.cancel(id);
    } catch (const ServiceError& failure) {
        // It ended between the two requests: say so as above.
        const JobStatus after = this->status(id, origin);
        if (failure.code() == kNotPossible && jobFinished(after.state)) {
            throw ServiceError::badRequest("job " + std::to_string(id) + " has already ended (" +
                                           std::string(jobStateName(after.state)) + ")");
        }
        throw;
    }
    return status(id, origin);
}

HTTPResponse JobEndpoints::job(const HTTPRequest& request) const {
    const int32_t id = parseJobID(lastSegment(request.path));
    return HTTPResponse::json(200, jobJSON(status(id, request.header("origin"))));
}

HTTPResponse JobEndpoints::cancel(const HTTPRequest& request) const {
    const int32_t id = parseJobID(lastSegment(request.path));
    return HTTPResponse::json(200, jobJSON(cancelled(id, request.header("origin"))));
}

HTTPResponse JobEndpoints::list(const HTTPRequest& request) const {
    std::size_t limit = kDefaultLimit;
    if (auto it = request.query.find("limit"); it != request.query.end() && !it->second.empty()) {
        const std::optional<int64_t> value = JSONValue::parseDecimalInteger(it->second);
        if (!value || *value < 1 || *value > 1000) {
            throw ServiceError::badRequest("limit must be between 1 and 1000");
        }
        limit = static_cast<std::size_t>(*value);
    }
    std::optional<std::string> printerID;
    if (auto it = request.query.find("printerID");
        it != request.query.end() && !it->second.empty()) {
        printerID = it->second;
    }
    const std::vector<int32_t> ids = registry_.recent(request.header("origin"), printerID, limit);
    nlohmann::json list = nlohmann::json::array();
    if (!ids.empty()) {
        // One Get-Jobs for the lot rather than a request per job.
        const std::vector<JobStatus> held = printService_.jobs(printerID);
        for (const int32_t id : ids) {
            for (const JobStatus& job : held) {
                if (job.id == id) {
                    list.push_back(jobJSON(job));
                    break;
                }
            }
        }
    }
    return HTTPResponse::json(200, {{"jobs", std::move(list)}});
}

HTTPResponse JobEndpoints::getJob(const HTTPRequest& request) const {
    const int32_t id = parseJobID(request.requiredQuery("jobID"));
    return HTTPResponse::envelopeSuccess(jobJSON(status(id, request.header("origin"))));
}

HTTPResponse JobEndpoints::cancelJob(const HTTPRequest& request) const {
    const nlohmann::json body = JSONValue::parseBody(request.body);
    if (!body.is_object() || !body.contains("jobID")) {
        throw ServiceError::badRequest("missing required field: jobID");
    }
    const nlohmann::json& field = body["jobID"];
    const int32_t id = parseJobID(field.is_string() ? field.get<std::string>() : field.dump());
    return HTTPResponse::envelopeSuccess(jobJSON(cancelled(id, request.header("origin"))));
}

}  // namespace tessaly
