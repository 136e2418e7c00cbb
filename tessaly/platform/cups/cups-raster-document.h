#pragma once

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

/// A length in points as millimetres with one decimal, for messages.
std::string millimetres(double points);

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
