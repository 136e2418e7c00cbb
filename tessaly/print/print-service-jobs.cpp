#include "core/service-error.h"
#include "print/print-service.h"

namespace tessaly {

namespace {

/// A scheduler request about jobs that failed, with its IPP status.
ServiceError schedulerError(const std::string& request, PrintJobs::Status status) {
    return ServiceError::printSystem(request + " failed", status);
}

}  // namespace

// Job requests go straight to the scheduler from the calling thread: each is
// one IPP request of its own and shares nothing with the queue calls.

std::optional<JobStatus> PrintService::job(int32_t id) {
    std::optional<JobStatus> found;
    if (const PrintJobs::Status status = jobs_->job(id, found); status != 0) {
        throw schedulerError("Get-Job-Attributes", status);
    }
    return found;
}

std::vector<JobStatus> PrintService::jobs(const std::optional<std::string>& queue) {
    std::vector<JobStatus> held;
    if (const PrintJobs::Status status = jobs_->jobs(queue, held); status != 0) {
        throw schedulerError("Get-Jobs", status);
    }
    return held;
}

void PrintService::cancel(int32_t id) {
    if (const PrintJobs::Status status = jobs_->cancel(id); status != 0) {
        throw schedulerError("Cancel-Job", status);
    }
}

}  // namespace tessaly
