/*
 * Turns a scheduler's JobStatus into the JSON that the job routes and events answer with: it names
 * the state, drops empty reasons and writes times as UTC text.
 */
#include "status/job-status.h"

#include <ctime>
#include <string>

namespace tessaly {

std::string_view jobStateName(JobState state) {
    switch (state) {
        case JobState::pending:
            return "pending";
        case JobState::held:
            return "held";
        case JobState::processing:
            return "processing";
        case JobState::stopped:
            return "stopped";
        case JobState::canceled:
            return "canceled";
        case JobState::aborted:
            return "aborted";
        case JobState::completed:
            return "completed";
    }
    // A value from a newer scheduler: it is not finished as far as we know.
    return "pending";
}

bool jobFinished(JobState state) {
    // Only these three end states count; held and stopped jobs may still go on.
    return state == JobState::canceled || state == JobState::aborted ||
           state == JobState::completed;
}

std::string isoTime(int64_t secondsSinceEpoch) {
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    // gmtime_r fills utc without shared static storage, so concurrent calls do not overwrite each
    // other's result.
    gmtime_r(&time, &utc);
    // The format gives 20 characters for a four-digit year, well inside 32 with the terminating
    // null.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

nlohmann::json jobJSON(const JobStatus& job) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const std::string& reason : job.reasons) {
        // Both "none" and "" are dropped, so a job whose only reason is "none" answers reasons as
        // [].
        if (reason != "none" && !reason.empty()) {
            reasons.push_back(reason);
        }
    }
    const auto time = [](const std::optional<int64_t>& seconds) -> nlohmann::json {
        // The scheduler answers 0 (or nothing) for a time that has not come yet.
        return seconds && *seconds > 0 ? nlohmann::json(isoTime(*seconds)) : nlohmann::json();
    };
    return {
        {"jobID", job.id},
        {"printerID", job.printer},
        {"state", jobStateName(job.state)},
        {"reasons", std::move(reasons)},
        {"message", job.message.value_or("")},
        {"createdAt", time(job.createdAt)},
        {"completedAt", time(job.completedAt)},
        {"impressionsCompleted", job.impressionsCompleted},
        {"finished", jobFinished(job.state)},
    };
}

}  // namespace tessaly
