/*
 * Encodes and decodes standard Base64 through a table that maps each alphabet character to its
 * 6-bit value and every other byte to -1. One template decoder hands each byte to a callback:
 * decode collects the bytes, decodedSize only counts them, and decodeInPieces passes them on in
 * bounded pieces, all under the same rules.
 */
#include "host/base64.h"

#include <array>
#include <cstdint>

namespace tessaly::Base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' also maps to -1; the decoder tests for it before the lookup.
constexpr std::array<int8_t, 256> makeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr auto table = makeTable();

/// The one decoder: `emit` receives each byte in order; false when the text
/// is not Base64.
template <class Emit>
bool decodeWith(std::string_view text, Emit&& emit) {
    uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0) {
            continue;
        }
        // Data after padding means the text was not one Base64 string.
        if (padding > 0) {
            return false;
        }
        ++symbols;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        // A byte is taken as soon as 8 bits are pending, so at most 13 are needed and older bits
        // may shift out of the buffer: "TWFu" yields 'M', 'a', 'n'.
        if (bits >= 8) {
            bits -= 8;
            emit(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // A single symbol left over carries fewer than 8 bits: not Base64.
    if (symbols % 4 == 1 || padding > 2) {
        return false;
    }
    // Padding, when present, must complete the last group of four: "TQ==" passes and "TQ=" fails,
    // while "TQ" with no padding passes.
    if (padding > 0 && (symbols + padding) % 4 != 0) {
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    if (!decodeWith(text, [&bytes](char byte) { bytes.push_back(byte); })) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::size_t> decodedSize(std::string_view text) {
    std::size_t size = 0;
    if (!decodeWith(text, [&size](char) { ++size; })) {
        return std::nullopt;
    }
    return size;
}

bool decodeInPieces(std::string_view text, const std::function<void(std::string_view)>& piece) {
    // Each full piece goes out and is cleared as it fills. The last, partial one goes out only if
    // the whole text decoded, so bad text can have sent full pieces but never its tail.
    constexpr std::size_t pieceBytes = 65536;
    std::string bytes;
    bytes.reserve(pieceBytes);
    const bool decoded = decodeWith(text, [&](char byte) {
        bytes.push_back(byte);
        if (bytes.size() == pieceBytes) {
            piece(bytes);
            bytes.clear();
        }
    });
    if (decoded && !bytes.empty()) {
        piece(bytes);
    }
    return decoded;
}

std::string encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t chunk = (static_cast<unsigned char>(bytes[i]) << 16) |
                         (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                         static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(alphabet[(chunk >> 18) & 63]);
        text.push_back(alphabet[(chunk >> 12) & 63]);
        text.push_back(alphabet[(chunk >> 6) & 63]);
        text.push_back(alphabet[chunk & 63]);
    }
    // One leftover byte gives two symbols and "==", two give three symbols and "="; 4 bytes
    // therefore give 8 characters.
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        text.push_back(alphabet[(chunk >> 18) & 63]);
        text.push_back(alphabet[(chunk >> 12) & 63]);
        text.push_back(rest == 2 ? alphabet[(chunk >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

}  // namespace tessaly::Base64
