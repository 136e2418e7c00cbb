#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tessaly::JSONBody {

/// Parses a request body exactly as nlohmann::json::parse does (same values,
/// same parse_error on bad input), but each string moves from the parser's
/// scratch buffer into the document instead of being copied: a Base64 upload
/// of many megabytes is then held once, not twice.
nlohmann::json parse(std::string_view text);

}  // namespace tessaly::JSONBody
