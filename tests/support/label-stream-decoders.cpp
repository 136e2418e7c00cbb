/*
 * Decodes the printer-command streams of several label languages into a common one-byte-per-dot
 * picture (Dots) and compares two such pictures for test failure messages. Each public decoder in
 * LabelStream scans its own stream format, collects rows of packed bits, then builds a blank
 * picture and writes each byte in with putByte, which unpacks bits most significant first and
 * clips anything outside the picture. zpl hands the hex body to zplHex, while epl, labelWriter and
 * ql parse binary commands in place. Every decoder signals an unreadable or empty stream with
 * std::nullopt.
 */
#include "tests/support/label-stream-decoders.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tessaly::test {

long Dots::differingDots(const Dots& other) const {
    // Pictures of different sizes count as differing everywhere: 10 x 10 against 10 x 12 gives 100
    // + 120 = 220.
    if (width != other.width || height != other.height) {
        return static_cast<long>(width) * height + static_cast<long>(other.width) * other.height;
    }
    long count = 0;
    // Dots are compared as booleans, so any nonzero byte counts as black.
    for (std::size_t i = 0; i < black.size(); ++i) {
        count += (black[i] != 0) != (other.black[i] != 0) ? 1 : 0;
    }
    return count;
}

std::string Dots::describeDifference(const Dots& other) const {
    std::ostringstream text;
    text << width << " x " << height << " against " << other.width << " x " << other.height;
    // With different sizes only the two sizes are reported, since rows cannot be matched up.
    if (width != other.width || height != other.height) {
        return text.str();
    }
    int shown = 0;
    // At most five differing rows are listed, each with its count of differing dots and the
    // leftmost differing x.
    for (int y = 0; y < height && shown < 5; ++y) {
        int differing = 0;
        int first = -1;
        for (int x = 0; x < width; ++x) {
            if (at(x, y) != other.at(x, y)) {
                ++differing;
                first = first < 0 ? x : first;
            }
        }
        if (differing > 0) {
            text << "; row " << y << ": " << differing << " dots from x " << first;
            ++shown;
        }
    }
    return text.str();
}

