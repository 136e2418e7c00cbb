/*
 * Turns a grey PNG label into a CUPS raster file for a queue whose PPD driver takes CUPS raster,
 * and explains in millimetres why a label does not fit. plan and write both open the PPD and stop
 * early when its filters take no CUPS raster. Both then mark the defaults and the job's options
 * and share choosePage. That function picks an exact custom size or a stock size within a dot,
 * possibly turned, and refuses labels wider than the driver's line. write then rotates the picture
 * for a turned size and rebuilds the page header so the page is the picture dot for dot. Finally
 * it converts each grey row to the driver's bit depth and colour space.
 */
#include "platform/cups/cups-raster-document.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The PPD and raster calls libcups marks deprecated are the only way a
// PPD driver's page header is made; the drivers themselves use them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "platform/cups/cups-handles.h"
#include "platform/cups/cups-ppd-options.h"
#include "ppd/ppd-filters.h"

namespace tessaly::CupsRasterDocument {

// Example: formatPoints(72.5, 2) prints "72.50", drops the trailing zero and gives "72.5"; 100
// gives "100.00", then "100.", then "100".
std::string formatPoints(double value, int decimals) {
    // Sized for the whole number: a fixed buffer would cut the digits of a
    // very large size and name another paper.
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::string result(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::snprintf(result.data(), result.size() + 1, "%.*f", decimals, value);
    while (!result.empty() && result.back() == '0') {
        result.pop_back();
    }
    if (!result.empty() && result.back() == '.') {
        result.pop_back();
    }
    return result;
}

// 72 points are 25.4 mm, so 72 gives "25.4" and 162 gives "57.2".
std::string millimetres(double points) {
    char text[32];
    // A hair above, so that a length of exactly so many and a half tenths
    // (57.15 mm) reads the same whichever way binary fractions fell.
    std::snprintf(text, sizeof text, "%.1f", points * 25.4 / 72.0 + 1e-9);
    std::string result = text;
    // 29 mm, not 29.0 mm.
    if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) {
        result.resize(result.size() - 2);
    }
    return result;
}

// The first filter line naming a known label driver wins. After that the PPD nickname is searched,
// and otherwise the generic phrase carries the nickname, which may be empty. model falls back to
// the nickname when the PPD has no model name.
std::string driverName(ppd_file_t* ppd) {
    const std::string nickname = ppd->nickname != nullptr ? ppd->nickname : "";
    const std::string model = ppd->modelname != nullptr ? ppd->modelname : nickname;
    for (const std::string& line : filterLines(ppd)) {
        if (line.find("raster2dymolw") != std::string::npos) {
            return "the printer-driver-dymo LabelWriter driver";
        }
        if (line.find("raster2dymolm") != std::string::npos) {
            return "the printer-driver-dymo LabelManager driver";
        }
        if (line.find("rastertolabel") != std::string::npos) {
            return "the CUPS sample label driver (" + model + ")";
        }
    }
    // Foomatic hides the driver in its command line; the nickname names it.
    if (nickname.find("ptouch-pt") != std::string::npos) {
        return "the printer-driver-ptouch PT driver";
    }
    if (nickname.find("ptouch-ql") != std::string::npos) {
        return "the printer-driver-ptouch QL driver";
    }
    return "the printer's driver (" + nickname + ")";
}

// Example: 162 by 72 points reads "57.2 x 25.4 mm".
std::string labelSize(double widthPoints, double heightPoints) {
    return millimetres(widthPoints) + " x " + millimetres(heightPoints) + " mm";
}

// The custom limits include the hardware margins, so the left and right margins (0 and 2) come off
// the width and the bottom and top (1 and 3) off the length. Each minimum is clamped at zero. The
// widest width is passed in, so the caller can cap it at the driver's line.
std::string customRange(ppd_file_t* ppd, double widestPoints) {
    const float* margins = ppd->custom_margins;
    const double narrowest = std::max<double>(0.0, ppd->custom_min[0] - margins[0] - margins[2]);
    const double shortest = std::max<double>(0.0, ppd->custom_min[1] - margins[1] - margins[3]);
    const double longest = ppd->custom_max[1] - margins[1] - margins[3];
    std::string range = "custom sizes " + millimetres(narrowest) + " to " +
                        millimetres(widestPoints) + " mm across";
    // A limit of metres is the driver saying "any length".
    if (longest < 10000) {
        range += " and " + millimetres(shortest) + " to " + millimetres(longest) + " mm long";
    } else {
        range += ", at least " + millimetres(shortest) + " mm long";
    }
    return range;
}

// Dots become points at the given resolution: 300 dots at 300 dpi are 72 points, so 25.4 mm.
std::string labelSize(int64_t dotsWide, int64_t dotsHigh, double dpiX, double dpiY) {
    return labelSize(static_cast<double>(dotsWide) * 72.0 / dpiX,
                     static_cast<double>(dotsHigh) * 72.0 / dpiY);
}

// Example: 672 dots at 300 dpi are 161.28 points, reported as "56.9 mm (672 dots)".
std::string tooWide(ppd_file_t* ppd, const std::string& label, int lineDots, double dpiX) {
    return "The label (" + label + ") is wider than this printer prints: " + driverName(ppd) +
           " prints at most " + millimetres(lineDots * 72.0 / dpiX) + " mm (" +
           std::to_string(lineDots) + " dots) across.";
}

// The simplified libpng reader converts any PNG to one byte of grey per pixel. It composites
// transparency onto the white background, so clear areas print as paper. A row stride of 0 means
// rows packed width bytes apart, which is how write indexes the buffer.
bool readGrey(const std::string& path, GreyPicture& picture, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = std::string("cannot read the label picture: ") + image.message;
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.grey.assign(static_cast<std::size_t>(picture.width) * picture.height, 255);
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, picture.grey.data(), 0, nullptr)) {
        error = std::string("cannot read the label picture: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

namespace {

/// The page a label of width × height dots goes on, chosen with the job's
/// options marked on `ppd`; `header` is left as the PPD gives it for them.
Plan choosePage(ppd_file_t* ppd, const CupsOptions& marked, cups_page_header2_t& header,
                double widthPoints, double heightPoints, int64_t width, int64_t height) {
    // The options are marked and the PPD is interpreted first only to learn the resolution. When
    // width or height is not positive, the plan carries just dpiX and dpiY and no page size.
    Plan plan;
    plan.rasterDriver = true;
    // The resolution the driver asks for, before the size is chosen in dots.
    marked.markOn(ppd);
    std::memset(&header, 0, sizeof header);
    if (cupsRasterInterpretPPD(&header, ppd, marked.count(), marked.list(), nullptr) != 0) {
        plan.status = IPP_STATUS_ERROR_INTERNAL;
        plan.message = "the queue's PPD gives no raster page header";
        return plan;
    }
    const double dpiX = header.HWResolution[0];
    const double dpiY = header.HWResolution[1];
    plan.dpiX = dpiX;
    plan.dpiY = dpiY;
    if (width <= 0 || height <= 0) {
        return plan;
    }
    // The widest raster line the driver prints: its custom width limit (a
    // driver truncates a wider line, whatever stock size it came with).
    const int lineDots = ppd->variable_sizes
                             ? static_cast<int>(std::floor(ppd->custom_max[0] * dpiX / 72.0 + 1e-3))
                             : 0;
    // The custom test is in points with half a point of slack on each limit. Example: a label of
    // 162 by 72 points inside the limits becomes "Custom.162x72".
    if (ppd->variable_sizes && widthPoints >= ppd->custom_min[0] - 0.5 &&
        widthPoints <= ppd->custom_max[0] + 0.5 && heightPoints >= ppd->custom_min[1] - 0.5 &&
        heightPoints <= ppd->custom_max[1] + 0.5) {
        plan.pageSize =
            "Custom." + formatPoints(widthPoints, 2) + "x" + formatPoints(heightPoints, 2);
    } else {
        std::string offered;
        std::vector<std::string> said;
        // A stock size matches within one dot each way. An upright match may replace an earlier
        // turned one, but a turned match never replaces anything. Example: at 300 dpi a size of
        // 162 by 72 points is 675 by 300 dots, so a 300 by 675 dot label matches it turned.
        for (int i = 0; i < ppd->num_sizes; ++i) {
            const ppd_size_t& size = ppd->sizes[i];
            if (std::strcmp(size.name, "Custom") == 0) {
                continue;
            }
            const int64_t dotsWide = std::lround(size.width * dpiX / 72.0);
            const int64_t dotsHigh = std::lround(size.length * dpiY / 72.0);
            if (std::llabs(dotsWide - width) <= 1 && std::llabs(dotsHigh - height) <= 1 &&
                (plan.pageSize.empty() || plan.turned)) {
                plan.pageSize = size.name;
                plan.turned = false;
            } else if (std::llabs(dotsWide - height) <= 1 && std::llabs(dotsHigh - width) <= 1 &&
                       plan.pageSize.empty()) {
                plan.pageSize = size.name;
                plan.turned = true;
            }
            // Every stock size goes into the list of offered sizes, matched or not, so a refusal
            // can name them all.
            const std::string named = labelSize(size.width, size.length);
            // Several stock names share a size: each size is said once.
            if (std::find(said.begin(), said.end(), named) == said.end()) {
                said.push_back(named);
                offered += (offered.empty() ? "" : ", ") + named;
            }
        }
        if (plan.pageSize.empty()) {
            plan.status = IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
            plan.refusal = true;
            plan.message = "The label (" + labelSize(width, height, dpiX, dpiY) +
                           ") fits none of this printer's sizes: " + driverName(ppd) + " takes ";
            if (ppd->variable_sizes) {
                // The width offered is the smaller of the custom limit and what the driver's line
                // can carry.
                plan.message +=
                    customRange(ppd, std::min<double>(ppd->custom_max[0], lineDots * 72.0 / dpiX)) +
                    ", or its stock sizes " + offered + ".";
            } else {
                plan.message += "only its stock sizes: " + offered + ".";
            }
            return plan;
        }
    }
    // For a turned size the label's height runs across the print head, so the height is what must
    // fit the line. This test applies to custom and stock sizes alike: 700 dots against a 672-dot
    // line are refused, and the page size is cleared.
    const int64_t across = plan.turned ? height : width;
    if (lineDots > 0 && across > lineDots) {
        plan.status = IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
        plan.refusal = true;
        plan.message = tooWide(ppd, labelSize(width, height, dpiX, dpiY), lineDots, dpiX);
        plan.pageSize.clear();
    }
    return plan;
}

}  // namespace

// The header filled here is discarded; only the plan is returned. Defaults are marked before the
// job's options so those options override them.
Plan plan(const std::string& ppdPath, const std::map<std::string, std::string>& options,
          double widthPoints, double heightPoints, int64_t width, int64_t height) {
    Plan result;
    PPDFile ppd(ppdOpenFile(ppdPath.c_str()));
    if (!ppd) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "cannot read the queue's PPD";
        return result;
    }
    // A PPD whose filters take no CUPS raster ends the call before any plan field is set.
    if (!PPDFilters::takeCupsRaster(filterLines(ppd.get()))) {
        return result;
    }
    ppdMarkDefaults(ppd.get());
    CupsOptions marked(options);
    cups_page_header2_t header;
    return choosePage(ppd.get(), marked, header, widthPoints, heightPoints, width, height);
}

Result write(const std::string& ppdPath, const std::map<std::string, std::string>& options,
             double widthPoints, double heightPoints, const std::string& pngPath,
             const std::string& rasterPath) {
    Result result;
    PPDFile ppd(ppdOpenFile(ppdPath.c_str()));
    if (!ppd) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "cannot read the queue's PPD";
        return result;
    }
    if (!PPDFilters::takeCupsRaster(filterLines(ppd.get()))) {
        return result;
    }
    // From here on the caller knows this queue is driven by raster, even when the label is
    // refused.
    result.rasterDriver = true;

    GreyPicture picture;
    if (!readGrey(pngPath, picture, result.message)) {
        result.status = IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR;
        return result;
    }
    int width = picture.width;
    int height = picture.height;
    std::vector<unsigned char>& gray = picture.grey;

    // The media: an exact custom size where the driver allows it, else the
    // stock size that is the label within a dot, never a scaled page; never
    // wider than the driver's line.
    ppdMarkDefaults(ppd.get());
    CupsOptions marked(options);
    cups_page_header2_t header;
    // The picture's own pixel size is the label's size in dots.
    const Plan page =
        choosePage(ppd.get(), marked, header, widthPoints, heightPoints, width, height);
    if (page.status != 0) {
        result.status = page.status;
        result.refusal = page.refusal;
        result.message = page.message;
        return result;
    }
    const std::string& pageSize = page.pageSize;
    const bool turned = page.turned;
    // The chosen size is marked along with the other options, because the page size can change
    // what the PPD puts in the header that is interpreted again below.
    marked.add("PageSize", pageSize);
    if (turned) {
        // Stock label sizes stand upright, as the label leaves the printer: a
        // label of a size turned on its side is turned a quarter clockwise
        // (as orientation 90 turns a picture) to stand on it.
        std::vector<unsigned char> upright(gray.size());
        for (int y = 0; y < width; ++y) {
            for (int x = 0; x < height; ++x) {
                // Destination row y, column x takes source column y of row height-1-x. So the
                // source's top-left pixel ends up at the top-right of the turned picture.
                upright[static_cast<std::size_t>(y) * height + x] =
                    gray[static_cast<std::size_t>(height - 1 - x) * width + y];
            }
        }
        gray.swap(upright);
        std::swap(width, height);
        // The sizes in points are swapped too, so the header below describes the turned picture.
        std::swap(widthPoints, heightPoints);
    }
    marked.markOn(ppd.get());
    std::memset(&header, 0, sizeof header);
    const int interpreted =
        cupsRasterInterpretPPD(&header, ppd.get(), marked.count(), marked.list(), nullptr);
    if (interpreted != 0) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "the queue's PPD gives no raster page header for " + pageSize;
        return result;
    }

    // The page is the picture, dot for dot, with no margins.
    header.cupsWidth = static_cast<unsigned>(width);
    header.cupsHeight = static_cast<unsigned>(height);
    // Lines are padded up to whole bytes: 675 dots at 1 bit are (675+7)/8 = 85 bytes.
    header.cupsBytesPerLine = (header.cupsWidth * header.cupsBitsPerPixel + 7) / 8;
    // PageSize holds whole points, rounded; cupsPageSize and the imaging box keep the exact
    // fractional size.
    header.PageSize[0] = static_cast<unsigned>(std::lround(widthPoints));
    header.PageSize[1] = static_cast<unsigned>(std::lround(heightPoints));
    header.cupsPageSize[0] = static_cast<float>(widthPoints);
    header.cupsPageSize[1] = static_cast<float>(heightPoints);
    header.cupsImagingBBox[0] = 0;
    header.cupsImagingBBox[1] = 0;
    header.cupsImagingBBox[2] = static_cast<float>(widthPoints);
    header.cupsImagingBBox[3] = static_cast<float>(heightPoints);
    header.ImagingBoundingBox[0] = 0;
    header.ImagingBoundingBox[1] = 0;
    header.ImagingBoundingBox[2] = header.PageSize[0];
    header.ImagingBoundingBox[3] = header.PageSize[1];
    header.Margins[0] = 0;
    header.Margins[1] = 0;
    // The stream holds the label once.
    header.NumCopies = 1;

    // Grey (K, W, SW) at 1 or 8 bits, or RGB at 8 bits a colour with the
    // three colours equal: what label drivers ask for.
    const unsigned bits = header.cupsBitsPerColor;
    // In K a high value means black ink; in W and SW a high value means white, which decides both
    // inversion and which bit is set.
    const bool blackIsOne = header.cupsColorSpace == CUPS_CSPACE_K;
    const bool rgb =
        header.cupsColorSpace == CUPS_CSPACE_RGB || header.cupsColorSpace == CUPS_CSPACE_SRGB;
    const bool grey = header.cupsColorSpace == CUPS_CSPACE_K ||
                      header.cupsColorSpace == CUPS_CSPACE_W ||
                      header.cupsColorSpace == CUPS_CSPACE_SW;
    // Grey needs one channel, so bits per pixel must equal bits per colour. RGB needs three
    // chunked 8-bit channels, 24 bits per pixel.
    const bool supported = (grey && header.cupsBitsPerPixel == bits && (bits == 1 || bits == 8)) ||
                           (rgb && bits == 8 && header.cupsBitsPerPixel == 24 &&
                            header.cupsColorOrder == CUPS_ORDER_CHUNKED);
    if (!supported) {
        result.status = IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED;
        result.refusal = true;
        result.message = "the driver asks for raster this service does not write (" +
                         std::to_string(header.cupsBitsPerPixel) + " bits, colour space " +
                         std::to_string(header.cupsColorSpace) + ")";
        return result;
    }

    // The file is created or truncated for this user only, and the descriptor is not passed on
    // across exec.
    const int fd = ::open(rasterPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "cannot write the raster file: " + std::string(std::strerror(errno));
        return result;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    // A missing raster stream or a failed header write sets written to false, so the row loop is
    // skipped and the failure is reported.
    bool written = raster != nullptr && cupsRasterWriteHeader2(raster, &header) != 0;
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (int y = 0; written && y < height; ++y) {
        // Each line is cleared first because the 1-bit case only ORs bits in.
        std::fill(line.begin(), line.end(), 0);
        const unsigned char* row = gray.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (rgb) {
                std::fill_n(line.begin() + 3 * x, 3, row[x]);
            } else if (bits == 8) {
                // Eight-bit K stores ink, so the grey is inverted: white 255 becomes 0.
                line[x] = blackIsOne ? static_cast<unsigned char>(255 - row[x]) : row[x];
            } else {
                // Grey below 128 counts as black. The bit is set for black in K or for white in W
                // and SW, most significant bit first: dot 9 is bit 0x40 of byte 1.
                const bool black = row[x] < 128;
                if (black == blackIsOne) {
                    line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                }
            }
        }
        written = cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine) ==
                  header.cupsBytesPerLine;
    }
    if (raster != nullptr) {
        // The raster stream is closed before the descriptor, which it uses but does not close.
        cupsRasterClose(raster);
    }
    // A failing close counts as a failed write, since buffered data may not have reached the file.
    if (::close(fd) != 0) {
        written = false;
    }
    if (!written) {
        result.status = IPP_STATUS_ERROR_INTERNAL;
        result.message = "cannot write the raster file";
    }
    return result;
}

}  // namespace tessaly::CupsRasterDocument
