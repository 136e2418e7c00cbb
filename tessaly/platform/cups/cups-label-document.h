#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/print-queues.h"

namespace tessaly::CupsLabelDocument {

/// A label picture in the form its queue's driver prints dot for dot.
struct Document {
    /// 0, or the IPP status of the failure.
    int32_t status = 0;
    /// Why the label cannot go to this queue as asked (no media holds it),
    /// in words for the client; "" otherwise.
    std::string refusal;
    /// The file to send and its type: the picture itself for a queue
    /// without a driver (raw, driverless), CUPS raster for a raster driver,
    /// a PostScript page for a driver that takes only pages.
    std::string path;
    std::string type;
    /// The page the document asks for ("Custom.WxH" in points); "" for the label's own size.
    std::string pageSize;
    /// Whether `path` is a file made here, which the caller removes once it is sent.
    bool madeHere = false;
};

/// How a label would go to a queue's driver, found before any picture is made.
struct Fit {
    /// 0, or the IPP status of the failure.
    int32_t status = 0;
    /// Why the label cannot go to this queue as asked, in plain sentences
    /// for the client (the same words a job would be refused with); "" otherwise.
    std::string refusal;
    /// The resolution the driver prints at with the job's options, across and
    /// down; 0 for a queue whose driver this service does not place labels for.
    double dpiX = 0;
    double dpiY = 0;
};

/// The driver's resolution for `queue` with the job's options and, when
/// `dotsWide` and `dotsHigh` are given, whether a label of `label` points and
/// those dots has a page there (as make() would choose it). A failure that is
/// not the client's to change is written to `failure` for the log.
Fit fit(const std::string& queue, const std::map<std::string, std::string>& options, PageSize label,
        int64_t dotsWide, int64_t dotsHigh, std::string& failure);

/// Turns the PNG label at `pngPath` into what the driver of `queue` takes,
/// with the job's options (the driver reads its resolution and media from
/// them and from the queue's PPD, fetched from the scheduler). A failure
/// that is not the client's to change is written to `failure` for the log.
Document make(const std::string& queue, const std::map<std::string, std::string>& options,
              PageSize page, const std::string& pngPath, std::string& failure);

}  // namespace tessaly::CupsLabelDocument
