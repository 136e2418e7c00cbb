#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

/// A 1-bit picture: one byte per dot, 1 black, rows top first.
struct Dots {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> black;

    bool at(int x, int y) const { return black[static_cast<std::size_t>(y) * width + x] != 0; }
    /// How many dots differ from `other`; every dot when the sizes differ.
    long differingDots(const Dots& other) const;
    /// A few lines saying where the two differ, for a failure message.
    std::string describeDifference(const Dots& other) const;
};

/// Decoders of the bytes label drivers send to the printer, as far as a
/// comparison of the printed dots needs. Each returns the first picture of
/// the stream; nothing when the stream holds none.
namespace LabelStream {

/// ZPL's downloaded graphic (~DG name,total,bytesPerRow, then hex with ZPL's
/// run-length letters G-Y and g-z, ',' for a row of white, '!' for a row of
/// black and ':' for the row above), or an inline ^GFA,total,total,bytesPerRow,hex.
std::optional<Dots> zpl(const std::string& bytes);

/// EPL2 GWx,y,bytesPerRow,rows then binary rows, 0 bits black. Rows the driver
/// leaves out are white; the picture is `height` rows high.
std::optional<Dots> epl(const std::string& bytes, int height);

/// A LabelWriter stream: ESC D n sets the bytes per line and ESC B n the
/// white bytes before them; SYN then n bytes is one line (1 bits black), ETB
/// one run-length line (high bit black, low bits the run's dots less one);
/// ESC f 1 n skips n white lines. `width` dots per line are kept from the left.
std::optional<Dots> labelWriter(const std::string& bytes, int width);

/// A QL-style raster stream, first page: NULs, ESC @, ESC i commands
/// (z: media and line count, and the mode settings, d: feed margin), M n
/// the compression (2: TIFF PackBits), then one line per 'g' 0 n (n bytes)
/// or 'Z' (white), ended by FF or SUB. The head's first byte is the printed
/// line's right end, so each line is turned back: dot 0 is the left end as
/// the label is read. The picture is as wide as the widest line. With
/// `pages`, the whole stream is read and its pages counted.
std::optional<Dots> ql(const std::string& bytes, int* pages = nullptr);

}  // namespace LabelStream

}  // namespace tessaly::test
