#include "platform/cups/cups-page-document.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/cups/cups-handles.h"
#include "platform/cups/cups-ppd-options.h"
#include "platform/cups/cups-raster-document.h"
#include "ppd/ppd-filters.h"

// libcups marks its PPD calls deprecated; a PPD driver's margins and sizes
// are read nowhere else.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tessaly::CupsPageDocument {

namespace {

/// "300dpi" or "300x600dpi" as dots per inch across and down; 0 when it is neither.
void parseResolution(const char* text, int& across, int& down) {
    char* end = nullptr;
    const long x = std::strtol(text, &end, 10);
    long y = x;
    if (end != nullptr && *end == 'x') {
        y = std::strtol(end + 1, &end, 10);
    }
    const bool dpi = end != nullptr && std::strncmp(end, "dpi", 3) == 0;
    across = dpi && x > 0 && x <= 10000 ? static_cast<int>(x) : 0;
    down = dpi && y > 0 && y <= 10000 ? static_cast<int>(y) : 0;
}

/// The resolution Ghostscript renders at: the marked Resolution choice, the
/// PPD's default, or the one a foomatic PPD puts on Ghostscript's command line.
void resolution(ppd_file_t* ppd, int& across, int& down) {
    across = down = 0;
    if (ppd_choice_t* choice = ppdFindMarkedChoice(ppd, "Resolution")) {
        parseResolution(choice->choice, across, down);
    }
    if (across == 0) {
        if (ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultResolution", nullptr)) {
            parseResolution(attr->value, across, down);
        }
    }
    for (ppd_attr_t* attr = ppdFindAttr(ppd, "FoomaticRIPOptionSetting", nullptr);
         across == 0 && attr != nullptr;
         attr = ppdFindNextAttr(ppd, "FoomaticRIPOptionSetting", nullptr)) {
        // The setting's option keyword ("Resolution=300dpi") is the struct's second member.
        const auto& [name, keyword, text, value] = *attr;
        if (std::strncmp(keyword, "Resolution=", 11) == 0) {
            parseResolution(keyword + 11, across, down);
        }
    }
}

/// A margin in whole dots: a part of a dot the driver cannot print is a dot
/// lost (less a thousandth, for the PPD's numbers kept as floats).
int marginDots(double points, int dpi) {
    return static_cast<int>(std::ceil(points * dpi / 72.0 - 1e-3));
}

/// The dots the printer's head prints across, where the PPD says
/// ("*FoomaticRIPOptionSetting BytesPerLine=16": a line of 128 dots); 0 when
/// it does not.
int headDots(ppd_file_t* ppd) {
    for (ppd_attr_t* attr = ppdFindAttr(ppd, "FoomaticRIPOptionSetting", nullptr); attr != nullptr;
         attr = ppdFindNextAttr(ppd, "FoomaticRIPOptionSetting", nullptr)) {
        const auto& [name, keyword, text, value] = *attr;
        if (std::strncmp(keyword, "BytesPerLine=", 13) == 0) {
            const long bytes = std::strtol(keyword + 13, nullptr, 10);
            return bytes > 0 && bytes < 10000 ? static_cast<int>(bytes * 8) : 0;
        }
    }
    return 0;
}

using CupsRasterDocument::formatPoints;

/// The page, in dots, and where the label's corner sits on it.
struct Placement {
    std::string pageSize;
    int pageWidth = 0;
    int pageHeight = 0;
    int left = 0;
    int bottom = 0;
    bool turned = false;
};

bool writePostScript(const std::string& path, const CupsRasterDocument::GreyPicture& picture,
                     const Placement& page, int dpiX, int dpiY) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const double pageWidth = page.pageWidth * 72.0 / dpiX;
    const double pageHeight = page.pageHeight * 72.0 / dpiY;
    out << "%!PS-Adobe-3.0\n%%Creator: tessaly\n%%BoundingBox: 0 0 "
        << static_cast<int>(std::ceil(pageWidth)) << ' ' << static_cast<int>(std::ceil(pageHeight))
        << "\n%%HiResBoundingBox: 0 0 " << formatPoints(pageWidth, 4) << ' '
        << formatPoints(pageHeight, 4) << "\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\ngsave\n"
        << formatPoints(page.left * 72.0 / dpiX, 4) << ' '
        << formatPoints(page.bottom * 72.0 / dpiY, 4) << " translate\n"
        << formatPoints(picture.width * 72.0 / dpiX, 4) << ' '
        << formatPoints(picture.height * 72.0 / dpiY, 4)
        << " scale\n"
        // One sample a dot, top row first, 1 white: Ghostscript copies the
        // samples onto the dots when each falls on exactly one.
        << picture.width << ' ' << picture.height << " 1 [" << picture.width << " 0 0 -"
        << picture.height << " 0 " << picture.height
        << "] currentfile /ASCIIHexDecode filter image\n";
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (int y = 0; y < picture.height; ++y) {
        line.clear();
        const unsigned char* row =
            picture.grey.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; x += 8) {
            unsigned byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const bool white = x + bit >= picture.width || row[x + bit] >= 128;
                byte |= white ? 0x80u >> bit : 0u;
            }
            line += hex[byte >> 4];
            line += hex[byte & 15];
        }
        out << line << '\n';
    }
    out << ">\ngrestore\nshowpage\n%%EOF\n";
    out.close();
    return static_cast<bool>(out);
}

