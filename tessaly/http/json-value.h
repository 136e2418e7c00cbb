#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/json-body.h"

namespace tessaly::JSONValue {

// Readers of one field of a decoded request body. They accept a few loose
// forms and otherwise throw ServiceError::badRequest naming the field. A
// boolean counts as the number 1 or 0, as the web API has always read it.

/// A non-empty string field; nothing when absent and not required.
std::optional<std::string> string(const nlohmann::json& object, const std::string& key,
                                  bool required);
/// An integer from an integer, a truncated number, a boolean or a decimal string.
int64_t intValue(const nlohmann::json& value, const std::string& key);
/// A number from a number, a boolean or a C-locale numeric string; nothing when absent.
std::optional<double> doubleValue(const nlohmann::json& object, const std::string& key);
/// Print settings: an object of strings, numbers and booleans with safe keys.
/// `value` is null when the field is absent.
std::map<std::string, std::string> stringMap(const nlohmann::json* value, const std::string& field);

/// The optional signed decimal integer rule shared by the service's readers:
/// an optional "+" or "-" and ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> parseDecimalInteger(const std::string& text);

/// Decodes a request body. A body that is not JSON is the client's fault:
/// ServiceError::badRequest "invalid JSON body: syntax error at line L,
/// column C" (both counted from 1, columns in bytes); one nested deeper than
/// JSONBody::maxNestingDepth: "invalid JSON body: nested deeper than 64
/// levels". `largeMember` names a
/// top-level string member that may be many megabytes (an upload), which is
/// then held once rather than copied through the parser.
nlohmann::json parseBody(std::string_view body, std::string_view largeMember = {});
/// As parseBody(), but the string of the top-level member `member` (a Base64
/// upload) is left in `body` where it can be (see JSONBody::parseLeaving):
/// the body must outlive what is returned.
JSONBody::SplitDocument parseBodyLeaving(std::string_view body, std::string_view member);

}  // namespace tessaly::JSONValue
