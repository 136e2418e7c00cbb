#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tessaly::CupsPageDocument {

/// What became of a label picture for a driver that takes pages.
struct Result {
    /// 0, or the IPP status of the failure.
    int32_t status = 0;
    /// Why it failed, for the log and the caller.
    std::string message;
    /// Whether it failed because of what was asked (no media holds the label).
    bool refusal = false;
    /// Whether the queue's driver takes only PostScript or PDF; when it does
    /// not, nothing was written.
    bool pageDriver = false;
    /// The PageSize choice the page was made for ("Custom.WxH" in points, or
    /// a stock size's name): the job must ask for exactly this page.
    std::string pageSize;
};

/// The page a label of width × height dots would get on the queue whose PPD
/// is at `ppdPath`, as write() chooses it (by its dots alone), without the
/// picture; `dpiX` and `dpiY` are set to the resolution Ghostscript renders
/// at (0 when the driver takes more than pages). With no dots, only the
/// resolution. A label wider than the printer's head is refused.
Result plan(const std::string& ppdPath, const std::map<std::string, std::string>& options,
            int64_t width, int64_t height, int& dpiX, int& dpiY);

/// For a queue whose PPD hands only PostScript or PDF to its driver (a
/// foomatic-rip queue: Ghostscript renders the page, the driver sends its
/// dots), writes the PNG at `pngPath` as a one-page PostScript document to
/// `psPath` that Ghostscript renders dot for dot: the picture at 100 % (each
/// dot exactly 72/dpi points), its corner on a whole dot at the corner of the
/// driver's imageable area, on a page that is the label plus the driver's
/// margins where the PPD allows custom sizes, else a stock page whose
/// imageable area is the label within a dot (either way round). A label no
/// page holds, or wider than the head's line, is refused, naming what the
/// printer takes.
Result write(const std::string& ppdPath, const std::map<std::string, std::string>& options,
             double widthPoints, double heightPoints, const std::string& pngPath,
             const std::string& psPath);

}  // namespace tessaly::CupsPageDocument
