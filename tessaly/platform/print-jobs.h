#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

/// A job's state as the scheduler reports it ("job-state"); the values are the IPP enum.
enum class JobState : int32_t {
    pending = 3,
    held = 4,
    processing = 5,
    stopped = 6,
    canceled = 7,
    aborted = 8,
    completed = 9,
};

/// What the scheduler tells about one job.
struct JobStatus {
    int32_t id = 0;
    /// The queue name.
    std::string printer;
    JobState state = JobState::pending;
    /// "job-state-reasons" keywords, as the scheduler gives them ("none" included).
    std::vector<std::string> reasons;
    /// "job-printer-state-message", when the scheduler has one.
    std::optional<std::string> message;
    /// Seconds since the epoch.
    std::optional<int64_t> createdAt;
    std::optional<int64_t> completedAt;
    int64_t impressionsCompleted = 0;

    bool operator==(const JobStatus&) const = default;
};

/// The scheduler's jobs: read one, list a queue's, cancel one. Each call
/// returns 0 on success and the IPP status otherwise.
class PrintJobs {
  public:
    using Status = int32_t;
    virtual ~PrintJobs() = default;

    /// `job` stays empty when the scheduler does not know the id.
    virtual Status job(int32_t id, std::optional<JobStatus>& job) = 0;
    /// Every job the scheduler still holds (finished ones too), newest first;
    /// a queue's only when `printer` is given.
    virtual Status jobs(const std::optional<std::string>& printer,
                        std::vector<JobStatus>& jobs) = 0;
    virtual Status cancel(int32_t id) = 0;
};

}  // namespace tessaly
