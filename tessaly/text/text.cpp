/*
 * Decodes UTF-8 one code point at a time with decodeAt and builds the other helpers on it.
 * Trimming, white-space search, line splitting, validation, counting and dropping all walk forward
 * by each decoded length, so an ill-formed byte always moves the walk on by one and is seen as
 * U+FFFD. Character classes mix fixed ranges with ICU general categories. Lower-casing and case
 * folding go through ICU case maps: they grow the output buffer once when ICU reports overflow,
 * and return the input unchanged on any ICU failure.
 */
#include "text/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <memory>

namespace tessaly::UnicodeText {

namespace {

// The value decodeAt gives for every ill-formed byte, always paired with length 1; a real U+FFFD
// (EF BF BD) has length 3, and callers tell the two apart by that length.
constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the bit pattern 10xxxxxx, that is 0x80-0xBF.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// U_MASK turns the single category number from u_charType into one bit, so callers can test
// several categories with one AND.
int generalCategoryMask(char32_t c) {
    return U_MASK(u_charType(static_cast<UChar32>(c)));
}

}  // namespace

// Needs offset < text.size(): byte(0) reads text[offset] without a check, and every caller loops
// only while the offset is inside the text. Each failure returns length 1, so the caller picks up
// again at the next byte.
CodePoint decodeAt(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const std::size_t available = text.size() - offset;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5-0xFF could only give
    // values above U+10FFFF. A continuation byte used as a lead falls to the else branch.
    // `minimum` is the smallest value that needs this length.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    // A sequence cut off by the end of the text is rejected before any continuation byte is read,
    // so no read goes past the end.
    if (available < length) {
        return {kReplacement, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) {
            return {kReplacement, 1};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // E0 80 80 gives 0, below 0x800 (overlong); ED A0 80 gives 0xD800 (a surrogate); F4 90 80 80
    // gives 0x110000 (too large). Each becomes U+FFFD with length 1.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {kReplacement, 1};
    }
    return {value, length};
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// U+0085 is a control character, not in Zs, Zl or Zp, so it is caught here through isNewline and
// not through ICU. Below 0x80 only TAB, U+000A-U+000D and space qualify, so ICU is not asked for
// them.
bool isWhitespaceOrNewline(char32_t c) {
    if (c == 0x09 || isNewline(c) || c == 0x20) {
        return true;
    }
    if (c < 0x80) {
        return false;
    }
    // U+FFFD is in none of these categories, so ill-formed bytes are never white space.
    return (generalCategoryMask(c) & (U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

bool isAlphanumeric(char32_t c) {
    return (generalCategoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isDecimalDigit(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// The first loop moves `begin` past leading white space. In the second, `end` is the byte after
// the last code point that is not white space. For "  a" followed by U+3000 (Zs, three bytes),
// begin is 2, end is 3, and the result is "a".
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint cp = decodeAt(text, begin);
        if (!isWhitespaceOrNewline(cp.value)) {
            break;
        }
        begin += cp.length;
    }
    // Scan forwards so that ill-formed bytes are judged the same way at both ends.
    std::size_t end = begin;
    std::size_t offset = begin;
    while (offset < text.size()) {
        const CodePoint cp = decodeAt(text, offset);
        offset += cp.length;
        if (!isWhitespaceOrNewline(cp.value)) {
            end = offset;
        }
    }
    // When the text is all white space, `begin` is the size and `end` stays at it, so the result
    // is an empty view.
    return text.substr(begin, end - begin);
}

bool containsWhitespaceOrNewline(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const CodePoint cp = decodeAt(text, offset);
        if (isWhitespaceOrNewline(cp.value)) {
            return true;
        }
        offset += cp.length;
    }
    return false;
}

// Each newline code point closes a piece. A trailing break leaves a last empty piece: "a\n" gives
// "a" and "".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const CodePoint cp = decodeAt(text, offset);
        if (isNewline(cp.value)) {
            pieces.push_back(text.substr(start, offset - start));
            start = offset + cp.length;
        }
        offset += cp.length;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The loop reads every byte without stopping early. Text that is all ASCII skips opening an ICU
// case map, since asciiLowercased gives the same result for it.
std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        return asciiLowercased(text);
    }
    // The root locale: the same mapping whatever the process locale is.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("root", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    // On overflow ICU returns the length it needs and the buffer is set to exactly that, so the
    // second try has room. If that try also fails, the loop ends and the input comes back
    // unchanged.
    std::string result(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t written =
            ucasemap_utf8ToLower(map.get(), result.data(), static_cast<int32_t>(result.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status)) {
            return std::string(text);
        }
        result.resize(static_cast<std::size_t>(written));
        return result;
    }
    return std::string(text);
}

// Empty text is valid. Only decodeAt's failure pair counts as invalid.
bool isValidUTF8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const CodePoint cp = decodeAt(text, offset);
        if (cp.value == kReplacement && cp.length == 1) {
            return false;
        }
        offset += cp.length;
    }
    return true;
}

// Ill-formed bytes count one each: "a\xFFb" gives 3.
std::size_t length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count) {
        offset += decodeAt(text, offset).length;
    }
    return count;
}

