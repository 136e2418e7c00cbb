#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/http-request.h"
#include "http/http-response.h"
#include "print/print-service.h"
#include "status/job-registry.h"

namespace tessaly {

/// The routes of the jobs this service submitted: one job's status, cancel,
/// and the recent ones, as plain routes and in the plugin envelope. A job the
/// caller may not see (not ours, or another page's) is answered as unknown.
class JobEndpoints {
  public:
    JobEndpoints(PrintService& printService, const JobRegistry& registry);

    /// GET /jobs/{id}
    HTTPResponse job(const HTTPRequest& request) const;
    /// DELETE /jobs/{id}: the job as it is after the scheduler cancelled it.
    HTTPResponse cancel(const HTTPRequest& request) const;
    /// GET /jobs?printerID=&limit= (limit 1..1000, 50 when absent): {"jobs": [...]}, newest first.
    HTTPResponse list(const HTTPRequest& request) const;
    /// GET /api/GetJob?jobID=
    HTTPResponse getJob(const HTTPRequest& request) const;
    /// POST /api/CancelJob {"jobID": N}
    HTTPResponse cancelJob(const HTTPRequest& request) const;

    static constexpr std::size_t kDefaultLimit = 50;

  private:
    /// Throws ServiceError::notFound when the caller may not see the job or
    /// the scheduler no longer holds it.
    JobStatus status(int32_t id, const std::optional<std::string>& origin) const;
    JobStatus cancelled(int32_t id, const std::optional<std::string>& origin) const;

    PrintService& printService_;
    const JobRegistry& registry_;
};

/// The job id in a request's text (a positive decimal integer); throws ServiceError::badRequest.
int32_t parseJobID(const std::string& text);

}  // namespace tessaly
