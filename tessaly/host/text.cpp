/*
 * Text helpers for UTF-8. A local decoder reads one scalar at a time and rejects ill-formed
 * sequences; isValidUTF8 runs it to the end, and trimmed uses it to find the first and last
 * non-blank scalar. Lower-casing touches ASCII letters only, while caseFolded passes valid UTF-8
 * to ICU's full folding for the root locale and returns the input unchanged whenever ICU cannot be
 * used.
 */
#include "host/text.h"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <memory>

namespace tessaly {

namespace {

// Decodes the UTF-8 sequence at `position`; returns its length, or 0 when
// the bytes there are not one well-formed sequence.
std::size_t decodeScalar(std::string_view bytes, std::size_t position, uint32_t& scalar) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(position);
    std::size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        scalar = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected instead of read past it.
    if (position + length > bytes.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(position + i);
        // Each following byte must be 10xxxxxx and adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29 =
        // 0xE9.
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF,
    // and UTF-16 surrogates.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isWhitespaceOrNewline(uint32_t scalar) {
    switch (scalar) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // Besides the listed code points, U+2000 to U+200A count as blank; U+200B does not.
            return scalar >= 0x2000 && scalar <= 0x200A;
    }
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        uint32_t scalar = 0;
        std::size_t length = decodeScalar(bytes, position, scalar);
        if (length == 0) {
            return false;
        }
        position += length;
    }
    return true;
}

std::string trimmed(std::string_view text) {
    // Walk the scalars once, remembering where the first and the last
    // non-blank scalar lie; bytes that are not UTF-8 count as non-blank.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        uint32_t scalar = 0;
        std::size_t length = decodeScalar(text, position, scalar);
        bool blank = length != 0 && isWhitespaceOrNewline(scalar);
        // An undecodable byte is stepped over alone and, not being blank, is kept.
        if (length == 0) {
            length = 1;
        }
        if (!blank) {
            if (begin == text.size()) {
                begin = position;
            }
            end = position + length;
        }
        position += length;
    }
    // True when everything is blank, since begin stays at text.size() and end at 0. For " ab ",
    // begin is 1 and end is 3.
    if (begin >= end) {
        return "";
    }
    return std::string(text.substr(begin, end - begin));
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string caseFolded(std::string_view text) {
    // Empty, very long or ill-formed text comes back as it is; the size limit keeps the lengths
    // handed to ICU within int32_t.
    if (text.empty() || text.size() > INT32_MAX / 4 || !isValidUTF8(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(
        ucasemap_open("", U_FOLD_CASE_DEFAULT, &status), &ucasemap_close);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    // Full folding rarely grows the text; ICU says how much room it needs when it does.
    std::string result(text.size() + 16, '\0');
    int32_t length = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        length =
            ucasemap_utf8FoldCase(map.get(), result.data(), static_cast<int32_t>(result.size()),
                                  text.data(), static_cast<int32_t>(text.size()), &status);
        // On overflow ICU returns the length it needs, so the second attempt has room. A second
        // overflow leaves status failed, and the input comes back unchanged.
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            break;
        }
        result.assign(static_cast<std::size_t>(length), '\0');
    }
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    result.resize(static_cast<std::size_t>(length));
    return result;
}

}  // namespace tessaly
