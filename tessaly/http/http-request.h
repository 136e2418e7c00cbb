#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/// One parsed HTTP/1.x request: request line, headers, a Content-Length body
/// and the query of the target.
struct HTTPRequest {
    std::string method;
    /// Percent-decoded path of the target, without its query.
    std::string path;
    std::map<std::string, std::string> query;
    /// Lower-cased, trimmed names; trimmed values; the last line of a name wins.
    std::map<std::string, std::string> headers;
    std::string body;

    /// The request held by `data`, or nothing while `data` does not hold a
    /// complete request (or never can). Never throws.
    static std::optional<HTTPRequest> parse(std::string_view data);

    /// true for "true", "1", "yes" in any case; false for any other non-empty
    /// value; nothing when the parameter is absent or empty.
    std::optional<bool> queryBool(const std::string& name) const;
    /// The non-empty value of the parameter; throws BridgeError::badRequest otherwise.
    std::string requiredQuery(const std::string& name) const;
    /// The header value for a lower-case name, if present.
    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

}  // namespace tessaly
