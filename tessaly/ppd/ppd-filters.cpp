/*
 * Answers two questions about a PPD's filter lines by comparing the input type at the start of
 * each line with fixed MIME types.
 */
#include "ppd/ppd-filters.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace tessaly::PPDFilters {

namespace {

/// Whether the filter line takes `type`: the type is followed by a blank.
bool takes(const std::string& filter, std::string_view type) {
    // The type must be followed by a blank. "application/vnd.cups-raster 50 rastertolabel"
    // matches, but "application/vnd.cups-raster-x 50 f" does not, and neither does a line that
    // holds only the type.
    return filter.size() > type.size() && filter.compare(0, type.size(), type) == 0 &&
           filter[type.size()] == ' ';
}

}  // namespace

bool takeCupsRaster(const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(), [](const std::string& filter) {
        return takes(filter, "application/vnd.cups-raster");
    });
}

bool takeOnlyPages(const std::vector<std::string>& filters) {
    static constexpr std::string_view pages[] = {"application/vnd.cups-postscript",
                                                 "application/postscript",
                                                 "application/vnd.cups-pdf", "application/pdf"};
    // An empty list gives false here, although all_of alone would give true. A single line for any
    // other type, such as image/png, also gives false.
    return !filters.empty() &&
           std::all_of(filters.begin(), filters.end(), [](const std::string& filter) {
               return std::any_of(std::begin(pages), std::end(pages),
                                  [&](std::string_view type) { return takes(filter, type); });
           });
}

}  // namespace tessaly::PPDFilters
