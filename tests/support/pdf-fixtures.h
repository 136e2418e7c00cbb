#pragma once

#include <string>

namespace tessaly::test {

/// The band drawn along each edge of a label PDF's pages, in points.
constexpr double labelPDFBand = 9;

/// A PDF of `pages` pages of `width` x `height` points (its MediaBox), each
/// with a black band along every edge and a 36 x 18 pt block 18 pt in from
/// the left and the top, which tells the page's way up. `rotate` is the
/// pages' /Rotate.
std::string labelPDF(double width, double height, int rotate = 0, int pages = 1);

}  // namespace tessaly::test
