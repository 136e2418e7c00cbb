#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

/// A parsed printer description (PPD) file: options, their defaults, plain
/// keywords and the custom page size limits.
struct PPDInfo {
    struct Option {
        struct Choice {
            std::string value;
            std::optional<std::string> displayName;
        };
        std::string name;
        std::optional<std::string> displayName;
        std::string kind;
        std::optional<std::string> defaultValue;
        std::vector<Choice> choices;
    };

    /// Custom page size limits in points; any member may be unknown.
    struct MediaLimits {
        std::optional<double> minWidthPoints;
        std::optional<double> maxWidthPoints;
        std::optional<double> minHeightPoints;
        std::optional<double> maxHeightPoints;
    };

    std::string path;
    int64_t lineCount = 0;
    std::map<std::string, std::string> metadata;
    std::map<std::string, std::string> defaults;
    /// Sorted by name.
    std::vector<Option> options;
    std::optional<MediaLimits> mediaLimits;
    /// The resolution a Foomatic filter is always given ("180dpi" from
    /// "*FoomaticRIPOptionSetting Resolution=180dpi"): such PPDs hide an
    /// option with a single choice, so they have no Resolution option.
    std::optional<std::string> filterResolution;
    /// The dots the printer's head prints across, where a Foomatic PPD says
    /// ("*FoomaticRIPOptionSetting BytesPerLine=16": 128 dots); tape wider
    /// than the head has margins its imageable area does not show.
    std::optional<int> headDots;
    /// Every *cupsFilter and *cupsFilter2 value, in file order
    /// ("application/vnd.cups-raster 50 rastertolabel").
    std::vector<std::string> filters;
    /// Page size keyword ("w288h432") to its "*PaperDimension" value in
    /// points ("288 432").
    std::map<std::string, std::string> paperDimensions;
    /// Page size keyword to its "*ImageableArea" value in points, "left
    /// bottom right top" ("0 0 288 432").
    std::map<std::string, std::string> imageableAreas;

    /// The option of that name; null when the PPD has none.
    const Option* option(const std::string& name) const;
    std::optional<std::string> defaultPageSize() const;
    /// Whether the driver is handed CUPS raster: the label then reaches it
    /// exactly as rendered, on a page the printer really has.
    bool takesCupsRaster() const;
    /// Whether every filter line starts from PostScript or PDF (a driver
    /// such as foomatic-rip): the label is then sent on a page made for it,
    /// at 100 %. False without filter lines (the printer places the page).
    bool takesOnlyPages() const;
    /// The resolution the printer renders at by default, from the first of:
    ///   1. *DefaultResolution;
    ///   2. the Resolution option's default, else its first choice that
    ///      names a number;
    ///   3. without a Resolution option, the filter's fixed resolution;
    /// absent when none names a number (callers then use 203).
    std::optional<int64_t> defaultResolutionDPI() const;
    /// The first run of digits in `text` as an integer (203dpi gives 203).
    static std::optional<int64_t> firstInteger(const std::string& text);
};

}  // namespace tessaly
