#pragma once

#include <cstddef>

#include "http/http-request.h"
#include "http/http-response.h"
#include "status/job-access.h"

namespace tessaly {

/// The plain job routes of the jobs this service submitted: one job's
/// status, cancel, and the recent ones. A job the caller may not see (not
/// ours, or another page's) is answered as unknown.
class JobEndpoints {
  public:
    explicit JobEndpoints(const JobAccess& jobs);

    /// GET /jobs/{id}
    HTTPResponse job(const HTTPRequest& request) const;
    /// DELETE /jobs/{id}: the job as it is after the scheduler cancelled it.
    HTTPResponse cancel(const HTTPRequest& request) const;
    /// GET /jobs?printerID=&limit= (limit 1..1000, 50 when absent): {"jobs": [...]}, newest first.
    HTTPResponse list(const HTTPRequest& request) const;

    static constexpr std::size_t kDefaultLimit = 50;

  private:
    const JobAccess& jobs_;
};

}  // namespace tessaly
