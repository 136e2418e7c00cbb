#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "print/print-service.h"

namespace tessaly {

/// "pending", "held", "processing", "stopped", "canceled", "aborted" or "completed".
std::string_view jobStateName(JobState state);
/// Whether the job has ended (canceled, aborted or completed) and will not change again.
bool jobFinished(JobState state);

/// The job as the routes answer it: jobID, printerID, state, reasons (the
/// scheduler's keywords, "none" dropped), message ("" when none), createdAt
/// and completedAt (UTC, ISO 8601; null while unknown or unfinished),
/// impressionsCompleted and finished.
nlohmann::json jobJSON(const JobStatus& job);

/// "2026-12-16T22:50:01Z".
std::string isoTime(int64_t secondsSinceEpoch);

}  // namespace tessaly
