/*
 * Parses job ids from request text and lets callers read, cancel or list jobs only after the
 * registry says their origin may see them. Each JobAccess call first checks visibility, then asks
 * the print service. Invisible and unknown jobs give the same not-found error, so a caller cannot
 * tell a hidden job from an absent one.
 */
#include "status/job-access.h"

#include <limits>

#include "core/service-error.h"
#include "http/json-value.h"
#include "status/job-status.h"

namespace tessaly {

namespace {

/// The scheduler's status for a job that can no longer be cancelled.
constexpr int32_t kNotPossible = 0x0404;

ServiceError alreadyEnded(int32_t id, JobState state) {
    return ServiceError::badRequest("job " + std::to_string(id) + " has already ended (" +
                                    std::string(jobStateName(state)) + ")");
}

}  // namespace

int32_t parseJobID(const std::string& text) {
    const std::optional<int64_t> id = JSONValue::parseDecimalInteger(text);
    // Accepts 1 to INT32_MAX; a leading '+' is refused even when the number parses, so "5" gives 5
    // and "+5" throws.
    if (!id || *id < 1 || *id > std::numeric_limits<int32_t>::max() || text.front() == '+') {
        throw ServiceError::badRequest("jobID must be a positive integer");
    }
    return static_cast<int32_t>(*id);
}

JobAccess::JobAccess(PrintService& printService, const JobRegistry& registry)
    : printService_(printService), registry_(registry) {}

JobStatus JobAccess::status(int32_t id, const std::optional<std::string>& origin) const {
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

JobStatus JobAccess::cancel(int32_t id, const std::optional<std::string>& origin) const {
    // Refusing a finished job here avoids a scheduler request whose failure would need
    // interpreting.
    const JobStatus before = status(id, origin);
    if (jobFinished(before.state)) {
        throw alreadyEnded(id, before.state);
    }
    try {
        printService_.cancel(id);
    } catch (const ServiceError& failure) {
        // It ended between the two requests: say so as above.
        const JobStatus after = this->status(id, origin);
        if (failure.code() == kNotPossible && jobFinished(after.state)) {
            throw alreadyEnded(id, after.state);
        }
        // Any other failure, or kNotPossible on a job still running, goes up unchanged.
        throw;
    }
    return status(id, origin);
}

std::vector<JobStatus> JobAccess::recent(const std::optional<std::string>& origin,
                                         const std::optional<std::string>& printerID,
                                         std::size_t limit) const {
    const std::vector<int32_t> ids = registry_.recent(origin, printerID, limit);
    std::vector<JobStatus> recent;
    if (ids.empty()) {
        return recent;
    }
    // One Get-Jobs for the lot rather than a request per job.
    const std::vector<JobStatus> held = printService_.jobs(printerID);
    // Keeps the registry's order; a registered id that Get-Jobs no longer returns is silently left
    // out.
    for (const int32_t id : ids) {
        for (const JobStatus& job : held) {
            if (job.id == id) {
                recent.push_back(job);
                break;
            }
        }
    }
    return recent;
}

}  // namespace tessaly
