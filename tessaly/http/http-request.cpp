#include "http/http-request.h"

#include <uriparser/Uri.h>

#include <atomic>
#include <vector>

#include "core/service-error.h"
#include "http/json-value.h"
#include "text/text.h"

namespace tessaly {

namespace {

constexpr std::string_view headerEnd = "\r\n\r\n";

std::atomic<uint64_t> headParses{0};

// The request line's words, at most three; the third keeps its inner blanks.
std::vector<std::string_view> requestLineWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t position = 0;
    while (position < line.size() && words.size() < 2) {
        auto start = line.find_first_not_of(' ', position);
        if (start == std::string_view::npos) {
            return words;
        }
        auto end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        position = end == std::string_view::npos ? line.size() : end;
    }
    auto rest = line.find_first_not_of(' ', position);
    if (rest != std::string_view::npos) {
        words.push_back(line.substr(rest));
    }
    return words;
}

// A non-negative body length; an unparsable or negative value counts as 0.
uint64_t announcedLength(const std::map<std::string, std::string>& headers) {
    auto it = headers.find("content-length");
    if (it == headers.end()) {
        return 0;
    }
    auto value = JSONValue::parseDecimalInteger(it->second);
    if (!value || *value < 0) {
        return 0;
    }
    return static_cast<uint64_t>(*value);
}

std::string percentDecoded(std::string_view text) {
    std::string buffer(text);
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

bool isURIReference(std::string_view target) {
    UriUriA uri;
    const char* errorPosition = nullptr;
    int status =
        uriParseSingleUriExA(&uri, target.data(), target.data() + target.size(), &errorPosition);
    if (status == URI_SUCCESS) {
        uriFreeUriMembersA(&uri);
    }
    return status == URI_SUCCESS;
}

// Path and query of a valid URI reference, split as RFC 3986 (appendix B)
// splits any reference: [scheme ":"] ["//" authority] path ["?" query] ["#" fragment].
void splitReference(std::string_view target, std::string_view& path,
                    std::optional<std::string_view>& query) {
    std::string_view rest = target;
    auto schemeEnd = rest.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 && rest[schemeEnd] == ':') {
        rest.remove_prefix(schemeEnd + 1);
    }
    if (rest.substr(0, 2) == "//") {
        auto authorityEnd = rest.find_first_of("/?#", 2);
        rest.remove_prefix(authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
    }
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
    }
    auto question = rest.find('?');
    path = rest.substr(0, question);
    if (question != std::string_view::npos) {
        query = rest.substr(question + 1);
    }
}

std::map<std::string, std::string> queryItems(std::string_view query) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    for (;;) {
        auto end = query.find('&', start);
        std::string_view item =
            query.substr(start, end == std::string_view::npos ? end : end - start);
        auto equals = item.find('=');
        std::string name = percentDecoded(item.substr(0, equals));
        std::string value =
            equals == std::string_view::npos ? "" : percentDecoded(item.substr(equals + 1));
        items[std::move(name)] = std::move(value);
        if (end == std::string_view::npos) {
            return items;
        }
        start = end + 1;
    }
}

// The path of a target that is not a valid URI reference: its first
// non-empty piece between question marks, taken raw; the whole target when
// it has none.
std::string rawPath(std::string_view target) {
    auto start = target.find_first_not_of('?');
    if (start == std::string_view::npos) {
        return std::string(target);
    }
    auto end = target.find('?', start);
    return std::string(target.substr(start, end == std::string_view::npos ? end : end - start));
}

}  // namespace

uint64_t HTTPRequestHead::parseCount() {
    return headParses.load(std::memory_order_relaxed);
}

std::optional<HTTPRequestHead> HTTPRequestHead::parse(std::string_view data) {
    headParses.fetch_add(1, std::memory_order_relaxed);
    auto end = data.find(headerEnd);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view head = data.substr(0, end);
    if (!UnicodeText::isValidUTF8(head)) {
        return std::nullopt;
    }

    // A head's lines end with CR LF alone; a bare CR or LF stays inside its line.
    auto lines = split(head, "\r\n");
    auto words = requestLineWords(lines.front());
    if (words.size() < 2) {
        return std::nullopt;
    }

    HTTPRequestHead parsed;
    parsed.bodyStart = end + headerEnd.size();
    if (words.size() > 2) {
        parsed.version = std::string(words[2]);
    }
    HTTPRequest& request = parsed.request;
    request.method = std::string(words[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        request.headers[asciiLowercased(trimmed(lines[i].substr(0, colon)))] =
            trimmed(lines[i].substr(colon + 1));
    }
    parsed.contentLength = announcedLength(request.headers);

    std::string_view target = words[1];
    if (isURIReference(target)) {
        std::string_view path;
        std::optional<std::string_view> query;
        splitReference(target, path, query);
        request.path = percentDecoded(path);
        if (query && !query->empty()) {
            request.query = queryItems(*query);
        }
    } else {
        request.path = rawPath(target);
    }
    return parsed;
}

bool HTTPRequestHead::expectsContinue() const {
    auto expect = request.header("expect");
    if (!expect || asciiLowercased(*expect) != "100-continue") {
        return false;
    }
    // An HTTP/1.0 client does not know the interim answer.
    return version.rfind("HTTP/", 0) == 0 && version != "HTTP/1.0" &&
           version.rfind("HTTP/0.", 0) != 0;
}

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view data) {
    auto head = HTTPRequestHead::parse(data);
    // Compared without adding, so that a huge length cannot overflow.
    if (!head || head->contentLength > data.size() - head->bodyStart) {
        return std::nullopt;
    }
    head->request.body =
        std::string(data.substr(head->bodyStart, static_cast<std::size_t>(head->contentLength)));
    return std::move(head->request);
}

std::optional<HTTPRequest> HTTPRequest::parseTakingBuffer(std::string& buffer) {
    auto head = HTTPRequestHead::parse(buffer);
    if (!head || head->contentLength > buffer.size() - head->bodyStart) {
        return std::nullopt;
    }
    return std::move(*head).takeBody(buffer);
}

HTTPRequest HTTPRequestHead::takeBody(std::string& buffer) && {
    request.body = std::move(buffer);
    buffer.clear();
    // Shifts the body to the front of its own buffer: no second copy.
    request.body.erase(0, bodyStart);
    request.body.resize(static_cast<std::size_t>(contentLength));
    return std::move(request);
}

std::optional<bool> HTTPRequest::queryBool(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end() || it->second.empty()) {
        return std::nullopt;
    }
    std::string value = asciiLowercased(it->second);
    return value == "true" || value == "1" || value == "yes";
}

std::string HTTPRequest::requiredQuery(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end() || it->second.empty()) {
        throw ServiceError::badRequest("missing required query parameter: " + name);
    }
    return it->second;
}

std::optional<std::string> HTTPRequest::header(const std::string& lowerCaseName) const {
    auto it = headers.find(lowerCaseName);
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace tessaly
