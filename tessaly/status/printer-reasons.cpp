/*
 * typedReasons cuts a printer-state-reasons text into keywords and gives each a severity.
 * printerReady and reasonsJSON both read that list, and addReadiness runs all three to add the
 * readiness members to a printer's JSON entry.
 */
#include "status/printer-reasons.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tessaly {

namespace {

constexpr std::array<std::pair<std::string_view, ReasonSeverity>, 3> kSuffixes = {{
    {"-error", ReasonSeverity::error},
    {"-warning", ReasonSeverity::warning},
    {"-report", ReasonSeverity::report},
}};

PrinterReason typed(std::string_view word) {
    for (const auto& [suffix, severity] : kSuffixes) {
        // The suffix is taken off only when something precedes it. "media-empty-warning" gives
        // media-empty as a warning, while a bare "-error" or "paused" falls through and counts as
        // an error.
        if (word.size() > suffix.size() && word.ends_with(suffix)) {
            return {std::string(word.substr(0, word.size() - suffix.size())), severity};
        }
    }
    // Shown while a job leaves the printer; nothing is wrong.
    if (word == "cups-waiting-for-job-completed") {
        return {std::string(word), ReasonSeverity::report};
    }
    return {std::string(word), ReasonSeverity::error};
}

}  // namespace

std::vector<PrinterReason> typedReasons(std::string_view text) {
    std::vector<PrinterReason> reasons;
    const auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; };
    std::size_t at = 0;
    // Runs of separators are skipped before each word, so leading, doubled and trailing separators
    // give no empty keywords. For example, "none, media-low-report" gives one report reason.
    while (at < text.size()) {
        while (at < text.size() && separator(text[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && !separator(text[end])) {
            ++end;
        }
        const std::string_view word = text.substr(at, end - at);
        if (!word.empty() && word != "none") {
            reasons.push_back(typed(word));
        }
        at = end;
    }
    return reasons;
}

bool printerReady(std::optional<PrinterState> state, const std::vector<PrinterReason>& reasons) {
    // An unknown state does not block readiness; only stopped does, and warnings and reports never
    // do.
    if (state == PrinterState::stopped) {
        return false;
    }
    return std::none_of(reasons.begin(), reasons.end(), [](const PrinterReason& reason) {
        return reason.severity == ReasonSeverity::error;
    });
}

std::string_view severityName(ReasonSeverity severity) {
    switch (severity) {
        case ReasonSeverity::warning:
            return "warning";
        case ReasonSeverity::report:
            return "report";
        case ReasonSeverity::error:
            break;
    }
    // Reached for error and for any value outside the enumeration.
    return "error";
}

nlohmann::json reasonsJSON(const std::vector<PrinterReason>& reasons) {
    nlohmann::json list = nlohmann::json::array();
    for (const PrinterReason& reason : reasons) {
        list.push_back({{"keyword", reason.keyword}, {"severity", severityName(reason.severity)}});
    }
    return list;
}

void addReadiness(nlohmann::json& printer, bool isOnline, std::optional<PrinterState> state,
                  const std::optional<std::string>& stateReasons,
                  const std::optional<std::string>& stateMessage) {
    const std::vector<PrinterReason> reasons = typedReasons(stateReasons.value_or(""));
    printer["reasons"] = reasonsJSON(reasons);
    // A missing reasons text counts as no reasons, so readiness then rests on isOnline and the
    // state alone.
    printer["ready"] = isOnline && printerReady(state, reasons);
    printer["message"] = stateMessage.value_or("");
}

}  // namespace tessaly
