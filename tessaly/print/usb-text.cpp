/*
 * Tells when a reply is complete and builds the byte and text previews that log lines carry. Text
 * previews walk the bytes one scalar at a time through nextScalar, escape control characters and
 * count their output in UTF-16 units, the same unit utf16Length uses for the whole text.
 */
#include "print/usb-text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "text/text.h"

namespace tessaly::UsbText {

namespace {

/// Decodes one scalar at `position` and returns its length in bytes; a byte
/// that starts no well-formed sequence stands for itself.
std::size_t nextScalar(std::string_view text, std::size_t position, uint32_t& scalar) {
    const UnicodeText::CodePoint cp = UnicodeText::decodeAt(text, position);
    // A one-byte result keeps the raw byte, so an invalid byte such as 0x85 becomes scalar 0x85
    // and escapedString escapes it as a C1 control.
    scalar = cp.length == 1 ? static_cast<unsigned char>(text[position]) : cp.value;
    return cp.length;
}

bool isControl(uint32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

}  // namespace

bool dataEndsWithCRLF(std::string_view data) {
    return data.size() >= 2 && data[data.size() - 2] == '\r' && data[data.size() - 1] == '\n';
}

std::string hexStringForData(std::string_view data, std::size_t maxBytes) {
    if (data.empty()) {
        return "";
    }
    // Each shown byte takes two digits and a blank: "AB\r" with maxBytes 2 gives "41 42 ...(+1
    // bytes)". With maxBytes 0 only the suffix remains, and it starts with a blank.
    std::size_t shown = std::min(data.size(), maxBytes);
    std::string text;
    text.reserve(shown * 3 + 24);
    char pair[4];
    for (std::size_t i = 0; i < shown; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(data[i]));
        if (i > 0) {
            text += ' ';
        }
        text += pair;
    }
    if (shown < data.size()) {
        text += " ...(+" + std::to_string(data.size() - shown) + " bytes)";
    }
    return text;
}

std::optional<std::string> decodedText(std::string_view data) {
    // Plain ASCII is valid UTF-8, so the second try only matters in name.
    if (UnicodeText::isValidUTF8(data)) {
        return std::string(data);
    }
    return std::nullopt;
}

std::string escapedStringForData(std::string_view data, std::size_t maxLength) {
    if (data.empty()) {
        return "";
    }
    auto text = decodedText(data);
    if (!text) {
        return "<non-text>";
    }
    return escapedString(*text, maxLength);
}

std::string escapedString(std::string_view text, std::size_t maxLength) {
    std::string output;
    std::size_t outputUnits = 0;
    std::size_t position = 0;
    char escaped[8] = {};
    while (position < text.size()) {
        uint32_t scalar = 0;
        std::size_t length = nextScalar(text, position, scalar);
        std::string_view piece = text.substr(position, length);
        if (scalar == '\t') {
            piece = "\\t";
        } else if (scalar == '\r') {
            piece = "\\r";
        } else if (scalar == '\n') {
            piece = "\\n";
        } else if (isControl(scalar)) {
            int size =
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(scalar));
            piece = std::string_view(escaped, static_cast<std::size_t>(size));
        }
        // Escapes are ASCII, one unit per character.
        const bool isEscape =
            scalar == '\t' || scalar == '\r' || scalar == '\n' || isControl(scalar);
        // An unescaped piece counts one unit, or two for a scalar that needs a surrogate pair; an
        // escaped piece counts its ASCII length, so "\n" counts 2.
        const std::size_t pieceUnits = isEscape ? piece.size() : scalar >= 0x10000 ? 2 : 1;
        // The loop stops before the first piece that would overflow and never splits one: with
        // maxLength 3, "ab\n" gives "ab..." because "\n" needs 2 more units.
        if (outputUnits + pieceUnits > maxLength) {
            break;
        }
        output.append(piece);
        outputUnits += pieceUnits;
        position += length;
    }
    // The comparison is against the unescaped text's length, in which each escaped character
    // counts one unit.
    if (outputUnits < utf16Length(text)) {
        output += "...";
    }
    return output;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        uint32_t scalar = 0;
        position += nextScalar(text, position, scalar);
        // For "a" followed by U+1F600 the count is 3.
        units += scalar >= 0x10000 ? 2 : 1;
    }
    return units;
}

}  // namespace tessaly::UsbText
