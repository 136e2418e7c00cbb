#pragma once

#include <string>
#include <string_view>

namespace tessaly {

/// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

/// `text` without white space and line breaks at either end: ASCII blanks,
/// tabs and line breaks, and the Unicode space and line separators. `text`
/// is expected to be UTF-8.
std::string trimmed(std::string_view text);

/// `text` with the ASCII letters A-Z lower-cased; other bytes unchanged.
std::string asciiLowercased(std::string_view text);

/// `text` case-folded by Unicode's full folding ("Straße" and "STRASSE" both
/// give "strasse"), independent of the process locale; for comparisons that
/// ignore case. Ill-formed UTF-8 comes back unchanged.
std::string caseFolded(std::string_view text);

}  // namespace tessaly
