#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessaly::JSONBody {

/// Deepest nesting of arrays and objects a body may have. The service's
/// bodies nest three levels at most; a deeper one is refused as soon as the
/// parse reaches the level past this, before it costs memory or time.
constexpr std::size_t maxNestingDepth = 64;

/// Thrown by parse() and parseLeaving() for a document nested deeper than maxNestingDepth.
struct NestingTooDeep : std::runtime_error {
    NestingTooDeep() : std::runtime_error("JSON nested too deeply") {}
};

/// Parses a request body exactly as nlohmann::json::parse does: the same
/// document, or the same parse_error on bad input; but a document nested
/// deeper than maxNestingDepth throws NestingTooDeep. It holds less on the way:
/// - the string value of the top-level member `largeMember` (a Base64
///   upload of many megabytes), when it needs no unescaping, is cut out of
///   the text before the parse and copied into the document once, instead of
///   passing through the parser's two scratch buffers;
/// - every other string moves from the parser's buffer into the document.
nlohmann::json parse(std::string_view text, std::string_view largeMember = {});

/// A document whose one large string was left where it lies in the text.
struct SplitDocument {
    /// The document without the member.
    nlohmann::json document;
    /// The member's text between its quotes, escapes and all; nothing when
    /// the member was parsed as usual and is in the document.
    std::optional<std::string_view> left;
    /// Whether `left` holds escapes (all of one character: not \u).
    bool leftEscaped = false;
};

/// Parses as parse() does, or throws as it does, but never copies the value
/// of the top-level member `member` when it is a non-empty string of
/// printable ASCII whose escapes are all of one character: that is left in
/// `text` (which must outlive the view) and its characters are looked at
/// eight at a time. Any other shape of the member is parsed as usual.
SplitDocument parseLeaving(std::string_view text, std::string_view member);

}  // namespace tessaly::JSONBody
