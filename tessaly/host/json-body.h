#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tessaly::JSONBody {

/// Parses a request body exactly as nlohmann::json::parse does: the same
/// document, or the same parse_error on bad input. It holds less on the way:
/// - the string value of the top-level member `largeMember` (a Base64
///   upload of many megabytes), when it needs no unescaping, is cut out of
///   the text before the parse and copied into the document once, instead of
///   passing through the parser's two scratch buffers;
/// - every other string moves from the parser's buffer into the document.
nlohmann::json parse(std::string_view text, std::string_view largeMember = {});

}  // namespace tessaly::JSONBody
