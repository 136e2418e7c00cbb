#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ppd/ppd-info.h"

namespace tessaly::PPDReader {

/// Parses the text of a PPD file. Never fails.
PPDInfo parse(const std::string& text, const std::string& path);

/// The folder of the queues' own PPDs: $CUPS_SERVERROOT/ppd/, else /etc/cups/ppd/.
std::string queuePPDFolder();
/// The driver folder: $TESSALY_DRIVER_DIR, else the platform's driver folder.
std::string driverFolder();
/// The family PPD inside the driver folder.
std::string familyPPDPath();

/// Queue PPD paths for the names, then the family PPD; no repeats.
std::vector<std::string> candidatePaths(const std::vector<std::string>& printerNames);
/// The first candidate that reads as UTF-8, parsed. Throws BridgeError::notFound.
PPDInfo read(const std::vector<std::string>& printerNames);
/// The highest driver version marked in the driver folder, if any.
std::optional<std::string> readLabelVersionMarker();
/// true when `a` is listed before `b` (the higher version first).
bool compareVersionsDescending(const std::string& a, const std::string& b);

}  // namespace tessaly::PPDReader
