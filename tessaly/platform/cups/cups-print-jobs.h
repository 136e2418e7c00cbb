#pragma once

#include "platform/print-jobs.h"

namespace tessaly {

/// The scheduler's jobs through libcups' IPP requests (Get-Job-Attributes,
/// Get-Jobs, Cancel-Job) on the calling thread's own scheduler connection.
class CupsPrintJobs : public PrintJobs {
  public:
    Status job(int32_t id, std::optional<JobStatus>& job) override;
    Status jobs(const std::optional<std::string>& printer, std::vector<JobStatus>& jobs) override;
    Status cancel(int32_t id) override;
};

}  // namespace tessaly
