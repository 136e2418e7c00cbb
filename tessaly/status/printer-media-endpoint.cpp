/*
 * Builds the GET /media answer from a printer record and its PPD. The answer holds the resolution
 * on both axes, then each page size and the custom size limits. Each size is measured from
 * PaperDimension or from its own w…h keyword, then trimmed to its ImageableArea and to the print
 * head's width. PPD lengths are in points (1/72 inch), and every length sent is turned into
 * millimetres, printable lengths also into dots. Number parsing is strict, so a malformed PPD
 * value drops that size or falls back to the whole page.
 */
#include "status/printer-media-endpoint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "status/printer-directory.h"

namespace tessaly {

namespace {

constexpr double kMillimetresPerPoint = 25.4 / 72.0;

/// Points to millimetres, to a hundredth (what a label layout can use).
double millimetres(double points) {
    // For example, 288 points is 288 × 0.35278 = 101.6 mm, and 72 points is 25.4 mm.
    return std::round(points * kMillimetresPerPoint * 100.0) / 100.0;
}

int64_t dots(double points, int64_t dpi) {
    // Rounded to the nearest dot: 288 points at 203 dpi is 4 inches × 203 = 812 dots.
    return static_cast<int64_t>(std::llround(points / 72.0 * static_cast<double>(dpi)));
}

/// The numbers of a PPD value such as "288 432" or "0 0 288 432"; empty when
/// any of them is not a number.
std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> values;
    std::string word;
    while (in >> word) {
        double value = 0;
        const char* end = word.data() + word.size();
        // from_chars ignores the locale and must consume the whole word, so "288pt" or "1,5"
        // empties the result, and inf and nan are refused. Empty text also gives an empty vector,
        // which is why callers check the exact count.
        auto [last, failure] = std::from_chars(word.data(), end, value);
        if (failure != std::errc() || last != end || !std::isfinite(value)) {
            return {};
        }
        values.push_back(value);
    }
    return values;
}

/// Width and height in points of a size keyword in the "w288h432" form.
std::optional<std::pair<double, double>> keywordSize(const std::string& keyword) {
    // "w1h1" is the shortest readable keyword. "w288h432" gives 288 × 432 points, while text after
    // the height, as in "w288h432.Fullbleed", fails the strict parse and gives none.
    if (keyword.size() < 4 || keyword[0] != 'w') {
        return std::nullopt;
    }
    const std::size_t h = keyword.find('h', 1);
    if (h == std::string::npos) {
        return std::nullopt;
    }
    const auto width = numbers(keyword.substr(1, h - 1));
    const auto height = numbers(keyword.substr(h + 1));
    if (width.size() != 1 || height.size() != 1) {
        return std::nullopt;
    }
    return std::pair{width[0], height[0]};
}

/// The resolution on both axes: the PPD's default "300dpi" or "300x600dpi",
/// else the one the other routes render at.
std::pair<int64_t, int64_t> resolution(const std::optional<PPDInfo>& ppd) {
    const int64_t dpi = PrinterDirectory::resolutionDPI(ppd);
    if (!ppd) {
        return {dpi, dpi};
    }
    std::optional<std::string> text;
    // The defaults table is read first, then the option's own default. For "300x600dpi", when
    // resolutionDPI also chose 300, the answer is 300 across and 600 down. A text whose first
    // number differs from that choice, or that starts with "x", keeps the square resolution, so x
    // agrees with the other routes.
    if (auto found = ppd->defaults.find("Resolution"); found != ppd->defaults.end()) {
        text = found->second;
    } else if (const auto* option = ppd->option("Resolution"); option && option->defaultValue) {
        text = option->defaultValue;
    }
    if (text) {
        const std::size_t x = text->find('x');
        if (x != std::string::npos && x > 0) {
            auto first = PPDInfo::firstInteger(text->substr(0, x));
            auto second = PPDInfo::firstInteger(text->substr(x + 1));
            if (first && second && *first == dpi && *second > 0) {
                return {dpi, *second};
            }
        }
    }
    return {dpi, dpi};
}

}  // namespace

