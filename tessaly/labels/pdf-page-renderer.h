#pragma once

#include <optional>
#include <string>

namespace tessaly::PdfPageRenderer {

/// A PDF page's size as it is shown (its /Rotate applied), in points.
struct PageSize {
    double widthPoints = 0;
    double heightPoints = 0;
};

/// The size of the only page of the PDF at `path`, from its MediaBox; none
/// when the file is not a PDF poppler can open, is locked, or has more or
/// fewer pages than one.
std::optional<PageSize> onlyPageSize(const std::string& path);

/// The first page of the PDF at `path` as a PNG exactly as many dots as the
/// page comes to at `dotsPerInchAcross` by `dotsPerInchDown` (each side to
/// the nearest dot), on white, without smoothing: a label printer prints
/// black or nothing, and a smoothed edge would make a barcode's bars grow or
/// shrink by the printer's threshold. Nothing when the PDF cannot be read
/// or rendered.
std::optional<std::string> renderFirstPagePNG(const std::string& path, double dotsPerInchAcross,
                                              double dotsPerInchDown);

/// The dots a side of `points` comes to at `dotsPerInch`, to the nearest dot.
int dots(double points, double dotsPerInch);

}  // namespace tessaly::PdfPageRenderer
