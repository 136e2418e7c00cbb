#pragma once

#include <nlohmann/json.hpp>

#include "print/print-service.h"

namespace tessaly {

/// What printer and job events say when nothing better is wired in: the job
/// as the job routes answer it, and the printer from the event's own
/// attributes (the service answers a printer event with the queue's /printers
/// entry instead, and falls back on this one when the queue is gone).
namespace PrintEventJSON {

/// {id, name, cupsState, isAcceptingJobs, stateReasons, stateMessage,
///  reasons: [{keyword, severity}], ready, message}.
nlohmann::json printer(const PrinterStatus& status);
/// The job routes' object.
nlohmann::json job(const JobStatus& status);

}  // namespace PrintEventJSON

}  // namespace tessaly