namespace LabelStream {

namespace {

Dots blank(int width, int height) {
    Dots dots;
    dots.width = width;
    dots.height = height;
    // Every dot starts white (0); decoders only ever set or overwrite dots inside these bounds.
    dots.black.assign(static_cast<std::size_t>(width) * height, 0);
    return dots;
}

// Unpacks one byte into eight dots starting at x = byteIndex * 8, the 0x80 bit leftmost. With
// oneIsBlack false a 0 bit is black. Dots past the right edge or below the bottom are dropped, so
// padding bytes do no harm.
void putByte(Dots& dots, int y, int byteIndex, unsigned char value, bool oneIsBlack) {
    for (int bit = 0; bit < 8; ++bit) {
        const int x = byteIndex * 8 + bit;
        if (x >= dots.width || y >= dots.height) {
            continue;
        }
        const bool set = (value & (0x80 >> bit)) != 0;
        dots.black[static_cast<std::size_t>(y) * dots.width + x] = set == oneIsBlack ? 1 : 0;
    }
}

// Returns -1 for any non-hex character, which lets zplHex skip line breaks and other stray bytes.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// ZPL's compressed hex: rows of `bytesPerRow` bytes, `rows` of them.
std::optional<Dots> zplHex(const std::string& data, int bytesPerRow, int rows) {
    // Nibbles are gathered per row first, because ',', '!' and ':' act on whole rows before the
    // bytes can be assembled.
    if (bytesPerRow <= 0 || rows <= 0) {
        return std::nullopt;
    }
    const int nibblesPerRow = bytesPerRow * 2;
    std::vector<std::vector<int>> decoded;
    std::vector<int> row;
    int repeat = 0;
    // Pads the current row to its full nibble count with `fill` (0 white, 15 black) and closes it;
    // on an empty row this yields a whole white or black row.
    auto endRow = [&](int fill) {
        while (static_cast<int>(row.size()) < nibblesPerRow) {
            row.push_back(fill);
        }
        decoded.push_back(row);
        row.clear();
    };
    for (char c : data) {
        // Data after the expected number of rows is ignored.
        if (static_cast<int>(decoded.size()) >= rows) {
            break;
        }
        // Repeat letters add up before the digit they apply to: "IA" is 3 times 'A', and "hJF" is
        // 40 + 4 = 44 times 'F'.
        if (c >= 'G' && c <= 'Y') {
            repeat += c - 'G' + 1;
        } else if (c >= 'g' && c <= 'z') {
            repeat += (c - 'g' + 1) * 20;
        } else if (c == ',') {
            endRow(0);
            repeat = 0;
        } else if (c == '!') {
            endRow(15);
            repeat = 0;
        } else if (c == ':') {
            // ':' copies the previous row and is only accepted at the start of a row with a row
            // before it.
            if (!row.empty() || decoded.empty()) {
                return std::nullopt;
            }
            decoded.push_back(decoded.back());
            repeat = 0;
        } else if (int value = hexValue(c); value >= 0) {
            for (int n = 0; n < (repeat > 0 ? repeat : 1); ++n) {
                row.push_back(value);
            }
            repeat = 0;
            // A row is closed as soon as it is full; a repeat running past its end is cut off, not
            // carried into the next row.
            if (static_cast<int>(row.size()) >= nibblesPerRow) {
                row.resize(nibblesPerRow);
                decoded.push_back(row);
                row.clear();
            }
        }
    }
    // Too few rows means a truncated graphic, which is rejected rather than padded.
    if (static_cast<int>(decoded.size()) != rows) {
        return std::nullopt;
    }
    // The picture is bytesPerRow * 8 dots wide; e.g. 800 total bytes at 10 per row give 80 rows of
    // 80 dots.
    Dots dots = blank(bytesPerRow * 8, rows);
    for (int y = 0; y < rows; ++y) {
        for (int i = 0; i < bytesPerRow; ++i) {
            putByte(dots, y, i,
                    static_cast<unsigned char>(decoded[y][2 * i] * 16 + decoded[y][2 * i + 1]),
                    true);
        }
    }
    return dots;
}

}  // namespace

std::optional<Dots> zpl(const std::string& bytes) {
    // A ~DG graphic is looked for first; ^GFA is only tried when none is present.
    std::size_t start = bytes.find("~DG");
    if (start != std::string::npos) {
        // ~DGname,total,bytesPerRow,data
        std::size_t first = bytes.find(',', start);
        std::size_t second = bytes.find(',', first + 1);
        std::size_t third = bytes.find(',', second + 1);
        if (third == std::string::npos) {
            return std::nullopt;
        }
        // The fields after the first and second commas are the total byte count and bytes per row;
        // the name before them is skipped.
        const int total = std::atoi(bytes.c_str() + first + 1);
        const int perRow = std::atoi(bytes.c_str() + second + 1);
        // The hex runs to the next '^' command, or to the end of the stream when there is none,
        // since substr clamps the length.
        const std::size_t end = bytes.find('^', third);
        return zplHex(bytes.substr(third + 1, end - third - 1), perRow,
                      perRow > 0 ? total / perRow : 0);
    }
    start = bytes.find("^GFA,");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    // ^GFA,dataBytes,total,bytesPerRow,data
    std::size_t first = bytes.find(',', start);
    std::size_t second = bytes.find(',', first + 1);
    std::size_t third = bytes.find(',', second + 1);
    std::size_t fourth = bytes.find(',', third + 1);
    if (fourth == std::string::npos) {
        return std::nullopt;
    }
    // In ^GFA the first number (data bytes) is skipped; total and bytes per row follow it.
    const int total = std::atoi(bytes.c_str() + second + 1);
    const int perRow = std::atoi(bytes.c_str() + third + 1);
    const std::size_t end = bytes.find('^', fourth);
    return zplHex(bytes.substr(fourth + 1, end - fourth - 1), perRow,
                  perRow > 0 ? total / perRow : 0);
}

std::optional<Dots> epl(const std::string& bytes, int height) {
    int width = 0;
    // The width in dots comes from a "q" command at the start of a line; without it there is no
    // picture.
    std::size_t widthAt = bytes.find("\nq");
    if (widthAt != std::string::npos) {
        width = std::atoi(bytes.c_str() + widthAt + 2);
    }
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    Dots dots = blank(width, height);
    bool any = false;
    for (std::size_t at = bytes.find("GW"); at != std::string::npos;
         at = bytes.find("GW", at + 2)) {
        int x = 0;
        int y = 0;
        int perRow = 0;
        int rows = 0;
        int used = 0;
        // %n records how many characters the header took, so the binary rows start at at + used; a
        // header with fewer than four numbers is skipped.
        if (std::sscanf(bytes.c_str() + at, "GW%d,%d,%d,%d\n%n", &x, &y, &perRow, &rows, &used) <
                4 ||
            used == 0) {
            continue;
        }
        const std::size_t data = at + static_cast<std::size_t>(used);
        // A block whose rows run past the stream's end makes the whole decode fail.
        if (data + static_cast<std::size_t>(perRow) * rows > bytes.size()) {
            return std::nullopt;
        }
        for (int r = 0; r < rows; ++r) {
            for (int i = 0; i < perRow; ++i) {
                // x is turned into a byte index, so a block starting at x = 13 lands at byte 1,
                // i.e. dot 8.
                putByte(dots, y + r, x / 8 + i,
                        static_cast<unsigned char>(bytes[data + r * perRow + i]), false);
            }
        }
        // Steps back two so that the loop's find from at + 2 resumes exactly after this block's
        // binary data, which could otherwise contain "GW" by chance.
        at = data + static_cast<std::size_t>(perRow) * rows - 2;
        any = true;
    }
    return any ? std::optional<Dots>(dots) : std::nullopt;
}

std::optional<Dots> labelWriter(const std::string& bytes, int width) {
    std::vector<std::vector<unsigned char>> lines;
    int perLine = 0;
    int leftSkip = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        // ESC commands are skipped by their argument length; argument bytes past the end read as
        // 0.
        if (byte == 0x1b && at + 1 < bytes.size()) {
            const char command = bytes[at + 1];
            auto argument = [&](std::size_t index) {
                return at + index < bytes.size() ? static_cast<unsigned char>(bytes[at + index])
                                                 : 0;
            };
            switch (command) {
                case 'B':
                    leftSkip = argument(2);
                    at += 3;
                    break;
                case 'D':
                    perLine = argument(2);
                    at += 3;
                    break;
                case 'f':
                    // ESC f takes two argument bytes; the second is the number of white lines
                    // added.
                    for (int n = 0; n < argument(3); ++n) {
                        lines.emplace_back();
                    }
                    at += 4;
                    break;
                // ESC L and ESC Q carry two argument bytes that do not affect the picture; any
                // other ESC letter is taken to have none.
                case 'L':
                case 'Q':
                    at += 4;
                    break;
                default:
                    at += 2;
                    break;
            }
        } else if (byte == 0x16) {
            // A SYN line needs perLine bytes after it; a short one fails the decode.
            if (at + 1 + perLine > bytes.size()) {
                return std::nullopt;
            }
            // The leftSkip white bytes are put in front, so the line's data starts at dot leftSkip
            // * 8.
            std::vector<unsigned char> line(static_cast<std::size_t>(leftSkip), 0);
            line.insert(line.end(), bytes.begin() + static_cast<long>(at) + 1,
                        bytes.begin() + static_cast<long>(at) + 1 + perLine);
            lines.push_back(std::move(line));
            at += 1 + static_cast<std::size_t>(perLine);
        } else if (byte == 0x17) {
            // A compressed line: runs of one colour, high bit black, low
            // seven bits the run's length in dots less one.
            std::vector<unsigned char> line(static_cast<std::size_t>(leftSkip + perLine), 0);
            int dot = leftSkip * 8;
            const int end = (leftSkip + perLine) * 8;
            ++at;
            while (dot < end && at < bytes.size()) {
                const auto run = static_cast<unsigned char>(bytes[at++]);
                // A run byte 0x85 is 6 black dots and 0x03 is 4 white dots; runs stop at the
                // line's end and any remaining bytes are read as commands.
                const int length = (run & 0x7f) + 1;
                for (int n = 0; n < length && dot < end; ++n, ++dot) {
                    if ((run & 0x80) != 0) {
                        line[static_cast<std::size_t>(dot / 8)] |=
                            static_cast<unsigned char>(0x80 >> (dot % 8));
                    }
                }
            }
            lines.push_back(std::move(line));
        } else {
            ++at;
        }
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    // The picture is as high as the lines collected and `width` wide; bytes beyond the width are
    // clipped by putByte.
    Dots dots = blank(width, static_cast<int>(lines.size()));
    for (int y = 0; y < dots.height; ++y) {
        for (std::size_t i = 0; i < lines[y].size(); ++i) {
            putByte(dots, y, static_cast<int>(i), lines[y][i], true);
        }
    }
    return dots;
}

std::optional<Dots> ql(const std::string& bytes, int* pages) {
    int ends = 0;
    std::vector<std::vector<unsigned char>> lines;
    bool packBits = false;
    bool ended = false;
    std::size_t at = 0;
    auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    while (at < bytes.size() && !ended) {
        const unsigned char byte = byteAt(at);
        if (byte == 0x00) {
            ++at;
        } else if (byte == 0x1b && at + 1 < bytes.size() && bytes[at + 1] == '@') {
            at += 2;
        } else if (byte == 0x1b && at + 2 < bytes.size() && bytes[at + 1] == 'i') {
            // Each ESC i command's arguments, by its letter.
            // ("a" switches the printer to raster mode, "!" its status
            // notices: the QL-800 and later.)
            static const std::string letters = "zMKdAaSR!";
            // Argument lengths match the letters above position for position: 'z' skips 10 bytes,
            // 'd' 2, 'S' none.
            static const int lengths[] = {10, 1, 1, 2, 1, 1, 0, 1, 1};
            const auto letter = letters.find(bytes[at + 2]);
            if (letter == std::string::npos) {
                return std::nullopt;
            }
            at += 3 + static_cast<std::size_t>(lengths[letter]);
        } else if (byte == 'M' && at + 1 < bytes.size()) {
            // Any compression other than 2 is read as uncompressed.
            packBits = byteAt(at + 1) == 0x02;
            at += 2;
        } else if (byte == 'Z') {
            // Only lines before the first page end are kept; later pages are just parsed.
            if (ends == 0) {
                lines.emplace_back();
            }
            ++at;
        } else if (byte == 'g' && at + 2 < bytes.size()) {
            // The count is big-endian: 'g' 0x00 0x5A is a 90-byte line.
            const std::size_t count = byteAt(at + 1) * 256u + byteAt(at + 2);
            if (at + 3 + count > bytes.size()) {
                return std::nullopt;
            }
            const std::string data = bytes.substr(at + 3, count);
            std::vector<unsigned char> line;
            if (!packBits) {
                line.assign(data.begin(), data.end());
            }
            // PackBits: n < 128 is n + 1 bytes as they are, n > 128 the next
            // byte 257 - n times.
            for (std::size_t i = 0; packBits && i < data.size();) {
                const auto n = static_cast<unsigned char>(data[i]);
                // A literal run such as 0x02 A B C gives the three bytes A B C; a run reaching
                // past the data fails the decode.
                if (n < 128 && i + 2 + n <= data.size()) {
                    line.insert(line.end(), data.begin() + static_cast<long>(i) + 1,
                                data.begin() + static_cast<long>(i) + 2 + n);
                    i += 2u + n;
                } else if (n > 128 && i + 1 < data.size()) {
                    // 0xFE 0x00 gives 257 - 254 = 3 zero bytes.
                    line.insert(line.end(), 257u - n, static_cast<unsigned char>(data[i + 1]));
                    i += 2;
                } else if (n == 128) {
                    ++i;
                } else {
                    return std::nullopt;
                }
            }
            if (ends == 0) {
                lines.push_back(std::move(line));
            }
            at += 3 + count;
        } else if (byte == 0x0c || byte == 0x1a) {
            // FF ends a page with more to come, SUB the last one.
            ++ends;
            // Without `pages` reading stops at the first page end; with it, only SUB ends the
            // stream, and ends counts FF and SUB together.
            ended = byte == 0x1a || pages == nullptr;
            ++at;
        } else {
            return std::nullopt;
        }
    }
    // A stream not ended by FF or SUB is rejected.
    if (lines.empty() || !ended) {
        return std::nullopt;
    }
    if (pages != nullptr) {
        *pages = ends;
    }
    std::size_t widest = 0;
    for (const auto& line : lines) {
        widest = std::max(widest, line.size());
    }
    // Lines shorter than the widest one, including 'Z' lines, leave the rest white.
    const int width = static_cast<int>(widest * 8);
    Dots dots = blank(width, static_cast<int>(lines.size()));
    for (std::size_t y = 0; y < lines.size(); ++y) {
        for (std::size_t i = 0; i < lines[y].size() * 8; ++i) {
            if ((lines[y][i / 8] & (0x80u >> (i % 8))) != 0) {
                // Bits are placed from the right: with 90-byte lines the picture is 720 wide and
                // bit 0 lands at x = 719.
                const int x = width - 1 - static_cast<int>(i);
                dots.black[y * static_cast<std::size_t>(width) + x] = 1;
            }
        }
    }
    return dots;
}

}  // namespace LabelStream

}  // namespace tessaly::test
