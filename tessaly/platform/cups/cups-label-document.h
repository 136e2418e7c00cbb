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

/// Turns the PNG label at `pngPath` into what the driver of `queue` takes,
/// with the job's options (the driver reads its resolution and media from
/// them and from the queue's PPD, fetched from the scheduler). A failure
/// that is not the client's to change is written to `failure` for the log.
Document make(const std::string& queue, const std::map<std::string, std::string>& options,
              PageSize page, const std::string& pngPath, std::string& failure);

}  // namespace tessaly::CupsLabelDocument
