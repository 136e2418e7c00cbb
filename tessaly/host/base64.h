#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::Base64 {

/// Standard Base64 (RFC 4648). Characters outside the alphabet (blanks, line
/// breaks, anything else) are skipped; the closing "=" characters may be
/// missing. Nothing when what remains cannot be Base64.
std::optional<std::string> decode(std::string_view text);
/// The length decode() would give, found without decoding; nothing when it
/// would give nothing.
std::optional<std::size_t> decodedSize(std::string_view text);
/// Decodes as decode() does, handing the bytes to `piece` a bounded piece at
/// a time instead of holding them all; false (after some pieces, perhaps)
/// when the text is not Base64. Check with decodedSize() first when no piece
/// may go out for bad text.
bool decodeInPieces(std::string_view text, const std::function<void(std::string_view)>& piece);
std::string encode(std::string_view bytes);

}  // namespace tessaly::Base64
