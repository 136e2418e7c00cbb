#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "platform/print-events.h"

namespace tessaly {

/// The JSON of printer and job events, until the printer list and the job
/// routes describe both themselves (the event stream takes whatever
/// functions it is given; these are its defaults).
namespace PrintEventJSON {

/// "error", "warning" or "report" from a printer-state-reasons keyword's
/// suffix; a keyword without one is an error.
std::string severity(const std::string& reason);
/// The keyword without its severity suffix.
std::string keyword(const std::string& reason);

/// {id, name, cupsState, isAcceptingJobs, stateReasons, stateMessage,
///  reasons: [{keyword, severity}], ready, message}.
nlohmann::json printer(const PrinterStatus& status);
/// {jobID, state (pending, held, processing, stopped, canceled, aborted,
///  completed), reasons, printerID, name, submittedAt, completedAt, impressions}.
nlohmann::json job(const JobStatus& status);

}  // namespace PrintEventJSON

}  // namespace tessaly
