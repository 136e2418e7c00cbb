#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "print/print-service.h"
#include "status/job-registry.h"

namespace tessaly {

/// The jobs this service submitted, as one caller may see and cancel them: a
/// job not ours, or another page's, is answered as unknown. The plain and the
/// envelope job routes both go through it, so they refuse alike.
class JobAccess {
  public:
    JobAccess(PrintService& printService, const JobRegistry& registry);

    /// The job as the scheduler holds it. Throws ServiceError::notFound when
    /// the caller may not see it or the scheduler no longer holds it.
    JobStatus status(int32_t id, const std::optional<std::string>& origin) const;
    /// The job as it is after the scheduler cancelled it. Throws
    /// ServiceError::badRequest when it had already ended.
    JobStatus cancel(int32_t id, const std::optional<std::string>& origin) const;
    /// The caller's most recent jobs (of `printerID` when given) that the
    /// scheduler still holds, newest first, at most `limit`.
    std::vector<JobStatus> recent(const std::optional<std::string>& origin,
                                  const std::optional<std::string>& printerID,
                                  std::size_t limit) const;

  private:
    PrintService& printService_;
    const JobRegistry& registry_;
};

/// The job id in a request's text (a positive decimal integer); throws ServiceError::badRequest.
int32_t parseJobID(const std::string& text);

}  // namespace tessaly
