#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::UsbText {

// Reply completion and the byte and text previews the channel's log lines carry.

/// A reply is complete once it ends with CR LF; nothing else ends it.
bool dataEndsWithCRLF(std::string_view data);

/// The first `maxBytes` bytes as upper-case hex pairs separated by blanks, then
/// " ...(+N bytes)" when bytes were left out; "" for no bytes.
std::string hexStringForData(std::string_view data, std::size_t maxBytes);

/// The bytes as text (UTF-8, else ASCII, else "<non-text>"), escaped and
/// shortened by escapedString; "" for no bytes.
std::string escapedStringForData(std::string_view data, std::size_t maxLength);

/// TAB, CR and LF as \t, \r, \n, other control characters as \uXXXX, shortened
/// to at most `maxLength` UTF-16 units, with "..." when the result is shorter
/// than the text.
std::string escapedString(std::string_view text, std::size_t maxLength);

/// The bytes as text: UTF-8, else ASCII; nothing when they are neither.
std::optional<std::string> decodedText(std::string_view data);

/// Length of UTF-8 text in UTF-16 units, the unit the previews count in.
std::size_t utf16Length(std::string_view text);

}  // namespace tessaly::UsbText
