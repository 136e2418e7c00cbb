#pragma once

#include <cstddef>
#include <cstdint>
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
    /// As parse(), but a complete request takes `buffer` over as its body
    /// instead of copying it (a large upload then lives in one buffer);
    /// `buffer` is left empty then, and untouched otherwise.
    static std::optional<HTTPRequest> parseTakingBuffer(std::string& buffer);

    /// true for "true", "1", "yes" in any case; false for any other non-empty
    /// value; nothing when the parameter is absent or empty.
    std::optional<bool> queryBool(const std::string& name) const;
    /// The non-empty value of the parameter; throws ServiceError::badRequest otherwise.
    std::string requiredQuery(const std::string& name) const;
    /// The header value for a lower-case name, if present.
    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

/// The header section of a request whose body may still be arriving.
struct HTTPRequestHead {
    /// Everything but the body.
    HTTPRequest request;
    /// Where the body starts in the bytes parsed.
    std::size_t bodyStart = 0;
    /// The announced body length (0 when absent, unparsable or negative).
    uint64_t contentLength = 0;
    /// The request line's third word, normally the protocol version.
    std::string version;

    /// The header section at the start of `data`; nothing while it has not
    /// ended or when it can never parse. Never throws.
    static std::optional<HTTPRequestHead> parse(std::string_view data);
    /// How many header sections parse() has been asked to read in this
    /// process: a connection reads each request's once, however its bytes arrive.
    static uint64_t parseCount();

    /// The whole request, its body taken over from `buffer` (the bytes this
    /// head was parsed from, the body complete); `buffer` is left empty.
    HTTPRequest takeBody(std::string& buffer) &&;

    /// Whether the client waits for "100 Continue" before it sends the body:
    /// it asked with "Expect: 100-continue" and speaks HTTP/1.1 or later.
    bool expectsContinue() const;
};

}  // namespace tessaly
