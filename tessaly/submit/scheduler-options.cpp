#include "submit/scheduler-options.h"

#include <array>

#include "core/service-error.h"
#include "http/json-value.h"
#include "text/text.h"

namespace tessaly {

namespace {

// Prefixes, so that each family's variants (job-sheets-col, job-account-id,
// job-accounting-user-id, notify-recipient-uri…) are covered together.
constexpr std::array<std::string_view, 17> schedulerOptionPrefixes = {
    "auth-info",                // credentials for the backend
    "document-format",          // skips or changes the filters
    "job-account",              // accounting
    "job-authorization-uri",    //
    "job-billing",              //
    "job-cancel-after",         // lifetime
    "job-delay-output-until",   // timing
    "job-error-action",         // what the scheduler does on failure
    "job-hold-until",           // timing
    "job-message-to-operator",  //
    "job-originating-",         // who and where the job comes from
    "job-password",             // held-job release
    "job-priority",             // order among other users' jobs
    "job-retain-until",         // history kept after the job
    "job-sheets",               // banner pages
    "notify-",                  // subscriptions that call out
    "requesting-user-",         // who the job is charged to
};

}  // namespace

bool isSchedulerOption(std::string_view name) {
    const std::string lower = asciiLowercased(trimmed(name));
    // "raw" tells the scheduler to send the data to the printer unfiltered.
    if (lower == "raw") {
        return true;
    }
    for (std::string_view prefix : schedulerOptionPrefixes) {
        if (lower.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> firstSchedulerOption(
    const std::map<std::string, std::string>& settings) {
    for (const auto& entry : settings) {
        if (isSchedulerOption(entry.first)) {
            return entry.first;
        }
    }
    return std::nullopt;
}

void refuseSchedulerOptions(const std::map<std::string, std::string>& settings) {
    if (auto name = firstSchedulerOption(settings)) {
        throw ServiceError::badRequest("setting not allowed: " + *name +
                                       " changes how the scheduler handles the job");
    }
}

void refuseSettingsBeyondFields(const std::map<std::string, std::string>& settings) {
    for (const auto& [name, value] : settings) {
        if (asciiLowercased(trimmed(name)) != "copies") {
            continue;
        }
        const std::optional<int64_t> copies = JSONValue::parseDecimalInteger(trimmed(value));
        if (!copies || *copies < 1 || *copies > 999) {
            throw ServiceError::badRequest("setting " + name +
                                           " must be between 1 and 999, as `copies` is");
        }
    }
}

}  // namespace tessaly
