#pragma once

#include <cups/ppd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaly::CupsRasterDocument {

/// What became of a label picture for a raster driver.
struct Result {
    /// 0, or the IPP status of the failure.
    int32_t status = 0;
    /// Why it failed, for the log and the caller.
    std::string message;
    /// Whether it failed because of what was asked (no media holds the
    /// label, raster the driver wants that is not written here).
    bool refusal = false;
    /// Whether the queue's driver takes CUPS raster at all; when it does not,
    /// the picture goes to the queue as it is.
    bool rasterDriver = false;
};

/// A label picture as one byte of grey a dot (0 black, 255 white), rows top
/// first, transparency on white.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> grey;
};

/// Reads the PNG at `path`; false with `error` set when it cannot.
bool readGrey(const std::string& path, GreyPicture& picture, std::string& error);

/// `value` with at most `decimals` decimals, trailing zeros (and point) dropped:
/// the form of a custom page size's numbers ("Custom.141.73x70.87").
std::string formatPoints(double value, int decimals);

/// A length in points as millimetres with one decimal, a whole number
/// without it ("29", "28.6"), for messages.
std::string millimetres(double points);

/// "W x H mm" for a label of that many points.
std::string labelSize(double widthPoints, double heightPoints);
/// "W x H mm" for a label of that many dots: what it is on paper, to one
/// decimal (a 29 mm label of 343 dots at 300 dpi reads "29", not the
/// fraction of a millimetre its page was raised by).
std::string labelSize(int64_t dotsWide, int64_t dotsHigh, double dpiX, double dpiY);

/// The driver a PPD hands its pages to, as a refusal names it ("the
/// printer-driver-ptouch PT driver"), read from its filter lines and nickname.
std::string driverName(ppd_file_t* ppd);

/// The custom sizes a PPD takes, net of its custom margins, at most
/// `widestPoints` across: "custom sizes 3.5 to 56.9 mm across and …".
std::string customRange(ppd_file_t* ppd, double widestPoints);

/// The refusal of a label (its size as labelSize() says it) wider than the
/// driver's `lineDots`-dot line.
std::string tooWide(ppd_file_t* ppd, const std::string& label, int lineDots, double dpiX);

/// Where a label of a size would go on a raster driver's queue, without
/// the picture.
struct Plan {
    /// 0, or the IPP status of the failure.
    int32_t status = 0;
    /// Why it cannot, in plain sentences for the client, or what failed.
    std::string message;
    /// Whether it cannot because of what was asked.
    bool refusal = false;
    /// Whether the queue's driver takes CUPS raster.
    bool rasterDriver = false;
    /// The driver's resolution across and down with the job's options.
    double dpiX = 0;
    double dpiY = 0;
    /// The PageSize choice, and whether the label goes on it turned.
    std::string pageSize;
    bool turned = false;
};

/// The page a label of the given points and width × height dots would get
/// on the queue whose PPD is at `ppdPath`, with the job's options, as
/// write() chooses it; with no dots, only the driver's resolution. A label
/// wider than the driver's raster line (its custom width limit) is refused.
Plan plan(const std::string& ppdPath, const std::map<std::string, std::string>& options,
          double widthPoints, double heightPoints, int64_t width, int64_t height);

/// For a queue whose PPD hands CUPS raster to its driver (a *cupsFilter or
/// *cupsFilter2 line from application/vnd.cups-raster), writes the PNG at
/// `pngPath` as one page of CUPS raster to `rasterPath`, with libcups' raster
/// API: the page header comes from the PPD with the job's options (bits,
/// colour space, resolution the driver asks for), the page is the label's
/// size in points and exactly the picture's size in dots, so no generic
/// filter resamples it. `ppdPath` is the queue's PPD, fetched by the caller.
/// Only whole dots travel: grey is thresholded at half for a 1-bit driver.
Result write(const std::string& ppdPath, const std::map<std::string, std::string>& options,
             double widthPoints, double heightPoints, const std::string& pngPath,
             const std::string& rasterPath);

}  // namespace tessaly::CupsRasterDocument
