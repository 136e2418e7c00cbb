/*
 * Builds event JSON. A printer's object comes from the event's own status fields, with readiness
 * added by addReadiness. A job's object reuses jobJSON, so job events match the job routes.
 */
#include "status/print-event-json.h"

#include <optional>
#include <string>

#include "status/job-status.h"
#include "status/printer-reasons.h"

namespace tessaly::PrintEventJSON {

nlohmann::json printer(const PrinterStatus& status) {
    std::string reasonsText;
    for (const auto& reason : status.reasons) {
        // Reasons are joined by commas: ["media-empty", "toner-low"] gives
        // "media-empty,toner-low".
        reasonsText += (reasonsText.empty() ? "" : ",") + reason;
    }
    nlohmann::json object = {{"id", status.name},
                             {"name", status.name},
                             {"cupsState", status.state},
                             {"isAcceptingJobs", status.acceptingJobs}};
    std::optional<std::string> reasons;
    std::optional<std::string> message;
    // An empty reasons text or message leaves its key out and passes none to addReadiness.
    if (!reasonsText.empty()) {
        object["stateReasons"] = reasonsText;
        reasons = reasonsText;
    }
    if (!status.message.empty()) {
        object["stateMessage"] = status.message;
        message = status.message;
    }
    addReadiness(object, status.acceptingJobs, static_cast<PrinterState>(status.state), reasons,
                 message);
    return object;
}

nlohmann::json job(const JobStatus& status) {
    return jobJSON(status);
}

}  // namespace tessaly::PrintEventJSON