nlohmann::json printerMediaJSON(const PrinterRecord& printer, const std::optional<PPDInfo>& ppd) {
    const auto [xDpi, yDpi] = resolution(ppd);
    // What the head prints across, in points, where the PPD says.
    std::optional<double> headPoints;
    // The xDpi guard avoids dividing by zero. For example, 832 head dots at 203 dpi are 832 × 72 /
    // 203 ≈ 295.1 points, about 104.1 mm.
    if (ppd && ppd->headDots && xDpi > 0) {
        headPoints = *ppd->headDots * 72.0 / xDpi;
    }
    // Every key is present from the start, so a printer without a PPD still gets the full shape,
    // with null sizes and limits.
    nlohmann::json answer = {
        {"printerID", printer.id}, {"resolution", {{"xDpi", xDpi}, {"yDpi", yDpi}}},
        {"defaultSize", nullptr},  {"sizes", nlohmann::json::array()},
        {"custom", nullptr},       {"maxPrintableWidthMm", nullptr},
    };
    if (!ppd) {
        return answer;
    }
    if (auto size = ppd->defaultPageSize()) {
        answer["defaultSize"] = *size;
    }

    // The PageSize choices in the PPD's order, with their display names;
    // without that option, every size that has a paper dimension.
    std::vector<PPDInfo::Option::Choice> choices;
    if (const auto* option = ppd->option("PageSize")) {
        choices = option->choices;
    } else {
        for (const auto& [keyword, value] : ppd->paperDimensions) {
            choices.push_back({keyword, std::nullopt});
        }
    }
    std::optional<double> widest;
    for (const auto& choice : choices) {
        std::optional<std::pair<double, double>> page;
        if (auto found = ppd->paperDimensions.find(choice.value);
            found != ppd->paperDimensions.end()) {
            // PaperDimension must hold exactly a width and a height; otherwise the keyword itself
            // is tried. So a choice "w288h432" with no PaperDimension line still measures 288 ×
            // 432 points.
            if (auto values = numbers(found->second); values.size() == 2) {
                page = std::pair{values[0], values[1]};
            }
        }
        if (!page) {
            page = keywordSize(choice.value);
        }
        if (!page || page->first <= 0 || page->second <= 0) {
            continue;  // a size the PPD does not measure ("Custom", a bad line)
        }
        // Left, bottom, right, top of what can be printed; the whole page
        // when the PPD does not say.
        double area[4] = {0, 0, page->first, page->second};
        if (auto found = ppd->imageableAreas.find(choice.value);
            found != ppd->imageableAreas.end()) {
            // Only an area whose right edge exceeds its left and whose top exceeds its bottom
            // replaces the whole page.
            if (auto values = numbers(found->second);
                values.size() == 4 && values[2] > values[0] && values[3] > values[1]) {
                std::copy(values.begin(), values.end(), area);
            }
        }
        // Example: a 432-point tape with a 295.1-point head leaves (432 − 295.1) / 2 ≈ 68.45
        // points unprinted on each side.
        if (headPoints && area[2] - area[0] > *headPoints) {
            // The head sits in the middle of a tape wider than it prints.
            const double unprinted = (area[2] - area[0] - *headPoints) / 2;
            area[0] += unprinted;
            area[2] -= unprinted;
        }
        const double printableWidth = area[2] - area[0];
        const double printableHeight = area[3] - area[1];
        // widest follows the largest printable width over all sizes, before the head cap below.
        widest = std::max(widest.value_or(0.0), printableWidth);
        answer["sizes"].push_back({
            {"keyword", choice.value},
            {"name", choice.displayName.value_or(choice.value)},
            {"widthMm", millimetres(page->first)},
            {"heightMm", millimetres(page->second)},
            {"printableWidthMm", millimetres(printableWidth)},
            {"printableHeightMm", millimetres(printableHeight)},
            {"marginsMm",
             {{"left", millimetres(area[0])},
              {"bottom", millimetres(area[1])},
              {"right", millimetres(std::max(0.0, page->first - area[2]))},
              {"top", millimetres(std::max(0.0, page->second - area[3]))}}},
            {"printableWidthDots", dots(printableWidth, xDpi)},
            {"printableHeightDots", dots(printableHeight, yDpi)},
        });
    }

    if (const auto& limits = ppd->mediaLimits) {
        nlohmann::json custom = nlohmann::json::object();
        const std::pair<const char*, const std::optional<double>*> members[] = {
            {"minWidthMm", &limits->minWidthPoints},
            {"maxWidthMm", &limits->maxWidthPoints},
            {"minHeightMm", &limits->minHeightPoints},
            {"maxHeightMm", &limits->maxHeightPoints},
        };
        // Only positive limits are sent; when none is positive, "custom" stays null.
        for (const auto& [name, value] : members) {
            if (*value && **value > 0) {
                custom[name] = millimetres(**value);
            }
        }
        if (!custom.empty()) {
            answer["custom"] = std::move(custom);
        }
        // A positive maximum custom width can raise the widest printable width beyond any listed
        // size.
        if (limits->maxWidthPoints && *limits->maxWidthPoints > 0) {
            widest = std::max(widest.value_or(0.0), *limits->maxWidthPoints);
        }
    }
    // The head width caps the result, since nothing wider than the head can print.
    if (widest && headPoints) {
        widest = std::min(*widest, *headPoints);
    }
    if (widest) {
        answer["maxPrintableWidthMm"] = millimetres(*widest);
    }
    return answer;
}

PrinterMediaEndpoint::PrinterMediaEndpoint(const PrinterDirectory& directory)
    : directory_(directory) {}

HTTPResponse PrinterMediaEndpoint::media(const HTTPRequest& request) const {
    const std::string name = request.requiredQuery("printerID");
    // Throws for an unknown name before any PPD is read. The PPD is then looked up by the found
    // record's id, not by the name sent.
    const PrinterRecord printer = directory_.printer(name);
    return HTTPResponse::json(200,
                              printerMediaJSON(printer, directory_.ppdInfoIfAvailable(printer.id)));
}

}  // namespace tessaly
