#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/// Whether a `/print` setting would change how the scheduler handles the job
/// (when it runs, its priority, banners, accounting, notifications, who asked
/// for it, whether it is filtered) instead of what is printed. Such options
/// belong to the printer's owner, not to a web page. Names compare without case.
bool isSchedulerOption(std::string_view name);

/// The first of `settings` that isSchedulerOption(), if any.
std::optional<std::string> firstSchedulerOption(const std::map<std::string, std::string>& settings);

/// Throws ServiceError::badRequest naming the first scheduler option in `settings`.
void refuseSchedulerOptions(const std::map<std::string, std::string>& settings);

/// Throws ServiceError::badRequest when a setting would give the job what its
/// own field refuses: a copy count ("copies", in any case) that is not a
/// whole number from 1 to 999.
void refuseSettingsBeyondFields(const std::map<std::string, std::string>& settings);

}  // namespace tessaly
