#pragma once

#include <string>
#include <vector>

namespace tessaly::PPDFilters {

// What a queue's driver is handed, judged from its PPD's filter lines: the
// values of *cupsFilter and *cupsFilter2, each starting with the type the
// filter takes ("application/vnd.cups-raster 50 rastertolabel"). The PPD
// reader and the document writers on libcups both ask here, so a label is
// turned into what the driver takes by the same rule wherever it is decided.

/// Whether any line starts from CUPS raster: the label then reaches the
/// driver exactly as rendered, on a page the printer really has.
bool takeCupsRaster(const std::vector<std::string>& filters);

/// Whether every line starts from PostScript or PDF (a driver such as
/// foomatic-rip): the label is then sent on a page made for it, at 100 %.
/// False without filter lines: such a printer places the page itself.
bool takeOnlyPages(const std::vector<std::string>& filters);

}  // namespace tessaly::PPDFilters
