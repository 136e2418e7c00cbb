#include "text/base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tessaly::Base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
/// A table entry for a character outside the alphabet.
constexpr uint8_t foreign = 0x80;

constexpr std::array<uint8_t, 256> makeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = foreign;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    }
    return table;
}

constexpr auto table = makeTable();

uint8_t symbolOf(char c) {
    return table[static_cast<unsigned char>(c)];
}

/// The one decoder. It writes into `out`, which has room for `capacity`
/// bytes (at least 6); when fewer than 6 are left it hands what it holds to
/// `flush(bytes, count)` and starts again at the front. Returns the bytes
/// still held at the end, or nothing when the text is not Base64.
///
/// Runs of eight alphabet characters at a quad boundary (nearly all of an
/// upload) become six bytes at once; everything else (blanks, escapes,
/// padding, a quad cut by a line break) goes one character at a time.
template <class Flush>
std::optional<std::size_t> decodeInto(std::string_view text, Escapes escapes, char* out,
                                      std::size_t capacity, Flush&& flush) {
    const char* in = text.data();
    const char* const end = in + text.size();
    std::size_t held = 0;
    uint32_t quad = 0;
    int symbols = 0;  // in the current quad
    std::size_t padding = 0;
    auto makeRoom = [&] {
        if (capacity - held < 6) {
            flush(out, held);
            held = 0;
        }
    };
    while (in < end) {
        if (symbols == 0 && padding == 0) {
            while (end - in >= 8) {
                const uint8_t s0 = symbolOf(in[0]), s1 = symbolOf(in[1]), s2 = symbolOf(in[2]),
                              s3 = symbolOf(in[3]), s4 = symbolOf(in[4]), s5 = symbolOf(in[5]),
                              s6 = symbolOf(in[6]), s7 = symbolOf(in[7]);
                if (((s0 | s1 | s2 | s3 | s4 | s5 | s6 | s7) & foreign) != 0) {
                    break;
                }
                const uint64_t bits = (uint64_t{s0} << 42) | (uint64_t{s1} << 36) |
                                      (uint64_t{s2} << 30) | (uint64_t{s3} << 24) |
                                      (uint64_t{s4} << 18) | (uint64_t{s5} << 12) |
                                      (uint64_t{s6} << 6) | uint64_t{s7};
                makeRoom();
                char* o = out + held;
                o[0] = static_cast<char>(bits >> 40);
                o[1] = static_cast<char>(bits >> 32);
                o[2] = static_cast<char>(bits >> 24);
                o[3] = static_cast<char>(bits >> 16);
                o[4] = static_cast<char>(bits >> 8);
                o[5] = static_cast<char>(bits);
                held += 6;
                in += 8;
            }
            if (in == end) {
                break;
            }
        }
        char c = *in++;
        if (c == '\\' && escapes == Escapes::json && in < end) {
            // Only "\/" stands for an alphabet character.
            c = *in++ == '/' ? '/' : ' ';
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const uint8_t symbol = symbolOf(c);
        if (symbol == foreign) {
            continue;
        }
        // Data after padding means the text was not one Base64 string.
        if (padding > 0) {
            return std::nullopt;
        }
        quad = (quad << 6) | symbol;
        if (++symbols == 4) {
            makeRoom();
            out[held++] = static_cast<char>(quad >> 16);
            out[held++] = static_cast<char>(quad >> 8);
            out[held++] = static_cast<char>(quad);
            quad = 0;
            symbols = 0;
        }
    }
    // A single symbol left over carries fewer than 8 bits: not Base64.
    if (symbols == 1 || padding > 2) {
        return std::nullopt;
    }
    if (padding > 0 && (static_cast<std::size_t>(symbols) + padding) % 4 != 0) {
        return std::nullopt;
    }
    if (symbols > 1) {
        makeRoom();
        // The leftover bits of the last symbol are dropped, as the bit-wise rule does.
        const uint32_t bits = quad << (6 * (4 - symbols));
        out[held++] = static_cast<char>(bits >> 16);
        if (symbols == 3) {
            out[held++] = static_cast<char>(bits >> 8);
        }
    }
    return held;
}

/// The most bytes `text` can decode to: three for every four characters, rounded up.
std::size_t decodedBound(std::string_view text) {
    return text.size() / 4 * 3 + 3;
}

}  // namespace

std::optional<std::string> decode(std::string_view text, Escapes escapes) {
    std::string bytes(decodedBound(text) + 6, '\0');
    // The whole bound fits, so nothing is flushed before the end.
    const auto held =
        decodeInto(text, escapes, bytes.data(), bytes.size(), [](char*, std::size_t) {});
    if (!held) {
        return std::nullopt;
    }
    bytes.resize(*held);
    return bytes;
}

std::optional<std::size_t> decodedSize(std::string_view text) {
    std::array<char, 4096> scratch;
    std::size_t flushed = 0;
    const auto held = decodeInto(text, Escapes::none, scratch.data(), scratch.size(),
                                 [&flushed](char*, std::size_t count) { flushed += count; });
    if (!held) {
        return std::nullopt;
    }
    return flushed + *held;
}

bool decodeInPieces(std::string_view text, const std::function<void(std::string_view)>& piece,
                    Escapes escapes) {
    constexpr std::size_t pieceBytes = 65536;
    std::unique_ptr<char[]> buffer(new char[pieceBytes]);
    const auto held = decodeInto(text, escapes, buffer.get(), pieceBytes,
                                 [&piece](char* bytes, std::size_t count) {
                                     if (count > 0) {
                                         piece(std::string_view(bytes, count));
                                     }
                                 });
    if (held && *held > 0) {
        piece(std::string_view(buffer.get(), *held));
    }
    return held.has_value();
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

Text Text::viewing(std::string_view text, Escapes escapes) {
    Text viewed;
    viewed.view_ = text;
    viewed.viewing_ = true;
    viewed.escapes_ = escapes;
    return viewed;
}

std::string Text::value() const {
    const std::string_view text = written();
    if (escapes_ == Escapes::none) {
        return std::string(text);
    }
    std::string resolved;
    resolved.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            switch (text[++i]) {
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    c = text[i];
                    break;
            }
        }
        resolved.push_back(c);
    }
    return resolved;
}

}  // namespace tessaly::Base64
