#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::UnicodeText {

// The service's one set of text helpers. Printer names, PPD translation
// strings and file names come from users in any script, so the Unicode
// helpers follow Unicode's rules rather than ASCII's. Ill-formed bytes never
// fail; each one counts as a character that belongs to no class.

/// One decoded code point and the number of bytes it took. An ill-formed
/// byte decodes as U+FFFD with a length of 1.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint decodeAt(std::string_view text, std::size_t offset);

/// The white-space and line-break set: U+0009 to U+000D, U+0085 and the
/// space, line and paragraph separators (Zs, Zl, Zp).
bool isWhitespaceOrNewline(char32_t c);
/// The line-break set: U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t c);
/// A letter, mark or number in the Unicode sense (general categories L, M, N).
bool isAlphanumeric(char32_t c);
/// A decimal digit in any script (general category Nd).
bool isDecimalDigit(char32_t c);

/// `text` without white space and line breaks at either end.
std::string_view trim(std::string_view text);
/// true when any character of `text` is white space or a line break.
bool containsWhitespaceOrNewline(std::string_view text);
/// The pieces between line-break characters; a CR LF pair yields an empty
/// piece between its two characters. Never empty: "" gives one piece.
std::vector<std::string_view> splitLines(std::string_view text);
/// Full Unicode lower-casing, independent of the process locale.
std::string lowercased(std::string_view text);
/// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool isValidUTF8(std::string_view text);
/// The number of code points (ill-formed bytes count one each).
std::size_t length(std::string_view text);
/// `text` without its first `count` code points.
std::string_view dropFirst(std::string_view text, std::size_t count);
/// Decodes %XX escapes; nothing when an escape is broken or the result is
/// not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

}  // namespace tessaly::UnicodeText

namespace tessaly {

/// `text` without white space and line breaks at either end (UnicodeText::trim).
std::string trimmed(std::string_view text);

/// The pieces of `text` between occurrences of `separator` (not empty), in
/// order; never empty: "" gives one piece. For protocol text whose lines or
/// items end with one exact sequence (an HTTP head's CR LF, a query's "&"),
/// where UnicodeText::splitLines would also break at a lone CR or LF.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

/// `text` with the ASCII letters A-Z lower-cased; other bytes unchanged. For
/// protocol names (header names, queue names, option values) that compare
/// ASCII case-insensitively.
std::string asciiLowercased(std::string_view text);

/// `text` with every control character written out ("\\n", "\\r", "\\t",
/// "\\x1b", "\\u0085", "\\u2028"…), so that text from a request can never start
/// a line of its own or drive a terminal; a byte 0x80-0x9F outside well-formed
/// UTF-8 (an eight-bit C1 control) as "\\x9b". Other bytes, other ill-formed
/// ones included, are kept.
std::string escapedControlCharacters(std::string_view text);

/// "true" or "false", as log details show a flag.
std::string boolText(bool value);

/// `text` case-folded by Unicode's full folding ("Straße" and "STRASSE" both
/// give "strasse"), independent of the process locale; for comparisons that
/// ignore case. Ill-formed UTF-8 comes back unchanged.
std::string caseFolded(std::string_view text);

}  // namespace tessaly
