#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::Base64 {

/// Standard Base64 (RFC 4648). Characters outside the alphabet (blanks, line
/// breaks, anything else) are skipped; the closing "=" characters may be
/// missing. Nothing when what remains cannot be Base64.
std::optional<std::string> decode(std::string_view text);
std::string encode(std::string_view bytes);

}  // namespace tessaly::Base64