/// The page a label of width × height dots goes on and where it sits, or
/// why none holds it (refusal set in the result).
Result place(ppd_file_t* ppd, int dpiX, int dpiY, int width, int height, Placement& page) {
    Result result;
    result.pageDriver = true;
    // The media: the label plus the driver's margins where custom sizes are
    // allowed and the printer's widest media takes that; else a stock size
    // whose imageable area is the label, upright or on its side.
    // The widest page: the custom limit, or the widest stock size below it.
    double widest = ppd->custom_max[0];
    double widestStock = 0;
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t& size = ppd->sizes[i];
        if (std::strcmp(size.name, "Custom") != 0) {
            widestStock = std::max(widestStock, static_cast<double>(size.width));
        }
    }
    widest = widestStock > 0 ? std::min(widest, widestStock) : widest;
    const float* margins = ppd->custom_margins;
    const int left = marginDots(margins[0], dpiX);
    const int bottom = marginDots(margins[1], dpiY);
    const int customWidth = left + width + marginDots(margins[2], dpiX);
    // Ghostscript's raster device rounds the page's height to whole points
    // and counts the rows from the top of that page: a page a fraction of a
    // point off moves the label by up to two dots. White dots below the label
    // (at most a millimetre) make the page whole points.
    int customHeight = bottom + height + marginDots(margins[3], dpiY);
    auto offWholePoints = [dpiY](int dots) {
        const double points = dots * 72.0 / dpiY;
        return std::fabs(std::round(points) * dpiY / 72.0 - dots) > 0.5 - 1e-6;
    };
    int below = bottom;
    for (int extra = 0; extra < dpiY / 24 && offWholePoints(customHeight); ++extra) {
        ++customHeight;
        ++below;
    }
    const double customWidthPoints = customWidth * 72.0 / dpiX;
    const double customHeightPoints = customHeight * 72.0 / dpiY;
    const double halfDot = 36.0 / dpiX;
    if (ppd->variable_sizes && customWidthPoints >= ppd->custom_min[0] - halfDot &&
        customWidthPoints <= widest + halfDot &&
        customHeightPoints >= ppd->custom_min[1] - halfDot &&
        customHeightPoints <= ppd->custom_max[1] + halfDot) {
        page = {"Custom." + formatPoints(customWidthPoints, 4) + "x" +
                    formatPoints(customHeightPoints, 4),
                customWidth,
                customHeight,
                left,
                below,
                false};
    } else {
        std::string offered;
        std::vector<std::string> said;
        for (int i = 0; i < ppd->num_sizes; ++i) {
            const ppd_size_t& size = ppd->sizes[i];
            if (std::strcmp(size.name, "Custom") == 0) {
                continue;
            }
            const int x0 = marginDots(size.left, dpiX);
            const int y0 = marginDots(size.bottom, dpiY);
            const int across = static_cast<int>(std::floor(size.right * dpiX / 72.0 + 1e-3)) - x0;
            const int down = static_cast<int>(std::floor(size.top * dpiY / 72.0 + 1e-3)) - y0;
            const int pageWidth = static_cast<int>(std::lround(size.width * dpiX / 72.0));
            const int pageLength = static_cast<int>(std::lround(size.length * dpiY / 72.0));
            // Room for the label, and at most a dot to spare either way.
            auto holds = [&](int w, int h) {
                return across >= w && across <= w + 1 && down >= h && down <= h + 1;
            };
            if (page.pageSize.empty() && holds(width, height)) {
                page = {size.name, pageWidth, pageLength, x0, y0, false};
            } else if (page.pageSize.empty() && holds(height, width)) {
                page = {size.name, pageWidth, pageLength, x0, y0, true};
            }
            const std::string named =
                CupsRasterDocument::labelSize(size.right - size.left, size.top - size.bottom);
            if (std::find(said.begin(), said.end(), named) == said.end()) {
                said.push_back(named);
                offered += (offered.empty() ? "" : ", ") + named;
            }
        }
        if (page.pageSize.empty()) {
            result.status = IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
            result.refusal = true;
            result.message =
                "The label (" + CupsRasterDocument::labelSize(width, height, dpiX, dpiY) +
                ") fits none of this printer's sizes: " + CupsRasterDocument::driverName(ppd) +
                " takes ";
            if (ppd->variable_sizes) {
                // A custom page holds whatever a stock one would: the custom
                // range is all there is to say.
                double printable = widest - margins[0] - margins[2];
                if (const int head = headDots(ppd); head > 0) {
                    printable = std::min(printable, head * 72.0 / dpiX);
                }
                result.message += CupsRasterDocument::customRange(ppd, printable) + ".";
            } else {
                result.message += "only its stock sizes: " + offered + ".";
            }
            return result;
        }
    }
    // The head prints a line of so many dots, whatever the tape or page: a
    // wider label would lose columns.
    const int head = headDots(ppd);
    const int across = page.turned ? height : width;
    if (head > 0 && across > head) {
        result.status = IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
        result.refusal = true;
        result.message = CupsRasterDocument::tooWide(
            ppd, CupsRasterDocument::labelSize(width, height, dpiX, dpiY), head, dpiX);
        page = Placement{};
    }
    result.pageSize = page.pageSize;
    return result;
}

