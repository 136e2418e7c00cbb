#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "http/http-request.h"
#include "http/http-response.h"
#include "ppd/ppd-info.h"
#include "print/printer-record.h"

namespace tessaly {

class PrinterDirectory;

/// GET /media: the label sizes a printer has, what of each it can print on,
/// its custom size limits and its resolution on both axes, so that a page can
/// lay out a label that fits. Sizes are in millimetres, the printable area
/// also in printer dots.
class PrinterMediaEndpoint {
  public:
    explicit PrinterMediaEndpoint(const PrinterDirectory& directory);

    /// Takes `printerID` (the queue's id; the looser names of the other
    /// printer routes find it too). 400 without it, 404 for no such printer.
    HTTPResponse media(const HTTPRequest& request) const;

  private:
    const PrinterDirectory& directory_;
};

/// The answer of GET /media for a printer and its PPD (none: no sizes, the
/// fallback resolution).
nlohmann::json printerMediaJSON(const PrinterRecord& printer, const std::optional<PPDInfo>& ppd);

}  // namespace tessaly
