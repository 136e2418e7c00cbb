/*
 * Answers questions about a parsed PPD. It looks up options by name, passes the filter questions
 * to PPDFilters, and derives the default page size and resolution, where an entry in the defaults
 * map wins over the option's own default.
 */
#include "ppd/ppd-info.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "ppd/ppd-filters.h"
#include "text/text.h"

namespace tessaly {

// Names must match exactly, with case, and the first option with that name wins.
const PPDInfo::Option* PPDInfo::option(const std::string& name) const {
    for (const auto& candidate : options) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

bool PPDInfo::takesCupsRaster() const {
    return PPDFilters::takeCupsRaster(filters);
}

bool PPDInfo::takesOnlyPages() const {
    return PPDFilters::takeOnlyPages(filters);
}

// An existing PageSize option without a default still gives nothing.
std::optional<std::string> PPDInfo::defaultPageSize() const {
    if (auto found = defaults.find("PageSize"); found != defaults.end()) {
        return found->second;
    }
    if (const Option* pageSize = option("PageSize")) {
        return pageSize->defaultValue;
    }
    return std::nullopt;
}

// The order is: the defaults entry, if a number can be read from it; without a Resolution option,
// filterResolution; otherwise the option's default, then the first choice that holds a number.
// When a Resolution option exists, filterResolution is never read. "300x600dpi" gives 300, the
// value across.
std::optional<int64_t> PPDInfo::defaultResolutionDPI() const {
    if (auto found = defaults.find("Resolution"); found != defaults.end()) {
        if (auto dpi = firstInteger(found->second)) {
            return dpi;
        }
    }
    const Option* resolution = option("Resolution");
    if (resolution == nullptr) {
        return filterResolution ? firstInteger(*filterResolution) : std::nullopt;
    }
    if (resolution->defaultValue) {
        if (auto dpi = firstInteger(*resolution->defaultValue)) {
            return dpi;
        }
    }
    for (const auto& choice : resolution->choices) {
        if (auto dpi = firstInteger(choice.value)) {
            return dpi;
        }
    }
    return std::nullopt;
}

std::optional<int64_t> PPDInfo::firstInteger(const std::string& text) {
    // The run is found among digits of every script, but only an ASCII run
    // converts: 203dpi in Arabic-Indic digits is not a resolution we can use.
    std::size_t offset = 0;
    std::size_t runStart = std::string::npos;
    std::size_t runEnd = std::string::npos;
    while (offset < text.size()) {
        const auto cp = UnicodeText::decodeAt(text, offset);
        const bool digit = UnicodeText::isDecimalDigit(cp.value);
        if (digit && runStart == std::string::npos) {
            runStart = offset;
        } else if (!digit && runStart != std::string::npos) {
            runEnd = offset;
            break;
        }
        offset += cp.length;
    }
    // Text without any decimal digit gives nothing. A run that reaches the end of the text ends
    // there.
    if (runStart == std::string::npos) {
        return std::nullopt;
    }
    if (runEnd == std::string::npos) {
        runEnd = text.size();
    }
    int64_t value = 0;
    for (std::size_t i = runStart; i < runEnd; ++i) {
        const char c = text[i];
        // A run that holds any non-ASCII digit gives nothing; the search does not go on to a later
        // ASCII run.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Stops before value * 10 + digit would pass INT64_MAX and gives nothing, so a 20-digit
        // run does not overflow.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace tessaly
