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
/// The family PPD inside the driver folder (Settings::driverFolder).
std::string familyPPDPath(const std::string& driverFolder);

/// Queue PPD paths for the names, then the family PPD; no repeats.
std::vector<std::string> candidatePaths(const std::vector<std::string>& printerNames,
                                        const std::string& driverFolder);
/// The names the scheduler is asked for when their queue PPD file cannot be
/// read: trimmed, only those that can be queue names, no repeats (ignoring
/// ASCII case, as the scheduler does).
std::vector<std::string> schedulerQueueNames(const std::vector<std::string>& printerNames);
/// The first PPD that reads, converted to UTF-8 and parsed: the queue PPD
/// files in candidate order; then, inside a PPDRequestScope, the scheduler's
/// copy of each queue; then the family PPD. Throws ServiceError::notFound
/// naming every candidate tried and why it failed.
PPDInfo read(const std::vector<std::string>& printerNames, const std::string& driverFolder);
/// The highest driver version marked in the driver folder, if any.
std::optional<std::string> readLabelVersionMarker(const std::string& driverFolder);
/// true when `a` is listed before `b` (the higher version first).
bool compareVersionsDescending(const std::string& a, const std::string& b);

}  // namespace tessaly::PPDReader
