/*
 * Turns printer and job status snapshots into event JSON. A reason's trailing "-error", "-warning"
 * or "-report" splits it into keyword and severity, and these severities, together with state 5,
 * decide the printer's ready flag. Job states 3 to 9 map to names by position, and epoch-second
 * times become UTC text.
 */
#include "printing/print-event-json.h"

#include <array>
#include <ctime>
#include <string_view>

namespace tessaly::PrintEventJSON {

namespace {

constexpr std::array<std::string_view, 3> severities = {"error", "warning", "report"};

bool endsWith(const std::string& text, std::string_view suffix) {
    // The text must be strictly longer than the suffix, so a reason that is only "-error" matches
    // nothing and keeps its full text as its keyword.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(),
                                                       suffix.data(), suffix.size()) == 0;
}

std::string utcTime(int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Seconds since the epoch: 0 gives "1970-01-01T00:00:00Z", which fits the 32-byte buffer.
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

std::string severity(const std::string& reason) {
    // Example: "media-low-warning" gives "warning", and keyword returns "media-low" for it.
    for (auto level : severities) {
        if (endsWith(reason, "-" + std::string(level))) {
            return std::string(level);
        }
    }
    return "error";
}

std::string keyword(const std::string& reason) {
    for (auto level : severities) {
        if (endsWith(reason, "-" + std::string(level))) {
            return reason.substr(0, reason.size() - level.size() - 1);
        }
    }
    return reason;
}

nlohmann::json printer(const PrinterStatus& status) {
    nlohmann::json reasons = nlohmann::json::array();
    std::string reasonsText;
    bool error = false;
    for (const auto& reason : status.reasons) {
        const std::string level = severity(reason);
        // "paused" is the stopped state itself, said again.
        error = error || (level == "error" && reason != "paused");
        reasons.push_back({{"keyword", keyword(reason)}, {"severity", level}});
        reasonsText += (reasonsText.empty() ? "" : ",") + reason;
    }
    // ready is false when state is 5 or an error-level reason is present. Reasons
    // "media-low-warning" and "paused" at state 3 give ready true and stateReasons
    // "media-low-warning,paused".
    nlohmann::json object = {{"id", status.name},
                             {"name", status.name},
                             {"cupsState", status.state},
                             {"isAcceptingJobs", status.acceptingJobs},
                             {"reasons", std::move(reasons)},
                             {"ready", status.state != 5 && !error},
                             {"message", status.message}};
    if (!reasonsText.empty()) {
        object["stateReasons"] = reasonsText;
    }
    if (!status.message.empty()) {
        object["stateMessage"] = status.message;
    }
    return object;
}

nlohmann::json job(const JobStatus& status) {
    static constexpr std::array<std::string_view, 7> states = {
        "pending", "held", "processing", "stopped", "canceled", "aborted", "completed"};
    // Example: state 5 indexes states[2], "processing"; any value outside 3 to 9 gives "unknown".
    const bool known = status.state >= 3 && status.state <= 9;
    nlohmann::json object = {
        {"jobID", status.jobID},
        {"state", known ? std::string(states[static_cast<std::size_t>(status.state - 3)])
                        : std::string("unknown")},
        {"reasons", status.reasons},
        {"printerID", status.printer},
        {"name", status.name},
        {"impressions", status.impressionsCompleted}};
    if (status.createdAt) {
        object["submittedAt"] = utcTime(*status.createdAt);
    }
    // A completion time of zero or less is left out, while a creation time is written whenever it
    // is present.
    if (status.completedAt && *status.completedAt > 0) {
        object["completedAt"] = utcTime(*status.completedAt);
    }
    return object;
}

}  // namespace tessaly::PrintEventJSON
