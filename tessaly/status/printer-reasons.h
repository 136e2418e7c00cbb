#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/printer-record.h"

namespace tessaly {

enum class ReasonSeverity { error, warning, report };

/// One "printer-state-reasons" keyword without its severity suffix.
struct PrinterReason {
    std::string keyword;
    ReasonSeverity severity = ReasonSeverity::error;

    bool operator==(const PrinterReason&) const = default;
};

/// The reasons of a "printer-state-reasons" text (keywords separated by
/// commas or blanks), in order, "none" dropped. The suffix "-error",
/// "-warning" or "-report" gives the severity and is taken off the keyword;
/// a keyword without one is an error, as IPP tells clients to assume, except
/// the scheduler's note that it waits for the printer to finish a job.
std::vector<PrinterReason> typedReasons(std::string_view printerStateReasons);

/// Whether the printer can print now: not stopped, and no error among its reasons.
bool printerReady(std::optional<PrinterState> state, const std::vector<PrinterReason>& reasons);

std::string_view severityName(ReasonSeverity severity);
/// [{"keyword": ..., "severity": ...}, ...]
nlohmann::json reasonsJSON(const std::vector<PrinterReason>& reasons);

/// The members a printer entry gains: "reasons", "ready" and "message" (the
/// scheduler's state message, "" when it has none). A printer the service
/// counts as offline (not accepting jobs, unreachable) is never ready.
void addReadiness(nlohmann::json& printer, bool isOnline, std::optional<PrinterState> state,
                  const std::optional<std::string>& stateReasons,
                  const std::optional<std::string>& stateMessage);

}  // namespace tessaly