/// The queue's PPD with its defaults and `options` marked, when its driver
/// takes only pages; otherwise none, and `result` says why (a PPD that cannot
/// be read) or stays as it was (a driver the page document is not for).
PPDFile openPageDriver(const std::string& ppdPath,
                       const std::map<std::string, std::string>& options, Result& result) {
    PPDFile ppd(ppdOpenFile(ppdPath.c_str()));
    if (!ppd) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "cannot read the queue's PPD";
        return nullptr;
    }
    if (!PPDFilters::takeOnlyPages(filterLines(ppd.get()))) {
        return nullptr;
    }
    result.pageDriver = true;
    ppdMarkDefaults(ppd.get());
    CupsOptions(options).markOn(ppd.get());
    return ppd;
}

}  // namespace

Result plan(const std::string& ppdPath, const std::map<std::string, std::string>& options,
            int64_t width, int64_t height, int& dpiX, int& dpiY) {
    Result result;
    dpiX = dpiY = 0;
    PPDFile ppd = openPageDriver(ppdPath, options, result);
    if (!ppd) {
        return result;
    }
    resolution(ppd.get(), dpiX, dpiY);
    if (dpiX == 0 || dpiY == 0 || width <= 0 || height <= 0) {
        return result;
    }
    // Sizes beyond any page stay beyond it without overflowing the sums.
    constexpr int64_t beyond = 1'000'000;
    Placement page;
    return place(ppd.get(), dpiX, dpiY, static_cast<int>(std::min(width, beyond)),
                 static_cast<int>(std::min(height, beyond)), page);
}

Result write(const std::string& ppdPath, const std::map<std::string, std::string>& options,
             double /*widthPoints*/, double /*heightPoints*/, const std::string& pngPath,
             const std::string& psPath) {
    Result result;
    PPDFile ppd = openPageDriver(ppdPath, options, result);
    if (!ppd) {
        return result;
    }
    int dpiX = 0;
    int dpiY = 0;
    resolution(ppd.get(), dpiX, dpiY);
    if (dpiX == 0 || dpiY == 0) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "the queue's PPD names no resolution to place the label's dots on";
        return result;
    }

    CupsRasterDocument::GreyPicture picture;
    if (!CupsRasterDocument::readGrey(pngPath, picture, result.message)) {
        result.status = IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR;
        return result;
    }

    Placement page;
    const Result placed = place(ppd.get(), dpiX, dpiY, picture.width, picture.height, page);
    if (placed.status != 0) {
        return placed;
    }
    if (page.turned) {
        // Stock sizes stand as the label leaves the printer: a label of a
        // size on its side is turned a quarter clockwise to stand on it.
        CupsRasterDocument::GreyPicture upright;
        upright.width = picture.height;
        upright.height = picture.width;
        upright.grey.resize(picture.grey.size());
        for (int y = 0; y < upright.height; ++y) {
            for (int x = 0; x < upright.width; ++x) {
                upright.grey[static_cast<std::size_t>(y) * upright.width + x] =
                    picture
                        .grey[static_cast<std::size_t>(picture.height - 1 - x) * picture.width + y];
            }
        }
        picture = std::move(upright);
    }
    result.pageSize = page.pageSize;
    if (!writePostScript(psPath, picture, page, dpiX, dpiY)) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "cannot write the label's page";
    }
    return result;
}

}  // namespace tessaly::CupsPageDocument
