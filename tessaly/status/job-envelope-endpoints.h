#pragma once

#include "http/http-request.h"
#include "http/http-response.h"
#include "status/job-access.h"

namespace tessaly {

/// The envelope routes of the jobs this service submitted: one job's status
/// and cancel, refused as the plain job routes refuse them.
class JobEnvelopeEndpoints {
  public:
    explicit JobEnvelopeEndpoints(const JobAccess& jobs);

    /// GET /api/GetJob?jobID=
    HTTPResponse getJob(const HTTPRequest& request) const;
    /// POST /api/CancelJob {"jobID": N}
    HTTPResponse cancelJob(const HTTPRequest& request) const;

  private:
    const JobAccess& jobs_;
};

}  // namespace tessaly