// A count larger than the number of code points gives an empty view.
std::string_view dropFirst(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    for (; count > 0 && offset < text.size(); --count) {
        offset += decodeAt(text, offset).length;
    }
    return text.substr(offset);
}

// Only '%' is special; '+' and every other byte are copied as they are. A '%' needs two hex digits
// after it: "%4" at the end gives nothing, and "%41" gives "A".
std::optional<std::string> removingPercentEncoding(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked after decoding, so "caf%C3%A9" gives "café", while "%FF" alone gives nothing.
    if (!isValidUTF8(result)) {
        return std::nullopt;
    }
    return result;
}

}  // namespace tessaly::UnicodeText

namespace tessaly {

std::string trimmed(std::string_view text) {
    return std::string(UnicodeText::trim(text));
}

// Adjacent or trailing separators give empty pieces: "a&&b&" split at "&" gives "a", "", "b", "".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

// Bytes 0x80 and above are never touched, so multi-byte UTF-8 stays intact.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string escapedControlCharacters(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto [value, length] = UnicodeText::decodeAt(text, offset);
        const bool wellFormed = !(value == 0xFFFD && length == 1);
        if (value == '\n') {
            escaped += "\\n";
        } else if (value == '\r') {
            escaped += "\\r";
        } else if (value == '\t') {
            escaped += "\\t";
        } else if (value < 0x20 || value == 0x7F) {
            // Here `value` is below 0x20 or is 0x7F, so two hex digits are enough: 0x7F gives
            // "7f".
            escaped += "\\x";
            escaped += hex[value >> 4];
            escaped += hex[value & 0xF];
        } else if (!wellFormed && static_cast<unsigned char>(text[offset]) >= 0x80 &&
                   static_cast<unsigned char>(text[offset]) < 0xA0) {
            // A lone byte 0x80-0x9F is a C1 control to a terminal that reads
            // eight-bit text (0x9B starts a control sequence, as ESC [ does).
            const auto byte = static_cast<unsigned char>(text[offset]);
            escaped += "\\x";
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        } else if (wellFormed &&
                   ((value >= 0x80 && value < 0xA0) || value == 0x2028 || value == 0x2029)) {
            // C1 controls and the Unicode line separators: some terminals
            // and viewers act on them too.
            escaped += "\\u";
            // Only values below 0x2030 reach this branch, so four digits cover them: 0x2028 gives
            // "2028".
            for (int shift = 12; shift >= 0; shift -= 4) {
                escaped += hex[(value >> shift) & 0xF];
            }
        } else {
            escaped.append(text.substr(offset, length));
        }
        offset += length;
    }
    return escaped;
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

std::string caseFolded(std::string_view text) {
    // The size cap keeps text.size() + 16 inside int32_t for the casts ICU needs below.
    if (text.empty() || text.size() > INT32_MAX / 4 || !UnicodeText::isValidUTF8(text)) {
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
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            break;
        }
        // After an overflow, `length` is the size ICU needs. If the second try overflows too,
        // `status` is still a failure and the input comes back unchanged.
        result.assign(static_cast<std::size_t>(length), '\0');
    }
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    result.resize(static_cast<std::size_t>(length));
    return result;
}

}  // namespace tessaly
